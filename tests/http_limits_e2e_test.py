#!/usr/bin/python3
"""The real program zyntparlevo against clients that try to take its memory or its connection
slots, or to smuggle a request past its framing, while the PBX (from 127.0.0.2) looks up a PIN.
Memory is the program's resident set (VmRSS of /proc/PID/status).

Usage: http_limits_e2e_test.py PATH/TO/zyntparlevo PATH/TO/dist HARNESS_DIR [TestClass]
       http_limits_e2e_test.py --attack PORT SECONDS CONNECTIONS one-byte|held-body
"""
import collections
import http.client
import os
import selectors
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

import hostile_clients_e2e_test as hostile
from hostile_clients_e2e_test import (Service, connect, raise_own_descriptor_limit, rss_kib,
                                       sanitizer_memory_factor)

SCALE = float(os.environ.get("PARLEVO_TEST_TIME_SCALE", "1"))
# A held lookup takes seconds; a loaded machine adds tenths.
LOOKUP_LIMIT = 1.0 * SCALE
RSS_LIMIT_KIB = 300 * 1024
# The addresses of the one-byte clients: 250 of them, none the PBX's.
ATTACK_ADDRESSES = ["127.0.0.%d" % x for x in range(3, 253)]


class Limits(hostile.Running):
    def lookups(self, count):
        """The times of count PIN lookups in a row; each must answer with the conference."""
        took = []
        for _ in range(count):
            began = time.monotonic()
            status, text = self.service.lookup(timeout=5 * SCALE)
            took.append(time.monotonic() - began)
            self.assertEqual(status, 200)
            self.assertIn("&lt;id&gt;%d&lt;/id&gt;" % self.service.conference, text)
        return sorted(took)

    def assertMemoryBelowLimit(self, what):
        pid = self.service.process.pid
        rss = rss_kib(pid)
        self.assertLess(rss, RSS_LIMIT_KIB * sanitizer_memory_factor(pid), what)


class MemoryBudget(Limits):
    def test_endless_chunk_lines_and_held_bodies(self):
        self.service = Service()
        raise_own_descriptor_limit(2048)
        port = self.service.port

        # Four chunked POSTs whose chunk extension or trailer section never ends; each keeps its
        # connection until the memory is measured.
        refused = []
        measured = threading.Event()

        def endless(start):
            sock = connect(port, timeout=10)
            sock.sendall(b"POST /soap/IZYNTConferenceService HTTP/1.1\r\nHost: h\r\n"
                         b"Transfer-Encoding: chunked\r\n\r\n" + start)
            filler = b"a" * 65536
            sent = 0
            until = time.monotonic() + 10
            try:
                while sent < (128 << 20) and time.monotonic() < until:
                    sock.sendall(filler)
                    sent += len(filler)
            except OSError:
                pass  # the service stopped reading
            measured.wait(60)
            try:
                refused.append(sock.recv(100))
            except OSError:
                refused.append(b"")
            sock.close()

        senders = [threading.Thread(target=endless, args=(start,))
                   for start in (b"1;", b"1;x=", b"0\r\nX-Trailer: ", b"0\r\nA: 1\r\nB")]
        for t in senders:
            t.start()

        # 300 connections each declare a body one byte under the 8 MiB limit.
        declared = (8 << 20) - 1
        head = (b"POST /soap/IZYNTConferenceService HTTP/1.1\r\nHost: h\r\n"
                b"Content-Type: text/xml\r\nContent-Length: %d\r\n\r\n" % declared)
        held = []
        for _ in range(300):
            sock = connect(port, timeout=10)
            sock.sendall(head)
            held.append(sock)
        time.sleep(0.5 * SCALE)
        unanswered = []
        busy = 0
        for sock in held:
            sock.setblocking(False)
            try:
                answer = sock.recv(100)
            except BlockingIOError:
                unanswered.append(sock)
                continue
            self.assertTrue(answer.startswith(b"HTTP/1.1 503"), answer)
            busy += 1
        # Those let in get their body all but its last byte, and keep it.
        body = b"x" * (1 << 20)
        # The senders of the endless lines are done (or the service holds what they sent).
        time.sleep(0.5)
        for sock in unanswered:
            sock.settimeout(10)
            for _ in range(7):
                sock.sendall(body)
            sock.sendall(body[:-2])
        try:
            self.assertMemoryBelowLimit("4 endless chunked POSTs, 300 held 8 MiB bodies")
        finally:
            measured.set()
            for t in senders:
                t.join(30)
        self.assertLessEqual(len(unanswered), 16)  # 128 MiB of memory
        self.assertEqual(len(unanswered) + busy, 300)
        for answer in refused:
            self.assertTrue(answer.startswith(b"HTTP/1.1 413"), answer)
        self.lookups(5)
        self.assertMemoryBelowLimit("after the lookups")
        for sock in held:
            sock.close()
        self.assertEqual(self.service.stop(bound=5), 0)


class FrontendFile(Limits):
    def test_clients_of_a_large_file_that_never_read(self):
        # Each answer holds a second descriptor: the 896 clients would take all 1024.
        self.service = Service(wrapper=["prlimit", "--nofile=1024", "--"])
        raise_own_descriptor_limit(2048)
        with open(os.path.join(self.service.home, "Frontend", "big.bin"), "wb") as f:
            f.write(os.urandom(4 << 20))
        clients = []
        for _ in range(896):
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.settimeout(5)
            sock.connect(("127.0.0.1", self.service.port))
            sock.sendall(b"GET /big.bin HTTP/1.1\r\nHost: h\r\n\r\n")
            clients.append(sock)
        # The answers are under way (some gave way to newer ones once the descriptors ran out).
        def started():
            count = 0
            for sock in clients:
                try:
                    count += sock.recv(12, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b"HTTP/1.1 200"
                except OSError:
                    pass
            return count
        self.assertTrue(hostile.wait_until(lambda: started() > 100, 60))
        self.assertMemoryBelowLimit("896 non-reading clients of a 4 MiB file")
        took = self.lookups(20)
        self.assertLess(took[18], LOOKUP_LIMIT)
        self.assertMemoryBelowLimit("after the lookups")
        for sock in clients:
            sock.close()
        self.assertEqual(self.service.stop(bound=5), 0)


# A request whose head is in and whose body stops after its first byte.
HELD_BODY = (b"POST /soap/IZYNTConferenceService HTTP/1.1\r\nHost: h\r\nContent-Type: text/xml\r\n"
             b"Content-Length: 16384\r\n\r\nx")


def attack(port, seconds, connections, payload=b"G", addresses=ATTACK_ADDRESSES):
    """Clients spread over addresses, each sending payload and reopened as soon as the service
    closes it, until `seconds` have passed. Prints how many connections it opened."""
    raise_own_descriptor_limit(connections + 256)
    selector = selectors.DefaultSelector()
    opened = 0

    def open_one(address):
        nonlocal opened
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.setblocking(False)
        sock.bind((address, 0))
        sock.connect_ex(("127.0.0.1", port))
        selector.register(sock, selectors.EVENT_WRITE, (address, False))
        opened += 1

    for i in range(connections):
        open_one(addresses[i % len(addresses)])
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        for key, events in selector.select(timeout=0.1):
            sock = key.fileobj
            address, sent = key.data
            if not sent and events & selectors.EVENT_WRITE:
                try:
                    sock.send(payload)
                    selector.modify(sock, selectors.EVENT_READ, (address, True))
                    continue
                except OSError:
                    pass
            # Closed, refused or answered: the slot is taken again at once.
            selector.unregister(sock)
            sock.close()
            open_one(address)
    print(opened, flush=True)


class SlowClients(Limits):
    """The PBX looks up on a fresh connection and on a kept one, which must never give way."""

    def attacked_lookups(self, kind, interval):
        self.service = Service(wrapper=["prlimit", "--nofile=1024", "--"])
        raise_own_descriptor_limit(4096)
        # The attack lasts as long in sanitizer builds; only each lookup's bound widens.
        seconds = 12
        attacker = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--attack", str(self.service.port),
             str(seconds), "1000", kind], stdout=subprocess.PIPE)
        answered, attempts = collections.Counter(), collections.Counter()
        kept = http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=2 * SCALE,
                                          source_address=(hostile.PBX_ADDRESS, 0))

        def kept_lookup():
            kept.request("POST", "/soap/IZYNTConferenceService",
                         (hostile.LOOKUP % hostile.PIN).encode(),
                         {"Content-Type": "text/xml; charset=utf-8"})
            answer = kept.getresponse()
            return answer.status, answer.read().decode()

        ways = {"fresh": lambda: self.service.lookup(timeout=2 * SCALE), "keep-alive": kept_lookup}
        try:
            time.sleep(2)  # every slot is taken and the reopening is under way
            until = time.monotonic() + seconds - 3
            while time.monotonic() < until:
                began = time.monotonic()
                for way, lookup in ways.items():
                    attempts[way] += 1
                    try:
                        status, text = lookup()
                        answered[way] += status == 200 and (
                            "&lt;id&gt;%d&lt;/id&gt;" % self.service.conference in text)
                    except (OSError, http.client.HTTPException):
                        kept.close()  # the next lookup connects again
                time.sleep(max(0.0, interval - (time.monotonic() - began)))
        finally:
            kept.close()
            opened = attacker.communicate(timeout=seconds + 30)[0].decode().strip()
        self.assertGreater(int(opened), 2000)  # the bound was held and churned
        for way in ways:
            self.assertGreaterEqual(attempts[way], 20, way)
            self.assertGreaterEqual(answered[way], 0.95 * attempts[way], way)
        self.assertEqual(self.service.stop(bound=5), 0)

    def test_one_byte_connections_from_250_addresses_leave_the_lookup_answered(self):
        self.attacked_lookups("one-byte", 0.1)

    def test_held_bodies_from_two_addresses_leave_the_lookup_answered(self):
        self.attacked_lookups("held-body", 0.3)


class Deadlines(Limits):
    def test_requests_arriving_at_the_keep_alive_limit_run_only_with_their_answer(self):
        self.service = Service()
        raise_own_descriptor_limit(2048)
        # One at a time, so that each answer's time is known well.
        clients = []
        answered_at = []
        for _ in range(300):
            sock = connect(self.service.port)
            sock.sendall(b"GET /warm HTTP/1.1\r\nHost: h\r\n\r\n")
            self.assertTrue(sock.recv(4096).startswith(b"HTTP/1.1 200"))
            answered_at.append(time.monotonic())
            clients.append(sock)
        # Each next request reaches the service from 2 ms before to 2 ms after the 5 s that an
        # idle keep-alive connection is given.
        plan = sorted((answered_at[i] + 5.0 + (i % 81 - 40) / 20000, i) for i in range(300))
        for when, i in plan:
            time.sleep(max(0.0, when - time.monotonic()))
            try:
                clients[i].sendall(b"GET /probe-%d.html HTTP/1.1\r\nHost: h\r\n\r\n" % i)
            except OSError:
                pass  # closed in time: the request never runs
        answered = set()
        for i, sock in enumerate(clients):
            sock.settimeout(2)
            try:
                if sock.recv(4096).startswith(b"HTTP/1.1 200"):
                    answered.add(i)
            except OSError:
                pass
            sock.close()
        # Once stopped, the program has run every request it was going to run.
        self.assertEqual(self.service.stop(bound=5), 0)
        log = self.service.debug_log()
        handled = {i for i in range(300) if "Document requested: /probe-%d.html\n" % i in log}
        self.assertEqual(handled, answered)


class Framing(Limits):
    def test_doubtful_transfer_encodings_run_no_second_request(self):
        self.service = Service()
        smuggled = b"GET /second-request.html HTTP/1.1\r\nHost: h\r\n\r\n"
        for coding in (b"identity", b"chunked, identity", b"gzip", b"xchunked"):
            sock = connect(self.service.port)
            sock.sendall(b"POST /soap/IZYNTConferenceService HTTP/1.1\r\nHost: h\r\n"
                         b"Content-Type: text/xml\r\nTransfer-Encoding: " + coding +
                         b"\r\n\r\n" + smuggled)
            answer = b""
            while True:
                data = sock.recv(4096)
                if not data:
                    break
                answer += data
            sock.close()
            self.assertRegex(answer, rb"^HTTP/1\.1 (400|501) ", coding)
            self.assertEqual(answer.count(b"HTTP/1.1"), 1, coding)
        self.lookups(1)
        self.assertNotIn("second-request", self.service.debug_log())
        self.assertEqual(self.service.stop(bound=5), 0)

    def test_bare_line_feeds_and_odd_hosts_get_400_at_once(self):
        self.service = Service()

        def status(raw):
            sock = connect(self.service.port)
            sock.settimeout(5 * SCALE)  # the body's deadline is 10 s: only an answer at once passes
            sock.sendall(raw)
            answer = sock.recv(4096)
            sock.close()
            return answer.split(b" ", 2)[1] if answer else b"none"

        post = b"POST /soap/IZYNTConferenceService HTTP/1.1\r\nHost: h\r\n"
        for body in (b"5\nhello\n0\n\n", b"5\r\nhello\r\n0\n", b"5\r\nhello\r\n0\r\nX: y\n"):
            self.assertEqual(status(post + b"Transfer-Encoding: chunked\r\n\r\n" + body), b"400",
                             body)
        for host, expected in ((b"a, b", b"400"), (b"a b", b"400"), (b"[::1", b"400"),
                               (b"h/x", b"400"), (b"h:8x", b"400"), (b"%zz", b"400"),
                               (b"[::1]:81", b"200"), (b"pbx01:81", b"200"),
                               (b"127.0.0.1", b"200"), (b"[v1.x:y]", b"200"), (b"a%2Cb", b"200")):
            self.assertEqual(status(b"GET /none HTTP/1.1\r\nHost: " + host + b"\r\n\r\n"),
                             expected, host)
        self.assertEqual(status(b"GET /none HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n"), b"400")
        # A body in proper chunks still runs.
        call = b"<x/>"
        self.assertEqual(status(post + b"Transfer-Encoding: chunked\r\n\r\n" +
                                b"%x\r\n" % len(call) + call + b"\r\n0\r\n\r\n"), b"500")
        self.lookups(1)
        self.assertEqual(self.service.stop(bound=5), 0)


def main():
    if sys.argv[1] == "--attack":
        held = sys.argv[5] == "held-body"
        attack(int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), HELD_BODY if held else b"G",
               ATTACK_ADDRESSES[:2] if held else ATTACK_ADDRESSES)
        return
    hostile.PROGRAM, hostile.DIST = sys.argv[1], sys.argv[2]
    del sys.argv[1:4]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
