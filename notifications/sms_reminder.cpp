/*
 * Runs the SMS reminder on its own jthread. Execute waits "ReminderInterval" seconds, then
 * TimerExecute reads every membership due within the "ReminderTime" look-ahead and hands each one
 * to Remind. Remind claims the membership, checks again that it is still due, and weighs the
 * attempts stored in [smsReminderAttempts] against the growing pause. It then records the new
 * attempt, sends through SendMail and, on success, marks the membership and drops its attempts.
 * Remind reads the settings ReadSettings stores once and the pass time and interval each
 * TimerExecute sets; one TActionStatement serves every query of a pass in turn.
 */
#include "notifications/sms_reminder.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#include "logging/lg_auto.h"
#include "notifications/mail_path.h"
#include "notifications/membership_claims.h"
#include "notifications/send_mail_module.h"
#include "platform/ascii_text.h"
#include "platform/registry.h"
#include "platform/thread_name.h"
#include "service/action_statement.h"
#include "service/database.h"
#include "service/helpers.h"
#include "service/sql_values.h"

namespace parlevo {

using logging::MainSession;
using logging::TLgLevel;

namespace {

// Prefix that PassTitle puts before every message a pass writes to the main session log.
constexpr std::string_view kPass = "SMSReminder::TimerExecute: ";

std::string PassTitle(std::string_view text) {
  return std::string(kPass) + std::string(text);
}

// Opens the parlevo key with true as the second argument and reads one integer. Nothing here
// catches, so whatever the read throws reaches the caller, and the caller decides whether a pass
// or the whole thread ends.
int32_t ReadRegistryInteger(std::string_view name) {
  TRegistry registry;
  registry.OpenKey(kParlevoRegistryKey, true);
  return registry.ReadInteger(name);
}

void TraceField(std::string_view name, std::string_view value) {
  std::string label = "mailSettings." + std::string(name);
  // Pads the label to 35 characters so the values line up in the debug log: "mailSettings.email"
  // has 18 characters, so 17 spaces follow it. A longer label is left as it is.
  if (label.size() < 35) label.append(35 - label.size(), ' ');
  WriteDebugLog("[SMSReminder][SendMail] " + label + ": " + std::string(value));
}

void TracePass(std::string_view sql) {
  // Given to the pass's TActionStatement as its trace; it logs the SQL text at debug level under
  // the title "string_Query".
  MainSession().LogSql(TLgLevel::Debug, PassTitle("string_Query"), sql);
}

// Every membership whose invitation went out by e-mail, not yet by SMS, and whose window begins
// between from and to or has begun at from and not ended.
TStatementValue<std::vector<TDueReminder>> LoadDueReminders(TActionStatement& statement,
                                                            const std::string& from,
                                                            const std::string& to) {
  // from and to are texts from DayNumberToText. The first clause takes windows that begin in
  // [from, to); the second takes those begun before from that still end after it. With from 10:00
  // and to 11:00, a window of 10:30 to 11:30 matches the first clause, 09:30 to 10:30 matches the
  // second, and 08:30 to 09:50 matches neither.
  const TStatementStatus status = statement.Run(
      "SELECT [conferences].name, [members].sex, [members].title, [members].name, "
      "[members].firstname, [members].email, [members].sms, [conferenceMembers].min, "
      "[conferenceMembers].directdial, [conferenceMembers].languagecode, "
      "[conferenceMembers].pin, [conferenceMembers].memberID, [conferenceMembers].conferenceID "
      "FROM [conferences], [conferenceMembers], [members] WHERE [conferences].ID= "
      "[conferenceMembers].conferenceID AND [members].ID=[conferenceMembers].memberID AND "
      "[conferenceMembers].sms=false AND [conferenceMembers].email=true AND ((min>=" +
          from + " and min<" + to + ") or (min<" + from + " and max>" + from + "))",
      true);
  // A failed run hands its status back as the value; TimerExecute logs its message and ends the
  // pass.
  if (!status) return status;
  // Read apart from an invitation's membership on purpose: this statement names its columns by
  // table, and the reminder needs neither the room nor the language nor the end.
  std::vector<TDueReminder> due;
  for (TADOQuery& rows = statement.Rows(); !rows.Eof(); rows.Next()) {
    TDueReminder r;
    r.conference_name = rows.FieldByName("conferences.name").AsString();
    r.sex = rows.FieldByName("members.sex").AsString();
    r.title = rows.FieldByName("members.title").AsString();
    r.name = rows.FieldByName("members.name").AsString();
    r.firstname = rows.FieldByName("members.firstname").AsString();
    r.mobile = rows.FieldByName("members.sms").AsString();
    // Splits the start text into the Date and Time words that ComposeReminder puts into the
    // message.
    r.start = SplitDateTimeText(rows.FieldByName("min").AsString());
    r.direct_dial = rows.FieldByName("directdial").AsString();
    r.language_code = rows.FieldByName("languagecode").AsString();
    r.pin = rows.FieldByName("pin").AsString();
    r.member_id = rows.FieldByName("memberID").AsString();
    r.conference_id = rows.FieldByName("conferenceID").AsString();
    due.push_back(std::move(r));
  }
  // Each reader releases its rows before returning, because the same statement runs the next query
  // of the pass.
  statement.Release();
  return due;
}

// Whether the membership still waits for its reminder.
TStatementValue<bool> StillDue(TActionStatement& statement, const std::string& member,
                               const std::string& conference) {
  const TStatementStatus status =
      statement.Run("SELECT memberID FROM [conferenceMembers] WHERE memberID=" + member +
                        " AND conferenceID=" + conference + " AND sms=false AND email=true",
                    true);
  if (!status) return status;
  // No row means the membership was marked reminded or its e-mail flag is no longer set since the
  // list was read.
  const bool due = !statement.Rows().Eof();
  statement.Release();
  return due;
}

// The attempts made for a membership's reminder since its window last changed, and when the last
// one was made.
struct TAttempts {
  // Zero when no attempt is stored for the current window; Remind then sends without waiting.
  int64_t count = 0;
  // Time of the last attempt as the database returns it; Remind looks at it only when count is
  // above zero.
  TDateTime last = 0;
};

// Aggregates with MAX, so at most one row comes back; RecordAttempt also keeps a single row per
// membership.
TStatementValue<TAttempts> LoadAttempts(TActionStatement& statement, const std::string& member,
                                        const std::string& conference) {
  // An attempt made for an earlier window (the conference was moved since) does not count.
  const TStatementStatus status = statement.Run(
      "SELECT MAX([smsReminderAttempts].attempts) AS attempts, "
      "MAX([smsReminderAttempts].lastAttempt) AS lastAttempt FROM [smsReminderAttempts], "
      "[conferenceMembers] WHERE [smsReminderAttempts].conferenceID=[conferenceMembers]."
      "conferenceID AND [smsReminderAttempts].memberID=[conferenceMembers].memberID AND "
      "[smsReminderAttempts].[min]=[conferenceMembers].[min] AND [conferenceMembers].memberID=" +
          member + " AND [conferenceMembers].conferenceID=" + conference,
      true);
  if (!status) return status;
  TAttempts attempts;
  TADOQuery& rows = statement.Rows();
  // An empty attempts field, meaning no attempt row joins the membership's current window, leaves
  // count and last at 0.
  if (!rows.Eof() && !rows.FieldByName("attempts").AsString().empty()) {
    attempts.count = rows.FieldByName("attempts").AsInteger();
    attempts.last = rows.FieldByName("lastAttempt").AsDateTime();
  }
  statement.Release();
  return attempts;
}

// Written before the message goes, so that an attempt that a crash or a stop cut short counts too.
TStatementStatus RecordAttempt(TActionStatement& statement, const std::string& member,
                               const std::string& conference, int64_t count, TDateTime at) {
  // Changes no row for a first attempt, which is no failure.
  statement.Run("DELETE FROM [smsReminderAttempts] WHERE memberID=" + member +
                    " AND conferenceID=" + conference,
                false);
  // Copies the membership's current [min] into the record, which is the value LoadAttempts joins
  // on. Once the conference is moved, the stored row no longer matches and the count starts again
  // at zero. The DELETE before it keeps one row per membership, and its result is not checked.
  return statement.Run(
      "INSERT INTO [smsReminderAttempts] (conferenceID, memberID, [min], attempts, lastAttempt) "
      "SELECT conferenceID, memberID, [min], " +
          std::to_string(count) + ", " + DayNumberToText(at) +
          " FROM [conferenceMembers] WHERE memberID=" + member + " AND conferenceID=" + conference,
      false);
}

// The reminder speaks German whatever the member's language: its salutation is fixed.
TSendMail ComposeReminder(const TDueReminder& r, const std::string& host) {
  TSendMail mail;
  mail.EMail = r.mobile;
  mail.IsEMail = false;
  // The case of "Frau" is ignored, so "frau" also gets the female form. Any other value, an empty
  // one included, gets the male form.
  mail.Salutation =
      EqualsIgnoreCaseAscii(r.sex, "Frau") ? "Sehr geehrte Frau" : "Sehr geehrter Herr";
  // The leading space separates the title from the salutation: "Dr." becomes " Dr.", and an empty
  // title adds nothing.
  mail.Title = r.title.empty() ? "" : " " + r.title;
  mail.Firstname = r.firstname;
  mail.Name = r.name;
  mail.Host = host;
  // The conference name is sent in double quotes: Daily becomes "Daily".
  mail.ConferenceName = "\"" + r.conference_name + "\"";
  mail.Date = r.start.Date;
  mail.Time = r.start.Time;
  mail.DirectDial = r.direct_dial;
  mail.PIN = r.pin;
  mail.LanguageCode = r.language_code;
  mail.Invite = true;
  mail.Outlook_Invitation_Enabled = false;
  return mail;
}

}  // namespace

// Any value of zero or less becomes one second, so 0 and -5 give 1; positive values pass
// unchanged.
int64_t ReminderWaitSeconds(int64_t reminder_interval) {
  return reminder_interval <= 0 ? 1 : reminder_interval;
}

// The interval, at least one second, is multiplied by 3 once per attempt made. With 60 seconds, 0
// attempts give 60, 1 gives 180 and 2 give 540.
int64_t ReminderRetryPauseSeconds(int64_t attempts_made, int64_t interval_seconds) {
  int64_t pause = std::max<int64_t>(interval_seconds, 1);
  for (int64_t i = 0; i < attempts_made; ++i) pause *= 3;
  return pause;
}

// Empty options mean the system clock, parlevo::SendMail, the e-mail module's stop state and no
// after-pass call.
TSMSReminder::TSMSReminder() : TSMSReminder(TSMSReminderOptions{}, true) {}

TSMSReminder::TSMSReminder(TSMSReminderOptions options, bool start) : options_(std::move(options)) {
  // The lambda keeps this; the jthread hands Execute its stop token, which both ends the wait and
  // is checked after it.
  if (start) thread_ = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

// request_stop wakes the wait in Execute at once; join then waits for a pass under way to return
// before the members it reads go away.
TSMSReminder::~TSMSReminder() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

int32_t TSMSReminder::GetRemindTime() {
  try {
    // On a std::exception the look-ahead falls back to 60 minutes instead of failing; any other
    // thrown type propagates.
    return ReadRegistryInteger("ReminderTime");
  } catch (const std::exception& e) {
    WriteDebugLog(std::string("[SMSReminder][Execute][GetRemindTime] Exception: ") + e.what());
    return 60;
  }
}

// SMSActivate is read without a catch. A failure here propagates before settings_read_ is set, so
// a pass called directly retries the read at its next call, while the thread's Execute ends.
void TSMSReminder::ReadSettings() {
  remind_time_ = GetRemindTime();
  sms_activate_ = ReadRegistryInteger("SMSActivate") != 0;
  settings_read_ = true;
  WriteDebugLog(sms_activate_ ? "[SMSReminder][Execute] SMS-Notification enabled"
                              : "[SMSReminder][Execute] SMS-Notification disabled");
}

void TSMSReminder::Execute(std::stop_token stop) {
  SetCurrentThreadName("SMSReminder");
  try {
    ReadSettings();
    while (!stop.stop_requested()) {
      // Read again on each round, so a changed interval applies to the next wait.
      const int64_t seconds = ReminderWaitSeconds(ReadRegistryInteger("ReminderInterval"));
      {
        std::unique_lock lock(wait_mutex_);
        // The predicate never holds, so the wait ends only at the timeout or when a stop is
        // requested; this stop_token overload wakes on request_stop.
        wake_.wait_for(lock, stop, std::chrono::seconds(seconds), [] { return false; });
      }
      // Checked after the wait so that a stop that ended it does not start one more pass.
      if (stop.stop_requested()) {
        WriteDebugLog("[SMSReminder][Execute] CleanUp and terminate...");
        break;
      }
      // Whatever a pass throws ends that pass only: the members it left are due again at the next.
      try {
        TimerExecute();
      } catch (const std::exception& e) {
        MainSession().LogException(e, "SMSReminder::TimerExecute");
        WriteDebugLog(std::string("[SMSReminder][Execute] Exception in a pass: ") + e.what());
      } catch (...) {
        MainSession().LogException("SMSReminder::TimerExecute");
        WriteDebugLog("[SMSReminder][Execute] Exception in a pass: not a standard exception");
      }
      // Called after every pass the thread ran, including one that threw; the tests count passes
      // with it.
      if (options_.after_pass) options_.after_pass();
    }
  } catch (const std::exception& e) {
    // A setting that cannot be read ends the reminders until the service is started again.
    MainSession().LogException(e, "SMSReminder::Execute");
    WriteDebugLog(std::string("[SMSReminder][Execute] Exception: ") + e.what());
  } catch (...) {
    // Escaping the thread would end the process.
    MainSession().LogException("SMSReminder::Execute");
    WriteDebugLog("[SMSReminder][Execute] Exception: not a standard exception");
  }
  WriteDebugLog("[SMSReminder][Execute] ...OK");
}

void TSMSReminder::TimerExecute() {
  auto& log = MainSession();
  // Execute reads the settings before its first pass; a pass called directly reads them here. A
  // failure ends only this pass and, because settings_read_ stays false, the read is tried again
  // at the next call.
  if (!settings_read_) {
    try {
      ReadSettings();
    } catch (const std::exception& e) {
      log.LogException(e, PassTitle("reading the settings"));
      return;
    }
  }
  // One time for the whole pass: pass_time_ carries it into Remind, which measures pauses and
  // dates recorded attempts from it.
  const TDateTime from = options_.clock ? options_.clock() : Now();
  pass_time_ = from;
  try {
    // Read on every pass because Remind derives its retry pause from it.
    interval_seconds_ = ReminderWaitSeconds(ReadRegistryInteger("ReminderInterval"));
  } catch (const std::exception&) {
    interval_seconds_ = 60;  // the thread itself ends on this; a pass called directly goes on
  }
  // The look-ahead in days: 60 minutes give 60 / 60 / 24, about 0.0417 of a day, so a pass at
  // 10:00 reaches 11:00.
  const TDateTime to = from + static_cast<double>(remind_time_) / 60.0 / 24.0;
  // One statement serves every query of the pass in turn, which is why each reader releases its
  // rows.
  TActionStatement statement(GetConnectionString(), TracePass);
  const auto due = LoadDueReminders(statement, DayNumberToText(from), DayNumberToText(to));
  if (!due) {
    log.LogError(PassTitle(due.message()));
    return;
  }
  log.LogMessage(PassTitle((*due).empty() ? "There are no invitation mails to send"
                                          : "There are invitation mails to send"));
  for (const TDueReminder& reminder : *due) {
    // false ends the pass; memberships not yet reached stay unmarked and are read as due again by
    // the next pass.
    if (!Remind(statement, reminder)) return;
  }
  // Logged only when every due membership was handled.
  log.LogMessage(PassTitle("Database closed"));
}

bool TSMSReminder::Remind(TActionStatement& statement, const TDueReminder& reminder) {
  auto& log = MainSession();
  // Both IDs must convert before they are placed into SQL; otherwise the pass ends.
  const auto member = SqlInt(reminder.member_id);
  const auto conference = SqlInt(reminder.conference_id);
  if (!member || !conference) {
    log.LogError(PassTitle(SqlIntError("conferenceID", reminder.conference_id)));
    return false;
  }
  // The host's name is loaded for each membership from its conference; a failed load ends the
  // pass.
  const auto host = LoadHost(statement, *conference);
  if (!host) {
    log.LogError(PassTitle(host.message()));
    return false;
  }
  // A membership without a mobile number is neither sent nor marked, so every pass reads it as
  // due.
  if (reminder.mobile.empty()) return true;

  const TSendMail mail = ComposeReminder(reminder, *host);
  bool sent = false;
  // Stays 0 unless an attempt was recorded; the give-up warning below compares it with
  // kReminderAttempts.
  int64_t attempt = 0;
  // Held until the mark is written: nobody else reminds this member meanwhile.
  TMembershipClaims::TClaim claim;
  if (sms_activate_) {
    // The claim covers member, conference and message kind; a membership already claimed is left
    // to its holder and counts as handled.
    claim = MembershipClaims().Claim(*member, *conference, TMessageKind::Reminder);
    if (!claim) {
      log.LogMessage(PassTitle("SMS on its way already: " + reminder.firstname + " " +
                               reminder.name + ", " + reminder.mobile));
      return true;
    }
    // The list was read before the claim: another sender may have reminded him since.
    const auto due = StillDue(statement, *member, *conference);
    if (!due) {
      log.LogError(PassTitle(due.message()));
      return false;
    }
    // Marked meanwhile: handled, with nothing to send.
    if (!*due) return true;
    // A send that the stop ends fails at once: it must not cost the member an attempt.
    if (Stopping()) return false;
    const auto attempts = LoadAttempts(statement, *member, *conference);
    if (!attempts) {
      log.LogError(PassTitle(attempts.message()));
      return false;
    }
    // Given up (said so at the last attempt), or the pause after the last attempt still runs.
    const TAttempts made = *attempts;
    // After kReminderAttempts attempts the membership stays unmarked but is skipped without a log
    // line; the warning was written when the last attempt failed.
    if (made.count >= kReminderAttempts) return true;
    const double pause_days =
        static_cast<double>(ReminderRetryPauseSeconds(made.count, interval_seconds_)) / 86400.0;
    // A millisecond's leeway: the time of the last attempt went through its text in the database.
    constexpr double kLeeway = 0.001 / 86400.0;
    // With a 60-second interval and a first attempt at 10:00, the pause is 180 s: a pass at 10:02
    // skips and one at 10:03 sends the second attempt. That attempt's pause is 540 s, so the third
    // goes at 10:12 or later. A first attempt never waits.
    if (made.count > 0 && pass_time_ + kLeeway < made.last + pause_days) return true;
    attempt = made.count + 1;
    // The new count and pass_time_ replace the stored row. If the row cannot be written, the
    // message is not sent and the pass ends.
    if (const auto recorded = RecordAttempt(statement, *member, *conference, attempt, pass_time_);
        !recorded) {
      log.LogError(PassTitle(recorded.message().empty() ? "the attempt could not be recorded"
                                                        : recorded.message()));
      return false;
    }
    log.LogMessage(PassTitle("Trying to send SMS to: " + reminder.firstname + " " + reminder.name +
                             ", " + reminder.mobile));
    sent = SendMail(mail);
  }
  if (sent) {
    // Sets the membership's sms flag, which takes it out of LoadDueReminders and StillDue; a
    // failure ends the pass.
    const auto marked = MarkMembership(statement, "sms", *member, *conference);
    if (!marked) {
      log.LogError(PassTitle(marked.message().empty() ? "the reminder could not be marked"
                                                      : marked.message()));
      return false;
    }
    // Only bookkeeping: a membership marked reminded is not due, whatever its attempts say.
    statement.Run("DELETE FROM [smsReminderAttempts] WHERE memberID=" + *member +
                      " AND conferenceID=" + *conference,
                  false);
  } else if (sms_activate_) {
    // The attempt stays recorded, so the next try waits out the pause. Only the failure that used
    // the last allowed attempt also writes the give-up warning.
    const std::string who = reminder.firstname + " " + reminder.name + ", " + reminder.mobile;
    log.LogError(PassTitle("SMS send failed: " + who));
    if (attempt >= kReminderAttempts) {
      const std::string given_up = "SMS reminder given up after " + std::to_string(attempt) +
                                   " unconfirmed attempts, not sent again: " + who;
      log.LogWarning(PassTitle(given_up));
      WriteDebugLog("[SMSReminder][TimerExecute] " + given_up);
    }
  } else {
    // With the switch off, nothing is claimed, counted or sent, and the membership stays due.
    log.LogMessage(PassTitle("SMS send disabled"));
  }
  return true;
}

// When the option is set, it alone decides. Otherwise the e-mail module's cancelled sends mean
// stopping, and no module means not stopping.
bool TSMSReminder::Stopping() const {
  if (options_.stopping) return options_.stopping();
  const auto module = EMailDataModule();
  return module != nullptr && module->SendsCancelled();
}

bool TSMSReminder::SendMail(const TSendMail& mail) {
  try {
    // Each field of the message goes to the debug log before the send.
    TraceField("email", mail.EMail);
    TraceField("isEmail", mail.IsEMail ? "True" : "False");
    TraceField("anrede", mail.Salutation);
    TraceField("titel", mail.Title);
    TraceField("firstname", mail.Firstname);
    TraceField("name", mail.Name);
    TraceField("gastgeber", mail.Host);
    TraceField("confName", mail.ConferenceName);
    TraceField("datum", mail.Date);
    TraceField("zeit", mail.Time);
    TraceField("durchwahl", mail.DirectDial);
    TraceField("sendoutlookinvitation", mail.Outlook_Invitation_Enabled ? "True" : "False");
    TraceField("invite", mail.Invite ? "True" : "False");
    // The qualified name reaches the free SendMail, which the member function of the same name
    // hides. Any std::exception from tracing or sending becomes false, which Remind treats as a
    // failed attempt.
    return options_.send ? options_.send(mail) : parlevo::SendMail(mail);
  } catch (const std::exception& e) {
    WriteDebugLog(std::string("[SMSReminder][SendMail] Exception: ") + e.what());
    return false;
  }
}

}  // namespace parlevo
