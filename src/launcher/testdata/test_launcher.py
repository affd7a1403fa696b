#!/usr/bin/env python3
"""A stand-in job launcher for tests: checks the server's request authentication on its own.

Every request must carry an IMF-fixdate "Date" close to now, an "X-VM-Message-Signature" that
verifies (RSASSA-PKCS1-v1_5, SHA-256) over the date, a line feed and the body under the given
public key, and, with --cookie-key, a "user-id" cookie whose HMAC-SHA256 under the key file's
bytes matches and whose expiry is 300 seconds after the date. Good requests get 200 with the
body echoed; bad ones 401 with the reason. The port is printed on the first line of output.
"""
import argparse
import base64
import email.utils
import hmac
import hashlib
import http.server
import re
import ssl
import os
import sys
import threading
import time
import urllib.parse

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

DATE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d{2}:\d{2}:\d{2} GMT$")
ESCAPED = re.compile(r"^[A-Za-z0-9\-_.~%]*$")


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--public-key", required=True)
    p.add_argument("--cookie-key")
    p.add_argument("--user")
    p.add_argument("--cert")
    p.add_argument("--key")
    return p.parse_args()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def check(self, body):
        date = self.headers.get("Date")
        if date is None or not DATE.match(date):
            return "bad date %r" % date
        when = email.utils.parsedate_to_datetime(date).timestamp()
        if abs(when - time.time()) > 60:
            return "date too far from now"
        sig = self.headers.get("X-VM-Message-Signature", "")
        try:
            raw = base64.b64decode(sig, validate=True)
            self.server.public_key.verify(raw, date.encode() + b"\n" + body, padding.PKCS1v15(), hashes.SHA256())
        except Exception as e:  # noqa: BLE001 - any failure is a refusal
            return "bad signature: %r" % e
        if self.server.cookie_key is None:
            return None
        cookies = [c.strip() for c in self.headers.get("Cookie", "").split(";")]
        values = [c[len("user-id="):] for c in cookies if c.startswith("user-id=")]
        if len(values) != 1:
            return "no user-id cookie"
        fields = values[0].split("|")
        if len(fields) != 3 or not all(ESCAPED.match(f) for f in fields):
            return "malformed cookie %r" % values[0]
        user, expires, mac = (urllib.parse.unquote(f) for f in fields)
        if self.server.user is not None and user != self.server.user:
            return "wrong user %r" % user
        if email.utils.parsedate_to_datetime(expires).timestamp() != when + 300 or not DATE.match(expires):
            return "expiry %r is not 300 seconds after %r" % (expires, date)
        want = base64.b64encode(hmac.new(self.server.cookie_key, (user + expires).encode(), hashlib.sha256).digest())
        if not hmac.compare_digest(want, mac.encode()):
            return "bad cookie mac"
        return None

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        problem = self.check(body)
        reply = body if problem is None else problem.encode()
        self.send_response(200 if problem is None else 401)
        self.send_header("Content-Length", str(len(reply)))
        self.send_header("X-Seen-Content-Type", self.headers.get("Content-Type", "none"))
        self.send_header("X-Seen-Method", self.command)
        self.send_header("X-Seen-Cookie", self.headers.get("Cookie", "none"))
        self.end_headers()
        self.wfile.write(reply)

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def exit_with_parent(limit_seconds=600):
    """Ends the launcher when the test that started it is gone, or after the time limit."""
    parent = os.getppid()
    deadline = time.monotonic() + limit_seconds
    while os.getppid() == parent and time.monotonic() < deadline:
        time.sleep(0.2)
    os._exit(0)


def main():
    args = parse_args()
    threading.Thread(target=exit_with_parent, daemon=True).start()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(args.public_key, "rb") as f:
        server.public_key = serialization.load_pem_public_key(f.read())
    server.cookie_key = None
    if args.cookie_key:
        with open(args.cookie_key, "rb") as f:
            server.cookie_key = f.read()
    server.user = args.user
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
