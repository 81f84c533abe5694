#!/usr/bin/python3
"""Hostile clients at full scale against the real program zyntparlevo, by hand: each case starts
the program in a fresh install folder (the harness of tests/hostile_clients_e2e_test.py), attacks
it from other loopback addresses while the PBX (127.0.0.2) looks up a PIN, and prints how many
lookups were answered right within a second and the program's peak resident memory (VmHWM).

    bench/hostile_cases.py BUILD_DIR CASE...

Cases:
  held-bodies       connections whose head is complete and whose 16 KiB body stops after a byte,
                    from 8 addresses at the shipped bound, reopened as they are closed; a fresh
                    and a keep-alive lookup every 0.3 s for 20 s
  held-bodies-1024  the same from 2 addresses under prlimit --nofile=1024
  one-byte-248      one-byte connections from 248 addresses above the bound; a keep-alive lookup
                    every 2 s for 20 s
  big-heads         8,192 connections each a 62 KiB head and 16 KiB of body, then stalled
  big-answers       40 clients of a 10 MB GetRaeume answer that never read it
  big-answers-one-by-one  the same, each asking once the answer before it is on its way
  file-1024         896 clients of a 4 MiB file that never read, under prlimit --nofile=1024
"""
import http.client
import os
import resource
import selectors
import socket
import sqlite3
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import hostile_clients_e2e_test as hostile  # noqa: E402
from hostile_clients_e2e_test import LOOKUP, PBX_ADDRESS, PIN, Service  # noqa: E402

HELD = (b"POST /soap/IZYNTConferenceService HTTP/1.1\r\nHost: h\r\nContent-Type: text/xml\r\n"
        b"Content-Length: 16384\r\n\r\nx")
BIG_HEAD = (b"POST /soap/IZYNTConferenceService HTTP/1.1\r\nHost: h\r\nContent-Length: 32768\r\n" +
            b"".join(b"X-Pad-%02d: %s\r\n" % (i, b"a" * 1040) for i in range(60)) + b"\r\n" +
            b"b" * 16384)
ROOMS = ('<?xml version="1.0" encoding="utf-8"?><Request><Action>GetRaeume</Action></Request>')


def soap_body(inner):
    escaped = inner.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return ('<?xml version="1.0" encoding="utf-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV='
            '"http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>'
            '<NS1:DoKonferenzAction xmlns:NS1="urn:SOAPIntf-IZYNTConferenceService">'
            '<Request>%s</Request></NS1:DoKonferenzAction></SOAP-ENV:Body>'
            '</SOAP-ENV:Envelope>' % escaped).encode()


def request_bytes(path, body=b""):
    method = b"POST" if body else b"GET"
    return (b"%s %s HTTP/1.1\r\nHost: h\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
            % (method, path, len(body)) + body)


def attack(port, payload, addresses, connections, seconds, reopen=True):
    """Holds `connections` connections from `addresses` in turn, each sending payload and never
    reading; one the service closes is opened again at once when reopen. Returns the count of
    connections opened."""
    selector = selectors.DefaultSelector()
    opened = 0

    def open_one(address):
        nonlocal opened
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.setblocking(False)
        sock.bind((address, 0))
        sock.connect_ex(("127.0.0.1", port))
        selector.register(sock, selectors.EVENT_WRITE, [address, payload])
        opened += 1

    for i in range(connections):
        open_one(addresses[i % len(addresses)])
    kept = []
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        for key, events in selector.select(timeout=0.1):
            sock, state = key.fileobj, key.data
            if events & selectors.EVENT_WRITE and state[1]:
                try:
                    sent = sock.send(state[1])
                    state[1] = state[1][sent:]
                    if state[1]:
                        continue
                    if reopen:
                        selector.modify(sock, selectors.EVENT_READ, state)
                    else:
                        # Sent and never read, however the service answers.
                        selector.unregister(sock)
                        kept.append(sock)
                    continue
                except BlockingIOError:
                    continue
                except OSError:
                    pass
            elif events & selectors.EVENT_READ:
                try:
                    if sock.recv(65536):
                        continue  # a refusal before the close
                except OSError:
                    pass
            selector.unregister(sock)
            sock.close()
            if reopen:
                open_one(state[0])
    return opened


class Prober(threading.Thread):
    """The PBX: a fresh-connection and a keep-alive lookup every `interval` seconds."""

    def __init__(self, service, interval, seconds, fresh=True):
        super().__init__()
        self.service, self.interval, self.seconds, self.fresh = service, interval, seconds, fresh
        self.results = {"fresh": [], "keep-alive": []}

    def lookup(self, conn):
        body = (LOOKUP % PIN).encode()
        began = time.monotonic()
        try:
            conn.request("POST", "/soap/IZYNTConferenceService", body,
                         {"Content-Type": "text/xml; charset=utf-8"})
            answer = conn.getresponse()
            text = answer.read().decode()
            right = (answer.status == 200 and
                     "&lt;id&gt;%d&lt;/id&gt;" % self.service.conference in text)
        except OSError:
            right = False
        took = time.monotonic() - began
        return right and took < 1.0, took

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=5,
                                          source_address=(PBX_ADDRESS, 0))

    def run(self):
        kept = self.connection()
        until = time.monotonic() + self.seconds
        while time.monotonic() < until:
            began = time.monotonic()
            if self.fresh:
                conn = self.connection()
                self.results["fresh"].append(self.lookup(conn))
                conn.close()
            ok = self.lookup(kept)
            self.results["keep-alive"].append(ok)
            if not ok[0]:
                kept.close()
                kept = self.connection()
            time.sleep(max(0.0, self.interval - (time.monotonic() - began)))
        kept.close()

    def report(self):
        for kind, results in self.results.items():
            if results:
                good = sum(1 for ok, _ in results if ok)
                worst = max(took for _, took in results)
                print("  %s lookups answered right within 1 s: %d of %d (%.0f %%), slowest %.2f s"
                      % (kind, good, len(results), 100.0 * good / len(results), worst))


def peak_rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return 0


def run_case(name, service, payload, addresses, connections, interval, seconds, fresh=True,
             reopen=True):
    attacker = subprocess.Popen(
        [sys.executable, os.path.abspath(__file__), "--attack", str(service.port), payload,
         ",".join(addresses), str(connections), str(seconds + 3), "1" if reopen else "0"],
        stdout=subprocess.PIPE)
    time.sleep(3)  # the attack is in place
    prober = Prober(service, interval, seconds, fresh)
    prober.start()
    prober.join()
    opened = attacker.communicate(timeout=seconds + 60)[0].decode().strip()
    print("%s: %s connections opened by the attack; peak RSS %d MiB, at the end %d MiB"
          % (name, opened, peak_rss_mib(service.process.pid),
             hostile.rss_kib(service.process.pid) // 1024))
    prober.report()


def add_rooms(service, count):
    service.stop()
    with sqlite3.connect(os.path.join(service.home, "Database", "conference.mdb")) as db:
        # Each "&" of the direct dial and the PIN is 9 bytes in the answer's envelope.
        db.executemany("INSERT INTO rooms (name, directdial, pin) VALUES (?, ?, ?)",
                       [("&" * 255, "&" * 250 + "%05d" % i, "&" * 255) for i in range(count)])
    service.start()


def main():
    if sys.argv[1] == "--attack":
        port, payload, addresses, connections, seconds, reopen = sys.argv[2:8]
        hostile.raise_own_descriptor_limit(int(connections) + 256)
        payloads = {"held": HELD, "byte": b"G", "big-head": BIG_HEAD,
                    "file": request_bytes(b"/big.bin"),
                    "rooms": request_bytes(b"/soap/IZYNTConferenceService",
                                           soap_body(ROOMS))}
        print(attack(int(port), payloads[payload], addresses.split(","), int(connections),
                     float(seconds), reopen == "1"))
        return
    build = sys.argv[1]
    hostile.PROGRAM = os.path.join(build, "app", "zyntparlevo")
    hostile.DIST = os.path.join(HERE, "..", "dist")
    hostile.raise_own_descriptor_limit(65536)
    nofile = ["prlimit", "--nofile=1024", "--"]
    # The unit's 65536, or what the hard limit allows: the bound stays at 8,192 either way.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    shipped = ["prlimit", "--nofile=%d" % min(65536, hard), "--"]
    eight = ["127.0.0.%d" % (10 + i) for i in range(8)]
    for case in sys.argv[2:]:
        if case == "held-bodies":
            service = Service(wrapper=shipped)
            run_case(case, service, "held", eight, 9000, 0.3, 20)
        elif case == "held-bodies-1024":
            service = Service(wrapper=nofile)
            run_case(case, service, "held", eight[:2], 1100, 0.3, 20)
        elif case == "one-byte-248":
            service = Service(wrapper=shipped)
            addresses = ["127.0.%d.%d" % (1 + i // 200, 3 + i % 200) for i in range(248)]
            run_case(case, service, "byte", addresses, 9000, 2.0, 20, fresh=False)
        elif case == "big-heads":
            service = Service(wrapper=shipped)
            run_case(case, service, "big-head", eight, 8192, 0.3, 20, reopen=False)
        elif case == "big-answers":
            service = Service(wrapper=shipped)
            add_rooms(service, 2150)
            status, body = service.request("POST", "/soap/IZYNTConferenceService",
                                           soap_body(ROOMS), {"Content-Type": "text/xml"},
                                           timeout=60)
            print("big-answers: one GetRaeume answer of %.1f MB (%d)" % (len(body) / 1e6, status))
            run_case(case, service, "rooms", eight, 40, 0.3, 20, reopen=False)
        elif case == "big-answers-one-by-one":
            # The same 40 non-readers, each asking once the answer of the one before is on its
            # way: what the held answers cost, without 32 being built at once.
            service = Service(wrapper=shipped)
            add_rooms(service, 2150)
            held = []
            for i in range(40):
                sock = socket.socket()
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.bind((eight[i % 8], 0))
                sock.settimeout(120)
                sock.connect(("127.0.0.1", service.port))
                sock.sendall(request_bytes(b"/soap/IZYNTConferenceService", soap_body(ROOMS)))
                sock.recv(12, socket.MSG_PEEK)
                held.append(sock)
            prober = Prober(service, 0.3, 20)
            prober.start()
            prober.join()
            print("%s: peak RSS %d MiB, at the end %d MiB" % (
                case, peak_rss_mib(service.process.pid), hostile.rss_kib(service.process.pid) // 1024))
            prober.report()
            for sock in held:
                sock.close()
        elif case == "file-1024":
            service = Service(wrapper=nofile)
            with open(os.path.join(service.home, "Frontend", "big.bin"), "wb") as f:
                f.write(os.urandom(4 << 20))
            run_case(case, service, "file", ["127.0.0.1"], 896, 0.3, 20, reopen=False)
        else:
            raise SystemExit("unknown case " + case)
        service.stop(bound=10)
        service.close()


if __name__ == "__main__":
    main()
