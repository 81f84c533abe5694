/*
 * Turns a request document into the answer of the action it names. The text of its action element
 * is compared, ignoring ASCII case, with each row of a handler table, and every row that matches
 * and has a handler runs on the parsed request. Mailing rows take a turn of the mail bound before
 * their handler when the request has someone to mail, and otherwise only at a late send. Handler
 * failures are logged and leave the answer as it stood; only the busy refusal leaves as an
 * exception.
 */
#include "front/konferenz_action.h"

#include <optional>
#include <stdexcept>

#include "conferences/conference_actions.h"
#include "conferences/konferenzraum.h"
#include "conferences/pin_allocation.h"
#include "conferences/recurrence_actions.h"
#include "front/configuration.h"
#include "front/mail_recipients.h"
#include "logging/lg_auto.h"
#include "notifications/send_mail.h"
#include "participants/invitations.h"
#include "participants/teilnehmer.h"
#include "participants/teilnehmer_addressbook.h"
#include "participants/teilnehmer_lists.h"
#include "participants/teilnehmer_updates.h"
#include "service/database.h"
#include "service/helpers.h"
#include "webservice/action_request.h"
#include "webservice/helpers_conf_ex.h"
#include "webservice/helpers_xml.h"
#include "webservice/soap.h"

namespace parlevo {
namespace {

constexpr std::string_view kTrace = "[SOAPImpl][DoKonferenzAction] ";

// Rows without a handler are actions whose subsystem is not part of this build yet. The series
// actions that delete a series' conferences send their cancellations; "addRecurrence" deletes
// only the row of a one-off element, whose conference belongs to no series.
constexpr TKonferenzAction kActions[] = {
    {"getNextFreeHostPin", GetNextFreeHostPin},
    {"getNextFreeMemberPin", GetNextFreeMemberPin},
    {"getNextFreeListenOnlyPin", GetNextFreeListenOnlyPin},
    {"getRecurrence", GetRecurrence},
    {"addRecurrence", Recurrence_Add},
    {"updateRecurrence", Recurrence_Update, CancelsAnySeriesMember},
    {"deleteRecurrence", Recurrence_Delete, CancelsAnySeriesMember},
    {"addRaum", AddRaum},
    {"addKonferenz", AddKonferenz},
    {"GetRaeume", GetRaeume},
    {"GetKonferenzen", Conferences_Get},
    {"UpdateRaum", UpdateRaum},
    {"UpdateKonferenz", Conferences_Update},
    {"inviteOne", Participant_AddToConference},
    {"InviteKonfTeilnehmer", InviteKonfTeilnehmer},
    {"GetKonfTeilnehmer", GetKonfTeilnehmer},
    {"GetKonfTeilnehmerMobile", GetKonfTeilnehmerMobile},
    {"DeleteKonfTeilnehmer", DeleteKonfTeilnehmer, CancelsAnyMember},
    {"AddTeilnehmer", Participants_Add},
    {"updateKonfTeilnehmer", Participants_UpdateConferenceData},
    {"updateTeilnehmer", Participants_UpdateAddressbook},
    {"GetTeilnehmer", Participants_Get},
    {"DeleteTeilnehmer", Participants_Delete},
    {"DeleteRaum", DeleteRaum},
    {"DeleteKonferenz", DeleteKonferenz, CancelsAnyConference},
    {"GetTeilnehmerLog", Participants_GetLog},
    {"SendInviteMail", SendInviteMail, InvitesAnyone},
    {"SendInviteMailAll", SendInviteMailAll, InvitesAnyoneOfConference},
    {"kickTeilnehmer", Participants_Kick},
    {"getSalutation", GetSalutation},
};

// Both sides are lowered before the comparison, so GETRAEUME matches GetRaeume; nothing is
// trimmed, so " GetRaeume" matches no row.
bool SameAsciiText(std::string_view a, std::string_view b) {
  return ApplyCaseMode(a, kCaseLower) == ApplyCaseMode(b, kCaseLower);
}

// This is the answer when no database is configured, and it is returned before the request is
// parsed.
std::string RegistryErrorResponse() {
  pugi::xml_document response;
  pugi::xml_node decl = response.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  pugi::xml_node root = response.append_child("RESPONSE");
  FindXMLNode(root, "result", true)
      .text()
      .set("Registry Error: DB-Informationen konnten nicht aus der Registry ausgelesen werden");
  return DocumentXMLText(response);
}

}  // namespace

std::span<const TKonferenzAction> KonferenzActionTable() {
  return kActions;
}

std::string DispatchKonferenzAction(std::string_view request, bool database_configured,
                                    std::span<const TKonferenzAction> table,
                                    TMailBound& mail_bound) {
  // Stays the answer when no row matches, when the matching row has no handler, or when the
  // request fails before a handler writes here.
  std::string result = "error";
  if (!database_configured) {
    WriteDebugLog(std::string(kTrace) + "Error reading connection string");
    return RegistryErrorResponse();
  }
  try {
    pugi::xml_document request_doc;
    pugi::xml_document response_doc;
    PrepareActionDocuments(request, true, request_doc, response_doc);

    const pugi::xml_node action_node = FindXMLNode(request_doc.document_element(), "action", false);
    // The std::exception handler below logs this, and the answer stays error.
    if (!action_node) throw std::runtime_error("The request has no element \"action\"");
    const std::string action = NodeText(action_node);
    WriteDebugLog(std::string(kTrace) + "--Handle Request--");
    WriteDebugLog(std::string(kTrace) + "Action: " + action);
    // The loop does not stop at the first match: every matching row runs in table order, and a
    // later handler finds result as the earlier one left it.
    for (const TKonferenzAction& row : table) {
      if (row.handler == nullptr || !SameAsciiText(row.name, action)) continue;
      // Each matching row takes at most one turn. take_turn reuses a turn already held, otherwise
      // asks the bound for one under the request's party, and returns whether a turn is now held.
      std::optional<TMailBound::TTurn> turn;
      const auto take_turn = [&] {
        if (auto entered = turn ? std::nullopt : mail_bound.Enter(RequestParty())) {
          turn.emplace(std::move(*entered));
        }
        return turn.has_value();
      };
      // A request refused here leaves before its handler did anything, so the client can send it
      // again.
      if (row.mails && row.mails(request_doc)) {
        if (!take_turn()) {
          WriteDebugLog(std::string(kTrace) + "Too many requests sending mail: " + action);
          throw soap::TSoapServiceBusy(
              "Too many requests are sending mail at once; send the request again later.");
        }
      }
      // Past this point the action may have done something: a turn it needs after all is
      // waited for, and without one its send fails.
      const TMailTurnScope late_turn(take_turn);
      // late_turn and take_turn end with this iteration before turn does, so a turn held for this
      // row is given back after the handler has returned.
      row.handler(request_doc, response_doc, result);
    }
  } catch (const soap::TSoapServiceBusy&) {
    // The refusal reaches the caller instead of being logged as a failed action.
    throw;
  } catch (const std::exception& e) {
    // The answer keeps whatever the handler wrote before it threw, such as "partial".
    WriteDebugLog(std::string(kTrace) + "Exception: " + e.what());
  } catch (...) {
    WriteDebugLog(std::string(kTrace) + "Exception: unknown exception");
  }
  WriteDebugLog(std::string(kTrace) + "Result: ", result);
  return result;
}

std::string DoKonferenzAction(const std::string& Request) {
  logging::TLgMethodScope scope(logging::MainSession(),
                                "TZYNTConferenceService::DoKonferenzAction");
  // This call's own copy: other threads set the process-wide text at the same time.
  const std::string connection = GetConnectionString();
  // The emptiness of this copy, not of the shared text, decides whether the registry answer is
  // given below.
  SetCurrentConnectionString(connection);
  // RequestMailBound is the process-wide bound with the default limits: eight sending, eight
  // waiting and a ten-second wait.
  return DispatchKonferenzAction(Request, !connection.empty(), KonferenzActionTable(),
                                 RequestMailBound());
}

}  // namespace parlevo
