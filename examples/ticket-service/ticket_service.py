#!/usr/bin/env python3
"""A local ticket service, to try the patcher's tickets without the game's real authentication
service (docs/game-client.md, section 8). It answers every ticket request with a fresh random
ticket valid 30 seconds and prints the ticket's SHA-256, which the patcher's session record
(.valmorine/launch-status.txt) must then show. It checks nothing and keeps nothing: trials only,
never on a server players reach.

    python3 examples/ticket-service/ticket_service.py --port 11000
"""
import argparse
import hashlib
import os
import socket
import struct

REQUEST_SIZE = 105  # 0xE7, sequence (8), request_id (32), forwarded_text (64)


def read_request(connection):
    request = b""
    while len(request) < REQUEST_SIZE:
        chunk = connection.recv(REQUEST_SIZE - len(request))
        if not chunk:
            break
        request += chunk
    return request


def serve_one(connection):
    connection.settimeout(5)
    request = read_request(connection)
    if len(request) != REQUEST_SIZE or request[0] != 0xE7:
        print(f"not a ticket request ({len(request)} bytes)", flush=True)
        return
    (sequence,) = struct.unpack_from("<Q", request, 1)
    request_id = request[9:41]
    account = request[41:].split(b"\0", 1)[0].decode("utf-8", "replace")
    ticket = os.urandom(32)
    # 0xE8, status 0, the request's identifier, the ticket, its validity in seconds (1 to 30).
    connection.sendall(bytes([0xE8, 0]) + request_id + ticket + struct.pack("<I", 30))
    print(f"ticket for {account!r}, release {sequence}: sha256 {hashlib.sha256(ticket).hexdigest()}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=11000, help="port, the patcher's auth_port (default 11000)")
    parser.add_argument("--port-file", help="write the port listened on there (with --port 0: a free one)")
    parser.add_argument("--once", action="store_true", help="end after one request")
    arguments = parser.parse_args()
    with socket.create_server((arguments.host, arguments.port)) as server:
        port = server.getsockname()[1]
        if arguments.port_file:
            with open(arguments.port_file + ".next", "w") as file:
                file.write(f"{port}\n")
            os.replace(arguments.port_file + ".next", arguments.port_file)
        print(f"ticket service on {arguments.host}:{port}", flush=True)
        while True:
            connection, _ = server.accept()
            with connection:
                serve_one(connection)
            if arguments.once:
                return


if __name__ == "__main__":
    main()
