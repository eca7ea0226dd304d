#!/usr/bin/env python3
"""Version trees and an HTTP server for the hot-update tests, on 127.0.0.1.

  hotupdate_server.py build <root> <base-url>
      Writes the version trees under <root> (files, zip archives, manifests with their MD5s and
      sizes); <base-url> (ending in "/") is where the server serves <root>.

  hotupdate_server.py serve <root> [<port>]
      Serves <root> and prints "PORT <n>" once it listens. Every request is appended to
      <root>/requests.log as "<path with query>\t<Range header or ->". <root>/control.json, read at
      each request, may hold {"alias": {"remote": "v2"}} (a first path component served from
      another directory) and {"modes": {"<path>": "<mode>"}}, the path without the query:
        exit     headers and half the body, then the whole server process exits
        wrong    the body with one byte changed
        chunked  chunked encoding, no Content-Length
        404      not found
        hold     headers and half the body, then silence for 60 s
        drip     the body in pieces of 512 bytes, each sent on its own after a pause of 1 ms
      Files have a strong ETag and honour "Range: bytes=<n>-" with If-Range.
"""

import hashlib
import io
import json
import os
import shutil
import struct
import sys
import threading
import time
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# ---------------------------------------------------------------------------------------------
# Version trees


def text(name, version, size=0):
    """A file's content: a line naming it, padded to `size` bytes with a pattern."""
    head = ("%s %s\n" % (name, version)).encode()
    if size <= len(head):
        return head
    pad = bytes(((i * 7 + 3) % 251) for i in range(size - len(head)))
    return head + pad


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def md5(data):
    return hashlib.md5(data).hexdigest()


def make_zip(entries):
    """A zip archive (bytes) of (name, data) pairs, deflated."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return buffer.getvalue()


def zip_with_info(infos):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for info, data in infos:
            archive.writestr(info, data)
    return buffer.getvalue()


def bad_zips():
    """Archives that must not be unpacked, by name."""
    zips = {}
    zips["dotdot"] = make_zip([("res/ok.txt", b"ok"), ("../evil.txt", b"evil")])
    zips["absolute"] = make_zip([("res/ok.txt", b"ok"), ("/tmp/hotupdate-evil-absolute.txt", b"evil")])
    zips["backslash"] = make_zip([("res/ok.txt", b"ok"), ("..\\evil.txt", b"evil")])
    link = zipfile.ZipInfo("res/link")
    link.create_system = 3
    link.external_attr = (0o120777 << 16)
    zips["symlink"] = zip_with_info([(zipfile.ZipInfo("res/ok.txt"), b"ok"), (link, b"../../../../etc/passwd")])
    zips["longname"] = make_zip([("res/ok.txt", b"ok"), ("res/" + "n" * 600, b"long")])
    # An entry stored with more bytes than its directory declares.
    stored = io.BytesIO()
    with zipfile.ZipFile(stored, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("res/ok.txt", b"ok")
        archive.writestr("res/more.txt", b"m" * 200)
    data = bytearray(stored.getvalue())
    patch_sizes(data, b"res/more.txt", 100)
    zips["moredata"] = bytes(data)
    # Four MiB of zeros in a few KiB; the tests cap entries at one MiB.
    zips["bomb"] = make_zip([("res/ok.txt", b"ok"), ("res/zeros.bin", bytes(4 * 1024 * 1024))])
    whole = make_zip([("res/ok.txt", b"ok" * 1000), ("res/more.txt", text("more", "v2", 20000))])
    zips["truncated"] = whole[: len(whole) // 2]
    return zips


def patch_sizes(data, name, size):
    """Sets the uncompressed size of entry `name` in both its local header and the directory."""
    at = 0
    while True:
        at = data.find(name, at)
        if at < 0:
            return
        local = at - 30
        central = at - 46
        if local >= 0 and data[local:local + 4] == b"PK\x03\x04":
            struct.pack_into("<I", data, local + 22, size)
        if central >= 0 and data[central:central + 4] == b"PK\x01\x02":
            struct.pack_into("<I", data, central + 24, size)
        at += len(name)


def manifest(base, version, package, files, search_paths=(), compressed=(), sizes=True, extra_assets=None):
    assets = {}
    for path, data in files.items():
        entry = {"md5": md5(data)}
        if sizes:
            entry["size"] = len(data)
        if path in compressed:
            entry["compressed"] = True
        assets[path] = entry
    if extra_assets:
        assets.update(extra_assets)
    return {
        "packageUrl": base + package + "/",
        "remoteManifestUrl": base + "remote/project.manifest",
        "remoteVersionUrl": base + "remote/version.manifest",
        "version": version,
        "engineVersion": "gamehost",
        "assets": assets,
        "searchPaths": list(search_paths),
    }


def write_manifests(root, name, doc):
    write(os.path.join(root, name, "project.manifest"), json.dumps(doc, indent=2).encode())
    version = {k: doc[k] for k in ("packageUrl", "remoteManifestUrl", "remoteVersionUrl", "version", "engineVersion")}
    write(os.path.join(root, name, "version.manifest"), json.dumps(version, indent=2).encode())


def build(root, base):
    v1 = {
        "src/game.js": b'console.log("game v1");\n',
        "res/a.txt": text("a", "v1", 3000),
        "res/b.txt": text("b", "v1", 1000),
        "res/old.txt": text("old", "v1", 100),
        "data/same.txt": text("same", "both", 500),
    }
    pack = make_zip([("res/z1.txt", text("z1", "v2", 700)), ("res/z2/z3.txt", text("z3", "v2", 900))])
    v2 = {
        "src/game.js": b'console.log("game v2");\n',
        "res/a.txt": text("a", "v2", 5000),
        "res/b.txt": v1["res/b.txt"],
        "res/c.txt": text("c", "v2", 300 * 1024),
        "data/same.txt": v1["data/same.txt"],
        "pack.zip": pack,
    }
    for name, files in (("v1", v1), ("v2", v2)):
        for path, data in files.items():
            write(os.path.join(root, name, path), data)
    write_manifests(root, "v1", manifest(base, "1.0.0", "v1", v1))
    write_manifests(root, "v2", manifest(base, "2.0.0", "v2", v2, compressed=("pack.zip",)))
    # The same version with nothing to download but a manifest without sizes (for progress).
    write_manifests(root, "v2-nosizes", manifest(base, "2.0.0", "v2", v2, compressed=("pack.zip",), sizes=False))

    # Manifests naming paths outside the storage directory.
    escapes = {"dotdot": "../x", "absolute": "/x", "middle": "a/../../x", "backslash": "..\\x"}
    for label, path in escapes.items():
        doc = manifest(base, "2.0.0", "v2", v2, compressed=("pack.zip",))
        doc["assets"]["escape"] = {"md5": md5(b"x"), "path": path, "size": 1}
        write_manifests(root, "escape-" + label, doc)
    doc = manifest(base, "2.0.0", "v2", v2, compressed=("pack.zip",), search_paths=("ok/", "../../"))
    write_manifests(root, "escape-searchpath", doc)

    # The same update with one bad archive in place of pack.zip.
    for label, data in bad_zips().items():
        write(os.path.join(root, "v2", "bad-" + label + ".zip"), data)
        files = dict(v2)
        del files["pack.zip"]
        doc = manifest(base, "2.0.0", "v2", files)
        doc["assets"]["pack.zip"] = {"md5": md5(data), "path": "bad-" + label + ".zip", "size": len(data),
                                     "compressed": True}
        write_manifests(root, "zip-" + label, doc)

    # An asset whose "md5" is not a digest.
    doc = manifest(base, "2.0.0", "v2", v2, compressed=("pack.zip",))
    doc["assets"]["res/a.txt"]["md5"] = "not-a-digest"
    write_manifests(root, "badmd5", doc)

    # Many small files, for runs that must still be busy when they are interrupted.
    many = dict(v2)
    many["src/game.js"] = b'console.log("game v3");\n'
    for i in range(40):
        many["many/f%02d.txt" % i] = text("f%02d" % i, "v3", 2000 + i)
    for path, data in many.items():
        write(os.path.join(root, "v3", path), data)
    write_manifests(root, "v3", manifest(base, "3.0.0", "v3", many, compressed=("pack.zip",)))

    # What each tree holds once installed, for the tests' checks: path -> md5 (unpacked archives
    # contribute their entries).
    def installed(files, archives):
        result = {p: md5(d) for p, d in files.items() if p not in archives}
        for p in archives:
            with zipfile.ZipFile(io.BytesIO(files[p])) as archive:
                for info in archive.infolist():
                    if not info.is_dir():
                        result[os.path.join(os.path.dirname(p), info.filename)] = md5(archive.read(info))
        return result

    expected = {"v1": installed(v1, ()), "v2": installed(v2, ("pack.zip",)), "v3": installed(many, ("pack.zip",))}
    write(os.path.join(root, "expected.json"), json.dumps(expected, indent=1, sort_keys=True).encode())
    write(os.path.join(root, "control.json"), b"{}")


# ---------------------------------------------------------------------------------------------
# Server

ROOT = "."
log_lock = threading.Lock()


def control():
    try:
        with open(os.path.join(ROOT, "control.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        raw = self.path
        path = raw.split("?", 1)[0].lstrip("/")
        with log_lock:
            with open(os.path.join(ROOT, "requests.log"), "a") as log:
                log.write("%s\t%s\n" % (raw, self.headers.get("Range", "-")))
        settings = control()
        parts = path.split("/", 1)
        alias = settings.get("alias", {})
        if len(parts) == 2 and parts[0] in alias:
            path = alias[parts[0]] + "/" + parts[1]
        mode = settings.get("modes", {}).get(raw.split("?", 1)[0].lstrip("/"), "")
        full = os.path.realpath(os.path.join(ROOT, path))
        if mode == "404" or not full.startswith(os.path.realpath(ROOT) + os.sep) or not os.path.isfile(full):
            self.send_body(404, b"not found")
            return
        with open(full, "rb") as f:
            data = f.read()
        if mode == "wrong":
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        etag = '"%s"' % md5(data)
        start = 0
        range_header = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        if range_header and range_header.startswith("bytes=") and range_header.endswith("-") and \
                (if_range is None or if_range == etag):
            start = int(range_header[6:-1])
            if start >= len(data):
                self.send_body(416, b"")
                return
        body = data[start:]
        if mode == "chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("ETag", etag)
            self.end_headers()
            for at in range(0, len(body), 1000):
                piece = body[at:at + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_response(206 if start else 200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("ETag", etag)
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.end_headers()
        if mode in ("exit", "hold"):
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            if mode == "exit":
                os._exit(0)
            time.sleep(60)
            return
        if mode == "drip":
            for at in range(0, len(body), 512):
                self.wfile.write(body[at:at + 512])
                self.wfile.flush()
                time.sleep(0.001)
            return
        self.wfile.write(body)

    def send_body(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-reply are part of the tests


def exit_with_parent():
    """Ends the server when the test process that started it is gone, however it ended."""
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def serve(root, port):
    global ROOT
    ROOT = root
    threading.Thread(target=exit_with_parent, daemon=True).start()
    server = Server(("127.0.0.1", port), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "build":
        build(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 3 and sys.argv[1] == "serve":
        serve(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 0)
    else:
        sys.exit(__doc__)
