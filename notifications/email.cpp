/*
 * Composes one mail request and delivers it to each recipient. TEMailDataModule makes a fresh
 * TEMailSend for every SendEMailExt call; only the read-only options and the TMailCancel are
 * shared between sends. The send cleans the request lines, reads the settings and builds body
 * parts from the template files, plus a calendar part when all the date and time fields and the
 * host are set. It then takes the recipients from FixEMail one at a time. For each one it finds
 * the mail servers (the configured server or the sorted MX records) and tries them in order under
 * one per-recipient deadline. A failed recipient is resent to the support address through
 * "localhost" and the optional fallback server.
 */
#include "notifications/email.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "logging/lg_auto.h"
#include "notifications/icalendar.h"
#include "notifications/mail_address.h"
#include "notifications/mail_templates.h"
#include "notifications/mail_text.h"
#include "notifications/smtp_client.h"

namespace parlevo {

namespace fs = std::filesystem;
using logging::MainSession;
using logging::TLgLevel;
using logging::TLgMethodScope;

namespace {

// The whole MX lookup, every attempt and the TCP fallback of a truncated answer included.
constexpr std::chrono::milliseconds kDnsWait{5000};
constexpr std::string_view kCalendarClass = "Content-class: urn:content-classes:calendarmessage";

// Reads in binary mode so the template bytes arrive unchanged. An unopenable file, or a stream
// that goes bad while copying, throws runtime_error; SetBodyText does not catch this, so it leaves
// SendEMailExt.
std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open template file '" + path.string() + "'");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read template file '" + path.string() + "'");
  return bytes.str();
}

// True only for a non-empty run of ASCII digits, with no length limit: "42" passes, while "", "4
// 2" and "-1" fail.
bool IsDecimal(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Adds entry to the sorted server list unless it is there already (letter case ignored).
void AddSorted(std::vector<std::string>& list, std::string entry) {
  // Compares lowercased copies, so the order and the duplicate test both ignore letter case, as
  // mx_server_list_ requires.
  const auto less = [](const std::string& a, const std::string& b) {
    return ToLowerAscii(a) < ToLowerAscii(b);
  };
  // lower_bound gives the first entry not less than entry, the only slot where an equal one can
  // sit. For example, adding "MX.host" to ["mx.host"] stops at index 0 and returns without
  // inserting.
  const auto at = std::lower_bound(list.begin(), list.end(), entry, less);
  if (at != list.end() && EqualsIgnoreCaseAscii(*at, entry)) return;
  list.insert(at, std::move(entry));
}

// A password never reaches a log.
std::string Masked(const std::string& secret) {
  return secret.empty() ? "" : "***";
}

// Files of a folder below the templates, for the attachment lists.
void AddFolderFiles(const fs::path& folder, std::vector<std::string>& list) {
  // Errors go into ec instead of being thrown, so a missing or unopenable folder simply adds
  // nothing.
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code type_ec;
    // Only regular files count; subfolders are skipped, and so is an entry whose type cannot be
    // read, because is_regular_file then returns false.
    if (entry.is_regular_file(type_ec)) names.push_back(entry.path().string());
  }
  // Sorting by full path makes the order independent of the order in which the directory lists its
  // entries.
  std::sort(names.begin(), names.end());
  for (auto& name : names) {
    MainSession().LogString(TLgLevel::Debug, "TEMailDataModule: attachment", name);
    list.push_back(std::move(name));
  }
}

// The template name as a path below the templates folder, or nothing when it could leave it.
std::optional<fs::path> SafeTemplatePath(std::string_view mid) {
  if (mid.empty()) return std::nullopt;
  fs::path path;
  std::string part;
  // Appends the pending component and clears it. It refuses an empty component, so leading,
  // trailing or doubled separators fail just as "." and ".." do.
  const auto take = [&] {
    if (part.empty() || part == "." || part == "..") return false;
    path /= part;
    part.clear();
    return true;
  };
  // Both slash kinds separate components. "de\\invite" becomes de/invite, while "../x", "/a",
  // "a//b" and "a/" all give nullopt.
  for (char c : mid) {
    if (c == '\\' || c == '/') {
      if (!take()) return std::nullopt;
    } else {
      part += c;
    }
  }
  if (!take()) return std::nullopt;
  return path;
}

}  // namespace

// --- one send -----------------------------------------------------------------------------------

namespace {

// The state of one send, from the settings list to the last recipient; lives for one
// SendEMailExt call on the calling thread.
class TEMailSend {
 public:
  // Keeps references to the module's options and cancel flag. These outlive the object, because it
  // lives only inside TEMailDataModule::SendEMailExt. limits is copied.
  TEMailSend(const TEMailModuleOptions& options, TMailCancel& cancel, const TSmtpLimits& limits)
      : options_(options), cancel_(cancel), limits_(limits) {}

  bool SendEMailExt(const std::vector<std::string>& settings_list);

 private:
  void Initialize();
  void GetParseAttachmentList();
  void GetStaticAttachmentList();
  void GetRemoteAttachmentList();
  void SendEMail();
  void SendTo(const std::string& address);
  void SetBodyText();
  void AddCalendarPart();
  std::optional<std::vector<std::string>> getAllRecipients(const std::string& conference_id);
  bool GetMailServerList(const std::string& address);
  bool PutMail();
  std::chrono::milliseconds TimeLeft() const;
  // A lookup's bound, within what the recipient has left.
  std::chrono::milliseconds DnsWait() const { return std::min(kDnsWait, TimeLeft()); }
  void SMTPHandlerStatus(std::string_view status_text);
  void DebugLog(std::string_view line) const;
  std::string TemplateFolder() const;
  TMimeMessage CurrentMessage() const;

  const TEMailModuleOptions& options_;
  TMailCancel& cancel_;
  const TSmtpLimits limits_;

  // Set by SendTo after resending to the support address; the delivery loop then calls SetBodyText
  // before the next recipient.
  bool support_retry_ = false;
  // Outcome of the last recipient that passed IsValidEmail. An invalid address returns early and
  // leaves it unchanged.
  bool result_ = false;
  std::vector<std::string> attachment_list_;
  std::vector<std::string> static_attachment_list_;
  std::vector<std::string> remote_attachment_list_;
  TEMailSettings settings_;
  // The cleaned request lines. AddCalendarPart may add conferenceOrganiser to them, and a later
  // SetBodyText then sees that value too.
  TSettingsList settings_list_;
  std::vector<TMimePart> body_parts_;
  std::optional<TMimePart> calendar_part_;
  // The envelope and message recipient used by PutMail; SendTo switches it to the support address
  // for the retry.
  std::string current_recipient_;
  std::vector<std::string> mx_server_list_;  // sorted, letter case ignored, no duplicates
  // One bound for everything a recipient takes (lookups and every server tried), so that many
  // silent exchangers cannot hold a request longer than one transaction may.
  std::chrono::steady_clock::time_point recipient_deadline_;
  // Fixed once per send, so the Date header and the calendar stamp agree across all recipients and
  // retries.
  std::chrono::system_clock::time_point compose_time_;
};

}  // namespace

// --- the module ---------------------------------------------------------------------------------

TEMailDataModule::TEMailDataModule(TEMailModuleOptions options) : options_(std::move(options)) {}

// A new TEMailSend per call keeps each request's state apart; concurrent calls share only options_
// and cancel_.
bool TEMailDataModule::SendEMailExt(const std::vector<std::string>& settings_list,
                                    const TSmtpLimits& limits) {
  TEMailSend send(options_, cancel_, limits);
  return send.SendEMailExt(settings_list);
}

void TEMailDataModule::CancelSends() {
  // Every running and later TEMailSend of this module holds a reference to cancel_, so all of them
  // see the stop.
  cancel_.Cancel();
}

bool TEMailSend::SendEMailExt(const std::vector<std::string>& settings_list) {
  TLgMethodScope scope(MainSession(), "TEMailDataModule.SendEMailExt");
  std::vector<std::string> lines;
  lines.reserve(settings_list.size());
  for (const auto& line : settings_list) {
    // Each line is made valid UTF-8 first and then has its control characters turned into blanks.
    // A CR or LF inside a value is therefore gone before it can reach the templates, the calendar
    // or the message.
    lines.push_back(mail::NeutraliseControls(mail::SanitiseUtf8(line)));
  }
  settings_list_ = TSettingsList(std::move(lines));
  result_ = false;
  // Must run before the attachment lists, which read settings_.MID and settings_.AppPath.
  Initialize();
  // The lists belong to one send only.
  attachment_list_.clear();
  static_attachment_list_.clear();
  remote_attachment_list_.clear();
  GetParseAttachmentList();
  GetStaticAttachmentList();
  GetRemoteAttachmentList();
  SendEMail();
  MainSession().LogBoolean(TLgLevel::Message, "TEMailDataModule.SendEMailExt: Result", result_);
  return result_;
}

void TEMailSend::Initialize() {
  auto& log = MainSession();
  TLgMethodScope scope(log, "TEMailDataModule.Initialize");
  log.LogMessage("Basic settings");
  settings_ = ReadEMailSettings(settings_list_, options_.app_path);
  const auto field = [&](std::string_view name, std::string_view value) {
    log.LogString(TLgLevel::Debug, "TEMailDataModule.Initialize: " + std::string(name), value);
  };
  field("MID", settings_.MID);
  field("MailServer", settings_.MailServer);
  field("MailServerLogin", settings_.MailServerLogin);
  field("MailServerPass", Masked(settings_.MailServerPass));
  field("MailSenderAdress", settings_.MailSenderAdress);
  field("MailSubject", settings_.MailSubject);
  field("RequestHost", settings_.RequestHost);
  field("SupportMailAdress", settings_.SupportMailAdress);
  field("FixEMail", settings_.FixEMail);
  field("FixEmailDyn", settings_.FixEmailDyn);
  log.LogMessage("Outlook settings");
  const TOutlookCalendarSettings& o = settings_.OutlookCalendarSettings;
  const std::string prefix = "TEMailDataModule.Initialize: OutlookCalendarSettings";
  log.LogBoolean(TLgLevel::Debug, prefix + ".Invite", o.Invite);
  log.LogString(TLgLevel::Debug, prefix + ".DateBegin", o.DateBegin);
  log.LogString(TLgLevel::Debug, prefix + ".DateEnd", o.DateEnd);
  log.LogString(TLgLevel::Debug, prefix + ".TimeBegin", o.TimeBegin);
  log.LogString(TLgLevel::Debug, prefix + ".TimeEnd", o.TimeEnd);
  log.LogBoolean(TLgLevel::Debug, prefix + ".Alarm", o.Alarm);
  log.LogInteger(prefix + ".AlarmHours", o.AlarmHours);
  log.LogInteger(prefix + ".AlarmMinutes", o.AlarmMinutes);
}

std::string TEMailSend::TemplateFolder() const {
  // AppPath is joined as plain text, so it must carry its own trailing delimiter. For example,
  // AppPath "/opt/app/" and PathDelimiter "/" give "/opt/app/Templates/".
  return settings_.AppPath + "Templates" + settings_.PathDelimiter;
}

void TEMailSend::GetParseAttachmentList() {
  // A MID that SafeTemplatePath refuses leaves the list empty rather than listing a folder outside
  // Templates.
  if (auto mid = SafeTemplatePath(settings_.MID)) {
    AddFolderFiles(fs::path(TemplateFolder()) / *mid / "attachment", attachment_list_);
  }
}

void TEMailSend::GetStaticAttachmentList() {
  if (auto mid = SafeTemplatePath(settings_.MID)) {
    AddFolderFiles(fs::path(TemplateFolder()) / *mid / "constattachment", static_attachment_list_);
  }
}

void TEMailSend::GetRemoteAttachmentList() {
  for (const auto& line : settings_list_.Lines()) {
    // A line counts when "mailanhang" appears anywhere in it. The value is everything after the
    // first '=', and a line without '=' gives an empty value.
    if (line.find("mailanhang") == std::string::npos) continue;
    const size_t eq = line.find('=');
    std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    std::error_code ec;
    if (value.find("https/") != std::string::npos) {
      value = "https://" + (value.size() > 6 ? value.substr(6) : std::string());
    } else if (value.find("http/") != std::string::npos) {
      value = "http://" + (value.size() > 5 ? value.substr(5) : std::string());
    } else if (!fs::exists(value, ec)) {
      value = "http://" + value;
    }
    MainSession().LogString(TLgLevel::Debug, "TEMailDataModule: remote attachment", value);
    remote_attachment_list_.push_back(std::move(value));
  }
}

TMimeMessage TEMailSend::CurrentMessage() const {
  TMimeMessage message;
  message.sender_name = settings_.SenderName;
  message.sender_address = settings_.MailSenderAdress;
  message.subject = settings_.MailSubject;
  message.content_transfer_encoding = "8bit";
  // The calendar content-class header is set on the whole message for every send, even when there
  // is no calendar part.
  message.extra_headers.emplace_back(kCalendarClass);
  message.content_type = "multipart/alternative";
  message.parts = body_parts_;
  // The calendar part always comes after the body parts.
  if (calendar_part_) message.parts.push_back(*calendar_part_);
  if (message.parts.empty()) {
    // A multipart message needs a part: with neither template nor calendar data an empty text
    // stands in.
    TMimePart empty;
    empty.content_type = "text/plain;charset=\"iso-8859-1\"";
    message.parts.push_back(std::move(empty));
  }
  return message;
}

void TEMailSend::SendEMail() {
  auto& log = MainSession();
  TLgMethodScope scope(log, "TEMailDataModule.SendEMail");
  result_ = false;
  support_retry_ = false;
  mx_server_list_.clear();

  log.LogMessage("TEMailDataModule.SendEMail: Initializing");
  body_parts_.clear();
  calendar_part_.reset();
  current_recipient_.clear();
  // options_.clock, when set, replaces the system clock; it is read only here, once per send.
  compose_time_ = options_.clock ? options_.clock() : std::chrono::system_clock::now();

  if (settings_.AttachmentsEnabled) {
    // Nothing turns attachments on; the lists are gathered for the trace only.
    log.LogMessage("TEMailDataModule.SendEMail: Generating Attachments");
  }
  log.LogMessage("TEMailDataModule.SendEMail: Generate body");
  SetBodyText();

  const TOutlookCalendarSettings& o = settings_.OutlookCalendarSettings;
  // All five fields must be non-empty; a missing TimeEnd alone, for example, means no invitation
  // part.
  if (!o.DateBegin.empty() && !o.DateEnd.empty() && !o.TimeBegin.empty() && !o.TimeEnd.empty() &&
      !o.Host.empty()) {
    log.LogMessage("TEMailDataModule.SendEMail: Generate outlook invitation");
    AddCalendarPart();
  }

  // Delivery.
  log.LogMessage("TEMailDataModule.SendEMail: Sending Mail to receipients");
  std::string recipients = settings_.FixEMail;
  log.LogString(TLgLevel::Debug, "TEMailDataModule.SendEMail: string_AllRecipients", recipients);
  support_retry_ = false;
  // The loop relies on ExtractNextRecipient shortening recipients on each call.
  while (!recipients.empty()) {
    if (support_retry_) {
      support_retry_ = false;
      SetBodyText();
    }
    // Checked once per recipient. A stop that comes during a recipient lets that SendTo finish
    // (its lookups and transactions fail through cancel_) and then ends the loop with false.
    if (cancel_.Cancelled()) {
      // Stopping: the remaining recipients would only fail one by one after their lookups.
      log.LogError("TEMailDataModule.SendEMail: the service is stopping, sending ends");
      result_ = false;
      break;
    }
    SendTo(ExtractNextRecipient(recipients));
  }
  // The statistics request has no address to go to: its base address is a setting nothing sets.
  mx_server_list_.clear();
}

// One recipient: its mail servers, then the transaction; a failed one goes to the support
// address when there is one.
void TEMailSend::SendTo(const std::string& address) {
  auto& log = MainSession();
  log.LogString(TLgLevel::Debug, "TEMailDataModule.SendEMail: string_CurRecipient", address);
  if (!IsValidEmail(address)) {
    log.LogError("TEMailDataModule.SendEMail: This is not a valid email address");
    return;
  }
  current_recipient_ = address;
  // The deadline starts here, so the MX lookup, every address resolution and every server tried
  // share limits_.transaction.
  recipient_deadline_ = std::chrono::steady_clock::now() + limits_.transaction;
  log.LogMessage("TEMailDataModule.SendEMail: -> Sender Name: " + settings_.SenderName);
  log.LogMessage("TEMailDataModule.SendEMail: -> Sender Mail: " + settings_.MailSenderAdress);
  log.LogMessage("TEMailDataModule.SendEMail: -> Subject: " + settings_.MailSubject);
  log.LogMessage("TEMailDataModule.SendEMail: -> Recipient: " + address);

  // result_ carries both steps, so a failed lookup also logs "PutMail ERROR", because the second
  // check sees false.
  result_ = GetMailServerList(address);
  if (result_) {
    log.LogMessage("TEMailDataModule.SendEMail: GetMailServerList OK");
    result_ = PutMail();
  } else {
    log.LogError("TEMailDataModule.SendEMail: GetMailServerList ERROR");
  }
  if (result_) {
    log.LogMessage("TEMailDataModule.SendEMail: PutMail OK");
  } else {
    log.LogError("TEMailDataModule.SendEMail: PutMail ERROR");
  }

  // The retry overwrites result_, so the recipient counts as delivered when the support address
  // received the message. It gets a fresh deadline and bypasses both MailServer and MX.
  if (!result_ && !settings_.SupportMailAdress.empty()) {
    current_recipient_ = settings_.SupportMailAdress;
    recipient_deadline_ = std::chrono::steady_clock::now() + limits_.transaction;
    support_retry_ = true;
    SetBodyText();
    mx_server_list_.clear();
    // These entries have no "/" prefix, so PutMail uses them whole as host names.
    AddSorted(mx_server_list_, "localhost");
    if (!options_.fallback_mail_server.empty()) {
      AddSorted(mx_server_list_, options_.fallback_mail_server);
    }
    result_ = PutMail();
  }
}

void TEMailSend::SetBodyText() {
  auto& log = MainSession();
  TLgMethodScope scope(log, "TEMailDataModule.SendEMail.SetBodyText");
  // A retry rebuilds the parts instead of adding a second set.
  body_parts_.clear();
  const std::string mdir = TemplateFolder() + settings_.MID;
  log.LogString(TLgLevel::Debug, "TEMailDataModule.SendEMail.SetBodyText: MDir", mdir);

  TTemplateFiles templates;
  // With no MID, templates stays default-constructed and no body part is built.
  if (settings_.MID.empty()) {
    log.LogWarning("TEMailDataModule.SendEMail.SetBodyText: no template name");
  } else {
    try {
      // Only invalid_argument is caught here; any other exception from FindTemplateFiles leaves
      // the send.
      templates = FindTemplateFiles(fs::path(TemplateFolder()), settings_.MID);
    } catch (const std::invalid_argument& e) {
      // A template name that names no language (the fallback to an empty default language) or
      // that could leave the templates folder has no templates; the message goes without body.
      log.LogWarning(std::string("TEMailDataModule.SendEMail.SetBodyText: ") + e.what());
    }
  }
  log.LogMessage(templates.use_mask ? "TEMailDataModule.SendEMail.SetBodyText: MDir is mask"
                                    : "TEMailDataModule.SendEMail.SetBodyText: MDir is folder");
  log.LogString(TLgLevel::Debug, "TEMailDataModule.SendEMail.SetBodyText: string_Mask",
                templates.mask);
  log.LogBoolean(TLgLevel::Debug, "TEMailDataModule.SendEMail.SetBodyText: boolean_UseMask",
                 templates.use_mask);
  log.LogMessage("TEMailDataModule.SendEMail.SetBodyText: Sending all files as multipart");

  for (const auto& file : templates.files) {
    const std::string text = mail::SanitiseUtf8(ReadFileBytes(file));
    log.LogText(TLgLevel::Debug, "TEMailDataModule.SendEMail.SetBodyText: string_FoundFile", text);
    const std::string extension = file.extension().string();
    log.LogString(TLgLevel::Debug, "TEMailDataModule.SendEMail.SetBodyText: Extension", extension);
    // The callback runs for each file. When it gives 0, or is unset, a ".txt" file ends the loop,
    // dropping that file and every one after it. For example, [a.html, b.txt] with 0 yields only
    // the HTML part.
    const int lotus_notes = options_.read_is_lotus_notes ? options_.read_is_lotus_notes() : 0;
    if (lotus_notes == 0 && extension == ".txt") break;

    // The extension test is case-sensitive, so ".HTML" becomes a text/plain part.
    const bool html = extension == ".html" || extension == ".htm";
    TMimePart part;
    part.content_type = std::string(html ? "text/html" : "text/plain") + ";charset=\"iso-8859-1\"";
    log.LogMessage("TEMailDataModule.SendEMail.SetBodyText: E-Mail");
    // Placeholders are filled before <brtxt> is replaced, so a "<brtxt>" inside a request value
    // also becomes a line break.
    part.text = ProduceTemplate(text, settings_list_);
    if (html) {
      log.LogMessage("TEMailDataModule.SendEMail.SetBodyText: Replacing <brtxt> with <br />");
      part.text = mail::ReplaceAllIgnoreCase(part.text, "<brtxt>", "<br />");
    } else {
      log.LogMessage("TEMailDataModule.SendEMail.SetBodyText: Replacing <brtxt> with #13#10");
      part.text = mail::ReplaceAllIgnoreCase(part.text, "<brtxt>", "\r\n");
    }
    log.LogText(TLgLevel::Debug, "TEMailDataModule.SendEMail.SetBodyText: Body", part.text);
    body_parts_.push_back(std::move(part));
  }
  if (body_parts_.empty()) {
    log.LogWarning("TEMailDataModule.SendEMail.SetBodyText: no template found");
  }
}

void TEMailSend::AddCalendarPart() {
  auto& log = MainSession();
  const TOutlookCalendarSettings& o = settings_.OutlookCalendarSettings;
  TMimePart part;
  // An invitation sends method REQUEST; otherwise the part cancels the event with CANCEL.
  part.content_type = std::string("text/calendar;method=") + (o.Invite ? "REQUEST" : "CANCEL") +
                      ";name=\"invitation.ics\";charset=\"utf-8\"";
  part.latin1 = false;
  part.extra_headers.emplace_back(kCalendarClass);

  // A request without an organiser takes the registry sender. The value is written back into
  // settings_list_ and cleaned like the request lines.
  if (settings_list_.Value("conferenceOrganiser").empty()) {
    const std::string sender = options_.read_mail_sender ? options_.read_mail_sender() : "";
    settings_list_.SetValue("conferenceOrganiser", mail::NeutraliseControls(sender));
  }
  TCalendarEvent event;
  event.invite = o.Invite;
  event.alarm = o.Alarm;
  event.alarm_hours = o.AlarmHours;
  event.alarm_minutes = o.AlarmMinutes;
  event.date_begin = o.DateBegin;
  event.time_begin = o.TimeBegin;
  event.date_end = o.DateEnd;
  event.time_end = o.TimeEnd;
  event.subject = settings_.MailSubject;
  event.conference_id = settings_list_.Value("conferenceID");
  event.organiser = settings_list_.Value("conferenceOrganiser");
  event.sender_address = settings_.MailSenderAdress;
  event.stamp = FormatCalendarStamp(compose_time_);
  // A non-decimal conference ID or a failed query gives nullopt, and the invitation goes out with
  // no attendees.
  if (auto attendees = getAllRecipients(event.conference_id)) {
    event.attendees = std::move(*attendees);
  } else {
    log.LogWarning("TEMailDataModule.SendEMail: no attendee list, the invitation lists none");
  }

  std::optional<size_t> found;
  // Runs one step past the body parts only to log the calendar part's own type as well. That type
  // is text/calendar, so found always indexes a body part. For example, [text/plain, text/html]
  // gives found = 1.
  for (size_t i = 0; i <= body_parts_.size(); ++i) {
    const std::string& type =
        i < body_parts_.size() ? body_parts_[i].content_type : part.content_type;
    DebugLog("[EMail][SendMail] MessagePart: " + type);
    if (!found && type.find("text/html") != std::string::npos) found = i;
  }
  if (found) {
    DebugLog("[EMail][SendMail] Text-MessagePart found: " + std::to_string(*found));
    // The first HTML body part becomes the event description; without one, the description is left
    // unset.
    event.description = body_parts_[*found].text;
  }

  const std::vector<std::string> lines = BuildCalendarLines(event);
  log.LogStringList(TLgLevel::Debug, "TEMailDataModule.SendEMail: stringList_OutlookPart", lines);
  part.text = JoinCalendarLines(lines);
  log.LogText(TLgLevel::Debug, "TEMailDataModule.SendEMail: Outlook Body", part.text);
  calendar_part_ = std::move(part);
}

std::optional<std::vector<std::string>> TEMailSend::getAllRecipients(
    const std::string& conference_id) {
  auto& log = MainSession();
  TLgMethodScope scope(log, "getAllRecipients");
  // The ID goes into the attendee query; anything but a number is refused before it gets there.
  if (!IsDecimal(conference_id)) {
    log.LogError("getAllRecipients: invalid conference ID '" + conference_id + "'");
    return std::nullopt;
  }
  // Without a callback the result is an empty list rather than nullopt, so no warning is logged.
  if (!options_.read_attendees) return std::vector<std::string>{};
  auto attendees = options_.read_attendees(conference_id);
  if (attendees) {
    for (const auto& line : *attendees) log.LogString(TLgLevel::Debug, "strBuffer", line);
  }
  return attendees;
}

bool TEMailSend::GetMailServerList(const std::string& address) {
  // A configured server replaces the MX lookup for every recipient, as a single entry without a
  // preference prefix.
  if (!settings_.MailServer.empty()) {
    mx_server_list_ = {settings_.MailServer};
    return true;
  }
  mx_server_list_.clear();
  const size_t at = address.find('@');
  // The domain is everything after the first '@'; an address without '@' has no servers.
  if (at == std::string::npos) return false;
  try {
    // Bounded by the smaller of five seconds and the recipient's time left; cancel_ lets a stop
    // end the lookup.
    const auto records = LookupMx(address.substr(at + 1), options_.dns_server, DnsWait(), &cancel_);
    mx_server_list_.clear();
    for (const auto& record : records) {
      if (!record.exchange.empty()) {
        // The five-digit zero-padded preference makes text order equal numeric order, so lower
        // preferences are tried first. Preferences 5 and 20 give "00005/a" before "00020/b",
        // whereas unpadded "20/b" would sort before "5/a". The 16-bit maximum, 65535, fits.
        AddSorted(mx_server_list_, fmt::format("{:05}/{}", record.preference, record.exchange));
      }
    }
  } catch (const std::exception& e) {
    // A failed lookup only means there is no server for this address.
    MainSession().LogWarning(std::string("TEMailDataModule.SendEMail.GetMailServerList: ") +
                             e.what());
  }
  // Both a failed lookup and an answer with no named exchanger give false.
  return !mx_server_list_.empty();
}

bool TEMailSend::PutMail() {
  auto& log = MainSession();
  TLgMethodScope scope(log, "TEMailDataModule.SendEMail.PutMail");
  // An empty list reaches here from the support retry only if that list were empty; it fails
  // without building the message.
  if (mx_server_list_.empty()) return false;
  // Checked before any connection: curl would send an empty sender as MAIL FROM:<>.
  if (!IsValidEnvelopeAddress(settings_.MailSenderAdress)) {
    log.LogError("TEMailDataModule.SendEMail.PutMail: invalid sender address '" +
                 settings_.MailSenderAdress + "'");
    return false;
  }
  if (!IsValidEnvelopeAddress(current_recipient_)) {
    log.LogError("TEMailDataModule.SendEMail.PutMail: invalid recipient address '" +
                 current_recipient_ + "'");
    return false;
  }
  // Serialised once; every server tried receives the same bytes.
  const std::string message = SerialiseMessage(CurrentMessage(), current_recipient_, compose_time_);
  const size_t colon = settings_.RequestHost.find(':');
  // The greeting name is RequestHost up to its first ':', which drops a port: "portal.host:8443"
  // gives "portal.host", and a value without ':' is kept whole.
  const std::string greeting = settings_.RequestHost.substr(0, colon);

  for (const auto& entry : mx_server_list_) {
    // The time left is checked before each server; once it is spent, the remaining servers are
    // skipped.
    const auto left = TimeLeft();
    if (left.count() <= 0) {
      log.LogError("TEMailDataModule.SendEMail.PutMail: no mail server took the message within " +
                   std::to_string(limits_.transaction.count()) + " ms; " + entry +
                   " and the servers after it are not tried");
      break;
    }
    try {
      const size_t slash = entry.find('/');
      TSmtpTransaction transaction;
      // Strips the "00010/" preference prefix; entries without a slash are used whole.
      transaction.host = slash == std::string::npos ? entry : entry.substr(slash + 1);
      transaction.greeting_name = greeting;
      transaction.sender = settings_.MailSenderAdress;
      transaction.recipient = current_recipient_;
      transaction.message = message;
      transaction.limits = limits_;
      transaction.cancel = &cancel_;

      log.LogMessage("TEMailDataModule.SendEMail.PutMail: Sending mail to " + current_recipient_);
      log.LogMessage("TEMailDataModule.SendEMail.PutMail: -> AuthType: atSASL");
      if (!settings_.MailServer.empty()) {
        // The login is not used: the server is spoken to without authentication.
        log.LogMessage("TEMailDataModule.SendEMail.PutMail: -> MailServer: " +
                       settings_.MailServer);
        log.LogMessage("TEMailDataModule.SendEMail.PutMail: -> MailServer Username: " +
                       settings_.MailServerLogin);
        log.LogMessage("TEMailDataModule.SendEMail.PutMail: -> MailServer Password: " +
                       Masked(settings_.MailServerPass));
      }
      log.LogMessage("TEMailDataModule.SendEMail.PutMail: -> MailServer Recipient: " +
                     transaction.host);
      log.LogMessage("TEMailDataModule.SendEMail.PutMail: -> MailServer HeloName: " + greeting);
      // Found by the module's resolver, as the exchangers are: bounded and ended by the stop.
      transaction.address =
          ResolveHostAddress(transaction.host, options_.dns_server, DnsWait(), &cancel_);
      log.LogMessage("TEMailDataModule.SendEMail.PutMail: -> MailServer Address: " +
                     transaction.address);
      // The transaction is limited to what the recipient has left, so a slow server cannot stretch
      // the recipient's deadline.
      transaction.limits.transaction = std::min(limits_.transaction, TimeLeft());
      log.LogMessage("TEMailDataModule.SendEMail.PutMail: Connect to MailServer");
      log.LogMessage("TEMailDataModule.SendEMail.PutMail: Sending message");
      SendSmtpMessage(transaction, [this](std::string_view text) { SMTPHandlerStatus(text); });
      log.LogMessage("TEMailDataModule.SendEMail.PutMail: Disconnect from MailServer");
      // The first server that takes the message ends the search. An exception from resolving or
      // sending only moves on to the next entry.
      return true;
    } catch (const std::exception& e) {
      log.LogException(e, "TEMailDataModule.SendEMail.PutMail");
    }
  }
  return false;
}

std::chrono::milliseconds TEMailSend::TimeLeft() const {
  // The value is negative once the deadline has passed; the cast truncates toward zero.
  return std::chrono::duration_cast<std::chrono::milliseconds>(recipient_deadline_ -
                                                               std::chrono::steady_clock::now());
}

void TEMailSend::SMTPHandlerStatus(std::string_view status_text) {
  MainSession().LogMessage("TEMailDataModule.SMTPHandlerStatus: " + std::string(status_text));
}

void TEMailSend::DebugLog(std::string_view line) const {
  // A no-op when no debug log callback is set.
  if (options_.write_debug_log) options_.write_debug_log(line);
}

}  // namespace parlevo
