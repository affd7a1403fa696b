#!/usr/bin/python3
"""A metrics receiver on loopback: records every POST it gets as one JSON line.

Usage: metrics_receiver.py PORTFILE LOGFILE
Writes the port it listens on to PORTFILE, then serves until killed.
"""
import http.server
import json
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        record = {"path": self.path, "content_type": self.headers.get("Content-Type"), "body": body}
        with open(sys.argv[2], "a") as log:
            log.write(json.dumps(record) + "\n")
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
