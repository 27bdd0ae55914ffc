#!/usr/bin/env python3
"""Shaped download nodes for bench/nodes: one process serving a publishing root as N nodes.

    node_server.py --root DIR --rates 20,20,0.05 [--base-port N] [--fault 3:stall]
                   [--fault 3:stop-at:0.333] [--package-bytes B] [--lifetime S] [--log FILE]

Ports on 127.0.0.1 (base port N, default KIV_NODES_BASE_PORT or 18280):
  N          control and manifest host, unshaped: the root's files, GET /geo-location (a fixed
             answer), GET /__ready (204), GET /__stats (the counters below as JSON)
  N+1..N+k   node k at its rate in MB/s (10^6 bytes a second)

Every node serves the same root over HTTP/1.1 with keep-alive: GET and HEAD, 200 for a whole
file, 206 for one byte range (Range: bytes=a-b, a-, -n) with Content-Range, 416 for a range that
cannot be served, 404 for what is not a file. All connections of one node draw on ONE token
bucket at the node's rate (burst 64 KiB), in slices of at most 16 KiB (smaller on slow nodes, so
that a dribbling node dribbles evenly), so that its connections share the rate fairly; the body
goes out with os.sendfile, never through Python buffers.

Faults (--fault NODE:KIND, NODE counted from 1):
  stall           every second body on the node stops after 256 KiB; the connection stays open
                  and nothing more is sent on it (until the client closes it)
  stop-at:F       once all nodes together have sent F times --package-bytes, the node closes
                  its listening socket (new connections are refused); a body being sent goes on
                  to its end, and a kept-alive connection is closed when its next request comes

Counters per node: body bytes sent, requests, and busy time (intervals in which at least one
body of that node is being sent, waiting for tokens included, a stalled body not). Per file, the
byte ranges sent are kept as an interval set, so that duplicate bytes = bytes sent - unique bytes.
The process ends after --lifetime seconds (default 600) or on SIGTERM/SIGINT.
"""

import argparse
import json
import mimetypes
import os
import posixpath
import re
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse

MB = 1_000_000
BURST = 64 * 1024
MAX_SLICE = 16 * 1024
STALL_AFTER = 256 * 1024
HEADER_LIMIT = 64 * 1024
# A client that sends no request for this long, or reads nothing for this long while a body is
# being sent, loses its connection.
IDLE_SECONDS = 60

RANGE = re.compile(r"bytes=(\d*)-(\d*)")


class IntervalSet:
    """Disjoint half-open intervals [a, b), kept sorted and merged."""

    def __init__(self):
        self.intervals = []

    def add(self, a, b):
        if b <= a:
            return
        merged = []
        placed = False
        for x, y in self.intervals:
            if y < a:
                merged.append((x, y))
            elif b < x:
                if not placed:
                    merged.append((a, b))
                    placed = True
                merged.append((x, y))
            else:
                a, b = min(a, x), max(b, y)
        if not placed:
            merged.append((a, b))
        merged.sort()
        self.intervals = merged

    def total(self):
        return sum(y - x for x, y in self.intervals)


class TokenBucket:
    """A node's rate, shared by its connections. A taker reserves its slice at once (the level
    may go below zero) and then sleeps until the level it found would have paid for it, so that
    takers are served in turn and a late sleeper does not lose rate while the level is below the
    burst."""

    def __init__(self, rate):
        self.rate = rate
        self.level = float(BURST)
        self.stamp = time.monotonic()
        self.lock = threading.Lock()

    def take(self, n):
        with self.lock:
            now = time.monotonic()
            self.level = min(float(BURST), self.level + (now - self.stamp) * self.rate)
            self.stamp = now
            self.level -= n
            wait = -self.level / self.rate if self.level < 0 else 0.0
        if wait > 0:
            time.sleep(wait)


class Node:
    def __init__(self, index, port, rate, faults):
        self.index = index  # counted from 1
        self.port = port
        self.rate = rate  # bytes a second; None for the unshaped control port
        self.bucket = TokenBucket(rate) if rate else None
        # Slices of about 10 ms of the rate, from 1 KiB to 16 KiB.
        self.slice = MAX_SLICE if not rate else max(1024, min(MAX_SLICE, int(rate / 100)))
        self.stall = "stall" in faults
        self.stop_at = faults.get("stop-at")
        self.stopped = False
        self.listener = None
        self.lock = threading.Lock()
        self.bytes = 0
        self.requests = 0
        self.bodies = 0  # GET answers with a body, for "every second one stalls"
        self.stalls = 0
        self.sending = 0
        self.busy_since = 0.0
        self.busy = 0.0
        self.busy_intervals = []

    def begin_sending(self):
        with self.lock:
            if self.sending == 0:
                self.busy_since = time.monotonic()
            self.sending += 1

    def end_sending(self):
        with self.lock:
            self.sending -= 1
            if self.sending == 0:
                now = time.monotonic()
                self.busy += now - self.busy_since
                self.busy_intervals.append((self.busy_since, now))

    def stop(self):
        """Stops accepting: the listening socket closes (shutdown wakes the acceptor). Returns
        whether this call stopped the node (several senders may cross the threshold at once)."""
        with self.lock:
            if self.stopped:
                return False
            self.stopped = True
        listener = self.listener
        if listener is not None:
            try:
                listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass  # not connected or already shut: the close below is what counts
            listener.close()
        return True


class Server:
    def __init__(self, args):
        self.root = os.path.realpath(args.root)
        self.package_bytes = args.package_bytes
        self.started = time.monotonic()
        self.lock = threading.Lock()  # the totals and the interval sets
        self.sent_total = 0
        self.ranges = {}  # file path -> IntervalSet of body bytes sent
        # The bodies being sent: id -> [file path, start, position], so that a snapshot counts
        # their bytes as unique or duplicate as well as the finished ones.
        self.in_flight = {}
        self.log_lock = threading.Lock()
        self.log = open(args.log, "a", buffering=1) if args.log else None
        faults = {}
        for given in args.fault:
            node, _, kind = given.partition(":")
            entry = faults.setdefault(int(node), {})
            if kind == "stall":
                entry["stall"] = True
            elif kind.startswith("stop-at:"):
                entry["stop-at"] = float(kind.split(":", 1)[1])
            else:
                raise SystemExit(f"node_server: unknown fault {given!r} (stall or stop-at:F)")
        rates = [float(r) for r in args.rates.split(",")]
        for node in faults:
            if not 1 <= node <= len(rates):
                raise SystemExit(f"node_server: --fault names node {node}, not one of 1..{len(rates)}")
        if any("stop-at" in f for f in faults.values()) and not self.package_bytes:
            raise SystemExit("node_server: stop-at needs --package-bytes")
        self.control = Node(0, args.base_port, None, {})
        self.nodes = [Node(i + 1, args.base_port + i + 1, rate * MB, faults.get(i + 1, {}))
                      for i, rate in enumerate(rates)]

    # --- Counting

    def count(self, node, n, progress):
        """n more body bytes of a node went out; a stop-at threshold crossed stops its node."""
        with node.lock:
            node.bytes += n
        with self.lock:
            self.sent_total += n
            progress[2] += n
            total = self.sent_total
        for other in self.nodes:
            if other.stop_at is not None and not other.stopped and \
                    total >= other.stop_at * self.package_bytes and other.stop():
                self.note(f"node {other.index} stops accepting after {total} bytes in all")

    def begin_body(self, path, start):
        progress = [path, start, start]
        with self.lock:
            self.in_flight[id(progress)] = progress
        return progress

    def end_body(self, progress):
        path, start, position = progress
        with self.lock:
            del self.in_flight[id(progress)]
            self.ranges.setdefault(path, IntervalSet()).add(start, position)

    def stats(self):
        now = time.monotonic()
        nodes = []
        for node in self.nodes:
            with node.lock:
                busy = node.busy + (now - node.busy_since if node.sending else 0.0)
                intervals = list(node.busy_intervals)
                if node.sending:
                    intervals.append((node.busy_since, now))
                nodes.append({
                    "node": node.index, "port": node.port, "rate": node.rate,
                    "bytes": node.bytes, "requests": node.requests, "stalls": node.stalls,
                    "stopped": node.stopped, "busy": round(busy, 4),
                    "busy_intervals": [[round(a - self.started, 4), round(b - self.started, 4)]
                                       for a, b in intervals],
                })
        with self.lock:
            ranges = {path: IntervalSet() for path in self.ranges}
            for path, done in self.ranges.items():
                ranges[path].intervals = list(done.intervals)
            for path, start, position in self.in_flight.values():
                ranges.setdefault(path, IntervalSet()).add(start, position)
            unique = sum(s.total() for s in ranges.values())
            total = self.sent_total
        return {"uptime": round(now - self.started, 4), "sent": total, "unique": unique,
                "duplicate": total - unique, "nodes": nodes}

    def note(self, text):
        if self.log:
            with self.log_lock:
                self.log.write(f"{time.monotonic() - self.started:9.3f} {text}\n")

    # --- Listening

    def listen(self, node):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            listener.bind(("127.0.0.1", node.port))
        except OSError as e:
            raise SystemExit(f"node_server: cannot listen on 127.0.0.1:{node.port}: {e}")
        listener.listen(128)
        node.listener = listener
        threading.Thread(target=self.accept_loop, args=(node, listener), daemon=True).start()

    def accept_loop(self, node, listener):
        while not node.stopped:
            try:
                conn, _ = listener.accept()
            except OSError:
                break  # the listener was shut down by stop()
            if node.stopped:
                conn.close()
                break
            threading.Thread(target=self.serve_connection, args=(node, conn), daemon=True).start()

    # --- One connection

    def serve_connection(self, node, conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # Blocking calls that give up after IDLE_SECONDS (EAGAIN), so that os.sendfile can run
        # on the socket directly.
        timeval = struct.pack("ll", IDLE_SECONDS, 0)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, timeval)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, timeval)
        buffer = b""
        try:
            while True:
                while b"\r\n\r\n" not in buffer:
                    if len(buffer) > HEADER_LIMIT:
                        return
                    data = conn.recv(65536)
                    if not data:
                        return
                    buffer += data
                head, _, buffer = buffer.partition(b"\r\n\r\n")
                if node.stopped:
                    return  # a stopped node drops the request with the connection
                keep = self.answer(node, conn, head)
                if not keep:
                    return
        except OSError:
            return  # the client went away or stopped reading: its connection just ends
        finally:
            conn.close()

    def answer(self, node, conn, head):
        """Answers one request; returns whether the connection stays open."""
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3:
            self.send_head(conn, 400, [], 0)
            return False
        method, target, version = parts
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        connection = headers.get("connection", "").lower()
        keep = connection != "close" if version == "HTTP/1.1" else connection == "keep-alive"
        if node.rate:
            with node.lock:
                node.requests += 1
        if headers.get("content-length", "0") != "0" or "transfer-encoding" in headers:
            self.send_head(conn, 400, [], 0)  # GET and HEAD only: no request bodies
            return False
        if method not in ("GET", "HEAD"):
            self.send_head(conn, 405, [("Allow", "GET, HEAD")], 0)
            return keep

        path = urllib.parse.unquote(urllib.parse.urlsplit(target).path)
        if node.rate is None:
            if path == "/__ready":
                self.send_head(conn, 204, [], 0)
                return keep
            if path in ("/__stats", "/geo-location"):
                body = json.dumps(self.stats() if path == "/__stats" else {
                    "ip": "127.0.0.1", "country_code": "SE", "country_name": "Sweden",
                    "country_code3": "SWE", "continent_code": "EU", "isp": "bench/nodes"})
                data = body.encode()
                self.send_head(conn, 200, [("Content-Type", "application/json")], len(data))
                if method == "GET":
                    conn.sendall(data)
                return keep

        file_path = self.resolve(path)
        if file_path is None:
            self.send_head(conn, 404, [], 0)
            self.note(f"node {node.index} {method} {path} 404")
            return keep
        with open(file_path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            start, end = 0, size  # [start, end)
            status = 200
            extra = [("Accept-Ranges", "bytes")]
            if "range" in headers:
                match = RANGE.fullmatch(headers["range"].replace(" ", ""))
                span = None
                if match and (match[1] or match[2]):
                    if not match[1]:  # the last n bytes
                        n = int(match[2])
                        if n > 0 and size > 0:
                            span = (max(0, size - n), size)
                    else:
                        a = int(match[1])
                        b = int(match[2]) + 1 if match[2] else size
                        if a < size and a < b:
                            span = (a, min(b, size))
                if span is None:
                    self.send_head(conn, 416, [("Content-Range", f"bytes */{size}")], 0)
                    self.note(f"node {node.index} {method} {path} 416 {headers['range']}")
                    return keep
                start, end = span
                status = 206
                extra.append(("Content-Range", f"bytes {start}-{end - 1}/{size}"))
            content_type = mimetypes.guess_type(file_path)[0] or "application/octet-stream"
            extra.append(("Content-Type", content_type))
            self.send_head(conn, status, extra, end - start)
            if method == "HEAD" or end == start:
                return keep
            return self.send_body(node, conn, f, file_path, start, end, keep)

    def resolve(self, path):
        """The regular file below the root that a URL path names, or None."""
        clean = posixpath.normpath("/" + path.lstrip("/"))
        if ".." in clean.split("/"):
            return None
        full = os.path.realpath(os.path.join(self.root, clean.lstrip("/")))
        if not (full == self.root or full.startswith(self.root + os.sep)):
            return None
        return full if os.path.isfile(full) else None

    @staticmethod
    def send_head(conn, status, headers, length):
        reasons = {200: "OK", 204: "No Content", 206: "Partial Content", 400: "Bad Request",
                   404: "Not Found", 405: "Method Not Allowed",
                   416: "Range Not Satisfiable"}
        lines = [f"HTTP/1.1 {status} {reasons[status]}", "Server: bench-nodes"]
        lines += [f"{k}: {v}" for k, v in headers]
        if status != 204:
            lines.append(f"Content-Length: {length}")
        conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))

    def send_body(self, node, conn, f, file_path, start, end, keep):
        """Sends [start, end) of the file at the node's rate; returns whether to keep going."""
        if node.rate is None:  # the control port: unshaped, uncounted
            conn.sendfile(f, start, end - start)
            return keep
        with node.lock:
            node.bodies += 1
            stall = node.stall and node.bodies % 2 == 0 and end - start > STALL_AFTER
        stop = start + STALL_AFTER if stall else end
        sock, fd = conn.fileno(), f.fileno()
        position = start
        paid = 0  # bytes paid for at the bucket but not yet taken by the kernel
        began = time.monotonic()
        progress = self.begin_body(file_path, start)
        node.begin_sending()
        try:
            while position < stop:
                if paid == 0:
                    paid = min(node.slice, stop - position)
                    node.bucket.take(paid)
                n = os.sendfile(sock, fd, position, paid)
                if n == 0:
                    break  # the file shrank under us
                position += n
                paid -= n
                self.count(node, n, progress)
        except OSError:
            keep = False  # the client closed the connection or stopped reading
        finally:
            node.end_sending()
            self.end_body(progress)
            self.note(f"node {node.index} GET {os.path.relpath(file_path, self.root)} "
                      f"{start}-{end - 1} sent {position - start} in "
                      f"{time.monotonic() - began:.3f} s"
                      f"{' (stalls)' if stall else ''}{'' if keep else ' (connection ends)'}")
        if stall and keep:
            with node.lock:
                node.stalls += 1
            self.hold(conn)
            return False
        return keep and position == end

    @staticmethod
    def hold(conn):
        """A stalled answer: sends nothing more and waits for the client to close."""
        while True:
            try:
                if not conn.recv(65536):
                    return  # the client closed the connection
            except BlockingIOError:
                continue  # no news within IDLE_SECONDS: keep holding
            except OSError:
                return  # the client reset the connection: nothing more to hold

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True, help="publishing root to serve")
    parser.add_argument("--rates", required=True, help="node rates in MB/s, comma separated")
    parser.add_argument("--base-port", type=int,
                        default=int(os.environ.get("KIV_NODES_BASE_PORT", "18280")))
    parser.add_argument("--fault", action="append", default=[],
                        help="NODE:stall or NODE:stop-at:FRACTION (repeatable)")
    parser.add_argument("--package-bytes", type=int, default=0,
                        help="package size, for stop-at")
    parser.add_argument("--lifetime", type=float, default=600, help="seconds until the end")
    parser.add_argument("--log", help="append one line per body sent to this file")
    parser.add_argument("--stats", help="write the final counters as JSON to this file")
    args = parser.parse_args()
    if not os.path.isdir(args.root):
        raise SystemExit(f"node_server: --root {args.root} is not a folder")

    server = Server(args)
    # The control port last: once it answers /__ready, every node listens.
    for node in server.nodes + [server.control]:
        server.listen(node)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    print(f"node_server: control on 127.0.0.1:{args.base_port}, nodes on "
          f"{', '.join(f'127.0.0.1:{n.port} at {n.rate / MB:g} MB/s' for n in server.nodes)}",
          file=sys.stderr, flush=True)
    if not done.wait(args.lifetime):
        print(f"node_server: lifetime of {args.lifetime:g} s is over; ending", file=sys.stderr)
    if args.stats:
        with open(args.stats, "w") as out:
            json.dump(server.stats(), out)
    # The connection threads are daemons; leave without waiting for stalled ones.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
