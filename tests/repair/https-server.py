#!/usr/bin/env python3
"""Loopback HTTPS server for the download tests.

  https-server.py start FOLDER   makes a test CA and a certificate for "localhost" in FOLDER (once),
                                 serves FOLDER/www in the background and writes FOLDER/port
  https-server.py stop FOLDER    ends the server that start left running

A GET of /downloads/client/releases/NAME answers with the bytes of www/NAME. A file www/NAME.json
changes the answer: {"status": 302, "location": "/x", "length": "none" | "12" | "auto",
"extra": 1, "cut": 1, "silent": 1, "header_pause": 0.5, "body_pause": 0.5} (extra bytes appended,
bytes cut from the end; "silent" takes the request and sends nothing until the client closes the
connection; a pause sends the headers or the body in PIECES parts, each after that many seconds).
Every request is appended to www/NAME.requests as "METHOD PATH".
"""
import http.server
import json
import os
import signal
import ssl
import subprocess
import sys
import time

PREFIX = "/downloads/client/releases/"
# A silent answer ends at the latest after this, so that a client that never gives up leaves no thread.
SILENT_LIMIT_S = 900
PIECES = 10


class Paced:
    """Sends what it is given in PIECES parts, each after `pause` seconds."""

    def __init__(self, out, pause):
        self.out, self.pause = out, pause

    def write(self, data):
        for i in range(PIECES):
            time.sleep(self.pause)
            self.out.write(data[i * len(data) // PIECES : (i + 1) * len(data) // PIECES])
        return len(data)

    def flush(self):
        self.out.flush()

    @property
    def closed(self):
        return self.out.closed


def make_certificates(folder):
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    if os.path.exists(pem):
        return
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    # RSA, not ECDSA: Wine's crypt32 fails to verify an ECDSA certificate signature whose r or s is
    # shorter than 32 bytes, which would make about one run in a hundred fail.
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes",
        "-keyout", ca_key, "-out", ca_pem, "-days", "3650", "-subj", "/CN=Quorvel Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    extensions = os.path.join(folder, "server.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out", pem,
        "-days", "3650", "-extfile", extensions)
    run("x509", "-in", ca_pem, "-outform", "DER", "-out", os.path.join(folder, "ca.der"))


class Handler(http.server.BaseHTTPRequestHandler):
    www = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        name = self.path[len(PREFIX):] if self.path.startswith(PREFIX) else ""
        if not name or "/" in name or name.startswith("."):
            self.send_error(404)
            return
        path = os.path.join(self.www, name)
        with open(path + ".requests", "a") as log:
            log.write(f"{self.command} {self.path}\n")
        control = {}
        if os.path.exists(path + ".json"):
            with open(path + ".json") as f:
                control = json.load(f)
        if control.get("silent"):
            self.close_connection = True
            self.connection.settimeout(SILENT_LIMIT_S)
            try:
                self.rfile.read(1)
            except OSError:
                pass
            return
        if not os.path.exists(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        body += b"x" * control.get("extra", 0)
        body = body[: len(body) - control.get("cut", 0)]
        status = control.get("status", 200)
        unpaced = self.wfile
        if control.get("header_pause"):
            self.wfile = Paced(unpaced, control["header_pause"])
        self.send_response(status)
        if "location" in control:
            self.send_header("Location", control["location"])
        length = control.get("length", "auto")
        if length == "auto":
            self.send_header("Content-Length", str(len(body) if status < 300 else 0))
        elif length != "none":
            self.send_header("Content-Length", length)
        self.end_headers()
        self.wfile = Paced(unpaced, control["body_pause"]) if control.get("body_pause") else unpaced
        if status < 300:
            self.wfile.write(body)
        self.wfile = unpaced


def start(folder):
    www = os.path.join(folder, "www")
    os.makedirs(www, exist_ok=True)
    make_certificates(folder)
    port_file = os.path.join(folder, "port")
    if os.path.exists(port_file):
        os.remove(port_file)
    if os.fork() == 0:
        os.setsid()
        Handler.www = www
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        with open(os.path.join(folder, "pid"), "w") as f:
            f.write(str(os.getpid()))
        with open(port_file + ".tmp", "w") as f:
            f.write(str(server.server_address[1]))
        os.rename(port_file + ".tmp", port_file)
        server.serve_forever()
        os._exit(0)
    for _ in range(600):
        if os.path.exists(port_file):
            return
        time.sleep(0.05)
    sys.exit("the test server did not start")


def stop(folder):
    pid_file = os.path.join(folder, "pid")
    if os.path.exists(pid_file):
        with open(pid_file) as f:
            pid = int(f.read())
        os.remove(pid_file)
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


if __name__ == "__main__":
    {"start": start, "stop": stop}[sys.argv[1]](sys.argv[2])
