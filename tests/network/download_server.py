#!/usr/bin/env python3
"""HTTP server for the downloader and HTTP client tests, on 127.0.0.1 and an ephemeral port.

With two arguments (a certificate and its key, PEM) it speaks HTTPS instead; each further pair
opens another HTTPS port with that certificate. "--host <address>" listens on another loopback
address; "--static <dir>" serves the files of a directory under /static; "--silent" opens one more
port, last, that accepts connections and never says a word on them.
Prints "PORT <n> [<n>...]" once it listens. Every method reaches every path. Paths:
  /file/<n>            n bytes of a fixed pattern; honours Range and If-Range (ETag "e-<n>",
                       or ?etag=<tag>; ?noetag=1 sends only Last-Modified; ?refuse=1 answers
                       every range with 416)
  /drop/<n>            like /file, but a request without Range gets half the body and then the
                       connection is closed
  /stall/<n>           headers and half the body, then silence for 10 s
  /announce/<n>        headers announcing n bytes (Content-Length), then silence until the client
                       hangs up (30 s at most)
  /slow/<n>/<ms>       the body in 1 KiB pieces, one every <ms> milliseconds (ranges at once)
  /chunked/<n>         n bytes in chunked encoding (no Content-Length)
  /status/<code>       that status with a small error page
  /hold/<ms>           waits <ms> milliseconds, counting concurrent requests
  /gate/<name>         waits (60 s at most) until /open/<name> is requested, then 200 "ok" (with
                       ?page=<name>, the --static file of that name); a gate stays open
  /open/<name>         opens that gate
  /empty               200 with no body
  /redirect?to=<url>   302 to that URL (any scheme, or a path on this server)
  /stats               JSON: the largest number of concurrent /hold requests and the request log
  /reset               clears the statistics
  /echo                JSON: {method, path, headers: [[name, value]...], body: hex}
  /redirect/<code>/<n> n redirects with that status (each with "X-Hop"), then 200 with "X-Final"
  /loop                a redirect to itself
  /gzip/<n>            n bytes of the pattern, gzip-encoded
  /drip/<ms>           a UTF-8 text in chunked encoding, one byte every <ms> milliseconds
  /fields              fields: repeated "X-Multi", a value with blanks around it, "X-Empty"
  /cookie/set?c=<..>   "Set-Cookie: <c>" for each c given
  /cookie/echo         the request's Cookie field as the body
  /static/<name>       the file <name> of the --static directory (Content-Type by extension),
                       honouring "Range: bytes=<a>-[<b>]"
"""

import gzip
import json
import mimetypes
import os
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

LAST_MODIFIED = "Wed, 21 Oct 2015 07:28:00 GMT"

lock = threading.Lock()
static_dir = None
state = {"active": 0, "maxActive": 0, "requests": []}
gates = {}


def gate(name):
    with lock:
        return gates.setdefault(name, threading.Event())


CYCLE = bytes(((i * 7 + 3) % 251) for i in range(251))
DRIP_TEXT = "h\u00e9llo, w\u00f6rld \u2713 \U0001f600".encode("utf-8")


def pattern(start, end):
    """Byte i is (i * 7 + 3) % 251."""
    if end <= start:
        return b""
    offset = start % 251
    count = end - start
    repeats = (offset + count) // 251 + 1
    return (CYCLE * repeats)[offset:offset + count]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def __getattr__(self, name):
        # do_GET, do_POST, do_PATCH, ...: every method goes to handle().
        if name.startswith("do_"):
            return self.handle_any
        raise AttributeError(name)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.request_body = self.rfile.read(length) if length > 0 else b""
        url = urlparse(self.path)
        query = parse_qs(url.query)
        parts = [p for p in url.path.split("/") if p]
        if not parts:
            return self.send_body(404, b"not found")
        kind = parts[0]
        if kind == "stats":
            with lock:
                body = json.dumps(state).encode()
            return self.send_body(200, body)
        if kind == "open" and len(parts) == 2:
            gate(parts[1]).set()
            return self.send_body(200, b"")
        if kind == "reset":
            with lock:
                state.update({"active": 0, "maxActive": 0, "requests": []})
            return self.send_body(200, b"")
        with lock:
            state["requests"].append({
                "method": self.command,
                "path": self.path,
                "range": self.headers.get("Range", ""),
                "ifRange": self.headers.get("If-Range", ""),
                "custom": self.headers.get("X-Test", ""),
            })
        handler = getattr(self, "get_" + kind, None)
        if handler is None:
            return self.send_body(404, b"not found")
        handler(parts[1:], query)

    def validators(self, n, query):
        headers = [("Last-Modified", LAST_MODIFIED)]
        etag = None
        if "noetag" not in query:
            etag = query.get("etag", ['"e-%d"' % n])[0]
            headers.append(("ETag", etag))
        return etag, headers

    def serve_file(self, n, query, drop=False):
        etag, headers = self.validators(n, query)
        range_header = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range")
        if range_header.startswith("bytes=") and range_header.endswith("-"):
            start = int(range_header[6:-1])
            current = etag if etag is not None else LAST_MODIFIED
            if "refuse" in query or start >= n:
                return self.send_body(416, b"", [("Content-Range", "bytes */%d" % n)])
            if if_range is None or if_range == current:
                return self.send_body(206, pattern(start, n),
                                      headers + [("Content-Range", "bytes %d-%d/%d" % (start, n - 1, n))])
        if drop:
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(pattern(0, n // 2))
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_body(200, pattern(0, n), headers)

    def get_static(self, args, query):
        name = "/".join(args)
        if static_dir is None or not args or ".." in args:
            return self.send_body(404, b"not found")
        try:
            with open(os.path.join(static_dir, name), "rb") as f:
                body = f.read()
        except OSError:
            return self.send_body(404, b"not found")
        headers = [("Content-Type", mimetypes.guess_type(name)[0] or "application/octet-stream"),
                   ("Accept-Ranges", "bytes")]
        range_header = self.headers.get("Range", "")
        if range_header.startswith("bytes=") and "-" in range_header:
            first, last = range_header[6:].split("-", 1)
            start = int(first or 0)
            end = min(int(last) + 1 if last else len(body), len(body))
            if start >= len(body) and len(body) > 0:
                return self.send_body(416, b"", [("Content-Range", "bytes */%d" % len(body))])
            return self.send_body(206, body[start:end],
                                  headers + [("Content-Range", "bytes %d-%d/%d" % (start, end - 1, len(body)))])
        self.send_body(200, body, headers)

    def get_file(self, args, query):
        self.serve_file(int(args[0]), query)

    def get_drop(self, args, query):
        self.serve_file(int(args[0]), query, drop=True)

    def get_stall(self, args, query):
        n = int(args[0])
        _, headers = self.validators(n, query)
        self.send_response(200)
        self.send_header("Content-Length", str(n))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(pattern(0, n // 2))
        self.wfile.flush()
        time.sleep(10)
        self.close_connection = True

    def get_announce(self, args, query):
        self.send_response(200)
        self.send_header("Content-Length", args[0])
        self.end_headers()
        self.wfile.flush()
        select.select([self.connection], [], [], 30)
        self.close_connection = True

    def get_slow(self, args, query):
        n, delay = int(args[0]), int(args[1]) / 1000.0
        if self.headers.get("Range"):
            return self.serve_file(n, query)
        _, headers = self.validators(n, query)
        self.send_response(200)
        self.send_header("Content-Length", str(n))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        try:
            for start in range(0, n, 1024):
                self.wfile.write(pattern(start, min(n, start + 1024)))
                self.wfile.flush()
                time.sleep(delay)
        except OSError:
            pass
        self.close_connection = True

    def get_chunked(self, args, query):
        n = int(args[0])
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for start in range(0, n, 1000):
            piece = pattern(start, min(n, start + 1000))
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")

    def get_status(self, args, query):
        code = int(args[0])
        self.send_body(code, b"error page %d" % code)

    def get_hold(self, args, query):
        with lock:
            state["active"] += 1
            state["maxActive"] = max(state["maxActive"], state["active"])
        time.sleep(int(args[0]) / 1000.0)
        with lock:
            state["active"] -= 1
        self.send_body(200, b"ok")

    def get_gate(self, args, query):
        gate(args[0]).wait(60)
        if "page" in query:
            return self.get_static(query["page"][0].split("/"), {})
        self.send_body(200, b"ok")

    def get_empty(self, args, query):
        self.send_body(200, b"")

    def get_echo(self, args, query):
        body = json.dumps({
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": self.request_body.hex(),
        }).encode()
        self.send_body(200, body, [("Content-Type", "application/json")])

    def get_redirect(self, args, query):
        if not args:
            return self.send_body(302, b"", [("Location", query.get("to", ["/"])[0])])
        code, hops = int(args[0]), int(args[1])
        if hops > 0:
            self.send_body(code, b"moved", [("Location", "/redirect/%d/%d" % (code, hops - 1)),
                                             ("X-Hop", str(hops))])
        else:
            self.send_body(200, b"arrived after redirects", [("X-Final", "yes")])

    def get_loop(self, args, query):
        self.send_body(302, b"again", [("Location", "/loop")])

    def get_gzip(self, args, query):
        self.send_body(200, gzip.compress(pattern(0, int(args[0]))), [("Content-Encoding", "gzip")])

    def get_drip(self, args, query):
        delay = int(args[0]) / 1000.0
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for byte in DRIP_TEXT:
            self.wfile.write(b"1\r\n%c\r\n" % byte)
            self.wfile.flush()
            time.sleep(delay)
        self.wfile.write(b"0\r\n\r\n")

    def get_fields(self, args, query):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.send_header("X-Multi", "a")
        self.send_header("X-Spaced", "  padded value  ")
        self.send_header("X-Multi", "b")
        self.send_header("X-Empty", "")
        self.end_headers()

    def get_cookie(self, args, query):
        if args and args[0] == "set":
            self.send_body(200, b"set", [("Set-Cookie", c) for c in query.get("c", [])])
        else:
            self.send_body(200, (self.headers.get("Cookie") or "").encode())


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


def main():
    global static_dir
    args = sys.argv[1:]
    host = "127.0.0.1"
    if "--host" in args:
        at = args.index("--host")
        host = args[at + 1]
        del args[at:at + 2]
    if "--static" in args:
        at = args.index("--static")
        static_dir = args[at + 1]
        del args[at:at + 2]
    silent = None
    if "--silent" in args:
        args.remove("--silent")
        silent = socket.create_server((host, 0))
        held = []

        def hold():
            while True:
                held.append(silent.accept()[0])

        threading.Thread(target=hold, daemon=True).start()
    # Each (certificate, key) pair after the first two gets a port of its own.
    pairs = [(args[i], args[i + 1]) for i in range(0, len(args) - 1, 2)] or [None]
    servers = []
    for pair in pairs:
        server = Server((host, 0), Handler)
        if pair:
            import ssl
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(pair[0], pair[1])
            server.socket = context.wrap_socket(server.socket, server_side=True)
        servers.append(server)
    # A test that dies without stopping the server leaves it to init: it then stops by itself.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    ports = [s.server_address[1] for s in servers] + ([silent.getsockname()[1]] if silent else [])
    sys.stdout.write("PORT %s\n" % " ".join(str(port) for port in ports))
    sys.stdout.flush()
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    servers[0].serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()
