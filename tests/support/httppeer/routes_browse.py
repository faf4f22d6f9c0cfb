"""The browse interface of a Tessel Server, for the catalog mirror tests.

GET /corvane/vexil/browse?style=none[&cat=C[&folder=/P | &item=/P/N[&page=K]]][&props=X]
                            the built-in site (DEFAULT_SITE below)
GET /sites/<name>/corvane/vexil/browse?...
                            the site described by root/sites/<name>.json, so that
                            each test serves a server of its own (its client's host
                            text is "127.0.0.1:PORT/sites/<name>")

Answers:
  no cat               <ContentList type="catalog"> with one Item per catalog
  cat and folder       <ContentList type="folder"> (subfolders), then
                       <ContentList type="image"> (images), both Items
  cat and item         <Image .../> with the image's properties; the item
                       "vexil-catalog-index" is the catalog's index image
  unknown catalog, folder or item: a 404 page

A site is JSON:
  {"catalogs": [CATALOG...], "answer": ANSWER?}
  CATALOG = {"name": "...", "attrs": {...}, "index": {...}?, "root": FOLDER}
  FOLDER  = {"folders": [{"name": "...", "attrs": {...}, "folder": FOLDER}...],
             "images": [IMAGE...], "answer": ANSWER?}
  IMAGE   = {"name": "...", "attrs": {...}, "info": {...}, "pages": [{...}...]?, "answer": ANSWER?}
"attrs" are the Item's attributes besides its name ("name": null leaves the
name out), "info" the Image element's attributes; "pages" answer item
requests with &page=K. ANSWER replaces the answer of the catalog list, of a
folder listing or of an image's information: {"status": 500} (an error page)
or {"raw": "text"} (sent as it is, e.g. XML that is not well-formed), with
"pad": N blanks after it (an answer of any size).
"""

import json
import os
import urllib.parse
from xml.sax.saxutils import quoteattr

BROWSE = "/corvane/vexil/browse"
INDEX_ITEM = "vexil-catalog-index"

# The pixel-centre upper-left of L7_ETMs.tif (samples/), whose corner is
# (288776.25, 9120760.75), 349 x 352 pixels of 28.5 m, EPSG:31985.
L7_INFO = {
    "width": "349", "height": "352", "bitspersample": "8", "colorspace": "RGB", "numlevels": "4",
    "type": "ovx", "size": "368544", "srs": "EPSG:31985",
    "georgn": "288790.5,9120746.5,298737.0,9110714.5",
}

DEFAULT_SITE = {
    "catalogs": [
        {
            "name": "cat1",
            "attrs": {"georgn": "288790.5,9120746.5,298737.0,9110714.5", "srs": "EPSG:31985"},
            "index": dict(L7_INFO, width="70", height="70", georgn="288790.5,9120746.5,298737.0,9110714.5"),
            "root": {
                "images": [
                    {"name": "l7.ovx", "info": L7_INFO},
                    {"name": "strip.pgx", "info": L7_INFO},
                ],
                "folders": [
                    {
                        "name": "2008.05",
                        "folder": {
                            "images": [
                                {"name": "b.ovx", "info": {
                                    "width": "200", "height": "100", "bitspersample": "16", "colorspace": "gray",
                                    "numlevels": "3", "type": "ovx", "size": "40000", "srs": "EPSG:31985",
                                    "georgn": "290000.5,9115000.5,296000.5,9112000.5"}},
                            ],
                            "folders": [
                                {
                                    "name": "north",
                                    "folder": {
                                        "images": [
                                            {"name": "c.jp2", "info": {
                                                "width": "360", "height": "180", "bitspersample": "8",
                                                "colorspace": "RGB", "numlevels": "1", "type": "jp2",
                                                "size": "194400", "srs": "EPSG:4326",
                                                "georgn": "-179.5,89.5,180.5,-90.5"}},
                                            {"name": "d.ovx", "info": {
                                                "width": "10", "height": "10", "bitspersample": "8",
                                                "colorspace": "gray", "type": "ovx", "size": "100",
                                                "georgn": "0.5,9.5,10.5,-0.5"}},
                                        ],
                                        "folders": [],
                                    },
                                },
                            ],
                        },
                    },
                ],
            },
        },
        {"name": "cat2", "attrs": {}, "root": {"images": [], "folders": []}},
    ],
}


def item_xml(name, attrs):
    parts = []
    if name is not None:
        parts.append("name=%s" % quoteattr(name))
    for k, v in (attrs or {}).items():
        if k != "name":
            parts.append("%s=%s" % (k, quoteattr(str(v))))
    return "<Item %s/>" % " ".join(parts)


def content_list(kind, entries):
    body = "".join("\n    " + item_xml(e.get("name"), e.get("attrs")) for e in entries)
    return '  <ContentList type="%s">%s\n  </ContentList>\n' % (kind, body)


def document(inner):
    return '<?xml version="1.0" encoding="UTF-8"?>\n<Browse>\n%s</Browse>\n' % inner


def send_answer(req, answer, default_body):
    if answer and "status" in answer:
        req.send_error_page(int(answer["status"]))
    elif answer and "raw" in answer:
        req.send(200, answer["raw"] + " " * int(answer.get("pad", 0)), "text/xml; charset=utf-8")
    else:
        req.send(200, default_body, "text/xml; charset=utf-8")


def find_folder(folder, rel):
    """The folder at rel (a path below folder without its leading '/');
    names may themselves hold '/'."""
    if rel == "":
        return folder
    for sub in folder.get("folders", []):
        name = sub.get("name") or ""
        if rel == name:
            return sub.get("folder", {})
        if rel.startswith(name + "/"):
            found = find_folder(sub.get("folder", {}), rel[len(name) + 1:])
            if found is not None:
                return found
    return None


def find_image(folder, rel):
    for image in folder.get("images", []):
        if image.get("name") == rel:
            return image
    for sub in folder.get("folders", []):
        name = sub.get("name") or ""
        if rel.startswith(name + "/"):
            found = find_image(sub.get("folder", {}), rel[len(name) + 1:])
            if found is not None:
                return found
    return None


def answer_browse(req, site):
    if site is None:
        req.send_error_page(404, "No such site.")
        return
    cat_name = req.param("cat")
    if cat_name is None:
        send_answer(req, site.get("answer"), document(content_list("catalog", site.get("catalogs", []))))
        return
    catalog = next((c for c in site.get("catalogs", []) if c.get("name") == cat_name), None)
    if catalog is None:
        req.send_error_page(404, "No catalog %s." % cat_name)
        return
    item = req.param("item")
    if item is not None:
        if item == INDEX_ITEM:
            info = catalog.get("index")
            if info is None:
                req.send_error_page(404, "Catalog %s has no index." % cat_name)
                return
            req.send(200, document("  <Image %s/>\n" % item_attrs(info)), "text/xml; charset=utf-8")
            return
        image = find_image(catalog.get("root", {}), item[1:] if item.startswith("/") else item)
        if image is None:
            req.send_error_page(404, "No item %s." % item)
            return
        info = image.get("info", {})
        page = req.param("page")
        if page is not None:
            pages = image.get("pages", [])
            try:
                info = pages[int(page)]
            except (ValueError, IndexError):
                req.send_error_page(404, "No page %s of %s." % (page, item))
                return
        send_answer(req, image.get("answer"), document("  <Image %s/>\n" % item_attrs(info)))
        return
    path = req.param("folder", "/")
    folder = find_folder(catalog.get("root", {}), path.strip("/") if path != "/" else "")
    if folder is None:
        req.send_error_page(404, "No folder %s." % path)
        return
    subfolders = [{"name": f.get("name"), "attrs": f.get("attrs")} for f in folder.get("folders", [])]
    images = [{"name": i.get("name"), "attrs": i.get("attrs")} for i in folder.get("images", [])]
    send_answer(req, folder.get("answer"),
                document(content_list("folder", subfolders) + content_list("image", images)))


def item_attrs(info):
    return " ".join("%s=%s" % (k, quoteattr(str(v))) for k, v in info.items())


def default_site(req):
    answer_browse(req, DEFAULT_SITE)


def named_site(req):
    # /sites/<name>/corvane/vexil/browse
    rest = req.path[len("/sites/"):]
    name, _, tail = rest.partition("/")
    name = urllib.parse.unquote(name)
    if "/" + tail != BROWSE or not name or name.startswith(".") or "/" in name or "\\" in name:
        req.send_error_page(404, "No route for %s." % req.path)
        return
    path = os.path.join(req.peer.root, "sites", name + ".json")
    try:
        with open(path, encoding="utf-8") as f:
            site = json.load(f)
    except (OSError, ValueError):
        site = None
    answer_browse(req, site)


def register(peer):
    peer.route("GET", BROWSE, default_site)
    peer.route("GET", "/sites/", named_site, prefix=True)
