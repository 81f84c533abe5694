#!/usr/bin/python3
"""The log outputs of the real program zyntparlevo against a hostile world: the file size limit
(prlimit) under a `text` and a `file` output, a frozen pipe viewer beside a reading one, ten
frozen viewers, a socket placed by another user, a viewer whose greeting never ends, and
synchronous outputs with a frozen viewer. In every case the PBX's PIN lookups keep answering and
SIGTERM ends the program with exit code 0 within 2 s.

Usage: log_outputs_e2e_test.py PROGRAM DIST HARNESS_DIR
"""
import collections
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import hostile_clients_e2e_test as hostile  # its memory measure
import stalled_peers_e2e_test as peers  # program start and stop, stalled viewers

conf = None

STOP_LIMIT = 2.0
SCALE = float(os.environ.get("PARLEVO_TEST_TIME_SCALE", "1"))
FILE_SIZE_LIMIT = 300000
ENTRY = 4  # packet type of a log entry


def entry_title(body):
    """The title of a log entry's body (binary log format)."""
    app, session, title = struct.unpack_from("<III", body, 8)
    start = 48 + app + session
    return body[start:start + title].decode("utf-8", "replace")


def decode_frames(data):
    """(type, body) of every frame; raises ValueError on a torn frame."""
    frames, at = [], 0
    while at < len(data):
        if at + 6 > len(data):
            raise ValueError("torn frame header at %d of %d" % (at, len(data)))
        kind, size = struct.unpack_from("<HI", data, at)
        if at + 6 + size > len(data):
            raise ValueError("torn frame body at %d of %d" % (at, len(data)))
        frames.append((kind, data[at + 6:at + 6 + size]))
        at += 6 + size
    return frames


def titles_of_frames(frames):
    return [entry_title(body) for kind, body in frames if kind == ENTRY]


class Viewer(peers.StalledViewer):
    """A log viewer on a Unix socket, or on TCP (path None): "read" decodes every packet, "slow-ack"
    too and answers each 10 ms late, "stop-reading" greets and reads nothing, "endless-greeting"
    sends greeting bytes without a line end for as long as the client takes them."""

    def __init__(self, path, behaviour):
        self.lock = threading.Lock()
        self.titles, self.packets, self.stopped = [], [], False
        self.ended = 0  # connections served to their end
        super().__init__(behaviour, path)

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            if self.behaviour == "endless-greeting":
                chunk = b"x" * 4096
                while not self.stopped:
                    conn.sendall(chunk)
                return
            conn.sendall(b"Test log viewer 1.0\r\n")
            if self.behaviour == "stop-reading":
                return
            stream = conn.makefile("rb")
            stream.readline()  # the client's greeting
            while True:
                frame = stream.read(6)
                if len(frame) < 6:
                    return
                kind, size = struct.unpack("<HI", frame)
                body = stream.read(size)
                if len(body) < size:
                    return
                if self.behaviour == "slow-ack":
                    time.sleep(0.01)  # the slowness is the peer's, not a wait of the test
                    conn.sendall(b"ok")
                with self.lock:
                    if kind == ENTRY:
                        self.titles.append(entry_title(body))
                    if kind != 7:  # all but the log header
                        self.packets.append((kind, body))
        except OSError:
            return
        finally:
            self.ended += 1

    def close(self):
        self.stopped = True
        with self.lock:
            super().close()


# A viewer run as another user: serves the socket it is given, accepts every connection, greets,
# and prints how many connections came and how many bytes they sent when stdin closes.
FOREIGN_VIEWER = r"""
import socket, sys, threading
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sys.argv[1])
listener.listen(16)
counts = {"connections": 0, "bytes": 0}
lock = threading.Lock()
def serve(conn):
    try:
        conn.sendall(b"Viewer 1.0\r\n")
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return
            with lock:
                counts["bytes"] += len(chunk)
    except OSError:
        return
def accept():
    while True:
        conn, _ = listener.accept()
        with lock:
            counts["connections"] += 1
        threading.Thread(target=serve, args=(conn,), daemon=True).start()
threading.Thread(target=accept, daemon=True).start()
print("ready", flush=True)
sys.stdin.read()
with lock:
    print("connections=%d bytes=%d" % (counts["connections"], counts["bytes"]), flush=True)
"""


class LogOutputs(unittest.TestCase):
    def setUp(self):
        self.run_dir = tempfile.TemporaryDirectory()  # mode 0700, as systemd makes it
        self.viewers = []
        self.services = []
        self.wrapper = None

    def tearDown(self):
        for service in self.services:
            service.front.kill()
        for viewer in self.viewers:
            viewer.close()
        self.run_dir.cleanup()
        if self.wrapper:
            conf.front_module.PROGRAM = self.real_program
            os.unlink(self.wrapper)

    def viewer(self, name, behaviour):
        viewer = Viewer(name and os.path.join(self.run_dir.name, name), behaviour)
        self.viewers.append(viewer)
        return viewer

    def run_programs_under(self, command):
        """Starts the programs of this test under command (a list of words)."""
        self.real_program = conf.front_module.PROGRAM
        fd, self.wrapper = tempfile.mkstemp(suffix=".sh")
        with os.fdopen(fd, "w") as f:
            f.write('#!/bin/sh\nexec %s -- "%s" "$@"\n' % (" ".join(command), self.real_program))
        os.chmod(self.wrapper, 0o755)
        conf.front_module.PROGRAM = self.wrapper

    def under_file_size_limit(self, limit):
        self.run_programs_under(["prlimit", "--fsize=%d:unlimited" % limit])

    def start(self, connections, unwaited=False, owner=None):
        """The program with logging on through `connections`, as peers.start_program starts it."""
        service, opened = peers.start_program(
            "enabled = true\nlevel = debug\nconnections = %s\n" % connections,
            environment={"RUNTIME_DIRECTORY": self.run_dir.name}, wait=not unwaited, owner=owner)
        self.services.append(service)
        return service, opened

    def lookups(self, service, count, seconds, limit=None):
        """count PIN lookups spread over seconds; each must answer within limit."""
        limit = limit or peers.LOOKUP_LIMIT
        slowest = 0.0
        for i in range(count):
            began = time.monotonic()
            service.client.service.GetConferenceIDFromMemberPIN(str(100000 + i))
            took = time.monotonic() - began
            slowest = max(slowest, took)
            time.sleep(max(0.0, seconds / count - took))
        self.assertLess(slowest, limit)
        return slowest

    def stop_reading(self, service, name):
        """Stops the program; the file `name` of its install folder as it left it."""
        data = []
        self.stop(service, lambda: data.append(pathlib.Path(service.front.home, name).read_bytes()))
        return data[0]

    def stop(self, service, after_exit=None):
        code, seconds = peers.stop_seconds(service, after_exit)
        self.assertEqual(code, 0)
        self.assertLess(seconds, STOP_LIMIT)
        return seconds

    def lookups_until(self, service, condition, seconds):
        deadline = time.monotonic() + seconds
        i = 0
        while not condition():
            self.assertLess(time.monotonic(), deadline, "the condition never held")
            began = time.monotonic()
            service.client.service.GetConferenceIDFromMemberPIN(str(200000 + i))
            self.assertLess(time.monotonic() - began, peers.LOOKUP_LIMIT)
            i += 1

    def check_file_output_at_the_limit(self, output, file_name):
        """The output fills its file to the size limit, keeps failing and reconnecting while
        lookups go on, and once the limit is lifted continues the file after its last whole
        record: nothing written before is lost, nothing torn is left."""
        self.under_file_size_limit(FILE_SIZE_LIMIT)
        service, _ = self.start('%s(filename="{home}/%s", reconnect=true, reconnect.interval=1s)'
                                % (output, file_name))
        path = os.path.join(service.front.home, file_name)
        self.lookups_until(service, lambda: os.path.getsize(path) > FILE_SIZE_LIMIT - 2000, 60)
        # At the limit: writes fail with EFBIG (no SIGXFSZ), reconnects every second.
        self.lookups(service, 60, 3.0)
        self.assertLessEqual(os.path.getsize(path), FILE_SIZE_LIMIT)
        # The database is under the same kind of limit: with one below the size of its journal,
        # a write fails as an error and the process lives on.
        pid = str(service.front.process.pid)
        subprocess.run(["prlimit", "--pid", pid, "--fsize=20000:unlimited"], check=True)
        answers = []
        for i in range(5):
            answers.append(conf.envelope_of(service.call(
                "addRaum", "<Name>%s</Name><Durchwahl>%d</Durchwahl>"
                % (conf.b64("Raum %d" % i), 7000 + i)))[0])
        self.assertIsNone(service.front.process.poll())
        self.assertNotEqual(answers, [0] * 5, "no database write met the limit")
        self.lookups(service, 20, 1.0)
        subprocess.run(["prlimit", "--pid", pid, "--fsize=unlimited:unlimited"], check=True)
        self.lookups_until(service, lambda: os.path.getsize(path) > FILE_SIZE_LIMIT + 20000, 60)
        before_stop = pathlib.Path(path).read_bytes()
        after = self.stop_reading(service, file_name)
        self.assertEqual(after[:len(before_stop)], before_stop)
        return after, answers

    def test_text_output_under_a_file_size_limit(self):
        data, answers = self.check_file_output_at_the_limit("text", "trace.txt")
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"))
        self.assertEqual(data.count(b"\xef\xbb\xbf"), 1)
        lines = data[3:].split(b"\r\n")
        self.assertEqual(lines[-1], b"")  # ends with a whole line
        self.assertIn(b"TZyntParlevo::ServiceCreate: v", b"".join(lines[:4]))

    def test_file_output_keeps_its_entries_across_reconnects(self):
        data, _ = self.check_file_output_at_the_limit("file", "trace.lgf")
        self.assertEqual(data[:4], b"LOGF")
        titles = titles_of_frames(decode_frames(data[4:]))  # raises on a torn record
        self.assertIn("TZyntParlevo::ServiceCreate", titles[:3])
        self.assertGreater(len(titles), 1000)

    def test_a_frozen_viewer_costs_a_reading_one_nothing(self):
        self.viewer("frozen", "stop-reading")
        reading = self.viewer("reading", "read")
        shipped = "reconnect=true, reconnect.interval=1s, async.enabled=true, " \
                  "async.throttle=false, async.queue=1024"
        service, opened = self.start(
            "pipe(pipename=frozen, %s), pipe(pipename=reading, %s), "
            'file(filename="{home}/reference.lgf")' % (shipped, shipped))
        self.assertLess(opened, 3.0)
        # Light load: what the reading viewer alone would take in full.
        self.lookups(service, 150, 6.0)
        # Drops told of the frozen one may be among the reading one's drops: left out of both.
        expected = [t for t in titles_of_frames(decode_frames(
            self.stop_reading(service, "reference.lgf")[4:])) if not t.startswith("Log output ")]
        conf.front_module.wait_until(lambda: len(reading.titles) >= len(expected), 5)
        with reading.lock:
            got = [t for t in reading.titles if not t.startswith("Log output ")]
        self.assertGreater(len(expected), 1000)
        self.assertEqual(got, expected)

    def test_dropped_packets_are_told(self):
        quick = "reconnect=true, reconnect.interval=1s, async.enabled=true, async.throttle=false"
        slow = [self.viewer(None, "slow-ack") for _ in range(2)]
        self.viewer("frozen", "stop-reading")
        self.viewers.append(peers.StalledViewer("stop-reading"))
        # Closed in this order at the stop; the file, last, is told of every drop.
        service, _ = self.start(", ".join(
            ["tcp(port=%d, caption=slow%d, timeout=3000, async.queue=8, %s)" % (v.port, i, quick)
             for i, v in enumerate(slow)] + ["pipe(pipename=frozen, %s)" % quick,
            "tcp(port=%d, %s)" % (self.viewers[-1].port, quick), 'file(filename="{home}/f.lgf")']))
        self.lookups(service, 300, 6.0, limit=1.0)
        packets = [p for p in decode_frames(self.stop_reading(service, "f.lgf")[4:]) if p[0] != 7]
        told = [(re.match(r'Log output "(.*)" dropped (\d+) packets \(\d+ in all\)( when it was '
                          r'closed)?$', entry_title(p[1])), p) for p in packets if p[0] == ENTRY]
        told = [(m, p) for m, p in told if m]
        for i, viewer in enumerate(slow):
            while viewer.ended < len(viewer.connections):  # until it has read all it was sent
                time.sleep(0.01)
            # Never told of its own drops, nor of those told when it was closed already.
            later = ["slow%d" % j for j in range(i + 1, len(slow))] + ["pipe", "tcp"]
            untold = {p for m, p in told if m[1] == "slow%d" % i or m[3] and m[1] in later}
            given = collections.Counter(p for p in packets if p not in untold)
            got = collections.Counter(viewer.packets)
            counted = [int(m[2]) for m, _ in told if m[1] == "slow%d" % i]
            self.assertEqual([entry_title(b) for (k, b) in (got - given) if k == ENTRY], [])
            self.assertEqual(sum(counted), sum((given - got).values()))
            self.assertGreater(sum(counted), 0, "the viewer was not slow enough to drop")

    def test_ten_frozen_viewers(self):
        connections = []
        viewers = []
        for i in range(10):
            viewers.append(self.viewer("frozen%d" % i, "stop-reading"))
            connections.append("pipe(pipename=frozen%d, reconnect=true, reconnect.interval=1s, "
                               "async.enabled=true, async.throttle=false, async.queue=1024)" % i)
        service, opened = self.start(", ".join(connections))
        self.assertLess(opened, 3.0)
        self.assertTrue(conf.front_module.wait_until(
            lambda: all(v.connections for v in viewers), 10))
        self.lookups(service, 200, 8.0)
        self.stop(service)

    def test_a_socket_placed_by_another_user_gets_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run a viewer as nobody")
        # nobody serves a socket where it may, which then lands in the service's folder.
        outside = tempfile.mkdtemp()
        os.chmod(outside, 0o777)
        try:
            foreign = subprocess.Popen(
                ["/usr/bin/python3", "-c", FOREIGN_VIEWER, os.path.join(outside, "logcenter")],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, user="nobody",
                group="nogroup")
            try:
                self.assertEqual(foreign.stdout.readline().strip(), "ready")
                os.rename(os.path.join(outside, "logcenter"),
                          os.path.join(self.run_dir.name, "logcenter"))
                service, _ = self.start("pipe(reconnect=true, reconnect.interval=1s)")
                self.lookups(service, 60, 3.0)
                self.stop(service)
            finally:
                report, _ = foreign.communicate("", timeout=30)
        finally:
            shutil.rmtree(outside)
        counts = dict(word.split("=") for word in report.split())
        self.assertGreater(int(counts["connections"]), 0, "the output never tried")
        self.assertEqual(int(counts["bytes"]), 0, "the trace reached another user's viewer")

    def test_a_greeting_without_end(self):
        for connections in (
                "pipe(pipename=endless, reconnect=true, reconnect.interval=1s, "
                "async.enabled=true, async.throttle=false, async.queue=1024)",
                "pipe(pipename=endless, reconnect=true, reconnect.interval=1s)"):
            viewer = self.viewer("endless", "endless-greeting")
            service, opened = self.start(connections)
            self.assertLess(opened, 3.0, connections)
            self.lookups(service, 20, 1.0)
            before = hostile.rss_kib(service.front.process.pid)
            self.lookups(service, 200, 10.0)
            grown = hostile.rss_kib(service.front.process.pid) - before
            self.assertGreater(len(viewer.connections), 3, "no reconnects: " + connections)
            # Instrumented builds spend memory of their own on every request.
            self.assertLess(grown, 16 * 1024 * SCALE, connections)
            self.stop(service)
            viewer.close()
            self.viewers.remove(viewer)
            os.unlink(os.path.join(self.run_dir.name, "endless"))

    def test_stalled_synchronous_viewers_hold_neither_start_nor_stop(self):
        # Pipes that never greet, TCP viewers that never answer; the last start stopped waiting.
        again = "reconnect=true, reconnect.interval=1s"
        for pipes, tcps, stop_in_start in ((0, 1, False), (5, 5, False), (5, 5, True)):
            names = ["silent%d" % (len(self.viewers) + i) for i in range(pipes)]
            viewers = [peers.StalledViewer("silent", os.path.join(self.run_dir.name, name))
                       for name in names] + [peers.StalledViewer("stop-reading")
                                             for _ in range(tcps)]
            self.viewers += viewers
            service, opened = self.start(", ".join(
                ["pipe(pipename=%s, %s)" % (name, again) for name in names]
                + ["tcp(port=%d, %s)" % (v.port, again) for v in viewers[pipes:]]),
                unwaited=stop_in_start)
            while not all(v.connections for v in viewers):
                time.sleep(0.01)
            if not stop_in_start:
                self.assertLess(opened, 10.0)
            self.stop(service)

    def test_a_viewer_of_the_group(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the service and the viewer as other users")
        # The service as nobody with the group users (as systemd does), the viewer as daemon.
        shutil.chown(self.run_dir.name, "nobody")
        self.run_programs_under(["setpriv", "--reuid=nobody", "--regid=nogroup",
                                 "--groups=users"])
        service, _ = self.start("pipe(group=users, reconnect=true, reconnect.interval=1s)",
                                owner="nobody")
        tool = os.path.join(os.path.dirname(os.path.dirname(self.real_program)), "logging",
                            "lg_test_viewer")
        viewer = subprocess.Popen(
            [tool, "--unix", os.path.join(self.run_dir.name, "logcenter"), "--group", "users"],
            stdout=subprocess.PIPE, text=True, user="daemon", group="users", extra_groups=[])
        lines = []
        threading.Thread(target=lambda: lines.extend(viewer.stdout), daemon=True).start()
        try:
            self.lookups_until(service, lambda: any(
                "GetConferenceIDFromMemberPIN" in line for line in lines), 30)
            self.stop(service)
        finally:
            viewer.terminate()
            viewer.wait(timeout=30)
        self.assertTrue(lines[0].startswith("header "), lines[:1])

    def test_synchronous_outputs_with_a_frozen_viewer(self):
        for kind in ("pipe", "tcp"):
            viewer = self.viewer("frozen" if kind == "pipe" else None, "stop-reading")
            output = ("pipe(pipename=frozen" if kind == "pipe"
                      else "tcp(port=%d, timeout=3000" % viewer.port)
            service, _ = self.start(output + ", reconnect=true, reconnect.interval=1s)")
            # Request threads log through the frozen viewer themselves: a lookup waits up to the
            # output's write limit, then the output fails and tries again a second later.
            lookups = peers.Lookups(service)
            self.assertTrue(conf.front_module.wait_until(
                lambda: lookups.held(0.5) and lookups.times, 60), "no lookup waited")
            self.stop(service)  # with a lookup blocked on the frozen viewer
            lookups.join(timeout=30)
            # Answered meanwhile, none held beyond the output's write limit (and a reconnect).
            self.assertLess(max(lookups.times), 8.0)


def main():
    global conf
    sys.path.insert(0, sys.argv[3])
    import conferences_e2e_test
    conf = conferences_e2e_test.load_harness(*sys.argv[1:4])
    peers.conf, peers.DIST, peers.HARNESS_DIR = conf, sys.argv[2], sys.argv[3]
    del sys.argv[1:4]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
