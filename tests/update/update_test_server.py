#!/usr/bin/python3
"""Loopback update server for the updater tests.

Usage: update_test_server.py PORT|@PORT_FILE ROOT REQUEST_LOG
(@PORT_FILE: listen on a free port and write its number there once listening)
  /radio/update/NAME     ROOT/NAME, 404 when there is none
  /truncated/NAME        declares the length of ROOT/NAME, sends half of it and closes
  /redirect?to=URL       302 to URL
  /hang                  reads the request, never answers
Every request's path and User-Agent are appended to REQUEST_LOG, one line each.
"""
import os
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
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
        with open(self.server.request_log, "a") as log:
            log.write("%s %s\n" % (self.path, self.headers.get("User-Agent", "")))
        url = urllib.parse.urlsplit(self.path)
        try:
            if url.path.startswith("/radio/update/"):
                body = self.file(url.path[len("/radio/update/"):])
                if body is None:
                    self.answer(404, b"not found")
                else:
                    self.answer(200, body)
            elif url.path.startswith("/truncated/"):
                body = self.file(url.path[len("/truncated/"):]) or b""
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
            elif url.path == "/redirect":
                to = urllib.parse.parse_qs(url.query).get("to", [""])[0]
                self.answer(302, extra=[("Location", to)])
            elif url.path == "/hang":
                time.sleep(120)
            else:
                self.answer(404, b"not found")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    port_file = sys.argv[1][1:] if sys.argv[1].startswith("@") else None
    server = Server(("127.0.0.1", 0 if port_file else int(sys.argv[1])), Handler)
    server.root = sys.argv[2]
    server.request_log = sys.argv[3]
    if port_file:
        # Whole or not at all: a reader never sees half a number.
        with open(port_file + ".part", "w") as f:
            f.write("%d\n" % server.server_address[1])
        os.replace(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
