#include "front/mail_recipients.h"

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "participants/send_mail_helper.h"
#include "platform/ascii_text.h"
#include "service/action_statement.h"
#include "service/database.h"
#include "service/sql_values.h"
#include "webservice/helpers_xml.h"

namespace parlevo {
namespace {

// The children of node with the name (letter case ignored), as the actions read them.
std::vector<pugi::xml_node> Children(pugi::xml_node node, std::string_view name) {
  std::vector<pugi::xml_node> found;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element && EqualsIgnoreCaseAscii(child.name(), name)) {
      found.push_back(child);
    }
  }
  return found;
}

std::string FirstText(pugi::xml_node node, std::string_view name) {
  const auto found = Children(node, name);
  return found.empty() ? std::string() : NodeText(found.front());
}

// The switches as the sends will find them; on a value that cannot be read, both on.
TMailSettings Switches() {
  try {
    return ReadMailSettings();
  } catch (const std::exception&) {
    return TMailSettings{};
  }
}

// True when the select finds a row, or fails.
bool AnyRow(const std::string& select) {
  TActionStatement statement(UseConnectionString());
  if (!statement.Run(select, true)) return true;
  return !statement.Rows().Eof();
}

// "a, b, c" of the IDs; none when one is no number and so cannot be told.
std::optional<std::string> IdList(const std::vector<std::string>& texts) {
  std::string list;
  for (const std::string& text : texts) {
    const auto id = SqlInt(text);
    if (!id) return std::nullopt;
    list += (list.empty() ? "" : ", ") + *id;
  }
  return list;
}

std::vector<std::string> Texts(const std::vector<pugi::xml_node>& nodes) {
  std::vector<std::string> texts;
  for (const pugi::xml_node node : nodes) texts.push_back(NodeText(node));
  return texts;
}

bool AnyMembership(const std::string& members, const std::string& conference, bool mailed) {
  return AnyRow("SELECT memberID FROM [conferenceMembers] WHERE conferenceID=" + conference +
                (members.empty() ? "" : " AND memberID IN (" + members + ")") +
                (mailed ? " AND email=true" : " AND email=false"));
}

}  // namespace

bool InvitesAnyone(const pugi::xml_document& request) {
  if (!Switches().MailActivate) return false;
  // The members of each conference; an entry that is no number is never mailed.
  std::map<std::string, std::string> members;
  for (const pugi::xml_node entry : Children(request.document_element(), "Teilnehmer")) {
    const auto member = SqlInt(FirstText(entry, "TeilnehmerID"));
    const auto conference = SqlInt(FirstText(entry, "KonferenzID"));
    if (!member || !conference) continue;
    std::string& list = members[*conference];
    list += (list.empty() ? "" : ", ") + *member;
  }
  for (const auto& [conference, list] : members) {
    if (AnyMembership(list, conference, false)) return true;
  }
  return false;
}

bool InvitesAnyoneOfConference(const pugi::xml_document& request) {
  if (!Switches().MailActivate) return false;
  const auto conference = SqlInt(FirstText(request.document_element(), "KonferenzID"));
  return !conference || AnyMembership("", *conference, false);
}

bool CancelsAnyMember(const pugi::xml_document& request) {
  const TMailSettings switches = Switches();
  if (!switches.MailActivate && !switches.SMSActivate) return false;
  const pugi::xml_node root = request.document_element();
  const auto conference = SqlInt(FirstText(root, "KonferenzID"));
  const auto members = IdList(Texts(Children(root, "TeilnehmerID")));
  if (!conference || !members) return true;
  return !members->empty() && AnyMembership(*members, *conference, true);
}

bool CancelsAnyConference(const pugi::xml_document& request) {
  const TMailSettings switches = Switches();
  if (!switches.MailActivate && !switches.SMSActivate) return false;
  // An ID that is no number is skipped by the action: it mails no one.
  std::vector<std::string> ids;
  for (const std::string& text : Texts(Children(request.document_element(), "KonferenzID"))) {
    if (SqlInt(text)) ids.push_back(text);
  }
  const auto conferences = IdList(ids);
  return !conferences->empty() &&
         AnyRow("SELECT memberID FROM [conferenceMembers] WHERE conferenceID IN (" + *conferences +
                ") AND email=true");
}

bool CancelsAnySeriesMember(const pugi::xml_document& request) {
  const TMailSettings switches = Switches();
  if (!switches.MailActivate && !switches.SMSActivate) return false;
  const auto series = SqlInt(FirstText(request.document_element(), "RecurrenceId"));
  if (!series) return true;
  return AnyRow(
      "SELECT [conferenceMembers].memberID FROM [conferenceMembers], [conferences] WHERE "
      "[conferenceMembers].conferenceID=[conferences].ID AND [conferences].RecurrenceId=" +
      *series + " AND [conferenceMembers].email=true");
}

}  // namespace parlevo
