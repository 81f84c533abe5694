#!/usr/bin/python3
"""Mail and DNS peers that stall in the ways the service's limits are about, against the real
program zyntparlevo and the loopback peers of mail_peers.py, one program run per part (the parts
run side by side). Each part checks that the PBX's PIN lookups keep answering meanwhile and that
SIGTERM ends the program with exit code 0 within 2 s.

Usage: mail_limits_e2e_test.py PROGRAM DIST HARNESS_DIR PART
PART: dns, names, claims, sms, series, exchangers or ehlo.
"""
import datetime
import os
import sys
import time
import unittest

import invitations_e2e_test as invitations  # its mail peers
import stalled_peers_e2e_test as peers  # program start and stop, administration calls

conf = None  # conferences_e2e_test, the harness of the action tests
series = None  # recurrence_e2e_test, for its series requests
HARNESS_DIR = None

# Sanitizer builds run several times slower: their runs widen the upper bounds.
SCALE = float(os.environ.get("PARLEVO_TEST_TIME_SCALE", "1"))
STOP_LIMIT = 2.0 * SCALE
# A lookup held by a mail peer takes seconds; the suite running beside it adds tenths.
LOOKUP_LIMIT = 1.0 * SCALE
DAY_ZERO = datetime.datetime(1899, 12, 30)
SENT = "EMail(s) erfolgreich verschickt"
UNDER_WAY = "Einladung wird bereits versendet"


def until(condition, seconds):
    return conf.front_module.wait_until(condition, seconds * SCALE)  # widened in sanitizer builds


class Peers(invitations.MailPeers):
    """mail_peers.py with the given arguments, and what its record says."""

    def events(self, kind, at=None):
        with open(self.record, encoding="ascii") as f:
            found = [line.split() for line in f]
        return [e for e in found if e and e[0] == kind and (at is None or e[1] == at)]

    def recipients(self):
        """The envelope recipient of every message received, in order."""
        by_session, found = {}, []
        with open(self.record, encoding="ascii") as f:
            for line in f:
                e = line.split()
                if e and e[0] == "RCPT":
                    by_session[(e[1], e[3])] = bytes.fromhex(e[2]).decode()
                elif e and e[0] == "MESSAGE":
                    found.append(by_session[(e[1], e[3])])
        return found

    def wait_for(self, kind, count, limit=30, at=None):
        return until(lambda: len(self.events(kind, at)) >= count, limit)


class MailLimitsTest(peers.ActionCalls, unittest.TestCase):
    """One program run with its peers; the test methods of a part use them in turn."""

    peers_args = ()
    registry = {}

    @classmethod
    def setUpClass(cls):
        cls.peers = Peers(*cls.peers_args)
        values = {"Language": "ger", "MailActivate": 1, "MailOutlookActivate": 1,
                  "MailSender": "konferenz@parlevo.test", "MaxMembers": 30, "SMSActivate": 0}
        values.update(cls.registry_values(cls.peers))
        try:  # the structured log goes to a text file in the folder
            cls.service, _ = peers.start_program(
                'enabled = true\nlevel = debug\nconnections = text(filename="{home}/trace.txt")\n',
                values, {"ZYNTPARLEVO_DNS_SERVER": "127.0.0.1:%d" % cls.peers.dns_port})
        except BaseException:
            cls.peers.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.service.front.kill()
        finally:
            cls.peers.stop()

    @classmethod
    def registry_values(cls, peers):
        return {}

    def mailed(self, conference):
        return dict(self.service.rows("SELECT memberID, email FROM conferenceMembers WHERE "
                                      "conferenceID = ?", (conference,)))

    def stop_within_limit(self, after_exit=None):
        """SIGTERM: exit code 0 within the stop limit. after_exit runs before the folder goes."""
        code, seconds = peers.stop_seconds(self.service, after_exit)
        self.assertEqual(code, 0)
        self.assertLess(seconds, STOP_LIMIT)

    def logged(self, text):
        """(lines of the debug log, lines of the structured log) that hold text."""
        found = []
        for name in (os.path.join("debug", "log.txt"), "trace.txt"):
            with open(self.service.front.path(name), encoding="utf-8", errors="replace") as f:
                found.append([line for line in f if text in line])
        return found

    def restart(self):
        """SIGTERM (exit code 0 within the stop limit), then the program again on its folder."""
        self.service.client.transport.session.close()
        began = time.monotonic()
        self.service.front.restart(lambda: self.assertLess(time.monotonic() - began, STOP_LIMIT))
        self.service.client = self.service.front.client()

    def probe(self):
        """The PBX's lookups every 50 ms until assert_lookups_answered (or the test's end)."""
        probe = peers.Lookups(self.service, 0.05)
        self.addCleanup(probe.finish)
        return probe

    def assert_lookups_answered(self, probe):
        count, slowest, error = probe.finish()
        self.assertIsNone(error)
        self.assertGreater(count, 0)
        self.assertLess(slowest, LOOKUP_LIMIT)


class Dns(MailLimitsTest):
    """A DNS server that answers UDP with the truncation bit and never answers the TCP connection
    the resolver then opens."""

    peers_args = ("--dns", "truncate-stall")
    room_no, next_asked = "501", "DNSTCP"

    def check_asked(self):
        self.assertEqual((len(self.peers.events("DNS")), len(self.peers.events("DNSTCP"))), (1, 1))

    def test_1_invitation_fails_in_time_and_stop_interrupts_the_next(self):
        conference = self.conference(self.room_no)
        first = self.member(self.room_no, conference, "Erste")
        second = self.member(self.room_no, conference, "Zweite")
        probe = self.probe()
        answers = self.side_by_side([("first", "SendInviteMail",
                                      self.invite_entry(conference, first))])
        answer, seconds = answers["first"]
        self.assertIsInstance(answer, str)
        self.assertNotIn("erfolgreich", answer)
        # The lookup's bound of 5 s, with room for the answer.
        self.assertGreater(seconds, 4.5)
        self.assertLess(seconds, 7 * SCALE)
        self.check_asked()
        self.assertEqual(self.mailed(conference)[first], 0)

        # A second invitation waits on the DNS server when the service is told to stop.
        asked = len(self.peers.events(self.next_asked))
        answers = {}
        sender = self.in_background(answers, "second", "SendInviteMail",
                                    self.invite_entry(conference, second))
        self.assertTrue(self.peers.wait_for(self.next_asked, asked + 1))
        self.assert_lookups_answered(probe)
        stored = {}
        self.stop_within_limit(lambda: stored.update(self.mailed(conference)))
        sender.join()
        interrupted, _ = answers["second"]
        # Answered, and as the failed send above was: not empty, not a success.
        self.assertIsInstance(interrupted, str)
        self.assertEqual(interrupted, answer)
        self.assertEqual(stored, {first: 0, second: 0})


class Names(Dns):
    """A DNS server that answers nothing, asked for "MailServer" given by its host name."""

    peers_args = ("--smtp", "mail:ok", "--dns", "silent")
    room_no, next_asked = "511", "DNS"

    def check_asked(self):
        self.assertIn(["DNS", "mail.peer.test", "A"], self.peers.events("DNS"))

    @classmethod
    def registry_values(cls, peers):
        return {"MailServer": "mail.peer.test"}


class Claims(MailLimitsTest):
    """Requests that would send the same invitations at once; the mail server takes a moment
    for each message (EHLO answered after 0.2 s), so that the requests overlap."""

    peers_args = ("--smtp", "slow:slow-ehlo=0.2", "--smtp", "slower:slow-ehlo=4")

    @classmethod
    def registry_values(cls, peers):
        return {"MailServer": peers.ip["slow"]}

    def test_1_two_requests_at_once_send_each_invitation_once(self):
        conference = self.conference("601")
        members = [self.member("601", conference, "Mitglied%d" % i) for i in range(10)]
        probe = self.probe()
        all_request = "<KonferenzID>%d</KonferenzID>" % conference
        answers = self.side_by_side([("a", "SendInviteMailAll", all_request),
                                     ("b", "SendInviteMailAll", all_request)])
        results = sorted(conf.parse(a).findtext("result") for a, _ in answers.values())
        # One request sent them; the other answers what it found: nothing of its own was sent.
        self.assertIn(SENT, results)
        for result in results:
            self.assertIn(result, (SENT, UNDER_WAY, "Keine Teilnehmer gefunden"))
        expected = sorted("TO:<mitglied%d@example.test>" % i for i in range(10))
        self.assertEqual(sorted(self.peers.recipients()), expected)
        self.assertEqual(set(self.mailed(conference).values()), {-1})

        # Two invitations of one member at once: one mail.
        alone = self.member("601", conference, "Allein")
        entry = self.invite_entry(conference, alone)
        answers = self.side_by_side([("a", "SendInviteMail", entry),
                                     ("b", "SendInviteMail", entry)])
        results = sorted(conf.parse(a).findtext("result") for a, _ in answers.values())
        self.assertEqual(results.count(SENT), 1, results)
        self.assertIn(results[0] if results[1] == SENT else results[1],
                      (UNDER_WAY, "Keine Teilnehmer gefunden"))
        self.assertEqual(self.peers.recipients().count("TO:<allein@example.test>"), 1)
        self.assertEqual(self.mailed(conference)[alone], -1)

        # Inviting all while one of them is being invited: the others are not held back.
        conference = self.conference("602")
        first = [self.member("602", conference, "Gast%d" % i) for i in range(10)][0]
        self.set_values(MailServer=self.peers.ip["slower"])
        answers = {}
        single = self.in_background(answers, "one", "SendInviteMail",
                                    self.invite_entry(conference, first))
        self.assertTrue(self.peers.wait_for("GREET", 1, at=self.peers.ip["slower"]))
        self.set_values(MailServer=self.peers.ip["slow"])
        self.timed_call(answers, "all", "SendInviteMailAll", "<KonferenzID>%d</KonferenzID>"
                        % conference)
        single.join()
        self.assertEqual([conf.parse(a).findtext("result") for a, t in answers.values() if t < 30],
                         [SENT, SENT])
        self.assertEqual(sorted(r for r in self.peers.recipients() if r.startswith("TO:<gast")),
                         sorted("TO:<gast%d@example.test>" % i for i in range(10)))
        self.assert_lookups_answered(probe)
        self.stop_within_limit()


def day_number(moment):
    return (moment - DAY_ZERO).total_seconds() / 86400


class Sms(MailLimitsTest):
    """SMS gateways that drop the connection after each message, never answer the first one, or
    answer 0.3 s after the data (while the service stops)."""

    peers_args = ("--smtp", "drop:drop-after-data", "--smtp", "stall:stall-first-data",
                  "--smtp", "late:late-data-reply=0.3")

    @classmethod
    def registry_values(cls, peers):
        return {"MailActivate": 0, "SMSActivate": 1, "SMSServer": peers.ip["drop"],
                "SMSSender": "sms@parlevo.test", "SMSToExt": "@sms.example.test",
                "ReminderInterval": 1, "ReminderTime": 60}

    def due(self, conference, name, mobile):
        """A member whose invitation went out and whose window begins in 10 minutes."""
        member = self.member("701", conference, name, mobile)
        now = datetime.datetime.now()
        self.service.execute(
            "UPDATE conferenceMembers SET email = -1, sms = 0, min = ?, max = ? WHERE "
            "memberID = ?", (day_number(now + datetime.timedelta(minutes=10)),
                             day_number(now + datetime.timedelta(minutes=70)), member))
        return member

    def reminded(self, members):
        return sorted(self.service.rows("SELECT sms FROM conferenceMembers WHERE memberID = ?",
                                        (m,))[0][0] for m in members)

    def sms_to(self, mobile):
        return self.peers.recipients().count("TO:<%s@sms.example.test>" % mobile)

    def more_passes(self, text, count, seconds):
        """Whether `count` more reminder passes that log text come within seconds."""
        passes = len(self.logged(text)[1])
        return until(lambda: len(self.logged(text)[1]) >= passes + count, seconds)

    def test_1_unconfirmed_reminders_are_bounded_and_one_stall_holds_no_other(self):
        conference = self.conference("701")
        probe = self.probe()
        anna = self.due(conference, "Anna", "0170111")
        # Three attempts, 3 and 9 intervals apart, then none: both logs say so.
        given_up = "given up after 3 unconfirmed attempts, not sent again: Vorname Anna, 0170111"
        self.assertTrue(until(lambda: all(self.logged(given_up)), 20))
        self.assertEqual([len(lines) for lines in self.logged(given_up)], [1, 1])
        self.assertTrue(self.more_passes("There are invitation mails to send", 5, 20))
        self.assertEqual((self.sms_to("0170111"), self.reminded([anna])), (3, [0]))

        # Three due, the first message never answered: the 30 s reply limit ends its wait.
        self.set_values(SMSServer=self.peers.ip["stall"])
        at = self.peers.ip["stall"]
        due = [self.due(conference, name, "01702%d" % i) for i, name in enumerate("BCD")]
        self.assertTrue(self.peers.wait_for("MESSAGE", 1, at=at))
        began = time.monotonic()
        self.assertTrue(self.peers.wait_for("MESSAGE", 3, limit=75, at=at))
        self.assertLess(time.monotonic() - began, 40 * SCALE)
        self.assertTrue(until(lambda: self.reminded(due) == [-1, -1, 0], 5))
        self.assertEqual(sorted(self.sms_to("01702%d" % i) for i in range(3)), [1, 1, 1])
        self.assert_lookups_answered(probe)

        # Stopped while the answer is on its way, three times: marked, never sent twice.
        self.service.execute("UPDATE conferenceMembers SET sms = -1")  # nobody else is due
        self.set_values(SMSServer=self.peers.ip["late"])
        late = [self.due(conference, "Rest%d" % i, "017031%d" % i) for i in range(3)]
        for i in range(3):
            self.assertTrue(self.peers.wait_for("MESSAGE", i + 1, at=self.peers.ip["late"]))
            self.restart()
            self.assertEqual(self.reminded(late[:i + 1]), [-1] * (i + 1))
        self.assertTrue(self.more_passes("There are no invitation mails to send", 2, 10))
        self.assertEqual([self.sms_to("017031%d" % i) for i in range(3)], [1, 1, 1])
        self.stop_within_limit()


class Series(MailLimitsTest):
    """A series whose members' cancellations go to a mail server that never greets."""

    peers_args = ("--smtp", "silent:silent")

    @classmethod
    def registry_values(cls, peers):
        return {"MailServer": peers.ip["silent"]}

    def last_series(self):
        return self.service.rows("SELECT MAX(RecurrenceId) FROM conferenceRecurrences")[0][0]

    def test_1_deleting_a_series_holds_no_other_series_request(self):
        self.room("100")
        today = datetime.date.today()
        self.assertEqual(conf.envelope_of(self.call(
            "addRecurrence", series.series_fields(today, "Mailserie")))[0], 0)
        doomed = self.last_series()
        first = self.service.rows("SELECT MIN(ID) FROM conferences WHERE RecurrenceId = ?",
                                  (doomed,))[0][0]
        for name in ("Eins", "Zwei"):
            self.member("100", first, name)
        self.service.execute("UPDATE conferenceMembers SET email = -1")
        probe = self.probe()

        answers = {}
        deleter = self.in_background(answers, "delete", "deleteRecurrence",
                                     "<recurrenceid>%d</recurrenceid>" % doomed)
        # The first cancellation waits on the silent server.
        self.assertTrue(self.peers.wait_for("CONNECT", 1))
        self.timed_call(answers, "add", "addRecurrence",
                        series.series_fields(today, "Andere Serie", "3"))
        added, seconds = answers["add"]
        self.assertEqual(conf.envelope_of(added)[:2], (0, "Konferenz erfolgreich angelegt"))
        self.assertLess(seconds, 1.0 * SCALE)
        other = self.last_series()
        self.assertEqual(self.service.rows(
            "SELECT COUNT(*) FROM conferences WHERE RecurrenceId = ?", (other,)), [(10,)])

        deleter.join()
        deleted, seconds = answers["delete"]
        self.assertEqual(conf.envelope_of(deleted)[:2], (0, "Serientermin erfolgreich gelöscht."))
        # Two cancellations, each ended by the connect limit of 5 s.
        self.assertGreater(seconds, 9.0)
        self.assertEqual(len(self.peers.events("CONNECT")), 2)
        self.assertEqual(self.service.rows(
            "SELECT COUNT(*) FROM conferences WHERE RecurrenceId = ?", (doomed,)), [(0,)])
        self.assertEqual(self.service.rows("SELECT COUNT(*) FROM conferenceMembers"), [(0,)])
        self.assert_lookups_answered(probe)
        self.stop_within_limit()


class Exchangers(MailLimitsTest):
    """A recipient domain with 20 mail exchangers that take the connection and never greet."""

    peers_args = tuple(a for i in range(20) for a in ("--smtp", "x%d:silent" % i)) + (
        "--mx", "example.test=" + ",".join("%d:x%d" % (10 + i, i) for i in range(20)))

    def test_1_one_bound_for_all_exchangers_of_a_recipient(self):
        conference = self.conference("901")
        anna = self.member("901", conference, "Anna")
        probe = self.probe()
        answer, seconds = self.side_by_side([("invite", "SendInviteMail",
                                              self.invite_entry(conference, anna))])["invite"]
        self.assertNotIn("erfolgreich", answer)
        # 60 s for the recipient, whatever number of exchangers: 12 tried at 5 s each.
        self.assertGreater(seconds, 55)
        self.assertLess(seconds, 62 * SCALE)
        self.assertLessEqual(len(self.peers.events("CONNECT")), 13)
        self.assertEqual(self.mailed(conference)[anna], 0)
        self.assert_lookups_answered(probe)
        self.stop_within_limit()


class Ehlo(MailLimitsTest):
    """A mail exchanger, named by host name, that greets at once and answers EHLO after 6 s: past
    the connect limit of 5 s, within the reply limit of 30 s."""

    peers_args = ("--smtp", "slow:slow-ehlo=6", "--mx", "example.test=10:slow.peer.test")

    def test_1_late_ehlo_reply_is_waited_for(self):
        conference = self.conference("801")
        anna = self.member("801", conference, "Anna")
        probe = self.probe()
        answers = self.side_by_side([("invite", "SendInviteMail",
                                      self.invite_entry(conference, anna))])
        answer, seconds = answers["invite"]
        self.assertEqual(conf.parse(answer).findtext("result"), SENT)
        self.assertGreater(seconds, 5.5)
        self.assertEqual(self.peers.recipients(), ["TO:<anna@example.test>"])
        # The exchanger's name went to the service's resolver, not the system's.
        self.assertIn(["DNS", "slow.peer.test", "A"], self.peers.events("DNS"))
        self.assertEqual(self.mailed(conference)[anna], -1)
        self.assert_lookups_answered(probe)
        self.stop_within_limit()


PARTS = {"dns": Dns, "names": Names, "claims": Claims, "sms": Sms, "series": Series,
         "exchangers": Exchangers, "ehlo": Ehlo}


def main():
    global conf, series, HARNESS_DIR
    HARNESS_DIR = sys.argv[3]
    part = sys.argv[4]
    sys.path.insert(0, HARNESS_DIR)
    import conferences_e2e_test
    import recurrence_e2e_test
    conf = conferences_e2e_test.load_harness(*sys.argv[1:4])
    series = recurrence_e2e_test
    peers.conf, peers.DIST = conf, sys.argv[2]
    del sys.argv[1:5]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(PARTS[part])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
