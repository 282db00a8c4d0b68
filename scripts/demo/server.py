#!/usr/bin/python3
"""Directory, picture and update server of the local demo network.

  GET /radio/?radio=KEY     the directory of network KEY (directory/KEY.json), 404 for an unknown key
  GET /pictures/NAME        an advertising picture from the pictures folder
  GET /radio/update/NAME    a file of the update folder

Binds to loopback only. Names are looked up among the files that exist, never joined into a
path, so a request cannot reach outside the three folders.
"""

import argparse
import http.server
import os
import re
import sys
import urllib.parse

# Stream and picture addresses in the directory files name the default ports; a demo started
# on other ports rewrites them on the way out so the files stay plain, valid JSON.
DEFAULT_ICECAST = "127.0.0.1:8000"
DEFAULT_HTTP = "127.0.0.1:8080"

SAFE_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$")

CONTENT_TYPES = {
    ".json": "application/json; charset=utf-8",
    ".png": "image/png",
    ".inf": "text/plain; charset=utf-8",
    ".txt": "text/plain; charset=utf-8",
    ".sig": "application/octet-stream",
}


def list_files(folder):
    """Regular, non-hidden files of a folder by name; missing folder gives none."""
    try:
        return {e.name: e.path for e in os.scandir(folder) if e.is_file() and not e.name.startswith(".")}
    except OSError:
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "demo-directory/1"
    protocol_version = "HTTP/1.1"
    # Headers and body go out as two writes; with Nagle on, the body of every request after the first
    # on a kept-alive connection waits for the client's delayed ACK (40 ms).
    disable_nagle_algorithm = True

    def do_GET(self):
        self.respond(send_body=True)

    def do_HEAD(self):
        self.respond(send_body=False)

    def respond(self, send_body):
        url = urllib.parse.urlsplit(self.path)
        cfg = self.server.cfg
        if url.path == "/radio/":
            key = urllib.parse.parse_qs(url.query, keep_blank_values=True).get("radio", [""])[0]
            path = list_files(cfg.directory).get(key + ".json") if SAFE_NAME.match(key) else None
            if path is None:
                return self.send_text(404, "unknown network key\n", send_body)
            with open(path, "rb") as f:
                body = f.read().decode("utf-8")
            body = body.replace(DEFAULT_ICECAST, cfg.icecast).replace(DEFAULT_HTTP, cfg.http)
            return self.send_bytes(200, body.encode("utf-8"), CONTENT_TYPES[".json"], send_body)
        for prefix, folder in (("/pictures/", cfg.pictures), ("/radio/update/", cfg.update)):
            if url.path.startswith(prefix):
                name = urllib.parse.unquote(url.path[len(prefix):])
                path = list_files(folder).get(name) if SAFE_NAME.match(name) else None
                if path is None:
                    return self.send_text(404, "not found\n", send_body)
                with open(path, "rb") as f:
                    body = f.read()
                ctype = CONTENT_TYPES.get(os.path.splitext(name)[1].lower(), "application/octet-stream")
                return self.send_bytes(200, body, ctype, send_body)
        return self.send_text(404, "not found\n", send_body)

    def send_text(self, status, text, send_body):
        self.send_bytes(status, text.encode("utf-8"), "text/plain; charset=utf-8", send_body)

    def send_bytes(self, status, body, ctype, send_body):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.log_date_time_string(), fmt % args))
        sys.stderr.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, default=8080, help="0: a free port, written to --port-file")
    p.add_argument("--port-file", help="where the port listened on is written once it listens")
    p.add_argument("--directory", required=True)
    p.add_argument("--pictures", required=True)
    p.add_argument("--update", required=True)
    p.add_argument("--icecast", default=DEFAULT_ICECAST, help="host:port written into stream addresses")
    cfg = p.parse_args()
    server = Server(("127.0.0.1", cfg.port), Handler)
    cfg.port = server.server_address[1]
    cfg.http = "127.0.0.1:%d" % cfg.port
    server.cfg = cfg
    if cfg.port_file:
        # Whole or not at all: a reader never sees half a number.
        with open(cfg.port_file + ".part", "w") as f:
            f.write("%d\n" % cfg.port)
        os.replace(cfg.port_file + ".part", cfg.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
