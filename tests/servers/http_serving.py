"""What the test HTTP servers share: the Range header read, the threading server, and serving
until idle."""

import http.server
import re
import socket
import socketserver
import sys
import threading
import time


def byte_range(header, size):
    """The (first, last) bytes that a Range header "bytes=a-b" or "bytes=a-" asks of `size`
    bytes, the last cut to the end; None when there is no such header or it asks for nothing
    within them (the whole is sent then)."""
    wanted = re.fullmatch(r"bytes=(\d+)-(\d*)", (header or "").strip())
    if not wanted or int(wanted.group(1)) >= size:
        return None
    first = int(wanted.group(1))
    last = min(int(wanted.group(2) or size - 1), size - 1)
    return first, last


class Handler(http.server.BaseHTTPRequestHandler):
    """HTTP/1.1 (keep-alive) without a log line per request: GET and HEAD go to
    respond(head), and each request is noted in last_request[0] (serve_until_idle)."""

    protocol_version = "HTTP/1.1"
    last_request = [time.monotonic()]

    def log_message(self, format, *args):
        pass

    def do_HEAD(self):
        Handler.last_request[0] = time.monotonic()
        self.respond(head=True)

    def do_GET(self):
        Handler.last_request[0] = time.monotonic()
        self.respond(head=False)

    def respond(self, head):
        raise NotImplementedError

    def send_body(self, data, head):
        """Ends the header block with the body's Content-Length, then sends the body (but not
        to a HEAD request)."""
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not head:
            self.wfile.write(data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A player that seeks, or is done, closes its connection in the middle of a body: not
        # a fault.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def serve_until_idle(handler, address, lifetime):
    """Listens on an ephemeral port of `address` (IPv4 or IPv6), prints "PORT n", and serves
    with `handler` (a Handler) until no request came for `lifetime` seconds."""
    server_class = type("Server", (Server,), {
        "address_family": socket.AF_INET6 if ":" in address else socket.AF_INET})
    server = server_class((address, 0), handler)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    while time.monotonic() - handler.last_request[0] < lifetime:
        time.sleep(0.2)
    server.shutdown()
    return 0
