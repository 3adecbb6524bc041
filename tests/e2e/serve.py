"""Serves one folder over HTTP on 127.0.0.1, port chosen by the system.

Usage: serve.py FOLDER PORTFILE  -- the port number is written to PORTFILE once listening.
"""
import functools
import http.server
import os
import sys

folder, port_file = sys.argv[1], sys.argv[2]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
handler.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
