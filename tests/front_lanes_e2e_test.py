#!/usr/bin/python3
"""The PBX's PIN lookup beside administration that waits, against the real program zyntparlevo:
mail servers that stall (mail_peers.py), a flood of series requests with mail off, and writes
while the sqlite3 shell holds the database's write lock. Lookups must answer at once meanwhile,
every request must answer, and a stop with writes waiting must end the program within 2 s.

Usage: front_lanes_e2e_test.py PROGRAM DIST HARNESS_DIR [mail-stall|mail-silent|mail-off|db-lock]
"""
import datetime
import html
import http.client
import math
import os
import signal
import sqlite3
import subprocess
import sys
import threading
import time
import unittest
import xml.etree.ElementTree as ET

import invitations_e2e_test as invitations  # its mail peers

conf = None  # conferences_e2e_test, the harness of the action tests
series = None  # recurrence_e2e_test, for its series requests
HARNESS_DIR = None

SCALE = float(os.environ.get("PARLEVO_TEST_TIME_SCALE", "1"))
# A held lookup takes seconds; a loaded machine adds tenths.
LOOKUP_LIMIT = 1.0 * SCALE
STOP_LIMIT = 2.0
# The mail bound of the program: requests sending at once, waiting besides them, longest wait.
MAIL_SENDING = 8
MAIL_WAITING = 8
MAIL_WAIT = 10.0
# The program's wait for another process's lock.
LOCK_WAIT = 5.0
# The mail limits of the program: greeting, and each reply.
CONNECT_LIMIT = 5.0
REPLY_LIMIT = 30.0
REQUESTS = 40


def envelope(method, params):
    inner = "".join("<%s>%s</%s>" % (name, html.escape(value, quote=False), name)
                    for name, value in params)
    return ('<?xml version="1.0" encoding="utf-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV='
            '"http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body><NS1:%s xmlns:NS1='
            '"urn:SOAPIntf-IZYNTConferenceService">%s</NS1:%s></SOAP-ENV:Body>'
            '</SOAP-ENV:Envelope>' % (method, inner, method)).encode("utf-8")


def returned(body):
    """The text of the SOAP answer's return element."""
    for element in ET.fromstring(body).iter():
        if element.tag.split("}")[-1] == "return":
            return element.text or ""
    raise AssertionError("no return in %r" % body[:300])


def post(port, body, timeout=120):
    """(status, body) of one call on a connection of its own."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("POST", "/soap/IZYNTConferenceService", body, {"Content-Type": "text/xml"})
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


def action(port, name, fields=""):
    status, body = post(port, envelope("DoKonferenzAction", [("Request", conf.request(name, fields))]))
    if status != 200:
        raise AssertionError("%s answered %d: %r" % (name, status, body[:300]))
    return returned(body)


def p99(seconds):
    ordered = sorted(seconds)
    return ordered[max(0, math.ceil(0.99 * len(ordered)) - 1)]


class Lookups(threading.Thread):
    """The PBX: PIN lookups on a keep-alive connection of its own, one every 20 ms, timed."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.seconds = []
        self.failures = []
        self.done = threading.Event()
        self.body = envelope("GetConferenceIDFromMemberPIN", [("strMemberPIN", "04711")])

    def run(self):
        client = Client(self.port, "127.0.0.1", timeout=30)
        while not self.done.is_set():
            try:
                status, data = client.post(self.body)
                if status != 200 or "<return" not in data.decode("utf-8", "replace"):
                    self.failures.append((status, data[:200]))
            except (OSError, http.client.HTTPException) as e:
                self.failures.append(repr(e))
                client.conn = None
            time.sleep(0.02)
        self.seconds = client.seconds

    def finish(self, test):
        self.done.set()
        self.join()
        test.assertEqual(self.failures, [])
        test.assertGreater(len(self.seconds), 20)
        test.assertLess(p99(self.seconds), LOOKUP_LIMIT)


class Client:
    """Calls from an address of its own on a kept connection; their statuses and times."""

    def __init__(self, port, source, timeout=120):
        self.port, self.source, self.timeout, self.conn = port, source, timeout, None
        self.statuses, self.seconds = [], []

    def post(self, body):
        """(status, body) of the call."""
        began = time.monotonic()
        try:
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout,
                                                       source_address=(self.source, 0))
            self.conn.request("POST", "/soap/IZYNTConferenceService", body,
                              {"Content-Type": "text/xml"})
            response = self.conn.getresponse()
            data = response.read()
            if response.will_close:
                self.conn.close()
                self.conn = None
        finally:
            self.seconds.append(time.monotonic() - began)
        self.statuses.append(response.status)
        return response.status, data

    def call(self, name, fields):
        return self.post(envelope("DoKonferenzAction", [("Request", conf.request(name, fields))]))


class Admin(threading.Thread):
    """An administrator beside the flood: requests that mail no one, one after the other; nine in
    ten must not be refused, and none may wait for a turn of the mail bound."""

    def __init__(self, program):
        super().__init__(daemon=True)
        self.program = program
        self.client = Client(program.port, "127.0.0.2")
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            self.client.call("addRecurrence", series.series_fields(datetime.date.today(), "Admin"))
            last = self.program.rows("SELECT MAX(RecurrenceId) FROM conferenceRecurrences")
            self.client.call("deleteRecurrence", "<recurrenceid>%s</recurrenceid>" % last[0][0])
            self.client.call("DeleteKonferenz", "<KonferenzID>999999</KonferenzID>")

    def finish(self, test):
        self.done.set()
        self.join()
        statuses = self.client.statuses
        test.assertGreaterEqual(len(statuses), 3)
        test.assertGreaterEqual(statuses.count(200), 0.9 * len(statuses))
        test.assertLess(max(self.client.seconds), MAIL_WAIT / 2 * SCALE)


class Program:
    """zyntparlevo with a fresh install folder; its registry file can be changed while it runs."""

    def __init__(self, values):
        registry = {"Language": "ger"}
        registry.update(values)
        self.front = conf.front_module.RunningFront(registry)
        self.port = self.front.port
        self.db = os.path.join(self.front.home, "Database", "conference.mdb")

    def set_values(self, **values):
        """Changes values of the running program's registry file (it re-reads the file)."""
        conf.front_module.set_registry_values(self.front.registry, values)

    def rows(self, sql, args=()):
        with sqlite3.connect(self.db, timeout=30) as db:
            return db.execute(sql, args).fetchall()

    def execute(self, sql, args=()):
        with sqlite3.connect(self.db, timeout=30) as db:
            db.execute(sql, args)

    def sigterm(self):
        """(exit code, seconds until the process ended)."""
        process = self.front.process
        began = time.monotonic()
        process.send_signal(signal.SIGTERM)
        code = process.wait(timeout=60)
        seconds = time.monotonic() - began
        self.front.process = None
        return code, seconds

    def close(self):
        self.front.kill()

    def add_room(self, room):
        answer = action(self.port, "addRaum", "<Name>%s</Name><Durchwahl>%s</Durchwahl>"
                        % (conf.b64("Raum " + room), room))
        assert conf.envelope_of(answer)[0] == 0, answer

    def add_conference(self, room, day):
        start = datetime.datetime(2030, 6, 1, 8) + datetime.timedelta(days=day)
        fields = ("<Durchwahl>%s</Durchwahl><Name>%s</Name><Datum>%s</Datum>"
                  "<Startzeit>%s</Startzeit><Endzeit>%s</Endzeit>"
                  % (room, conf.b64("Last %s/%d" % (room, day)),
                     start.strftime("%Y-%m-%dT00:00:00Z"), start.strftime("%Y-%m-%dT%H:%M:%SZ"),
                     (start + datetime.timedelta(hours=1)).strftime("%Y-%m-%dT%H:%M:%SZ")))
        return int(conf.parse(action(self.port, "addKonferenz", fields)).findtext("id"))

    def add_member(self, room, conference, n):
        answer = action(self.port, "inviteOne", (
            "<durchwahl>%s</durchwahl><KonferenzID>%d</KonferenzID><gastgeber>false</gastgeber>"
            "<anrede>Frau</anrede><titel></titel><name>%s</name><vorname>%s</vorname>"
            "<email>m%s-%d@example.test</email><firma></firma><projekt></projekt><mobil></mobil>"
            "<minzeit>01.06.2030 10:00:00</minzeit><maxzeit>01.06.2030 11:30:00</maxzeit>"
            "<listenonly>false</listenonly><languagecode>ger</languagecode>"
            "<membersvisible>true</membersvisible>"
            % (room, conference, conf.b64("Bauer %d" % n), conf.b64("Anna"), room, n)))
        assert conf.envelope_of(answer)[0] == 0, answer
        return self.rows("SELECT MAX(ID) FROM members")[0][0]


class MailPeers(invitations.MailPeers):
    """mail_peers.py with one server of the given behaviour."""

    def __init__(self, behaviour):
        super().__init__("--smtp", "peer:" + behaviour)
        self.ip = self.ip["peer"]


def run_at_once(calls):
    """Runs every call on a thread of its own at the same time; [(status, body, seconds)]."""
    answers = [None] * len(calls)

    def one(i, call):
        began = time.monotonic()
        try:
            status, body = call()
            answers[i] = (status, body, time.monotonic() - began)
        except Exception as e:  # the test reads what came instead of an answer
            answers[i] = (None, repr(e), time.monotonic() - began)

    threads = [threading.Thread(target=one, args=(i, c)) for i, c in enumerate(calls)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return answers


class MailBeyondItsBound(unittest.TestCase):
    def setUp(self):
        self.program = Program({"MailActivate": 0, "MailOutlookActivate": 1, "MaxMembers": 1000,
                                "MailSender": "konferenz@parlevo.test", "SMSActivate": 0})
        self.peers = None

    def tearDown(self):
        try:
            self.program.close()
        finally:
            if self.peers:
                self.peers.stop()

    def send_all(self, action_name, fields):
        """Sends every request at once while the lookups run; the answers, each with its time."""
        lookups = Lookups(self.program.port)
        lookups.start()
        admin = Admin(self.program)
        admin.start()
        answers = run_at_once([
            (lambda f=f: post(self.program.port, envelope(
                "DoKonferenzAction", [("Request", conf.request(action_name, f))])))
            for f in fields])
        lookups.finish(self)
        admin.finish(self)
        for status, body, _ in answers:
            self.assertIn(status, (200, 503), body)
        answered = [(returned(body), s) for status, body, s in answers if status == 200]
        refused = [s for status, _, s in answers if status == 503]
        # The bound lets its number through at once and at most its waiting room later.
        self.assertGreaterEqual(len(answered), MAIL_SENDING)
        self.assertLessEqual(len(answered), MAIL_SENDING + MAIL_WAITING)
        self.assertEqual(len(answered) + len(refused), REQUESTS)
        for seconds in refused:
            self.assertLess(seconds, MAIL_WAIT + 2 * SCALE)
        return answered

    def test_invitations_to_a_server_stalled_after_data(self):
        self.peers = MailPeers("stall-after-data")
        room = "301"
        self.program.add_room(room)
        conference = self.program.add_conference(room, 0)
        members = [self.program.add_member(room, conference, n) for n in range(REQUESTS)]
        self.program.set_values(MailActivate=1, MailServer=self.peers.ip)
        answered = self.send_all("SendInviteMail", [
            "<Teilnehmer><TeilnehmerID>%d</TeilnehmerID><KonferenzID>%d</KonferenzID>"
            "<invite>-</invite></Teilnehmer>" % (m, conference) for m in members])
        for answer, seconds in answered:
            # A failed send, after the reply limit.
            self.assertNotIn("erfolgreich", answer)
            self.assertGreater(seconds, REPLY_LIMIT - 5)
        # Never more than the bound sent at once; a waiting request's turn came too late here.
        self.assertLessEqual(self.peers.count("MESSAGE"), MAIL_SENDING)
        self.assertEqual(self.program.rows(
            "SELECT COUNT(*) FROM conferenceMembers WHERE email <> 0"), [(0,)])
        code, seconds = self.program.sigterm()
        self.assertEqual(code, 0)
        self.assertLess(seconds, STOP_LIMIT)

    def test_cancellations_to_a_server_that_never_greets(self):
        self.peers = MailPeers("silent")
        room = "302"
        self.program.add_room(room)
        conferences = []
        for day in range(REQUESTS):
            conference = self.program.add_conference(room, day)
            self.program.add_member(room, conference, day)
            conferences.append(conference)
        self.program.execute("UPDATE conferenceMembers SET email = -1")
        self.program.set_values(MailActivate=1, MailServer=self.peers.ip)
        answered = self.send_all("DeleteKonferenz", [
            "<KonferenzID>%d</KonferenzID>" % c for c in conferences])
        for answer, seconds in answered:
            # The cancellation failed at the greeting limit; the conference went all the same.
            self.assertEqual(conf.envelope_of(answer)[:2], (0, "Konferenz gelöscht"))
            self.assertGreater(seconds, CONNECT_LIMIT - 1)
        self.assertLessEqual(self.peers.count("CONNECT"), MAIL_SENDING + MAIL_WAITING)
        # What was refused is still there, to be sent again; nothing is lost.
        self.assertEqual(self.program.rows("SELECT COUNT(*) FROM conferences"),
                         [(REQUESTS - len(answered),)])
        code, seconds = self.program.sigterm()
        self.assertEqual(code, 0)
        self.assertLess(seconds, STOP_LIMIT)


    def test_series_requests_that_mail_no_one_wait_for_no_turn(self):
        self.program.add_room("100")
        admin = Admin(self.program)
        admin.start()
        until = time.monotonic() + 10

        def flood(source):
            client = Client(self.program.port, source)
            while time.monotonic() < until:
                client.call("addRecurrence", series.series_fields(datetime.date.today(), "Flut"))
            return client.statuses, None

        # Sixteen clients of their own addresses loop addRecurrence meanwhile.
        answers = run_at_once([lambda i=i: flood("127.0.1.%d" % i) for i in range(1, 17)])
        admin.finish(self)
        for statuses, _, _ in answers:
            self.assertTrue(statuses and set(statuses) == {200}, statuses)


class ForeignWriteLock(unittest.TestCase):
    """An administrator's sqlite3 shell left in BEGIN IMMEDIATE (held up to 60 s)."""

    def setUp(self):
        self.program = Program({})
        self.shell = None

    def tearDown(self):
        try:
            self.program.close()
        finally:
            if self.shell:
                self.timer.cancel()
                self.shell.kill()
                self.shell.wait()

    def hold_lock(self):
        self.shell = subprocess.Popen(["sqlite3", self.program.db], stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, text=True)
        self.shell.stdin.write(".timeout 0\nBEGIN IMMEDIATE;\n")
        self.shell.stdin.flush()
        self.timer = threading.Timer(60, self.shell.kill)
        self.timer.daemon = True
        self.timer.start()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with sqlite3.connect(self.program.db, timeout=0, isolation_level=None) as db:
                    db.execute("BEGIN IMMEDIATE")
                    db.execute("ROLLBACK")
            except sqlite3.OperationalError as e:
                if "locked" in str(e):
                    return
            time.sleep(0.05)
        self.fail("the sqlite3 shell did not take the lock")

    def add_rooms(self, first, count):
        return [lambda n=n: post(self.program.port, envelope("DoKonferenzAction", [(
            "Request", conf.request("addRaum", "<Name>%s</Name><Durchwahl>%d</Durchwahl>"
                                    % (conf.b64("Gesperrt"), n)))]))
                for n in range(first, first + count)]

    def assert_failed_writes(self, answers, longest):
        for status, body, seconds in answers:
            self.assertEqual(status, 200, body)
            code, description, _ = conf.envelope_of(returned(body))
            self.assertEqual(code, -1)
            self.assertIn("database is locked", description)
            self.assertLess(seconds, longest)

    def test_writes_give_up_lookups_answer_and_a_stop_ends_at_once(self):
        self.hold_lock()
        lookups = Lookups(self.program.port)
        lookups.start()
        answers = run_at_once(self.add_rooms(400, 16))
        self.assert_failed_writes(answers, LOCK_WAIT + 1.5 * SCALE)
        for _, _, seconds in answers:
            self.assertGreater(seconds, LOCK_WAIT - 0.5)

        # A stop while writes wait: they answer as failed, and the program ends at once.
        waiting = []
        writer = threading.Thread(target=lambda: waiting.extend(
            run_at_once(self.add_rooms(500, 8))))
        query = "[Konferenzraum][AddRaum] Query: "
        queries = self.program.front.debug_log().count(query)
        writer.start()
        # The stop comes once every write waits for the lock (each traces its statement first).
        conf.front_module.wait_until(
            lambda: self.program.front.debug_log().count(query) >= queries + 8, 60)
        lookups.finish(self)
        code, seconds = self.program.sigterm()
        writer.join()
        self.assertEqual(code, 0)
        self.assertLess(seconds, STOP_LIMIT)
        self.assert_failed_writes(waiting, LOCK_WAIT)

        self.shell.stdin.write("ROLLBACK;\n.quit\n")
        self.shell.stdin.close()
        self.shell.wait(timeout=30)
        self.assertEqual(self.program.rows("SELECT COUNT(*) FROM rooms"), [(0,)])


def main():
    global conf, series, HARNESS_DIR
    HARNESS_DIR = sys.argv[3]
    which = sys.argv[4] if len(sys.argv) > 4 else "all"
    sys.path.insert(0, HARNESS_DIR)
    import conferences_e2e_test
    conf = conferences_e2e_test.load_harness(*sys.argv[1:4])
    import recurrence_e2e_test
    series = recurrence_e2e_test
    del sys.argv[1:5]
    loader = unittest.defaultTestLoader
    suite = unittest.TestSuite()
    if which in ("mail-stall", "all"):
        suite.addTest(MailBeyondItsBound("test_invitations_to_a_server_stalled_after_data"))
    if which in ("mail-silent", "all"):
        suite.addTest(MailBeyondItsBound("test_cancellations_to_a_server_that_never_greets"))
    if which in ("mail-off", "all"):
        suite.addTest(MailBeyondItsBound("test_series_requests_that_mail_no_one_wait_for_no_turn"))
    if which in ("db-lock", "all"):
        suite.addTests(loader.loadTestsFromTestCase(ForeignWriteLock))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
