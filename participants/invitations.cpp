/*
 * Handles two invitation requests against the database and the mail sender. SendInviteMail reads
 * the "Teilnehmer" entries of a request, checks the new invitations plus those already sent
 * against the registry's MaxMembers, logs overlap counts, then sends each listed invitation.
 * SendInviteMailAll selects the conference's members whose email flag is false and sends each one.
 * TInviteAction ties the log title, the SQL runner and the answer together. `result` starts as
 * "error" and is replaced only by Answer, which copies the whole response document into it.
 */
#include "participants/invitations.h"

#include <exception>
#include <utility>
#include <vector>

#include "logging/lg_auto.h"
#include "participants/send_mail_helper.h"
#include "platform/ascii_text.h"
#include "platform/datetime.h"
#include "platform/registry.h"
#include "service/action_statement.h"
#include "service/check_registry.h"
#include "service/database.h"
#include "service/sql_values.h"
#include "webservice/helpers_conf_ex.h"
#include "webservice/helpers_xml.h"

namespace parlevo {

using logging::MainSession;
using logging::TLgLevel;
using logging::TLgMethodScope;

namespace {

// The result text both entry points put into the response once every invitation has gone out.
constexpr std::string_view kSent = "EMail(s) erfolgreich verschickt";

std::string Field(pugi::xml_node parent, std::string_view name) {
  return NodeText(FindXMLNode(parent, name, true));
}

// The text is copied into a std::string because set() takes a C string and a string_view need not
// end in a null.
void SetAnswer(pugi::xml_document& response, std::string_view path, std::string_view text) {
  FindXMLNode(response.document_element(), path, true).text().set(std::string(text).c_str());
}

// The "Teilnehmer" entries of a request, in document order.
std::vector<pugi::xml_node> ParticipantEntries(pugi::xml_document& request) {
  std::vector<pugi::xml_node> entries;
  for (pugi::xml_node child : request.document_element().children()) {
    // Names are compared ignoring ASCII case, so "teilnehmer" counts too. Non-element children
    // such as text or comments are skipped.
    if (child.type() == pugi::node_element && EqualsIgnoreCaseAscii(child.name(), "Teilnehmer")) {
      entries.push_back(child);
    }
  }
  return entries;
}

// The memberships marked as mailed (or, with mailed false, not mailed) in conferences that
// overlap the span from `start` to the end of conference `conference`.
std::string OverlapCountSql(const std::string& start, const std::string& conference, bool mailed) {
  // The WHERE clause ORs four cases: a conference inside the span, one starting before it and
  // ending within it, one covering it, and one starting within it and ending after it. `start` is
  // spliced in as SQL text, so it may be a date literal or a subquery.
  const std::string end = "(SELECT endtime FROM [conferences] WHERE ID=" + conference + ")";
  return "SELECT Count(*) AS Erg FROM conferenceMembers, conferences WHERE (((((conferences."
         "starttime)>=" +
         start + ") AND ((conferences.endtime)<=" + end +
         ")) or (((conferences.starttime)<=" + start + ") AND ((conferences.endtime)<=" + end +
         " AND (conferences.endtime)>=" + start + ")) or (((conferences.starttime)<=" + start +
         ") AND ((conferences.endtime)>=" + end + ")) or (((conferences.starttime)>=" + start +
         " AND (conferences.starttime)<=" + end + ") AND ((conferences.endtime)>=" + end +
         "))) AND ((conferenceMembers.email)=" + (mailed ? "true" : "false") +
         ") AND ((conferences.ID)=[conferenceID])) ";
}

class TInviteAction {
 public:
  // Titles read "Teilnehmer::<name>: <text>". response and result are held by reference, so the
  // action must not outlive them.
  TInviteAction(std::string_view name, pugi::xml_document& response, std::string& result)
      : name_("Teilnehmer::" + std::string(name)), response_(response), result_(result) {}

  std::string Title(std::string_view text) const { return name_ + ": " + std::string(text); }

  // A runner that traces as this action does.
  TActionStatement Statement() const {
    // The lambda captures this, so a statement must not outlive its action. Each query is logged
    // at Debug under "<title>: string_Query".
    return TActionStatement(connect_str_, [this](std::string_view sql) {
      MainSession().LogSql(TLgLevel::Debug, Title("string_Query"), sql);
    });
  }

  // The error goes into "Result" and the answer is the response.
  void Fail(std::string_view error) {
    MainSession().LogError(Title(error));
    // The error goes into the response, and Answer then makes the whole response the result,
    // replacing "error".
    GetQueryResultText(response_, error);
    Answer();
  }

  void Answer() { result_ = DocumentXMLText(response_); }

 private:
  // Read once when the action is made; every Statement() runner shares it.
  std::string connect_str_ = UseConnectionString();
  std::string name_;
  pugi::xml_document& response_;
  std::string& result_;
};

// A count that is no number counts as 0; no row at all fails with an empty message.
TStatementValue<int64_t> OverlapCount(TActionStatement& statement, const std::string& start,
                                      const std::string& conference, bool mailed) {
  const TStatementStatus status = statement.Run(OverlapCountSql(start, conference, mailed), true);
  if (!status) return status;
  // No row fails with an empty message. An unusable count, by contrast, becomes 0.
  if (statement.Rows().Eof()) return TStatementStatus::Failed("");
  // If SqlInt rejects the text, value stays 0. stoll can still throw, for example on a number
  // beyond the int64 range, and that also yields 0.
  const auto count = SqlInt(statement.Rows().FieldByName("Erg").AsString());
  int64_t value = 0;
  if (count) {
    try {
      value = std::stoll(*count);
    } catch (const std::exception&) {
      value = 0;
    }
  }
  statement.Release();
  return value;
}

// The memberships of the conference invited already, by e-mail or by SMS.
TStatementValue<int64_t> InvitedCount(TActionStatement& statement, const std::string& conference) {
  const TStatementStatus status = statement.Run(
      "SELECT Count(*) as invitedParticipants FROM [conferenceMembers] WHERE [conferenceID] = " +
          conference + " AND (email <> 0 or sms <> 0)",
      true);
  if (!status) return status;
  int64_t invited = 0;
  // Unlike OverlapCount, no row is not a failure here; the count stays 0.
  if (!statement.Rows().Eof())
    invited = statement.Rows().FieldByName("invitedParticipants").AsInteger();
  statement.Release();
  return invited;
}

// Only "true", "wahr" or "ja" in any ASCII case count; "1" or an empty value does not.
bool IsHostFlag(const std::string& flag) {
  const std::string host = ToLowerAscii(flag);
  return host == "true" || host == "wahr" || host == "ja";
}

// Logs the overlap count of each listed host whose window opens before his conference; false
// after a failure (answered already).
bool LogHostOverlaps(TInviteAction& action, TActionStatement& statement,
                     const std::vector<pugi::xml_node>& entries) {
  for (pugi::xml_node entry : entries) {
    const std::string participant_id = Field(entry, "TeilnehmerID");
    const std::string entry_conference = Field(entry, "KonferenzID");
    const auto member = SqlInt(participant_id);
    const auto slot = SqlInt(entry_conference);
    // The first entry with a non-integer ID fails the whole request. Checks on earlier entries
    // have already been logged.
    if (!member || !slot) {
      action.Fail(!member ? SqlIntError("TeilnehmerID", participant_id)
                          : SqlIntError("KonferenzID", entry_conference));
      return false;
    }
    // Both IDs passed SqlInt, so only their checked text enters the SQL.
    const TStatementStatus status = statement.Run(
        "SELECT starttime, min, host FROM [conferences], [conferenceMembers] where "
        "conferenceID=ID AND ID=" +
            *slot + " AND memberID=" + *member,
        true);
    if (!status) {
      action.Fail(status.message());
      return false;
    }
    TADOQuery& rows = statement.Rows();
    // A member without a row for that conference, or one who is not host, is passed over without
    // failing.
    if (rows.Eof() || !IsHostFlag(rows.FieldByName("host").AsString())) continue;
    TDateTime start = 0;
    TDateTime min = 0;
    try {
      start = rows.FieldByName("starttime").AsDateTime();
      min = rows.FieldByName("min").AsDateTime();
    } catch (const std::exception& e) {
      action.Fail(e.what());
      return false;
    }
    // The count is only logged. `min` is turned into SQL date text by DayNumberToText.
    if (min < start) {
      const auto count = OverlapCount(statement, DayNumberToText(min), *slot, true);
      if (!count) {
        action.Fail(count.message());
        return false;
      }
      MainSession().LogInteger(action.Title("host overlap count"), *count);
    }
  }
  return true;
}

// Sends each listed invitation; false after a failed one (answered already). With skip_under_way,
// a member whose invitation another request is sending is passed over: it is on its way, and
// the members after him are not held back by it.
bool InviteEach(TInviteAction& action, const std::vector<std::pair<std::string, std::string>>& list,
                pugi::xml_document& response, bool skip_under_way) {
  // Stops at the first failed send; invitations sent before it stay sent. The answer is whatever
  // SendMailHelper left in the response.
  for (const auto& [conference, member] : list) {
    bool under_way = false;
    if (SendMailHelper(conference, member, true, response, {}, &under_way)) continue;
    // Without skip_under_way, a send another request is already making counts as a failure and
    // ends the loop.
    if (skip_under_way && under_way) {
      MainSession().LogMessage(
          action.Title("invitation of member " + member + " is on its way already, passed over"));
      continue;
    }
    action.Answer();
    return false;
  }
  return true;
}

}  // namespace

int32_t ReadMaxMembers() {
  TRegistry registry;
  // ReadInteger of "MaxMembers" gives the limit that SendInviteMail compares new plus invited
  // members against.
  registry.OpenKey(kParlevoRegistryKey, true);
  return registry.ReadInteger("MaxMembers");
}

void SendInviteMail(pugi::xml_document& request, pugi::xml_document& response,
                    std::string& result) {
  // Every early return before action.Answer() leaves the caller this "error".
  result = "error";
  auto& log = MainSession();
  TLgMethodScope scope(log, "Teilnehmer::SendInviteMail");
  log.LogText(TLgLevel::Debug, "Teilnehmer::SendInviteMail: RequestXML", DocumentXMLText(request));
  TInviteAction action("SendInviteMail", response, result);

  const int32_t limit = ReadMaxMembers();
  const std::vector<pugi::xml_node> entries = ParticipantEntries(request);
  int64_t new_invitations = 0;
  std::string konferenz_id;
  std::vector<std::pair<std::string, std::string>> invitations;
  for (pugi::xml_node entry : entries) {
    // Only entries whose invite field is "-" count toward the limit. Every entry is still sent
    // below.
    if (Field(entry, "invite") == "-") ++new_invitations;
    // Only the last entry's KonferenzID survives. It alone is checked and used for the counts. An
    // empty request leaves it empty, SqlInt rejects it, and the answer stays "error".
    konferenz_id = Field(entry, "KonferenzID");
    invitations.emplace_back(konferenz_id, Field(entry, "TeilnehmerID"));
  }

  // Without a valid conference the count fails and the answer stays "error".
  const auto conference = SqlInt(konferenz_id);
  if (!conference) {
    log.LogError(action.Title(SqlIntError("KonferenzID", konferenz_id)));
    return;
  }
  TActionStatement statement = action.Statement();
  const auto invited = InvitedCount(statement, *conference);
  if (!invited) {
    log.LogError(action.Title(invited.message()));
    return;
  }
  log.LogInteger(action.Title("new invitations"), new_invitations);
  log.LogInteger(action.Title("invited"), *invited);
  log.LogInteger(action.Title("MaxMembers"), limit);
  // For example, with limit 20, 18 invited and 3 new, 21 > 20 sets Valid.Count to "1" and sends
  // nothing.
  if (new_invitations + *invited > limit) {
    log.LogWarning("Teilnehmer::SendInviteMail: More Participants than allowed");
    SetAnswer(response, "Valid.Flag", "1");
    SetAnswer(response, "Valid.Count", std::to_string(new_invitations + *invited - limit));
    action.Answer();
    return;
  }

  // Overlap counts: they are logged beside the limit; the limit itself is the conference's own
  // count above.
  if (!LogHostOverlaps(action, statement, entries)) return;
  // The span starts at the conference's own starttime, and only memberships whose email flag is
  // false are counted. The result is only logged.
  const auto count =
      OverlapCount(statement, "(SELECT starttime FROM [conferences] WHERE ID=" + *conference + ")",
                   *conference, false);
  // Fail returns void, so returning its call ends SendInviteMail with the error answer.
  if (!count) return action.Fail(count.message());
  log.LogInteger(action.Title("invited count"), *count);
  log.LogInteger(action.Title("new invitations"), new_invitations);
  log.LogInteger(action.Title("MaxMembers"), limit);

  // A failed send ends the request with the answer already written, so no "Valid" fields are set
  // to 0.
  if (!InviteEach(action, invitations, response, false)) return;
  SetAnswer(response, "Valid.Flag", "0");
  SetAnswer(response, "Valid.Count", "0");
  GetQueryResultText(response, kSent);
  action.Answer();
  log.LogString(TLgLevel::Debug, "Teilnehmer::SendInviteMail: Result", result);
}

void SendInviteMailAll(pugi::xml_document& request, pugi::xml_document& response,
                       std::string& result) {
  result = "error";
  auto& log = MainSession();
  TLgMethodScope scope(log, "Teilnehmer::SendInviteMailAll");
  log.LogText(TLgLevel::Debug, "Teilnehmer::SendInviteMailAll: RequestXML",
              DocumentXMLText(request));
  TInviteAction action("SendInviteMailAll", response, result);

  // KonferenzID is read directly under the root, not from "Teilnehmer" entries.
  const std::string konferenz_id = Field(request.document_element(), "KonferenzID");
  const auto conference = SqlInt(konferenz_id);
  if (!conference) return action.Fail(SqlIntError("KonferenzID", konferenz_id));
  std::vector<std::pair<std::string, std::string>> invitations;
  {
    TActionStatement statement = action.Statement();
    const TStatementStatus status =
        statement.Run("SELECT memberID FROM [conferenceMembers] WHERE conferenceID=" + *conference +
                          " AND email=false",
                      true);
    if (!status) return action.Fail(status.message());
    for (TADOQuery& rows = statement.Rows(); !rows.Eof(); rows.Next())
      invitations.emplace_back(*conference, rows.FieldByName("memberID").AsString());
  }
  // Members already being invited by another request are passed over, so one slow send does not
  // hold back the rest.
  if (!InviteEach(action, invitations, response, true)) return;
  GetQueryResultText(response, kSent);
  action.Answer();
  log.LogString(TLgLevel::Debug, "Teilnehmer::SendInviteMailAll: Result", result);
}

}  // namespace parlevo
