"""The streaming interface of a Tessel Server (the Brenta protocol), for the
image-server data source and the Pintle decoder.

Endpoints, below /corvane/vexil/ or /brenta/<anything>/:
  .../browse?cat=C&img=I[&bg=B]&page=N           the image's info page N
  .../getdoc?cat=C[&bg=B]&page=N&oif=pagix&doc=I  document page N
  .../<file>?cat=C&img=I&cp=X,Y&lev=L&wid=W&hei=H&oif=F
                                                 a scene
  .../<file>?cat=C&img=I&txn=T&oif=pintle        a transaction
  .../<file>?cat=C&img=I                          the image's content
Values are read from the raw query and percent-decoded once ('+' is a
space), as bytes.

What is served comes from root/brenta/<C>/<I>/ (I may hold '/'):
  info-<N>.xml   the info answer of page N
  scene.bin      a fixed answer to every scene request; without it
  source.tif     (any raster GDAL reads) is rendered for each request with
                 gdal_translate: the window of W*2^L x H*2^L full-resolution
                 pixels centred on (X*width, Y*height), scaled to W x H, in
                 the format F (jpeg or jpg: JPEG, tif or tiff: GTiff, png:
                 PNG; any other is answered 415)
  served/        a copy of every scene answered, scene-<k>.<ext> from k = 1,
                 so that tests compare what they decoded with what was sent
  doc-<N>.bin    document page N
  content        the content
  status         a number: every request for the image gets that status and
                 an error page
A transaction is answered with the txn bytes exactly as they arrived.
Anything missing is a 404 page. A request for a catalog that has no folder
under root/brenta, and a browse request with style (the catalog listings of
the mirror tools, served by another routes module on the same path), is
left to the other routes.
"""

import json
import os
import subprocess
import threading
import urllib.parse

NOT_MINE = None  # set by register: the peer's marker
_served_lock = threading.Lock()

FORMATS = {"jpeg": ("JPEG", "jpg"), "jpg": ("JPEG", "jpg"), "tif": ("GTiff", "tif"), "tiff": ("GTiff", "tif"),
           "png": ("PNG", "png")}


def raw_params(req):
    """(name, value bytes) in order, decoded once from the raw query."""
    out = []
    for item in req.raw_query.split("&") if req.raw_query else []:
        name, _, value = item.partition("=")
        out.append((urllib.parse.unquote(name.replace("+", " ")),
                    urllib.parse.unquote_to_bytes(value.replace("+", " "))))
    return out


def param(params, name):
    for k, v in params:
        if k == name:
            return v
    return None


def as_name(value):
    return value.decode("utf-8", "surrogateescape") if value is not None else None


def inside(root, *parts):
    """root/parts... when it stays below root, else None."""
    path = os.path.realpath(os.path.join(root, *parts))
    return path if path.startswith(root + os.sep) else None


def read(path):
    with open(path, "rb") as f:
        return f.read()


def send_status_file(req, image_dir):
    status_path = os.path.join(image_dir, "status")
    if os.path.isfile(status_path):
        req.send_error_page(int(read(status_path).strip() or b"500"))
        return True
    return False


def raster_size(path):
    info = json.loads(subprocess.run(["gdalinfo", "-json", path], check=True, capture_output=True).stdout)
    return info["size"][0], info["size"][1]


def render_scene(req, image_dir, params):
    fmt = as_name(param(params, "oif")) or "jpeg"
    if fmt.lower() not in FORMATS:
        req.send_error_page(415, "No transport format %r." % fmt)
        return
    driver, ext = FORMATS[fmt.lower()]
    served = os.path.join(image_dir, "served")
    os.makedirs(served, exist_ok=True)
    fixed = os.path.join(image_dir, "scene.bin")
    source = os.path.join(image_dir, "source.tif")
    with _served_lock:
        k = len([n for n in os.listdir(served) if n.startswith("scene-")]) + 1
        out = os.path.join(served, "scene-%d.%s" % (k, ext))
        if os.path.isfile(fixed):
            data = read(fixed)
            with open(out, "wb") as f:
                f.write(data)
        elif os.path.isfile(source):
            try:
                cx, cy = (float(v) for v in as_name(param(params, "cp")).split(","))
                lev = int(as_name(param(params, "lev")))
                wid, hei = int(as_name(param(params, "wid"))), int(as_name(param(params, "hei")))
            except (TypeError, ValueError, AttributeError):
                req.send_error_page(400, "Bad scene request.")
                return
            if wid <= 0 or hei <= 0 or wid > 8192 or hei > 8192 or abs(lev) > 30:
                req.send_error_page(400, "Bad scene size.")
                return
            width, height = raster_size(source)
            scale = 2.0 ** lev
            fw, fh = wid * scale, hei * scale
            x0, y0 = round(cx * width - fw / 2), round(cy * height - fh / 2)
            cmd = ["gdal_translate", "-q", "--config", "GDAL_PAM_ENABLED", "NO", "-of", driver,
                   "-srcwin", str(x0), str(y0), str(max(1, round(fw))), str(max(1, round(fh))),
                   "-outsize", str(wid), str(hei), source, out]
            done = subprocess.run(cmd, capture_output=True)
            if done.returncode != 0:
                req.send_error_page(500, "gdal_translate failed: %s" % done.stderr.decode("utf-8", "replace"))
                return
            data = read(out)
        else:
            req.send_error_page(404, "No scene for this image.")
            return
    types = {"jpg": "image/jpeg", "tif": "image/tiff", "png": "image/png"}
    req.send(200, data, types[ext])


def serve(req):
    params = raw_params(req)
    folder, _, endpoint = req.path.rpartition("/")
    if endpoint == "browse" and param(params, "style") is not None:
        return NOT_MINE
    cat = as_name(param(params, "cat"))
    brenta = os.path.realpath(os.path.join(req.peer.root, "brenta"))
    catalog = inside(brenta, cat) if cat else None
    if catalog is None or not os.path.isdir(catalog):
        return NOT_MINE
    image = as_name(param(params, "doc" if endpoint == "getdoc" else "img")) or ""
    image_dir = inside(catalog, image) if image else None
    if image_dir is None or not os.path.isdir(image_dir):
        req.send_error_page(404, "No image %r in catalog %r." % (image, cat))
        return None
    if send_status_file(req, image_dir):
        return None
    page = as_name(param(params, "page"))
    if endpoint in ("browse", "getdoc"):
        pattern, ctype = ("info-%s.xml", "text/xml; charset=utf-8") if endpoint == "browse" else \
            ("doc-%s.bin", "application/octet-stream")
        path = inside(image_dir, pattern % page) if page is not None and page.isdigit() else None
        if path is None or not os.path.isfile(path):
            req.send_error_page(404, "No page %r." % page)
            return None
        req.send(200, read(path), ctype)
    elif param(params, "txn") is not None:
        req.send(200, param(params, "txn"), "application/octet-stream")
    elif param(params, "cp") is not None:
        render_scene(req, image_dir, params)
    else:
        path = os.path.join(image_dir, "content")
        if not os.path.isfile(path):
            req.send_error_page(404, "No content.")
            return None
        req.send(200, read(path), "application/octet-stream")
    return None


def register(peer):
    global NOT_MINE
    NOT_MINE = type(peer).NOT_MINE
    peer.route(["GET", "HEAD"], "/corvane/vexil/", serve, prefix=True)
    peer.route(["GET", "HEAD"], "/brenta/", serve, prefix=True)
