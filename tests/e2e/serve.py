"""Serves one folder over HTTP on 127.0.0.1 (or ADDRESS), port chosen by the system.

Usage: serve.py FOLDER PORTFILE [ADDRESS]  -- the port number is written to PORTFILE once
listening; ADDRESS may be IPv6 (such as ::1).
"""
import functools
import http.server
import os
import socket
import sys

folder, port_file = sys.argv[1], sys.argv[2]
address = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
handler.log_message = lambda *args: None


class Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6 if ":" in address else socket.AF_INET


server = Server((address, 0), handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
