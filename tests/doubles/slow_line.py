#!/usr/bin/env python3
"""A slow access line on loopback: a TCP proxy in front of one upstream (the tests' nginx).

    slow_line.py --upstream 127.0.0.1:PORT [--round-trip-ms MS] [--rate BYTES_PER_S]
                 [--piece BYTES] [--port PORT] [--port-file FILE] [--log FILE]

Listens on 127.0.0.1 (--port, 0 for a free one), writes the port in decimal to --port-file
(and to standard output), and relays every connection to --upstream, as a player's line does:

- Delay. Each direction adds half of --round-trip-ms to every chunk: a chunk read at t is
  handed on at t + round trip / 2 at the earliest, and never before a chunk read earlier on
  the same connection and direction. A request and its answer thus cost one round trip more
  than on loopback, the connection's handshake (the client's connect and the first bytes)
  another one, as on a real line.
- Bandwidth. --rate bytes per second (0: unlimited) in each direction, shared by ALL the
  connections: the line is one line, and four connections get a quarter of it each, not four
  times as much. A capped line hands bytes on in pieces of --piece bytes (default: what the
  rate brings in 20 ms, at least 1 and at most 64 KiB), one piece at a time across all the
  connections in the order they asked, so that 2 KB/s arrives as 40 bytes every 20 ms, a
  steady trickle, never a burst followed by silence.
- Buffering. What the line holds in flight per connection and direction is bounded (a
  bandwidth-delay product plus 256 KiB): a reader that stops reading stops the upstream
  through TCP's own flow control, as a real line's would.

A connection's end travels like its data: after the last chunk's delay the other side is
shut for writing; an upstream that resets makes the client's side close too.

With --port-file, the proxy stops by itself once that file is gone (a test removed its
folder), checked twice a second; otherwise it runs until killed (SIGTERM, SIGINT). --log
appends one line per connection when it opens, "opened N at_once=OPEN" (the connections open
at that moment, this one included), and one when it ends: "connection N up=BYTES down=BYTES".

Python 3 standard library only.
"""

import argparse
import asyncio
import os
import signal
import sys
import time

CHUNK = 65536
END = object()  # the source ended in order
RESET = object()  # the source broke off


class SharedRate:
    """One direction's bandwidth, shared by every connection: virtual time on one clock.

    Each piece starts where the previous one (of any connection) ended, so N connections
    share the rate instead of multiplying it. Pieces are granted in call order."""

    def __init__(self, rate):
        self.rate = rate
        self.free_at = 0.0

    def reserve(self, size):
        """The time at which a piece of `size` bytes may go; books the line until its end."""
        now = time.monotonic()
        start = max(now, self.free_at)
        self.free_at = start + size / self.rate
        return self.free_at


class Direction:
    """One direction of one connection: read, stamp, delay, pace, write, in order."""

    def __init__(self, line, reader, writer, name, broken):
        self.line = line
        self.broken = broken  # ends both sides of the connection
        self.reader = reader
        self.writer = writer
        self.name = name
        self.queue = asyncio.Queue()
        self.held = 0  # bytes read and not yet written
        self.room = asyncio.Event()
        self.room.set()
        self.moved = 0

    async def pump_in(self):
        try:
            while True:
                await self.room.wait()
                data = await self.reader.read(CHUNK)
                if not data:
                    break
                self.held += len(data)
                if self.held >= self.line.window:
                    self.room.clear()
                self.queue.put_nowait((time.monotonic() + self.line.one_way, data))
            self.queue.put_nowait((time.monotonic() + self.line.one_way, END))
        except (ConnectionError, OSError):
            self.queue.put_nowait((time.monotonic() + self.line.one_way, RESET))

    async def pump_out(self, rate):
        try:
            while True:
                due, data = await self.queue.get()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is END:
                    if self.writer.can_write_eof():
                        self.writer.write_eof()
                    return
                if data is RESET:
                    self.broken()
                    return
                if rate is None:
                    self.writer.write(data)
                    await self.writer.drain()
                else:
                    for start in range(0, len(data), self.line.piece):
                        piece = data[start:start + self.line.piece]
                        until = rate.reserve(len(piece)) - time.monotonic()
                        if until > 0:
                            await asyncio.sleep(until)
                        self.writer.write(piece)
                        await self.writer.drain()
                self.moved += len(data)
                self.held -= len(data)
                if self.held < self.line.window:
                    self.room.set()
        except (ConnectionError, OSError):
            # The receiving side went away: nothing more crosses in either direction.
            self.broken()


class Line:
    def __init__(self, arguments):
        host, _, port = arguments.upstream.rpartition(":")
        self.upstream = (host or "127.0.0.1", int(port))
        self.one_way = arguments.round_trip_ms / 2000.0
        rate = arguments.rate
        self.piece = (arguments.piece or max(1, min(65536, rate // 50))) if rate else CHUNK
        self.down = SharedRate(rate) if rate else None
        self.up = SharedRate(rate) if rate else None
        bdp = int(rate * arguments.round_trip_ms / 1000.0) if rate else 0
        self.window = bdp + 262144 if rate else 16 * 1048576
        self.log = arguments.log
        self.count = 0
        # The connections open now: each opening is logged with their number.
        self.open = set()

    async def serve(self, client_reader, client_writer):
        try:
            await self.relay(client_reader, client_writer)
        except asyncio.CancelledError:
            client_writer.transport.abort()  # the line is stopping

    async def relay(self, client_reader, client_writer):
        self.count += 1
        number = self.count
        self.open.add(number)
        if self.log:
            with open(self.log, "a", encoding="utf-8") as log:
                log.write(f"opened {number} at_once={len(self.open)}\n")
        try:
            await self.carry(number, client_reader, client_writer)
        finally:
            self.open.discard(number)

    async def carry(self, number, client_reader, client_writer):
        # The client's first bytes and the connection itself cross the line once each way.
        await asyncio.sleep(self.one_way * 2)
        try:
            upstream_reader, upstream_writer = await asyncio.open_connection(*self.upstream)
        except OSError:
            client_writer.transport.abort()
            return
        directions = []

        def broken():
            for writer in (client_writer, upstream_writer):
                writer.transport.abort()
            for direction in directions:
                direction.room.set()

        up = Direction(self, client_reader, upstream_writer, "up", broken)
        down = Direction(self, upstream_reader, client_writer, "down", broken)
        directions += [up, down]
        await asyncio.gather(up.pump_in(), up.pump_out(self.up), down.pump_in(), down.pump_out(self.down))
        for writer in (client_writer, upstream_writer):
            try:
                writer.close()
            except OSError:
                pass
        if self.log:
            with open(self.log, "a", encoding="utf-8") as log:
                log.write(f"connection {number} up={up.moved} down={down.moved}\n")


async def watch_port_file(path, stop):
    while os.path.exists(path):
        await asyncio.sleep(0.5)
    stop.set()


async def main(arguments):
    line = Line(arguments)
    server = await asyncio.start_server(line.serve, "127.0.0.1", arguments.port, limit=CHUNK)
    port = server.sockets[0].getsockname()[1]
    if arguments.port_file:
        temporary = arguments.port_file + ".next"
        with open(temporary, "w", encoding="ascii") as out:
            out.write(f"{port}\n")
        os.replace(temporary, arguments.port_file)
    print(port, flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, stop.set)
    if arguments.port_file:
        loop.create_task(watch_port_file(arguments.port_file, stop))
    async with server:
        await stop.wait()


def parse(argv):
    parser = argparse.ArgumentParser(description="A slow access line in front of one TCP upstream.")
    parser.add_argument("--upstream", required=True, help="HOST:PORT (127.0.0.1 when HOST is empty)")
    parser.add_argument("--round-trip-ms", type=float, default=0.0,
                        help="round trip added, half in each direction (ms)")
    parser.add_argument("--rate", type=int, default=0,
                        help="bytes per second in each direction, shared by all connections (0: unlimited)")
    parser.add_argument("--piece", type=int, default=0,
                        help="bytes handed on at once on a capped line (default: 20 ms of the rate)")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: a free one)")
    parser.add_argument("--port-file", help="written with the port; the proxy stops once it is gone")
    parser.add_argument("--log", help="one line per connection when it ends")
    return parser.parse_args(argv)


if __name__ == "__main__":
    try:
        asyncio.run(main(parse(sys.argv[1:])))
    except KeyboardInterrupt:
        pass
