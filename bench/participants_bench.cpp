// Participants under load: the member-PIN lookup that routes a caller into his conference (the
// statement of GetConferenceIDFromMemberPIN) on 10,000 conferences with 100,000 memberships,
// without and with an index on conferenceMembers.pin, and the full participant list of a
// conference with 200 members.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <pugixml.hpp>

#include "participants/teilnehmer_lists.h"
#include "platform/db.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "service/check_registry.h"
#include "service/database.h"
#include "service/helpers.h"
#include "service/schema.h"
#include "webservice/action_request.h"
#include "webservice/helpers_conf_ex.h"

namespace parlevo {
namespace {

// The last conference holds only the 200 list members; the other 99,800 memberships are spread
// over conferences 1 to 9,999, and together they make the 100,000 memberships.
constexpr int kConferences = 10000;
constexpr int kMemberships = 100000;
constexpr int kListMembers = 200;

// Any failed setup step throws with the given text, which stops the run instead of measuring a
// half-built installation.
void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The error text from SQLite is copied and freed before the check throws, so a failing statement
// still releases it.
void RawExec(sqlite3* handle, const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
  const std::string text = message ? message : "";
  sqlite3_free(message);
  Check(rc == SQLITE_OK, sql + ": " + text);
}

// One install folder with its configuration file and a filled database, made once.
class Installation {
 public:
  // The registry file path and the exe folder are set before anything reads them, and the language
  // file is written so the install looks complete; the database is created and upgraded to the
  // current schema before Fill adds rows.
  Installation() {
    char tmpl[] = "/tmp/parlevo-bench-participants-XXXXXX";
    Check(mkdtemp(tmpl) != nullptr, "mkdtemp");
    dir_ = tmpl;
    SetRegistryFilePath(dir_ + "/registry.reg");
    {
      TRegistry registry;
      Check(registry.OpenKey(kParlevoRegistryKey, true), "registry");
      registry.WriteString("InstallPath", dir_ + "/");
      registry.WriteString("Language", "ger");
    }
    SetExeFolder(dir_ + "/");
    std::filesystem::create_directories(dir_ + "/Templates/ger/language");
    std::ofstream(dir_ + "/Templates/ger/language/language.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?><language><translation><ger>Deutsch</ger>"
           "<eng>Englisch</eng></translation></language>";
    connstr_ = GetConnectionString(dir_ + "/");
    Check(CreateDatabaseIfMissing(connstr_), "create database");
    Check(UpdateDB(connstr_), "upgrade database");
    Fill();
  }
  // The idle database connections are closed first, so no open handle holds the file while the
  // folder is removed.
  ~Installation() {
    db::CloseIdleConnections();
    std::filesystem::remove_all(dir_);
  }

  const std::string& ConnectionString() const { return connstr_; }
  // Fill gives this conference the 200 list members and their attendance rows.
  int ListConference() const { return kConferences; }

  // Indexes the baseline tables could carry: the PIN of a membership, and the conference of a
  // membership and of a stay.
  void SetPinIndex(bool on) {
    // IF NOT EXISTS and IF EXISTS let each benchmark argument switch the index without failing on
    // the state left by the run before.
    Raw(on ? "CREATE INDEX IF NOT EXISTS conferenceMembers_pin ON conferenceMembers (pin)"
           : "DROP INDEX IF EXISTS conferenceMembers_pin");
  }
  void SetConferenceIndexes(bool on) {
    Raw(on ? "CREATE INDEX IF NOT EXISTS conferenceMembers_conference ON conferenceMembers "
             "(conferenceID); CREATE INDEX IF NOT EXISTS conferenceMemberLog_membership ON "
             "conferenceMemberLog (conferenceID, memberID)"
           : "DROP INDEX IF EXISTS conferenceMembers_conference; DROP INDEX IF EXISTS "
             "conferenceMemberLog_membership");
  }

 private:
  // Conferences 1..10,000 with ten members each, PINs 00000, 00001, ... in order; the last
  // conference gets 200 members of its own with attendance rows, as the conference side writes.
  void Raw(const std::string& sql) {
    // Runs on its own handle, then closes the idle connections of db as well, so none opened
    // before the index change is kept for the next lookups.
    sqlite3* handle = nullptr;
    Check(sqlite3_open(DatabasePath(dir_ + "/").c_str(), &handle) == SQLITE_OK, "open");
    RawExec(handle, sql);
    sqlite3_close(handle);
    db::CloseIdleConnections();
  }

  // One transaction around all inserts. In the list rows, even member IDs get 'ger' and odd ones
  // 'eng'; only even IDs get an attendance row (100 of the 200), and those whose ID is also
  // divisible by 3 get a NULL end.
  void Fill() {
    sqlite3* handle = nullptr;
    Check(sqlite3_open(DatabasePath(dir_ + "/").c_str(), &handle) == SQLITE_OK, "open");
    RawExec(handle,
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kConferences) +
                ") INSERT INTO conferences (room, name, date, starttime, endtime) SELECT '100', "
                "'Konferenz ' || i, 46088, 46088.41666, 46088.45833 FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kMemberships - kListMembers - 1) +
                ") INSERT INTO members (sex, title, name, firstname, email, sms, company, "
                "project, language) SELECT 'Herr', '', 'Name ' || i, 'Vorname', 'm' || i || "
                "'@example.org', '', 'Firma', '', 'ger' FROM n;"
                "INSERT INTO conferenceMembers SELECT ID, 1 + (ID - 1) % " +
                std::to_string(kConferences - 1) +
                ", 0, 0, 'ger', printf('%05d', ID - 1), '100', 46088.41666, 46088.45833, 0, 0, "
                "0, 0, -1 FROM members;"
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kListMembers - 1) +
                ") INSERT INTO members (sex, title, name, firstname, email, sms, company, "
                "project, language) SELECT 'Frau', 'Dr.', 'Liste ' || i, 'Vorname', 'l' || i || "
                "'@example.org', '0171', 'Firma', 'Projekt', 'ger' FROM n;"
                "INSERT INTO conferenceMembers SELECT ID, " +
                std::to_string(kConferences) +
                ", 0, -1, CASE WHEN ID % 2 = 0 THEN 'ger' ELSE 'eng' END, printf('%05d', ID - "
                "1), '100', 46088.41666, 46088.45833, 0, 0, 0, 0, -1 FROM members WHERE name "
                "LIKE 'Liste %';"
                "INSERT INTO conferenceMemberLog (conferenceID, memberID, [from], [to]) SELECT "
                "conferenceID, memberID, 46088.42, CASE WHEN memberID % 3 = 0 THEN NULL ELSE "
                "46088.43 END FROM conferenceMembers WHERE conferenceID = " +
                std::to_string(kConferences) +
                " AND memberID % 2 = 0;"
                "COMMIT;");
    sqlite3_close(handle);
  }

  std::string dir_;
  std::string connstr_;
};

// A function-local static, so the slow fill runs once, on the first benchmark, and both benchmarks
// share it; its destructor removes the folder at exit.
Installation& TheInstallation() {
  static Installation installation;
  return installation;
}

// The lookup statement of GetConferenceIDFromMemberPIN, one fresh connection per call as the
// service runs it. Argument: 1 with the index on the PIN, 0 without.
void BM_MemberPinLookup(benchmark::State& state) {
  Installation& inst = TheInstallation();
  // Argument 0 drops the PIN index and any other value creates it, before the timed loop starts.
  inst.SetPinIndex(state.range(0) != 0);
  int64_t found = 0;
  for (auto _ : state) {
    char pin[8];
    // The PIN is drawn from the same five-digit range the memberships were written with, e.g. 42
    // gives "00042"; five digits and the terminator fit in the eight bytes.
    snprintf(pin, sizeof pin, "%05d", static_cast<int>(RandomInt(0, kMemberships - 1)));
    const std::string sql =
        "SELECT [conferenceMembers].conferenceID, [conferenceMembers].host, [conferences].name "
        "as conferenceName   FROM [conferenceMembers], [conferences]  WHERE "
        "[conferenceMembers].pin=\"" +
        std::string(pin) + "\" AND [conferenceMembers].conferenceID=[conferences].ID";
    std::unique_ptr<TADOQuery> query;
    std::string error;
    // Each iteration opens its own connection, so the measured time includes connecting as well as
    // the lookup itself.
    if (!ConnectToADODB(query, inst.ConnectionString(), sql, true, error)) {
      // A failed connection ends the benchmark with the error instead of timing failures.
      state.SkipWithError(error.c_str());
      break;
    }
    if (!query->Eof()) {
      // The conference IDs are summed and kept alive so the reads of the result row are not
      // optimized away.
      found += query->FieldByName("conferenceID").AsInteger();
      benchmark::DoNotOptimize(query->FieldByName("host").AsBoolean());
      benchmark::DoNotOptimize(query->FieldByName("conferenceName").AsString());
    }
    FreeADOQuery(query);
  }
  benchmark::DoNotOptimize(found);
}
// Registers the lookup twice, without (0) and with (1) the PIN index, timed in microseconds.
BENCHMARK(BM_MemberPinLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// GetKonfTeilnehmer of the conference with 200 members and 100 attendance rows. Argument: 1 with
// the conference indexes, 0 without.
void BM_GetKonfTeilnehmer200(benchmark::State& state) {
  Installation& inst = TheInstallation();
  inst.SetConferenceIndexes(state.range(0) != 0);
  // The request names the conference that holds the 200 members.
  const std::string request_text = "<request><action>GetKonfTeilnehmer</action><KonferenzID>" +
                                   std::to_string(inst.ListConference()) +
                                   "</KonferenzID></request>";
  size_t entries = 0;
  for (auto _ : state) {
    const std::string result = RunActionRequest(GetKonfTeilnehmer, request_text);
    // The entries leave the document as they are written to the text.
    entries = 0;
    // Counts the "<Liste>" entries; searching again from at + 1 finds each start tag exactly once.
    for (size_t at = result.find("<Liste>"); at != std::string::npos;
         at = result.find("<Liste>", at + 1)) {
      ++entries;
    }
    benchmark::DoNotOptimize(result);
  }
  // Reports the entry count of the last iteration, which shows whether the list came back
  // complete.
  state.counters["entries"] = static_cast<double>(entries);
}
// Registers the list without (0) and with (1) the conference indexes, timed in milliseconds.
BENCHMARK(BM_GetKonfTeilnehmer200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parlevo

// Supplies the program's main, which runs every registered benchmark.
BENCHMARK_MAIN();
