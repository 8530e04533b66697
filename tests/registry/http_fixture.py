#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the installation tests.

Usage: http_fixture.py ROOT [ROUTES_JSON [CERT KEY]]
Serves the files under ROOT. ROUTES_JSON, when given, maps a request path to a canned answer:
{"status": 200, "reason": the status line's phrase, "body": "...", "delay": seconds before the head,
 "stall": seconds after the head, "length": declared Content-Length, "endless": true for a body
 that never ends, "location": a Location header (for redirects)}. With CERT and KEY (PEM files) it
serves https. Prints "PORT <n>" on standard output once it listens.
"""
import http.server
import json
import os
import ssl
import sys
import time

root = sys.argv[1]
routes = {}
if len(sys.argv) > 2:
    with open(sys.argv[2]) as f:
        routes = json.load(f)


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def log_message(self, *args):
        pass

    def do_GET(self):
        route = routes.get(self.path)
        if route is None:
            return super().do_GET()
        time.sleep(route.get("delay", 0))
        body = route.get("body", "").encode()
        self.send_response(route.get("status", 200), route.get("reason"))
        self.send_header("Content-Type", "application/json")
        if "location" in route:
            self.send_header("Location", route["location"])
        if not route.get("endless"):
            self.send_header("Content-Length", str(route.get("length", len(body))))
        self.end_headers()
        self.wfile.flush()
        time.sleep(route.get("stall", 0))
        self.wfile.write(body)
        if route.get("endless"):
            chunk = b"x" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
