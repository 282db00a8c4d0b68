#!/usr/bin/python3
"""Loopback HTTP(S) server for the tests of the HTTP client, the directory and the updater.

Usage: http_test_server.py [--log FILE] PORT|@PORT_FILE ROOT [CERT KEY]
(@PORT_FILE: listen on a free port and write its number there once listening)
With CERT and KEY it speaks TLS. With --log, every request's path and User-Agent are appended to FILE,
one line each, before it is answered. Routes:
  /serve?status=N&ct=TYPE&hex=BYTES&location=URL&cookie=C   an answer put together from the query
  /headers          the request line and headers, as text/plain UTF-8
  /chain/N          redirects to /chain/N-1; /chain/0 answers "end"
  /loop             redirects to itself
  /redirect?to=URL  302 to URL
  /hang             accepts, reads the request, never answers
  /delay?ms=N       answers "late" after N milliseconds
  /endless          200 with a body that never ends
  /huge             declares a body of 1 GiB and sends it slowly
  /trickle?every=MS 200 text/html whose body is one byte every MS milliseconds, never ending
  /radio/?radio=K   ROOT/K.json (K of letters, digits, "-" and "_") as application/json;
                    ROOT/K.ctype, when present, holds another Content-Type; keys holding "echo", and the
                    empty key, answer a directory whose name is the raw request path; unknown keys answer 404
  /files/NAME?ct=TYPE  the file ROOT/NAME as TYPE (application/octet-stream when not given), 404 when
                    there is none; /radio/update/NAME is the same, where the updater looks
  /truncated/NAME   declares the length of ROOT/NAME, sends half of it and closes
"""
import os
import re
import socketserver
import ssl
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", ctype="text/plain; charset=utf-8", extra=()):
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def file(self, name):
        path = os.path.join(self.server.root, os.path.basename(name))
        if not name or "/" in name or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        if self.server.request_log:
            with open(self.server.request_log, "a") as log:
                log.write("%s %s\n" % (self.path, self.headers.get("User-Agent", "")))
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        one = lambda name, default="": query.get(name, [default])[0]
        path = url.path
        try:
            if path == "/serve":
                extra = []
                if one("location"):
                    extra.append(("Location", one("location")))
                if one("cookie"):
                    extra.append(("Set-Cookie", one("cookie")))
                ctype = one("ct", None) if "ct" in query else "text/plain"
                self.answer(int(one("status", "200")), bytes.fromhex(one("hex")), ctype, extra)
            elif path == "/headers":
                text = self.requestline + "\n" + str(self.headers)
                self.answer(200, text.encode("utf-8"))
            elif path.startswith("/chain/"):
                n = int(path[len("/chain/"):])
                if n == 0:
                    self.answer(200, b"end")
                else:
                    self.answer(302, extra=[("Location", "/chain/%d" % (n - 1))])
            elif path == "/redirect":
                self.answer(302, extra=[("Location", one("to"))])
            elif path.startswith("/files/") or path.startswith("/radio/update/"):
                body = self.file(path[path.rindex("/") + 1:])
                if body is None:
                    self.answer(404, b"not found")
                else:
                    self.answer(200, body, one("ct", "application/octet-stream"))
            elif path.startswith("/truncated/"):
                body = self.file(path[len("/truncated/"):]) or b""
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
            elif path == "/loop":
                self.answer(302, extra=[("Location", "/loop")])
            elif path == "/hang":
                time.sleep(120)
            elif path == "/delay":
                time.sleep(int(one("ms", "0")) / 1000)
                self.answer(200, b"late")
            elif path == "/endless":
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(b'{"name": "')
                chunk = b"x" * 65536
                while True:
                    self.wfile.write(chunk)
            elif path == "/huge":
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(1 << 30))
                self.end_headers()
                while True:
                    self.wfile.write(b" " * 1024)
                    time.sleep(0.01)
            elif path == "/trickle":
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.flush()
                while True:
                    time.sleep(int(one("every", "1000")) / 1000)
                    self.wfile.write(b"<")
                    self.wfile.flush()
            elif path == "/radio/":
                self.directory(one("radio"))
            else:
                self.answer(404, b"not found")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def directory(self, key):
        root = self.server.root
        if key == "" or "echo" in key:
            name = self.path.replace("\\", "\\\\").replace('"', '\\"')
            self.answer(200, ('{"name": "%s", "stations": []}' % name).encode(), "application/json")
            return
        if not re.fullmatch(r"[A-Za-z0-9_-]+", key) or not os.path.exists(os.path.join(root, key + ".json")):
            self.answer(404, b"no such network")
            return
        with open(os.path.join(root, key + ".json"), "rb") as f:
            body = f.read()
        ctype = "application/json"
        ctype_file = os.path.join(root, key + ".ctype")
        if os.path.exists(ctype_file):
            with open(ctype_file) as f:
                ctype = f.read().strip()
        self.answer(200, body, ctype)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    args = sys.argv[1:]
    request_log = None
    if args[:1] == ["--log"]:
        request_log = args[1]
        args = args[2:]
    port_file = args[0][1:] if args[0].startswith("@") else None
    server = Server(("127.0.0.1", 0 if port_file else int(args[0])), Handler)
    server.root = args[1]
    server.request_log = request_log
    if len(args) >= 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[2], args[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    if port_file:
        write_port(port_file, server.server_address[1])
    server.serve_forever()


def write_port(path, port):
    """The port listened on, whole or not at all: a reader never sees half a number."""
    with open(path + ".part", "w") as f:
        f.write("%d\n" % port)
    os.replace(path + ".part", path)


if __name__ == "__main__":
    main()
