#!/usr/bin/env python3
"""Checks of the slow-line double (slow_line.py) against small upstreams of its own.

Every time check is a lower bound (the line never delivers earlier or faster than it
says), which a loaded machine can only make easier to meet.
"""

import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PATTERN = bytes(range(251)) * 4096  # about 1 MB that shows any reordering or loss


class Upstream:
    """Sends `payload` to every connection (after echoing what it reads when `echo`)."""

    def __init__(self, payload=b"", echo=False):
        self.payload = payload
        self.echo = echo
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def serve(self, connection):
        with connection:
            if self.echo:
                while True:
                    data = connection.recv(65536)
                    if not data:
                        return
                    connection.sendall(data)
            connection.sendall(self.payload)

    def close(self):
        self.listener.close()


class Line:
    def __init__(self, upstream, round_trip_ms=0, rate=0):
        self.folder = tempfile.TemporaryDirectory()
        self.port_file = os.path.join(self.folder.name, "port")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "slow_line.py"), "--upstream", f"127.0.0.1:{upstream.port}",
             "--round-trip-ms", str(round_trip_ms), "--rate", str(rate), "--port-file", self.port_file],
            stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def close(self):
        self.process.terminate()
        self.process.wait(30)
        self.process.stdout.close()
        self.folder.cleanup()


def receive_all(port, marks=None):
    """Everything the line sends on one connection; `marks` gets (time, bytes so far)."""
    received = bytearray()
    with socket.create_connection(("127.0.0.1", port)) as connection:
        while True:
            data = connection.recv(65536)
            if not data:
                return bytes(received)
            received += data
            if marks is not None:
                marks.append((time.monotonic(), len(received)))


class SlowLineTest(unittest.TestCase):
    def setUp(self):
        self.closing = []

    def tearDown(self):
        for thing in reversed(self.closing):
            thing.close()

    def line(self, upstream, **options):
        self.closing.append(upstream)
        line = Line(upstream, **options)
        self.closing.append(line)
        return line

    def test_bytes_cross_whole_and_in_order(self):
        for options in ({}, {"round_trip_ms": 20}, {"round_trip_ms": 20, "rate": 4000000}):
            with self.subTest(**options):
                line = self.line(Upstream(PATTERN), **options)
                self.assertEqual(receive_all(line.port), PATTERN)

    def test_each_exchange_costs_the_round_trip(self):
        line = self.line(Upstream(echo=True), round_trip_ms=300)
        with socket.create_connection(("127.0.0.1", line.port)) as connection:
            for word in (b"first", b"second"):
                sent = time.monotonic()
                connection.sendall(word)
                answer = b""
                while len(answer) < len(word):
                    answer += connection.recv(64)
                self.assertEqual(answer, word)
                self.assertGreaterEqual(time.monotonic() - sent, 0.3)

    def test_a_connection_and_its_first_answer_cost_two_round_trips(self):
        line = self.line(Upstream(b"hello"), round_trip_ms=200)
        started = time.monotonic()
        self.assertEqual(receive_all(line.port), b"hello")
        self.assertGreaterEqual(time.monotonic() - started, 0.3)

    def test_connections_share_one_cap(self):
        size = 100000
        rate = 100000
        line = self.line(Upstream(PATTERN[:size]), rate=rate)
        results = []
        started = time.monotonic()
        threads = [threading.Thread(target=lambda: results.append(receive_all(line.port))) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - started
        self.assertEqual(results, [PATTERN[:size]] * 2)
        # Two connections of 100 kB on a line of 100 kB/s: 2 s at the least, where two caps
        # of their own would have taken 1 s. One piece (20 ms of the rate) may go early.
        self.assertGreaterEqual(elapsed, 2 * size / rate - 0.05)

    def test_a_low_rate_arrives_steadily(self):
        rate = 2048
        line = self.line(Upstream(PATTERN[:4096]), rate=rate)
        marks = []
        self.assertEqual(receive_all(line.port, marks), PATTERN[:4096])
        first_time, first_bytes = marks[0]
        self.assertLessEqual(first_bytes, rate // 50)
        # Never ahead of the rate by more than a piece: no burst.
        for when, total in marks:
            self.assertLessEqual(total - first_bytes, rate * (when - first_time) + rate // 50)


if __name__ == "__main__":
    unittest.main(verbosity=2)
