#!/usr/bin/python3
"""A server that holds a client in one phase of its connection, for closing the program there.

  silent   accepts, reads what comes and never answers: an HTTP request waits for its answer, a TLS
           handshake for the server's hello
  trickle  answers as a 128 kbit/s MP3 stream, sends the first 16 KiB of FILE at once and then
           256 bytes a second, so that pre-buffering goes on for minutes
  page     answers as a status page, then sends one byte every 7 s: never idle long enough for an
           idle limit of 8 s

Listens on 127.0.0.1 on a port of its own choosing, written to PORT_FILE once it listens. LOG gets a
line per event: "accepted", "received N at TIME" (first bytes of a connection; TIME in seconds since
the epoch), "trickling".
Usage: stall_server.py silent|trickle|page PORT_FILE LOG [FILE]
"""

import os
import socket
import sys
import threading
import time


def log(path, line):
    with open(path, "a") as f:
        f.write(line + "\n")


def received(log_path, data):
    log(log_path, "received %d at %.3f" % (len(data), time.time()))


def silent(conn, log_path):
    data = conn.recv(4096)
    received(log_path, data)
    while conn.recv(4096):
        pass


def trickle(conn, log_path, audio):
    data = conn.recv(4096)
    received(log_path, data)
    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Stall\r\nicy-br: 128\r\n\r\n")
    conn.sendall(audio[:16384])
    log(log_path, "trickling")
    at = 16384
    while True:
        time.sleep(1)
        piece = audio[at:at + 256] or audio[:256]
        at = at + 256 if at + 256 < len(audio) else 0
        conn.sendall(piece)


def page(conn, log_path):
    data = conn.recv(4096)
    received(log_path, data)
    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>")
    log(log_path, "trickling")
    while True:
        time.sleep(7)
        conn.sendall(b"<")


def serve(conn, mode, log_path, audio):
    try:
        if mode == "silent":
            silent(conn, log_path)
        elif mode == "page":
            page(conn, log_path)
        else:
            trickle(conn, log_path, audio)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    mode, port_file, log_path = sys.argv[1:4]
    audio = open(sys.argv[4], "rb").read() if len(sys.argv) > 4 else b""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    while True:
        conn, _ = listener.accept()
        log(log_path, "accepted")
        threading.Thread(target=serve, args=(conn, mode, log_path, audio), daemon=True).start()


if __name__ == "__main__":
    main()
