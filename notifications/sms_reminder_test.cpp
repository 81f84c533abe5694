/*
 * Tests TSMSReminder mostly without its thread. Each test seeds an install folder's registry
 * values and database, then runs TimerExecute with a fixed clock and a send step that records the
 * message and returns send_result_. It then reads the sms flag back. Conference 1 runs from 10:30
 * to 11:30; member 1, Max Host, is its host with a membership already marked, so it is never due,
 * and AddMember adds the members under test. The thread tests count passes through after_pass and
 * bound their shutdown with a watchdog.
 */
#include "notifications/sms_reminder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "notifications/membership_claims.h"
#include "tests/deadline.h"
#include "tests/notify_test_support.h"

namespace parlevo {
namespace {

using testing_support::Contains;
using testing_support::kWaitLimit;
using testing_support::TInstallFolder;
using testing_support::TMailPeers;
using testing_support::TWatchdog;

// 1 June 2030, 10:00 local time: the clock of every pass below.
const TDateTime kNow = EncodeDateTime({2030, 6, 1, 10, 0, 0, 0});

std::string At(int minutes_from_now) {
  return FormatDateTime("dd.mm.yyyy hh:nn:ss", kNow + minutes_from_now / 1440.0);
}

class SmsReminder : public ::testing::Test {
 protected:
  // SMSSender, SMSSubject and SMStoExt feed the real send step of the end-to-end test; the other
  // values set the switch and a 60-minute look-ahead.
  void SetUp() override {
    install_.SetInteger("SMSActivate", 1);
    install_.SetInteger("ReminderTime", 60);
    install_.SetString("SMSSender", "sms@example.de");
    install_.SetString("SMSSubject", "Erinnerung");
    install_.SetString("SMStoExt", "@gw.example.test");
    install_.Exec(
        "INSERT INTO [rooms] (name, directdial, pin) VALUES (\"Room 1\", \"4711\", \"\")");
    install_.Exec(
        "INSERT INTO [conferences] (room, name, starttime, endtime) VALUES (\"4711\", \"Daily\", "
        "\"01.06.2030 10:30:00\", \"01.06.2030 11:30:00\")");
    install_.Exec(
        "INSERT INTO [members] ([sex],[title],[name],[firstname],[email],[sms],[company],"
        "[project],[language]) VALUES(\"Herr\", \"\", \"Host\", \"Max\", \"max@example.test\", "
        "\"\", \"\", \"\", \"ger\")");
    // Member 1's membership has true as its third value, the sms flag, so no pass reminds the
    // host.
    install_.Exec(
        "INSERT INTO [conferenceMembers] VALUES (1, 1, true, true, \"ger\", \"11111\", "
        "\"4711\", \"" +
        At(30) + "\", \"" + At(90) +
        "\", false, false, false, false, "
        "true)");
  }

  // A member of conference 1 with an invitation mail sent (or not) and the given window.
  int AddMember(const std::string& sex, const std::string& title, const std::string& mobile,
                const std::string& min, const std::string& max, bool mailed = true) {
    // A member named Anna Meier whose sex, title and number come from the arguments.
    install_.Exec(
        "INSERT INTO [members] ([sex],[title],[name],[firstname],[email],[sms],[company],"
        "[project],[language]) VALUES(\"" +
        sex + "\", \"" + title +
        "\", \"Meier\", \"Anna\", "
        "\"anna@example.test\", \"" +
        mobile + "\", \"\", \"\", \"ger\")");
    // The newest member has the highest ID, which the membership row below needs.
    const int id = static_cast<int>(install_.Count("SELECT MAX(ID) FROM [members]"));
    install_.Exec("INSERT INTO [conferenceMembers] VALUES (" + std::to_string(id) + ", 1, false, " +
                  (mailed ? "true" : "false") + ", \"ger\", \"22222\", \"4711\", \"" + min +
                  "\", \"" + max + "\", false, false, false, false, true)");
    return id;
  }
  // The flag as the database renders it in text: "Wahr" for true, "Falsch" for false.
  std::string Reminded(int member) {
    return install_
        .Row("SELECT sms FROM [conferenceMembers] WHERE memberID=" + std::to_string(member),
             {"sms"})
        .at(0);
  }
  // A fixed clock, and a send step that keeps each message in sent_ and answers send_result_.
  TSMSReminderOptions Options(TDateTime now = kNow) {
    TSMSReminderOptions o;
    o.clock = [now] { return now; };
    o.send = [this](const TSendMail& mail) {
      sent_.push_back(mail);
      return send_result_;
    };
    return o;
  }

  TInstallFolder install_;
  std::vector<TSendMail> sent_;
  bool send_result_ = true;
};

// Anna's window starts at 10:30, inside 10:00 to 11:00; the other window starts at 12:00, outside
// it.
TEST_F(SmsReminder, RemindsOnceWithinTheLookAhead) {
  const int anna = AddMember("Frau", "Dr.", "0170111", At(30), At(90));
  const int later = AddMember("Herr", "", "0170222", At(120), At(180));
  TSMSReminder reminder(Options(), false);
  reminder.TimerExecute();
  ASSERT_EQ(sent_.size(), 1u);
  const TSendMail& m = sent_[0];
  EXPECT_EQ(m.EMail, "0170111");
  EXPECT_FALSE(m.IsEMail);
  EXPECT_TRUE(m.Invite);
  EXPECT_FALSE(m.Outlook_Invitation_Enabled);
  EXPECT_EQ(m.Salutation, "Sehr geehrte Frau");
  EXPECT_EQ(m.Title, " Dr.");
  EXPECT_EQ(m.Firstname, "Anna");
  EXPECT_EQ(m.Name, "Meier");
  EXPECT_EQ(m.Host, "Max Host");
  EXPECT_EQ(m.ConferenceName, "\"Daily\"");
  EXPECT_EQ(m.Date, "01.06.2030");
  EXPECT_EQ(m.Time.substr(0, 8), "10:30:00");
  EXPECT_EQ(m.DirectDial, "4711");
  EXPECT_EQ(m.PIN, "22222");
  EXPECT_EQ(m.LanguageCode, "ger");
  EXPECT_EQ(Reminded(anna), "Wahr");
  EXPECT_EQ(Reminded(later), "Falsch");

  // Anna is marked now, so a second pass finds nobody to send to.
  reminder.TimerExecute();
  EXPECT_EQ(sent_.size(), 1u);

  // An hour and a bit later the second member is due.
  TSMSReminder next(Options(kNow + 65 / 1440.0), false);
  // At 11:05 the look-ahead reaches 12:05, which takes in the 12:00 start.
  next.TimerExecute();
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].EMail, "0170222");
  EXPECT_EQ(sent_[1].Salutation, "Sehr geehrter Herr");
  EXPECT_EQ(Reminded(later), "Wahr");
}

TEST_F(SmsReminder, LateJoinersNotMailedAndEmptyNumbers) {
  // late began at 09:30 and ends at 10:30, so it is still running at 10:00, and its lower-case
  // "frau" still gets the female salutation. over ended at 09:50, unmailed has no invitation
  // e-mail, and no_number has no mobile, so only late is sent to.
  const int late = AddMember("frau", "", "0170111", At(-30), At(30));
  const int over = AddMember("Frau", "", "0170333", At(-90), At(-10));
  const int unmailed = AddMember("Frau", "", "0170444", At(10), At(50), false);
  const int no_number = AddMember("", "", "", At(10), At(50));
  TSMSReminder reminder(Options(), false);
  reminder.TimerExecute();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].EMail, "0170111");
  EXPECT_EQ(sent_[0].Salutation, "Sehr geehrte Frau");
  EXPECT_EQ(Reminded(late), "Wahr");
  EXPECT_EQ(Reminded(over), "Falsch");
  EXPECT_EQ(Reminded(unmailed), "Falsch");
  EXPECT_EQ(Reminded(no_number), "Falsch");
}

TEST_F(SmsReminder, FailedOrDisabledSendsStayDue) {
  const int anna = AddMember("Frau", "", "0170111", At(30), At(90));
  // The send fails: one attempt is made and the membership stays unmarked.
  send_result_ = false;
  TSMSReminder failing(Options(), false);
  failing.TimerExecute();
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(Reminded(anna), "Falsch");

  // With the switch off, the new reminder reads it and sends nothing, so sent_ keeps only the
  // earlier message.
  install_.SetInteger("SMSActivate", 0);
  send_result_ = true;
  TSMSReminder disabled(Options(), false);
  disabled.TimerExecute();
  EXPECT_FALSE(disabled.SMSActivate());
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(Reminded(anna), "Falsch");
}

// Each pass is a reminder of its own, as after a restart: the count lives in the database.
TEST_F(SmsReminder, UnconfirmedRemindersAreSentThreeTimesWithGrowingPauses) {
  const int anna = AddMember("Frau", "", "0170111", At(30), At(90));
  // A 60-second interval gives pauses of 180 and 540 seconds after the first and second attempts.
  install_.SetInteger("ReminderInterval", 60);
  send_result_ = false;
  // Each call builds a fresh reminder at the given minutes past 10:00 with the given stop state,
  // and returns how many messages were sent in all.
  const auto pass_at = [&](int minutes, bool stopping = false) {
    TSMSReminderOptions options = Options(kNow + minutes / 1440.0);
    options.stopping = [stopping] { return stopping; };
    TSMSReminder(options, false).TimerExecute();
    return sent_.size();
  };
  // 3 intervals after the first attempt, 9 after the second; none while stopping; then no more.
  std::vector<size_t> sent;
  // At 0 the first attempt is sent, and at 2 the 180 s pause still runs. At 3 while stopping the
  // pass returns before any attempt is counted; at 3 again the second is sent. At 11 the 540 s
  // pause from 10:03 still runs, at 12 the third is sent, and at 40 three attempts are stored, so
  // none follows.
  for (const auto& [minutes, stopping] : std::vector<std::pair<int, bool>>{
           {0, false}, {2, false}, {3, true}, {3, false}, {11, false}, {12, false}, {40, false}}) {
    sent.push_back(pass_at(minutes, stopping));
  }
  EXPECT_EQ(sent, (std::vector<size_t>{1, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(Reminded(anna), "Falsch");

  // A conference moved to another time is a new reminder; once confirmed, its count goes.
  install_.Exec("UPDATE [conferenceMembers] SET [min]=\"" + At(45) +
                "\" WHERE memberID=" + std::to_string(anna));
  // The window now starts at 10:45, so the stored attempts no longer join. At 10:41 the first
  // attempt of the new window succeeds, the membership is marked and its attempt row is deleted.
  send_result_ = true;
  EXPECT_EQ(pass_at(41), 4u);
  EXPECT_EQ(Reminded(anna), "Wahr");
  EXPECT_EQ(install_.Count("SELECT COUNT(*) FROM [smsReminderAttempts]"), 0);
}

TEST_F(SmsReminder, AReminderOnItsWayOrSentMeanwhileIsNotSentAgain) {
  const int anna = AddMember("Frau", "", "0170111", At(30), At(90));
  const int otto = AddMember("Herr", "", "0170222", At(30), At(90));
  {
    // Another sender holds Anna's reminder: this pass leaves her to it.
    const auto held = MembershipClaims().Claim(std::to_string(anna), "1", TMessageKind::Reminder);
    // Held for the whole block, so the pass cannot claim Anna and sends only Otto's message.
    ASSERT_TRUE(held);
    TSMSReminder reminder(Options(), false);
    reminder.TimerExecute();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].EMail, "0170222");
    EXPECT_EQ(Reminded(anna), "Falsch");
    EXPECT_EQ(Reminded(otto), "Wahr");
  }
  // Read as due, then reminded by another sender before this pass reaches him: not sent again.
  const int ida = AddMember("Frau", "", "0170333", At(30), At(90));
  TSMSReminderOptions options = Options();
  // The first message of this pass, Anna's as the assertions expect, marks Ida reminded while the
  // pass still holds her as due; StillDue then makes the pass skip her.
  options.send = [&](const TSendMail& mail) {
    sent_.push_back(mail);
    install_.Exec("UPDATE [conferenceMembers] SET sms=true WHERE memberID=" + std::to_string(ida));
    return true;
  };
  TSMSReminder reminder(options, false);
  reminder.TimerExecute();
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].EMail, "0170111");
  EXPECT_EQ(Reminded(anna), "Wahr");
}

TEST_F(SmsReminder, MidnightStartHasAMidnightTime) {
  // A start with a date and no time; at 23:30 the look-ahead reaches 00:30 the next day.
  AddMember("Frau", "", "0170111", "02.06.2030", "02.06.2030 01:00:00");
  TSMSReminder reminder(Options(EncodeDateTime({2030, 6, 1, 23, 30, 0, 0})), false);
  reminder.TimerExecute();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].Date, "02.06.2030");
  // A start without a time of day reads as midnight.
  EXPECT_EQ(sent_[0].Time, "00:00:00");
}

TEST_F(SmsReminder, SettingsReadAtStart) {
  // Without ReminderTime the reminder falls back to 60 minutes.
  install_.DeleteValue("ReminderTime");
  TSMSReminder reminder(Options(), false);
  reminder.TimerExecute();
  EXPECT_EQ(reminder.RemindTime(), 60);
  // "Logging" is not among the values the reminder reads: its absence changes nothing.
  install_.DeleteValue("Logging");
  AddMember("Frau", "", "0170111", At(30), At(90));
  // A second pass on the same object keeps the settings already read and reminds the new member.
  reminder.TimerExecute();
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(SmsReminder, EndToEndToTheGatewayAddress) {
  // Fake mail peers: the SMTP peer answers ok, and the gateway domain's MX record points at it.
  TMailPeers peers({"--smtp", "gw:ok", "--mx", "gw.example.test=10:gw"});
  install_.UseMailPeers(peers);
  const int anna = AddMember("Frau", "", "0170111", At(30), At(90));
  TSMSReminderOptions options;
  options.clock = [] { return kNow; };
  TSMSReminder reminder(options, false);
  // No send option, so the real send path runs. The recipient is the number with SMStoExt
  // appended, the sender is SMSSender and the subject is SMSSubject.
  reminder.TimerExecute();
  const auto messages = peers.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rcpt, (std::vector<std::string>{"TO:<0170111@gw.example.test>"}));
  EXPECT_EQ(messages[0].mail_from, "FROM:<sms@example.de>");
  EXPECT_EQ(messages[0].subject, "Erinnerung");
  ASSERT_EQ(messages[0].parts.size(), 1u);
  EXPECT_TRUE(Contains(messages[0].parts[0].text,
                       "Erinnerung: Telefonkonferenz \"Daily\" am 01.06.2030 um 10:30 Uhr. "
                       "Einwahl: 4711, PIN: 22222. Gastgeber: Max Host"));
  EXPECT_EQ(Reminded(anna), "Wahr");
  // The membership is marked, so the second pass sends nothing more.
  reminder.TimerExecute();
  EXPECT_EQ(peers.Messages().size(), 1u);
}

TEST_F(SmsReminder, ThreadRunsPassesAndStopsOnRequest) {
  AddMember("Frau", "", "0170111", At(30), At(90));
  // ReminderWaitSeconds turns 0 into one second, so the first pass comes after about a second.
  install_.SetInteger("ReminderInterval", 0);  // one second
  std::mutex mutex;
  std::condition_variable passed;
  int passes = 0;
  TSMSReminderOptions options = Options();
  options.after_pass = [&] {
    std::lock_guard lock(mutex);
    ++passes;
    passed.notify_all();
  };
  {
    TWatchdog dog("stopping the reminder thread");
    // Leaving the block runs the destructor, which stops the thread; the watchdog fails the test
    // if that hangs.
    TSMSReminder reminder(options, true);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(passed.wait_for(lock, kWaitLimit, [&] { return passes >= 1; }))
        << "the reminder thread ran no pass";
  }
  // Several passes may have run, but only the first sent, because it marked Anna.
  EXPECT_EQ(sent_.size(), 1u);

  // A long interval: the destructor's stop request ends the wait.
  install_.SetInteger("ReminderInterval", 3600);
  {
    TWatchdog dog("stopping a reminder thread that waits an hour");
    // No pass runs within the hour, so sent_ keeps its single message; the stop request ends the
    // wait.
    TSMSReminder idle(Options(), true);
  }
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(SmsReminder, APassThatThrowsAnythingIsLoggedAndTheNextPassRuns) {
  AddMember("Frau", "", "0170111", At(30), At(90));
  install_.SetInteger("ReminderInterval", 0);  // one second
  struct NotAStandardException {};
  std::mutex mutex;
  std::condition_variable passed;
  int passes = 0;
  int clock_reads = 0;
  TSMSReminderOptions options = Options();
  // The first pass fails at its first step with something no handler for std::exception catches.
  options.clock = [&] {
    // Thrown only at the first read, which happens early in the first pass; the catch-all in
    // Execute logs it.
    if (++clock_reads == 1) throw NotAStandardException{};
    return kNow;
  };
  options.after_pass = [&] {
    std::lock_guard lock(mutex);
    ++passes;
    passed.notify_all();
  };
  {
    TWatchdog dog("stopping the reminder thread after a failed pass");
    TSMSReminder reminder(options, true);
    std::unique_lock lock(mutex);
    // Two passes prove the thread went on after the one that threw; only the second sends.
    ASSERT_TRUE(passed.wait_for(lock, kWaitLimit, [&] { return passes >= 2; }))
        << "no pass ran after the one that threw";
  }
  EXPECT_EQ(sent_.size(), 1u);
  // Both debug lines are looked for in debug/log.txt under the install folder.
  std::ifstream log(install_.path() / "debug" / "log.txt");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(
      Contains(text, "[SMSReminder][Execute] Exception in a pass: not a standard exception"));
  EXPECT_TRUE(Contains(text, "[SMSReminder][Execute] ...OK"));
}

TEST_F(SmsReminder, MissingSwitchEndsTheThread) {
  // Without SMSActivate, ReadSettings fails in Execute before the first wait, and the thread ends
  // through its outer catch.
  install_.DeleteValue("SMSActivate");
  install_.SetInteger("ReminderInterval", 0);
  {
    TWatchdog dog("a reminder thread without its switch");
    TSMSReminder reminder(Options(), true);
  }
  std::ifstream log(install_.path() / "debug" / "log.txt");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Contains(text, "[SMSReminder][Execute] ...OK"));
  // No switch state was logged, because the read failed before that line.
  EXPECT_FALSE(Contains(text, "SMS-Notification"));
}

TEST(ReminderWaitSeconds, ZeroOrLessIsOneSecond) {
  EXPECT_EQ(ReminderWaitSeconds(0), 1);
  EXPECT_EQ(ReminderWaitSeconds(-5), 1);
  EXPECT_EQ(ReminderWaitSeconds(60), 60);
  // A value beyond 32 bits passes through unchanged.
  EXPECT_EQ(ReminderWaitSeconds(int64_t{3000000} * 1000), int64_t{3000000000});
}

}  // namespace
}  // namespace parlevo
