#!/usr/bin/env python3
"""A scriptable stand-in for the update server, for tests.

    update_server.py --script FILE --port-file FILE --log FILE [--cert FILE --key FILE]

Binds 127.0.0.1 on a free port, writes the port (decimal) to --port-file, and serves until
the port file disappears (the test removed its folder) or the process is killed. With --cert
and --key it speaks TLS (1.2 and later) instead of plain HTTP.

The script is a JSON object mapping a request path to a list of responses; each request to
that path takes the next one, and the last one repeats. A path not in the script gets 404.
A response is an object with these optional keys:

    status          status code (200)
    reason          reason phrase ("Scripted")
    headers         list of [name, value] pairs, sent in this order
    body            text (UTF-8) | body_base64: bytes | body_file: path, relative to the script
    redirect        a Location header value (give a 3xx status with it)
    encoding        "gzip": the body is compressed and Content-Encoding names it
    content_length  false: no Content-Length, the end of the body is the connection's close;
                    a number: announced instead of the real length
    delay_ms        wait before sending anything
    interim         list of interim answers sent before the final one, each a status (100)
                    or [status, [[name, value], ...]]: its status line, header lines and the
                    blank line that ends it, as a proxy or a server sends "100 Continue" or
                    "103 Early Hints"
    body_delay_ms   wait between the header block and the body
    chunk_size      send the body in pieces of this many bytes ...
    chunk_delay_ms  ... with this wait between them
    drop            "before_answer": close without answering;
                    "mid_body": reset the connection after drop_after bytes of the body,
                    drop_delay_ms (50) after sending them
    endless_headers true: after the status line, header lines without end (until the
                    client stops reading or closes, or 120 s have passed)
    endless_same    true: like endless_headers, one header name over and over, sent as fast as
                    the client takes it (what makes Wine grow fastest)
    endless_line    true: after the status line, one header line that never ends (no line
                    break ever; same ends as endless_headers)
    header_trickle_ms  after the status line, header lines one byte at a time, this many
                    milliseconds apart, without end (same ends as endless_headers)
    ranges          true: a request with "Range: bytes=N-" (N inside the body) is answered
                    206 with "Content-Range: bytes N-<last>/<length>" and the body from N;
                    other requests get the response as scripted

While a file named like the port file followed by ".stopped" exists, the server listens no
more (a connection is refused, as by a server that is down) and a body sent in pieces is cut
(reset) before its next piece, as a server that went down cuts the answers it was sending;
once the file is removed, it listens again on the same port.

Every request is appended to --log as one JSON line, as soon as its header block is in:
{"method", "path", "version", "lines": [...], "headers": [[name, value], ...]}: the header
lines exactly as received, in order, and the same split at the first colon (value without
its leading blanks).
"""

import argparse
import base64
import gzip
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time


class Script:
    def __init__(self, path):
        with open(path, encoding="utf-8") as source:
            self.routes = json.load(source)
        self.folder = os.path.dirname(os.path.abspath(path))
        self.taken = {}
        self.lock = threading.Lock()

    def next_response(self, path):
        with self.lock:
            responses = self.routes.get(path)
            if not responses:
                return {"status": 404}
            index = self.taken.get(path, 0)
            self.taken[path] = index + 1
            return responses[min(index, len(responses) - 1)]

    def body_of(self, response):
        if "body_base64" in response:
            body = base64.b64decode(response["body_base64"])
        elif "body_file" in response:
            with open(os.path.join(self.folder, response["body_file"]), "rb") as source:
                body = source.read()
        else:
            body = response.get("body", "").encode("utf-8")
        if response.get("encoding") == "gzip":
            body = gzip.compress(body, mtime=0)
        return body


class RequestLog:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def record(self, method, target, version, lines):
        headers = []
        for text in lines:
            name, _, value = text.partition(":")
            headers.append([name, value.lstrip(" \t")])
        line = json.dumps({"method": method, "path": target, "version": version,
                           "lines": lines, "headers": headers})
        with self.lock, open(self.path, "a", encoding="utf-8") as log:
            log.write(line + "\n")
            log.flush()


def read_head(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = connection.recv(4096)
        if not piece:
            return None
        data += piece
        if len(data) > 65536:
            return None
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def reset(connection):
    # A zero linger turns the close into a TCP reset.
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()


def open_range_start(header_lines, length):
    """N of the request's "Range: bytes=N-" header when N lies inside the body, else None."""
    for text in header_lines:
        name, _, value = text.partition(":")
        if name.strip().lower() != "range":
            continue
        value = value.strip()
        if value.startswith("bytes=") and value.endswith("-") and value[6:-1].isdigit():
            start = int(value[6:-1])
            if start < length:
                return start
    return None


def send_endless_headers(connection, status, one_line=False, same=False):
    connection.sendall(("HTTP/1.1 %d Scripted\r\n" % status).encode("latin-1"))
    filler = "x" * 100
    deadline = time.monotonic() + 120
    number = 0
    if one_line:
        connection.sendall(b"X-Endless: ")
        batch = b"x" * 65536
    if same:
        batch = ("X-Endless: %s\r\n" % filler).encode("latin-1") * 10000
    try:
        while time.monotonic() < deadline:
            if not one_line and not same:
                batch = "".join("X-Endless-%d: %s\r\n" % (number + i, filler) for i in range(100)).encode("latin-1")
                number += 100
            connection.sendall(batch)
    except OSError:
        pass
    connection.close()


def send_header_trickle(connection, status, pause_ms):
    connection.sendall(("HTTP/1.1 %d Scripted\r\n" % status).encode("latin-1"))
    deadline = time.monotonic() + 120
    number = 0
    try:
        while time.monotonic() < deadline:
            for byte in ("X-Trickle-%d: t\r\n" % number).encode("latin-1"):
                connection.sendall(bytes([byte]))
                time.sleep(pause_ms / 1000)
            number += 1
    except OSError:
        pass
    connection.close()


def answer(connection, response, script, header_lines):
    delay = response.get("delay_ms", 0)
    if delay:
        time.sleep(delay / 1000)
    if response.get("drop") == "before_answer":
        reset(connection)
        return

    for interim in response.get("interim", []):
        code, headers = (interim, []) if isinstance(interim, int) else interim
        block = ["HTTP/1.1 %d Interim" % code] + ["%s: %s" % (name, value) for name, value in headers]
        connection.sendall(("\r\n".join(block) + "\r\n\r\n").encode("latin-1"))

    if response.get("endless_headers") or response.get("endless_line") or response.get("endless_same"):
        send_endless_headers(connection, int(response.get("status", 200)), bool(response.get("endless_line")),
                             bool(response.get("endless_same")))
        return
    if "header_trickle_ms" in response:
        send_header_trickle(connection, int(response.get("status", 200)), response["header_trickle_ms"])
        return

    body = script.body_of(response)
    status = int(response.get("status", 200))
    extra = []
    if response.get("ranges"):
        start = open_range_start(header_lines, len(body))
        if start is not None:
            status = 206
            extra.append("Content-Range: bytes %d-%d/%d" % (start, len(body) - 1, len(body)))
            body = body[start:]
    lines = ["HTTP/1.1 %d %s" % (status, response.get("reason", "Scripted"))]
    lines.extend(extra)
    for name, value in response.get("headers", []):
        lines.append("%s: %s" % (name, value))
    if "redirect" in response:
        lines.append("Location: %s" % response["redirect"])
    if response.get("encoding") == "gzip":
        lines.append("Content-Encoding: gzip")
    length = response.get("content_length", True)
    if length is True:
        lines.append("Content-Length: %d" % len(body))
    elif length is not False:
        lines.append("Content-Length: %s" % length)
    lines.append("Connection: close")
    connection.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))

    body_delay = response.get("body_delay_ms", 0)
    if body_delay:
        time.sleep(body_delay / 1000)
    if response.get("drop") == "mid_body":
        connection.sendall(body[:int(response.get("drop_after", 0))])
        time.sleep(response.get("drop_delay_ms", 50) / 1000)
        reset(connection)
        return
    size = int(response.get("chunk_size", 0)) or max(len(body), 1)
    pause = response.get("chunk_delay_ms", 0) / 1000
    for start in range(0, len(body), size):
        if start and pause:
            time.sleep(pause)
        if start and STOPPED and os.path.exists(STOPPED):
            reset(connection)
            return
        connection.sendall(body[start:start + size])
    try:
        # Half-close, then let the client read everything before the socket goes away.
        connection.shutdown(socket.SHUT_WR)
        connection.settimeout(5)
        while connection.recv(4096):
            pass
    except OSError:
        pass
    connection.close()


# The ".stopped" file of this server, once known.
STOPPED = None


def serve_connection(raw, tls, script, log):
    try:
        connection = tls.wrap_socket(raw, server_side=True) if tls else raw
    except (OSError, ssl.SSLError):
        # An untrusting client aborts the handshake; that is its business.
        raw.close()
        return
    try:
        head = read_head(connection)
        if head is None:
            connection.close()
            return
        request_line, *header_lines = head.split("\r\n")
        method, target, version = (request_line.split(" ", 2) + ["", ""])[:3]
        log.record(method, target, version, header_lines)
        answer(connection, script.next_response(target), script, header_lines)
    except (OSError, ssl.SSLError):
        try:
            connection.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--errors")
    parser.add_argument("--lifetime", type=float, default=300.0)
    arguments = parser.parse_args()

    # The test runner waits for inherited output pipes to close: never hold them.
    sink = os.open(arguments.errors or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
    os.dup2(sink, 1)
    os.dup2(sink, 2)
    sys.stdout = os.fdopen(1, "w", buffering=1)
    sys.stderr = os.fdopen(2, "w", buffering=1)
    devnull = os.open(os.devnull, os.O_RDONLY)
    os.dup2(devnull, 0)

    script = Script(arguments.script)
    log = RequestLog(arguments.log)
    open(arguments.log, "a").close()
    tls = None
    if arguments.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.minimum_version = ssl.TLSVersion.TLSv1_2
        tls.load_cert_chain(arguments.cert, arguments.key)

    def listen(port):
        made = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        made.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        made.bind(("127.0.0.1", port))
        made.listen(64)
        made.settimeout(0.2)
        return made

    listener = listen(0)
    port = listener.getsockname()[1]
    stopped = arguments.port_file + ".stopped"
    global STOPPED
    STOPPED = stopped
    temporary = arguments.port_file + ".next"
    with open(temporary, "w", encoding="ascii") as out:
        out.write(str(port))
    os.replace(temporary, arguments.port_file)

    deadline = time.monotonic() + arguments.lifetime
    while os.path.exists(arguments.port_file) and time.monotonic() < deadline:
        if os.path.exists(stopped):
            if listener is not None:
                listener.close()
                listener = None
            time.sleep(0.05)
            continue
        if listener is None:
            listener = listen(port)
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        raw.settimeout(30)
        threading.Thread(target=serve_connection, args=(raw, tls, script, log),
                         daemon=True).start()
    os._exit(0)


if __name__ == "__main__":
    main()
