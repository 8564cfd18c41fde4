#!/usr/bin/env python3
"""Serves a folder over HTTPS on the loopback interface, as the chat's site for tests.

Usage: chat_site.py FOLDER CERT KEY
Prints the port it listens on (chosen by the system) as its first line, then serves until
stopped. Browsers reach it under the chat's host names mapped to 127.0.0.1
(tests/session/site.sh), so a page's address is on the chat's site.
"""
import functools
import http.server
import ssl
import sys


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    folder, cert, key = sys.argv[1:4]
    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
