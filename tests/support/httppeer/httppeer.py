#!/usr/bin/python3
"""Loopback HTTP(S) test peer.

A real HTTP/1.1 server on 127.0.0.1 for the tests of the network code. It
logs every request line exactly as it arrived, one per line, in
<dir>/requests.log, and serves the routes of the routes_*.py modules beside
this file: each module has register(peer) and adds its routes with
peer.route(). A plain listener and a TLS listener (self-signed certificate
made at start) serve the same routes.

    httppeer.py start --dir DIR   start in the background, return when ready
    httppeer.py stop --dir DIR    stop the peer started in DIR
    httppeer.py serve --dir DIR   run in the foreground

Files in DIR: http.port, https.port, pid, requests.log, cert.pem, key.pem,
root/ (the static files folder) and peer.err (the server's own output).
Routes of several modules may share a path: a handler that returns
Peer.NOT_MINE leaves the request to the next one.
Only the Python standard library is needed, and python3-cryptography for the
certificate.
"""

import argparse
import datetime
import glob
import importlib.util
import ipaddress
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
MAX_LIFETIME_SECONDS = 3 * 3600  # an orphaned peer never outlives a test run by much


class Request:
    """What a route handler gets: the parsed request and ways to answer."""

    def __init__(self, handler, peer):
        self.handler = handler
        self.peer = peer
        self.method = handler.command
        self.raw_line = handler.raw_requestline.rstrip(b"\r\n").decode("latin-1")
        self.target = handler.path
        parts = urllib.parse.urlsplit(self.target)
        self.path = parts.path
        self.raw_query = parts.query
        self.query = urllib.parse.parse_qsl(parts.query, keep_blank_values=True)
        self.headers = handler.headers
        self.client_port = handler.client_address[1]
        self.tls = isinstance(handler.connection, ssl.SSLSocket)
        self._body = None

    def param(self, name, default=None):
        for k, v in self.query:
            if k == name:
                return v
        return default

    def body(self):
        """The request body, from Content-Length or chunked transfer coding."""
        if self._body is not None:
            return self._body
        rfile = self.handler.rfile
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            data = bytearray()
            while True:
                size_line = rfile.readline(1024)
                if not size_line:
                    break
                size = int(size_line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass  # trailers
                    break
                data += rfile.read(size)
                rfile.readline(16)  # CRLF after the chunk
            self._body = bytes(data)
        else:
            length = int(self.headers.get("Content-Length") or 0)
            self._body = rfile.read(length) if length > 0 else b""
        return self._body

    def send(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        h = self.handler
        h.send_response(status)
        h.send_header("Content-Type", content_type)
        h.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            h.send_header(k, v)
        h.end_headers()
        if self.method != "HEAD":
            h.wfile.write(body)

    def send_error_page(self, status, detail=""):
        """An error status with an HTML page, as web servers answer."""
        reason = self.handler.responses.get(status, ("Error",))[0]
        page = ("<html><head><title>%d %s</title></head><body><h1>%s</h1><p>%s</p></body></html>\n"
                % (status, reason, reason, detail or "The test peer answered %d." % status))
        self.send(status, page, "text/html; charset=utf-8")


class Peer:
    """The route table and the shared state of both listeners."""

    def __init__(self, state_dir):
        self.dir = state_dir
        self.root = os.path.join(state_dir, "root")
        os.makedirs(self.root, exist_ok=True)
        self.routes = []  # (method or None, path, prefix?, handler)
        self._log_lock = threading.Lock()
        self._log = open(os.path.join(state_dir, "requests.log"), "ab", buffering=0)

    def route(self, methods, path, handler, prefix=False):
        """Serve path (or, with prefix, every path under it) for the given
        methods ("GET", ["GET", "POST"], or None for any)."""
        if isinstance(methods, str):
            methods = [methods]
        self.routes.append((methods, path, prefix, handler))

    # What a handler returns when the request is not one it serves: the next
    # matching route (of another module) gets it.
    NOT_MINE = object()

    def find_all(self, method, path):
        return [handler for methods, p, prefix, handler in self.routes
                if (path == p or (prefix and path.startswith(p))) and (methods is None or method in methods)]

    def find(self, method, path):
        handlers = self.find_all(method, path)
        return handlers[0] if handlers else None

    def log_request_line(self, raw):
        with self._log_lock:
            self._log.write(raw + b"\n")

    def load_routes(self):
        for path in sorted(glob.glob(os.path.join(HERE, "routes_*.py"))):
            name = os.path.splitext(os.path.basename(path))[0]
            spec = importlib.util.spec_from_file_location(name, path)
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            module.register(self)


def make_handler(peer):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "CorvaneTestPeer/1"

        def parse_request(self):
            peer.log_request_line(self.raw_requestline.rstrip(b"\r\n"))
            return super().parse_request()

        def dispatch(self):
            req = Request(self, peer)
            for handler in peer.find_all(self.command, req.path):
                if handler(req) is not Peer.NOT_MINE:
                    return
            req.body()
            req.send_error_page(404, "No route for %s." % req.path)

        do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = dispatch

        def log_message(self, format, *args):
            pass  # the request log is requests.log

    return Handler


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls_context = None

    def finish_request(self, request, client_address):
        # Headers and body leave in separate writes; without this the body
        # of every answer on a kept-alive connection would wait for the
        # client's delayed acknowledgement.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # The TLS handshake runs on the request's own thread, so a client that
        # never completes it cannot stall the listener.
        if self.tls_context is not None:
            request = self.tls_context.wrap_socket(request, server_side=True)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ssl.SSLError, ConnectionError, BrokenPipeError, socket.timeout)):
            return  # refused certificates and hang-ups are what some tests do
        super().handle_error(request, client_address)


def make_certificate(state_dir):
    """A self-signed certificate for 127.0.0.1 and localhost, valid for a month."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1"),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Corvane test peer")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                                        x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    cert_path = os.path.join(state_dir, "cert.pem")
    key_path = os.path.join(state_dir, "key.pem")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    fd = os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return cert_path, key_path


def write_atomic(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def serve(state_dir):
    os.makedirs(state_dir, exist_ok=True)
    peer = Peer(state_dir)
    peer.load_routes()
    handler = make_handler(peer)

    plain = QuietServer(("127.0.0.1", 0), handler)
    secure = QuietServer(("127.0.0.1", 0), handler)
    cert, key = make_certificate(state_dir)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    secure.tls_context = ctx

    for server in (plain, secure):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    write_atomic(os.path.join(state_dir, "pid"), "%d\n" % os.getpid())
    write_atomic(os.path.join(state_dir, "https.port"), "%d\n" % secure.server_address[1])
    write_atomic(os.path.join(state_dir, "http.port"), "%d\n" % plain.server_address[1])  # last: ready

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    stop.wait(MAX_LIFETIME_SECONDS)
    plain.server_close()
    secure.server_close()


def start(state_dir, wait_seconds=60):
    os.makedirs(state_dir, exist_ok=True)
    stop(state_dir)  # a peer left over from an interrupted run
    for name in ("http.port", "https.port", "pid"):
        try:
            os.unlink(os.path.join(state_dir, name))
        except FileNotFoundError:
            pass
    err = open(os.path.join(state_dir, "peer.err"), "wb")
    # Detached, with none of our pipes: CTest waits for its fixture's output
    # pipes to close, so the server must not hold them.
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", "--dir", state_dir],
                             stdin=subprocess.DEVNULL, stdout=err, stderr=err, close_fds=True,
                             start_new_session=True)
    deadline = time.monotonic() + wait_seconds
    ready = os.path.join(state_dir, "http.port")
    while time.monotonic() < deadline:
        if os.path.exists(ready):
            print("httppeer: serving in %s on port %s" % (state_dir, open(ready).read().strip()))
            return 0
        if child.poll() is not None:
            break
        time.sleep(0.05)
    sys.stderr.write("httppeer: the server did not start\n")
    sys.stderr.write(open(os.path.join(state_dir, "peer.err"), errors="replace").read())
    if child.poll() is None:
        child.kill()
    return 1


def is_our_server(pid, state_dir):
    """Whether pid is the server of this state folder (a stale pid file may
    name an unrelated process by now)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return False
    return os.path.abspath(__file__).encode() in args and state_dir.encode() in args and b"serve" in args


def is_running(pid):
    """Alive and not yet a zombie (whoever reaps it may take a while)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def stop(state_dir, wait_seconds=10):
    pid_path = os.path.join(state_dir, "pid")
    try:
        pid = int(open(pid_path).read().strip())
    except (OSError, ValueError):
        return 0
    if not is_our_server(pid, state_dir):
        os.unlink(pid_path)
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + wait_seconds
        while time.monotonic() < deadline and is_running(pid):
            time.sleep(0.02)
        if is_running(pid):
            os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        os.unlink(pid_path)
    except FileNotFoundError:
        pass
    return 0


def main():
    ap = argparse.ArgumentParser(description="loopback HTTP(S) test peer")
    ap.add_argument("command", choices=["start", "stop", "serve"])
    ap.add_argument("--dir", required=True, help="state folder (ports, log, certificate, static root)")
    args = ap.parse_args()
    state_dir = os.path.abspath(args.dir)
    if args.command == "serve":
        serve(state_dir)
        return 0
    if args.command == "start":
        return start(state_dir)
    return stop(state_dir)


if __name__ == "__main__":
    sys.exit(main())
