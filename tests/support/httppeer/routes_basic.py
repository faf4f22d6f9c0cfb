"""The peer's basic routes: static files, error statuses, a slow answer and
echoes of what a request carried.

GET  /files/<path>          a file below the peer's root/ folder (404 page when missing)
GET  /status/<code>         that status with an HTML page
GET  /slow?bytes=N&delay_ms=D
                            N bytes (at most 4096), one every D ms (at most 2000);
                            the whole answer never takes more than 60 s
any  /echo...               the request as text: "request: <line>", "client-port: <n>",
                            one "header: <name>: <value>" per header, "body-length: <n>"
POST /multipart             the multipart/form-data parts as text, one block per part:
                            "part name=<n> filename=<f> type=<t> length=<n>" and the
                            content on the next line ("-" for a missing file name or type);
                            first "transfer-encoding: <value or ->"
"""

import os
import time

MAX_SLOW_BYTES = 4096
MAX_SLOW_DELAY_MS = 2000
MAX_SLOW_SECONDS = 60


def static_file(req):
    rel = req.path[len("/files/"):]
    root = os.path.realpath(req.peer.root)
    path = os.path.realpath(os.path.join(root, rel))
    if not path.startswith(root + os.sep) or not os.path.isfile(path):
        req.send_error_page(404, "No file %s." % rel)
        return
    with open(path, "rb") as f:
        data = f.read()
    req.send(200, data, "application/octet-stream")


def status(req):
    try:
        code = int(req.path[len("/status/"):])
    except ValueError:
        code = 0
    if not 200 <= code <= 599:
        req.send_error_page(400, "Bad status %r." % req.path)
        return
    req.send_error_page(code)


def slow(req):
    n = min(max(int(req.param("bytes", "16")), 0), MAX_SLOW_BYTES)
    delay = min(max(int(req.param("delay_ms", "500")), 0), MAX_SLOW_DELAY_MS) / 1000.0
    h = req.handler
    h.send_response(200)
    h.send_header("Content-Type", "application/octet-stream")
    h.send_header("Content-Length", str(n))
    h.end_headers()
    h.wfile.flush()
    deadline = time.monotonic() + MAX_SLOW_SECONDS
    try:
        for i in range(n):
            if time.monotonic() > deadline:
                break
            h.wfile.write(b"%c" % (ord("a") + i % 26))
            h.wfile.flush()
            time.sleep(delay)
    except (BrokenPipeError, ConnectionError):
        pass  # the client gave up, as it should
    h.close_connection = True


def echo(req):
    body = req.body()
    lines = ["request: " + req.raw_line, "client-port: %d" % req.client_port]
    for name, value in req.headers.items():
        lines.append("header: %s: %s" % (name, value))
    lines.append("body-length: %d" % len(body))
    req.send(200, "\n".join(lines) + "\n")


def parse_disposition(value):
    fields = {}
    for item in value.split(";")[1:]:
        if "=" in item:
            k, v = item.split("=", 1)
            v = v.strip()
            if len(v) >= 2 and v[0] == '"' and v[-1] == '"':
                v = v[1:-1]
            fields[k.strip().lower()] = v
    return fields


def multipart(req):
    body = req.body()
    ctype = req.headers.get("Content-Type") or ""
    boundary = None
    for item in ctype.split(";"):
        item = item.strip()
        if item.lower().startswith("boundary="):
            boundary = item[len("boundary="):].strip('"')
    if not ctype.lower().startswith("multipart/form-data") or not boundary:
        req.send_error_page(400, "Not a multipart form.")
        return
    out = ["transfer-encoding: " + (req.headers.get("Transfer-Encoding") or "-")]
    delimiter = b"--" + boundary.encode("latin-1")
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break  # the closing delimiter
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, content = chunk.partition(b"\r\n\r\n")
        if content.endswith(b"\r\n"):
            content = content[:-2]
        headers = {}
        for line in head.split(b"\r\n"):
            if b":" in line:
                k, v = line.split(b":", 1)
                headers[k.strip().lower().decode("latin-1")] = v.strip().decode("latin-1")
        disp = parse_disposition(headers.get("content-disposition", ""))
        out.append("part name=%s filename=%s type=%s length=%d" % (
            disp.get("name", "-"), disp.get("filename", "-"), headers.get("content-type", "-"), len(content)))
        out.append(content.decode("latin-1"))
    req.send(200, "\n".join(out) + "\n")


def register(peer):
    peer.route(["GET", "HEAD"], "/files/", static_file, prefix=True)
    peer.route(["GET", "HEAD"], "/status/", status, prefix=True)
    peer.route("GET", "/slow", slow)
    peer.route(None, "/echo", echo, prefix=True)
    peer.route("POST", "/multipart", multipart)
