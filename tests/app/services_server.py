#!/usr/bin/env python3
"""HTTP server for the app-services tests, on 127.0.0.1 and an ephemeral port.

Prints "PORT <n>" once it listens (arguments as the network tests' server: "--host <address>").
Paths:
  POST /upload                 keeps the multipart form (fields and files, in order); answers
                               {"code":200,"message":"ok"} as application/json
  POST /upload?status=<n>      the same, answering status n with the body "server broke: <n>"
  POST /upload?type=<t>        the same, answering 200 with the content type t
  GET  /uploads                JSON: every kept form, [{"parts": [{name, filename, type, hex}]}]
  GET  /file?path=<p>          the bytes of the file (image/png); ?delay=<ms> waits first
  GET  /bytes/<n>              n bytes (application/octet-stream)
  GET  /text?body=<b>          the text b (text/plain); ?delay=<ms> waits first
  GET  /requests               JSON: the paths of every request so far
  GET  /redirect?to=<url>      302 to that URL
"""

import email.parser
import email.policy
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

lock = threading.Lock()
uploads = []
requests = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urlparse(self.path)
        query = parse_qs(url.query)
        with lock:
            requests.append(self.path)
        if "delay" in query:
            time.sleep(int(query["delay"][0]) / 1000.0)
        try:
            if url.path == "/uploads":
                with lock:
                    body = json.dumps(uploads).encode()
                self.send(200, body, "application/json")
            elif url.path == "/requests":
                with lock:
                    body = json.dumps(requests).encode()
                self.send(200, body, "application/json")
            elif url.path == "/file":
                with open(query["path"][0], "rb") as f:
                    self.send(200, f.read(), "image/png")
            elif url.path.startswith("/bytes/"):
                self.send(200, b"x" * int(url.path[7:]), "application/octet-stream")
            elif url.path == "/redirect":
                self.send_response(302)
                self.send_header("Location", query["to"][0])
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif url.path == "/text":
                self.send(200, query.get("body", [""])[0].encode(), "text/plain")
            else:
                self.send(404, b"not found", "text/plain")
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_POST(self):
        url = urlparse(self.path)
        query = parse_qs(url.query)
        with lock:
            requests.append(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        head = ("Content-Type: " + self.headers.get("Content-Type", "") + "\r\n\r\n").encode()
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
        parts = []
        if message.is_multipart():
            for part in message.iter_parts():
                parts.append({
                    "name": part.get_param("name", header="content-disposition"),
                    "filename": part.get_filename(),
                    "type": part.get_content_type(),
                    "hex": part.get_payload(decode=True).hex(),
                })
        with lock:
            uploads.append({"parts": parts})
        status = int(query.get("status", ["200"])[0])
        if status != 200:
            self.send(status, ("server broke: %d" % status).encode(), "text/plain")
        elif "type" in query:
            self.send(200, b"{\"code\":200}", query["type"][0])
        else:
            self.send(200, b"{\"code\":200,\"message\":\"ok\"}", "application/json")


def main():
    host = "127.0.0.1"
    args = sys.argv[1:]
    if "--host" in args:
        host = args[args.index("--host") + 1]
    server = ThreadingHTTPServer((host, 0), Handler)
    server.daemon_threads = True
    # A test that dies without stopping the server leaves it to init: it then stops by itself.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
