/*
 * Tests the service's action table and the dispatcher, mostly on a small table of test handlers
 * that report what they were given. The fixture provides a folder whose debug log each test reads
 * back. Globals carry what the handlers see out to the test, and each test that reads them sets
 * them first.
 */
#include "front/konferenz_action.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "front/front_test_support.h"
#include "notifications/send_mail.h"
#include "webservice/helpers_xml.h"
#include "webservice/soap.h"

namespace parlevo {
namespace {

// No two names may differ only in case, because the dispatcher would run both rows for one
// request.
TEST(KonferenzActionTableTest, ThirtyDistinctActionsInTheirOrder) {
  const auto table = KonferenzActionTable();
  ASSERT_EQ(table.size(), 30u);
  EXPECT_EQ(table.front().name, "getNextFreeHostPin");
  EXPECT_EQ(table[9].name, "GetRaeume");
  EXPECT_EQ(table[13].name, "inviteOne");
  EXPECT_EQ(table.back().name, "getSalutation");
  std::set<std::string> lowered;
  for (const TKonferenzAction& row : table) lowered.insert(ApplyCaseMode(row.name, kCaseLower));
  EXPECT_EQ(lowered.size(), table.size());
}

// Handlers of a test table: they show what they were given.
void EchoFields(pugi::xml_document& request, pugi::xml_document& response, std::string& result) {
  // On entry, result holds error and the response document already has its RESPONSE root.
  EXPECT_EQ(result, "error");
  EXPECT_STREQ(response.document_element().name(), "RESPONSE");
  const std::string room = NodeText(FindXMLNode(request.document_element(), "RaumName", true));
  FindXMLNode(response.document_element(), "Room", true).text().set(room.c_str());
  // The whole response document becomes the answer, which is why the logged result starts with the
  // XML declaration.
  result = DocumentXMLText(response);
}

void FailHalfway(pugi::xml_document&, pugi::xml_document&, std::string& result) {
  result = "partial";
  throw std::runtime_error("handler failed");
}

int g_counted = 0;
void Count(pugi::xml_document&, pugi::xml_document&, std::string&) {
  ++g_counted;
}

// Whom the test's mailing action mails: the request's "to", when it has one.
bool HasRecipient(const pugi::xml_document& request) {
  return request.document_element().child("to");
}

// An action that found no one to mail at first and sends after all; it sees the turn it took.
TMailBound* g_bound = nullptr;
size_t g_sending_seen = 0;
void SendAfterAll(pugi::xml_document&, pugi::xml_document&, std::string&) {
  SendMail(TSendMail{});
  // Read right after the send, while this handler still runs: the number of turns in use.
  g_sending_seen = g_bound->Sending();
}

// Holds a working and a failing handler, a row without a handler, two names that differ only in
// case, and two mailing rows.
constexpr TKonferenzAction kTestTable[] = {
    {"GetRaeume", EchoFields},
    {"failing", FailHalfway},
    {"notBuilt", nullptr},
    {"count", Count},
    {"COUNT", Count},
    {"mailing", Count, HasRecipient},
    {"lateMail", SendAfterAll, HasRecipient},
};

using DispatchTest = InstallFolderTest;

TEST_F(DispatchTest, ActionNamesMatchWithoutRegardToCase) {
  const std::string answer = DispatchKonferenzAction(
      "<Request><Action>GETRAEUME</Action><RaumName>Blau</RaumName></Request>", true, kTestTable);
  // The request spells its element Action and it is still found; the element the handler added as
  // Room comes out as room.
  EXPECT_NE(answer.find("<RESPONSE><room>Blau</room></RESPONSE>"), std::string::npos) << answer;
  const std::string log = ReadFile("debug/log.txt");
  EXPECT_NE(log.find("[SOAPImpl][DoKonferenzAction] --Handle Request--"), std::string::npos);
  EXPECT_NE(log.find("[SOAPImpl][DoKonferenzAction] Action: GETRAEUME"), std::string::npos);
  EXPECT_NE(log.find("[SOAPImpl][DoKonferenzAction] Result: <?xml"), std::string::npos);
}

TEST_F(DispatchTest, AnswersErrorWhenNoHandlerRuns) {
  // None of these match: an unknown name, a name with a space before or after it, an empty action,
  // no action element, the action as root element, an unclosed element, an empty request, and a
  // row whose handler is null.
  for (const char* request :
       {"<r><action>unknown</action></r>", "<r><action> GetRaeume</action></r>",
        "<r><action>GetRaeume </action></r>", "<r><action></action></r>", "<r><x>1</x></r>",
        "<action>GetRaeume</action>", "<r><action>GetRaeume</r>", "",
        "<r><action>notBuilt</action></r>"}) {
    EXPECT_EQ(DispatchKonferenzAction(request, true, kTestTable), "error") << request;
  }
  EXPECT_NE(ReadFile("debug/log.txt").find("[SOAPImpl][DoKonferenzAction] Exception: "),
            std::string::npos);
}

TEST_F(DispatchTest, AFailingHandlerKeepsItsPartialAnswer) {
  EXPECT_EQ(DispatchKonferenzAction("<r><action>failing</action></r>", true, kTestTable),
            "partial");
  EXPECT_NE(
      ReadFile("debug/log.txt").find("[SOAPImpl][DoKonferenzAction] Exception: handler failed"),
      std::string::npos);
}

TEST_F(DispatchTest, EveryRowIsTested) {
  g_counted = 0;
  DispatchKonferenzAction("<r><action>Count</action></r>", true, kTestTable);
  // Count matches both count and COUNT, and both rows run.
  EXPECT_EQ(g_counted, 2);
}

TEST_F(DispatchTest, ARequestWithSomeoneToMailRunsOnlyWithATurnOfTheMailBound) {
  // One turn, no waiting room and no wait, so a mailing request is refused as soon as the turn is
  // held.
  TMailBound bound({.sending = 1, .waiting = 0, .wait = std::chrono::milliseconds(0)});
  g_bound = &bound;
  g_counted = 0;
  {
    auto held = bound.Enter();
    ASSERT_TRUE(held);
    // The test thread has no request party, so held and this request share the empty party. That
    // party holds one turn, the displacement margin is 1 + 2 = 3, and the empty room has no one to
    // displace, so Enter refuses and the handler never runs.
    EXPECT_THROW(DispatchKonferenzAction("<r><action>Mailing</action><to>a</to></r>", true,
                                         kTestTable, bound),
                 soap::TSoapServiceBusy);
    EXPECT_EQ(g_counted, 0);
    // Requests that mail no one pass, of a mailing action too.
    DispatchKonferenzAction("<r><action>count</action></r>", true, kTestTable, bound);
    DispatchKonferenzAction("<r><action>mailing</action></r>", true, kTestTable, bound);
    // count runs two rows and mailing without a to element runs one: 0 + 2 + 1 = 3.
    EXPECT_EQ(g_counted, 3);
    // One that sends after all finds no turn: its send fails, its action goes on.
    g_sending_seen = 9;
    DispatchKonferenzAction("<r><action>lateMail</action></r>", true, kTestTable, bound);
    EXPECT_EQ(g_sending_seen, 1u);
  }
  // held ended with its scope, so the same request now gets the free turn and runs.
  DispatchKonferenzAction("<r><action>mailing</action><to>a</to></r>", true, kTestTable, bound);
  EXPECT_EQ(g_counted, 4);
  // With turns free, the late sender takes one at its send and holds it to its end.
  DispatchKonferenzAction("<r><action>lateMail</action></r>", true, kTestTable, bound);
  EXPECT_EQ(g_sending_seen, 1u);
  EXPECT_EQ(bound.Sending(), 0u);
  EXPECT_NE(ReadFile("debug/log.txt")
                .find("[SOAPImpl][DoKonferenzAction] Too many requests sending mail: Mailing"),
            std::string::npos);
  // The actions of the service that may send mail are the ones marked.
  std::vector<std::string_view> mailing;
  for (const TKonferenzAction& row : KonferenzActionTable()) {
    if (row.mails) mailing.push_back(row.name);
  }
  EXPECT_THAT(mailing,
              ::testing::ElementsAre("updateRecurrence", "deleteRecurrence", "DeleteKonfTeilnehmer",
                                     "DeleteKonferenz", "SendInviteMail", "SendInviteMailAll"));
}

TEST_F(DispatchTest, NoDatabaseConfiguredAnswersTheRegistryError) {
  const std::string answer =
      DispatchKonferenzAction("<r><action>GetRaeume</action></r>", false, kTestTable);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(answer.c_str()));
  EXPECT_EQ(NodeText(doc.child("RESPONSE").child("result")),
            "Registry Error: DB-Informationen konnten nicht aus der Registry ausgelesen werden");
  EXPECT_NE(ReadFile("debug/log.txt")
                .find("[SOAPImpl][DoKonferenzAction] Error reading connection string"),
            std::string::npos);
}

TEST_F(DispatchTest, TheSoapMethodLooksAtTheInstallPath) {
  // Before the install path is written to the registry, the service finds no connection string.
  // Once the path is written under the fixture's home, the request reaches the table and the
  // unknown action answers error.
  EXPECT_NE(DoKonferenzAction("<r><action>GetRaeume</action></r>").find("Registry Error"),
            std::string::npos);
  TRegistry registry;
  registry.OpenKey("SOFTWARE\\Orvalen\\Parlevo for ZyntWare", true);
  registry.WriteString("InstallPath", home_.string() + "/");
  EXPECT_EQ(DoKonferenzAction("<r><action>noSuchAction</action></r>"), "error");
}

}  // namespace
}  // namespace parlevo
