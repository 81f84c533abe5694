/*
 * These tests check the upgrade in schema.h against a real database file inside a fresh temporary
 * folder for each test. The fixture reaches the file only through its connection string. Exec
 * changes the file outside the chain, and Select, Columns and Versions read its tables, columns
 * and version rows. FileAt builds a delivered version 1 file and applies the steps directly up to
 * a chosen version, so a test can start part way up the chain before calling UpdateDB. Tests that
 * pass a StatementObserver collect the SQL texts and compare them exactly, in order.
 */
#include "service/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "service/database.h"

namespace parlevo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsSupersetOf;

// Each test gets its own folder and connection string, so no file or version row carries over from
// one test to the next.
class Schema : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a writable array
    // and not a literal. On failure it returns null, and the ASSERT then ends SetUp.
    char tmpl[] = "/tmp/parlevo-schema-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The tests expect the file this string points at to live at dir_/Database/conference.mdb, as
    // the new-installation and unusable-file tests check.
    connstr_ = GetConnectionString(dir_);
  }
  void TearDown() override {
    // Idle connections are closed first, and only then is the folder deleted.
    db::CloseIdleConnections();
    std::filesystem::remove_all(dir_);
  }

  // Each call opens its own query and runs the statement without an observer, so these changes
  // stand for work done by other means and never appear in a captured statement list.
  void Exec(const std::string& sql) {
    db::TADOQuery q;
    q.Connection().Open(connstr_);
    q.ExecSQL(sql);
  }

  // A failed connect is recorded as a test failure, but the query is still returned and may be
  // null; Columns and Versions check for that, while the direct callers assume success.
  std::unique_ptr<TADOQuery> Select(const std::string& sql) {
    std::unique_ptr<TADOQuery> query;
    std::string error;
    EXPECT_TRUE(ConnectToADODB(query, connstr_, sql, true, error)) << error;
    return query;
  }

  // The WHERE 1=0 clause yields no rows but still the field list, so the names come back in table
  // order. The vector is empty when the query cannot be opened.
  std::vector<std::string> Columns(const std::string& table) {
    auto q = Select("SELECT * FROM [" + table + "] WHERE 1=0");
    std::vector<std::string> names;
    if (!q) return names;
    for (size_t i = 0; i < q->FieldCount(); ++i) names.push_back(q->Fields(i).FieldName());
    return names;
  }

  // Sorting by text matches the chain order, because "2.00" < "2.10" < "2.21" < "2.22" < "2.30"
  // compares character by character.
  std::vector<std::string> Versions() {
    auto q = Select("SELECT Version FROM SchemaVersion ORDER BY Version");
    std::vector<std::string> versions;
    for (; q && !q->Eof(); q->Next()) versions.push_back(q->FieldByName("Version").AsString());
    return versions;
  }

  // A file of version 1 as delivered, brought to the given step by the chain itself.
  void FileAt(std::string_view last_version) {
    // An empty version stops here, leaving version 1 without a SchemaVersion table. The result of
    // CreateSchemaVersion is ignored because it reports false even when it succeeds.
    ASSERT_TRUE(CreateDatabaseIfMissing(connstr_));
    if (last_version.empty()) return;
    CreateSchemaVersion(connstr_);
    using StepFn = bool (*)(const std::string&, const StatementObserver&);
    // The steps in chain order, each called with an empty observer. A version not in this table
    // would run every step.
    const std::pair<std::string_view, StepFn> steps[] = {{"2.00", &UpdateDBVersion200},
                                                         {"2.10", &UpdateDBVersion210},
                                                         {"2.21", &UpdateDBVersion221},
                                                         {"2.22", &UpdateDBVersion222},
                                                         {"2.30", &UpdateDBVersion230}};
    for (const auto& [version, step] : steps) {
      // The version is streamed into the message so that a failure names the step that returned
      // false.
      ASSERT_TRUE(step(connstr_, {})) << version;
      // The loop stops after the named step, so FileAt("2.10") applies 2.00 and 2.10 and nothing
      // beyond.
      if (version == last_version) return;
    }
  }

  std::string dir_;
  std::string connstr_;
};

TEST_F(Schema, ANewInstallationEndsAtTheCurrentVersion) {
  ASSERT_FALSE(std::filesystem::exists(dir_ + "/Database"));
  // A moment before midnight: the row keeps the day alone.
  const auto clock = [] { return EncodeDateTime({2029, 3, 14, 23, 59, 59, 999}); };
  // UpdateDB also creates the missing file here, so one call takes a new installation from nothing
  // to the current version.
  EXPECT_TRUE(UpdateDB(connstr_, {}, clock));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/Database/conference.mdb"));
  EXPECT_THAT(Versions(), ElementsAre("2.00", "2.10", "2.21", "2.22", "2.30"));
  auto q = Select("SELECT * FROM SchemaVersion WHERE Version=\"2.30\"");
  // With the clock at 23:59:59.999 on the 14th, the stored date is still the 14th at 0:00. Any
  // part of the time kept in the row would break this equality.
  EXPECT_DOUBLE_EQ(q->FieldByName("VersionDate").AsDateTime(),
                   EncodeDateTime({2029, 3, 14, 0, 0, 0, 0}));

  // ElementsAre checks both count and order, so a column added, dropped or moved by any step makes
  // these lists fail.
  EXPECT_THAT(Columns("rooms"), ElementsAre("name", "directdial", "pin"));
  EXPECT_THAT(Columns("conferences"),
              ElementsAre("ID", "room", "name", "date", "starttime", "endtime", "RecurrenceId",
                          "PinHost", "PinMember", "PinListenOnly", "enddate"));
  EXPECT_THAT(Columns("members"),
              ElementsAre("ID", "sex", "title", "name", "firstname", "email", "sms", "company",
                          "project", "HideFromAddressbook", "language"));
  EXPECT_THAT(
      Columns("conferenceMembers"),
      ElementsAre("memberID", "conferenceID", "host", "email", "languagecode", "pin", "directdial",
                  "min", "max", "sms", "present", "listenOnly", "kick", "membersvisible"));
  EXPECT_THAT(Columns("conferenceMemberLog"),
              ElementsAre("conferenceID", "memberID", "from", "to"));
  EXPECT_THAT(Columns("languageid"), ElementsAre("name", "default"));
  EXPECT_THAT(Columns("conferenceRecurrences"),
              ElementsAre("RecurrenceId", "room", "name", "startdate", "starttime", "endtime",
                          "IsRecurrenceElement", "Daily", "DailyInterval", "DailyEveryWorkDay",
                          "Weekly", "WeeklyInterval", "WeeklyMonday", "WeeklyTuesday",
                          "WeeklyWednesday", "WeeklyThursday", "WeeklyFriday", "WeeklySaturday",
                          "WeeklySunday", "Monthly", "MonthlyInterval", "PinHost", "PinMember",
                          "PinListenOnly", "enddate", "MonthlyEveryX", "MonthlyWeekDay"));
  // The delivered languageid table marks exactly this row as the default.
  q = Select("SELECT name FROM [languageid] WHERE default=true");
  EXPECT_EQ(q->FieldByName("name").AsString(), "ger");
  // The column kinds the service's reads rely on.
  q = Select(
      "SELECT conferenceMembers.*, conferences.starttime FROM conferenceMembers, "
      "conferences WHERE 1=0");
  EXPECT_EQ(q->FieldByName("host").Kind(), db::FieldKind::Boolean);
  EXPECT_EQ(q->FieldByName("min").Kind(), db::FieldKind::DateTime);
  EXPECT_EQ(q->FieldByName("pin").Kind(), db::FieldKind::Text);
  EXPECT_EQ(q->FieldByName("starttime").Kind(), db::FieldKind::DateTime);
}

// The dial-in lookup by PIN and the lists of one conference must not scan whole tables; the
// indexes of a new file survive the upgrade chain.
TEST_F(Schema, ANewInstallationIndexesPinsAndMemberships) {
  // The sql IS NOT NULL filter leaves out the indexes the database makes on its own. Cutting each
  // text at " ON " compares only the table, columns and condition, whatever the CREATE INDEX head
  // looked like.
  const auto indexes = [this] {
    auto q = Select(
        "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
        "ORDER BY name");
    std::vector<std::string> found;
    for (; q && !q->Eof(); q->Next()) {
      const std::string sql = q->FieldByName("sql").AsString();
      found.push_back(q->FieldByName("name").AsString() + ":" + sql.substr(sql.find(" ON ")));
    }
    return found;
  };
  const auto expected = ElementsAre(
      "conferenceMemberLog_membership: ON conferenceMemberLog (conferenceID, "
      "memberID)",
      "conferenceMembers_conference: ON conferenceMembers (conferenceID)",
      "conferenceMembers_pin: ON conferenceMembers (pin)",
      "conferences_of_room: ON conferences (room)",
      "conferences_room_end: ON conferences (room, endtime) WHERE endtime IS NOT NULL");
  // The second UpdateDB below runs on a file already at 2.30, so it shows that the index
  // statements run at every start and not only inside a step.
  ASSERT_TRUE(UpdateDB(connstr_));
  EXPECT_THAT(indexes(), expected);
  // The first form of the room index, which also ordered a room's conference list by end, goes
  // at the next start.
  Exec("CREATE INDEX conferences_room ON conferences (room, endtime)");
  ASSERT_TRUE(UpdateDB(connstr_));
  EXPECT_THAT(indexes(), expected);
}

TEST_F(Schema, AVersionOneFileIsBroughtForwardKeepingItsRows) {
  // FileAt("") yields version 1 with no SchemaVersion table, which the ASSERT below confirms
  // before the chain runs.
  FileAt("");
  Exec("INSERT INTO members (name, email) VALUES (\"A\", \"a@x\")");
  Exec("INSERT INTO members (name, email) VALUES (\"B\", \"b@x\")");
  Exec("INSERT INTO conferences (room, name) VALUES (\"100\", \"C\")");
  ASSERT_FALSE(TableExistsADO(connstr_, "SchemaVersion"));

  EXPECT_TRUE(UpdateDB(connstr_));
  EXPECT_THAT(Versions(), ElementsAre("2.00", "2.10", "2.21", "2.22", "2.30"));
  auto q = Select("SELECT * FROM members ORDER BY ID");
  ASSERT_EQ(q->RecordCount(), 2u);
  for (; !q->Eof(); q->Next()) {
    // Both members existed before 2.30, so the language they get comes from that step's UPDATE
    // filling empty values. The HideFromAddressbook value is the text of the unset BIT column as
    // read back.
    EXPECT_EQ(q->FieldByName("language").AsString(), "ger");
    EXPECT_EQ(q->FieldByName("HideFromAddressbook").AsString(), "Falsch");
  }
  q = Select("SELECT * FROM conferences");
  EXPECT_EQ(q->FieldByName("name").AsString(), "C");
  // Rows older than 2.00 get the new column empty, not a value.
  EXPECT_TRUE(q->FieldByName("RecurrenceId").IsNull());
}

// The texts of the chain stay as they are: a file half way up on another installation meets
// exactly these statements.
TEST_F(Schema, TheUpgradeChainRunsItsStatementsUnchanged) {
  ASSERT_TRUE(CreateDatabaseIfMissing(connstr_));
  std::vector<std::string> run;
  ASSERT_TRUE(UpdateDB(connstr_, [&](std::string_view sql) {
    // Queries, version rows, index maintenance and the reminder table are filtered out, leaving
    // only the schema changes of the steps in the order they ran.
    if (sql.find("SELECT") != 0 && sql.find("INSERT INTO SchemaVersion") != 0 &&
        sql.find("CREATE INDEX IF NOT EXISTS") != 0 && sql.find("DROP INDEX") != 0 &&
        sql.find("CREATE TABLE smsReminderAttempts") != 0) {
      run.emplace_back(sql);
    }
  }));
  // Beside the chain, as the indexes: a file of any version gets the reminder's attempts.
  EXPECT_TRUE(TableExistsADO(connstr_, "smsReminderAttempts"));
  // 2.00 creates the series table with MonthlyDay and MonthlyDayInterval, and 2.21 copies them
  // into MonthlyEveryX and MonthlyWeekDay before dropping them. Reordering these statements would
  // lose the series values.
  EXPECT_THAT(
      run,
      ElementsAre(
          "CREATE TABLE SchemaVersion (Version TEXT, VersionDate DATE)",
          "CREATE TABLE conferenceRecurrences (RecurrenceId COUNTER PRIMARY KEY NOT NULL, room "
          "TEXT, name TEXT, startdate DATE, starttime DATE, endtime DATE, IsRecurrenceElement INT, "
          "Daily INT, DailyInterval INT, DailyEveryWorkDay INT, Weekly INT, WeeklyInterval INT, "
          "WeeklyMonday INT, WeeklyTuesday INT, WeeklyWednesday INT, WeeklyThursday INT, "
          "WeeklyFriday INT, WeeklySaturday INT, WeeklySunday INT, Monthly INT, MonthlyInterval "
          "INT, MonthlyDay INT, MonthlyDayInterval INT, PinHost INT, PinMember INT, PinListenOnly "
          "INT)",
          "ALTER TABLE conferences ADD COLUMN RecurrenceId INT, COLUMN PinHost INT, COLUMN "
          "PinMember INT, COLUMN PinListenOnly INT",
          "ALTER TABLE members ADD COLUMN HideFromAddressbook BIT",
          "ALTER TABLE conferenceRecurrences ADD COLUMN `enddate` DATETIME",
          "ALTER TABLE conferences ADD COLUMN enddate DATETIME",
          "ALTER TABLE conferenceRecurrences ADD COLUMN MonthlyEveryX LONG INTEGER",
          "ALTER TABLE conferenceRecurrences ADD COLUMN MonthlyWeekDay LONG INTEGER",
          "UPDATE conferenceRecurrences SET MonthlyEveryX = MonthlyDay WHERE 1=1",
          "UPDATE conferenceRecurrences SET MonthlyWeekDay = MonthlyDayInterval WHERE 1=1",
          "ALTER TABLE conferenceRecurrences DROP COLUMN MonthlyDay",
          "ALTER TABLE conferenceRecurrences DROP COLUMN MonthlyDayInterval",
          "ALTER TABLE SchemaVersion ALTER COLUMN Version TEXT(20)",
          "ALTER TABLE [members] ADD COLUMN [language] TEXT(20)",
          "UPDATE members SET [language] = IIF(IsNull([language]),\"ger\",[language])"));
}

TEST_F(Schema, AFileAtTheCurrentVersionOnlyAsks) {
  ASSERT_TRUE(UpdateDB(connstr_));
  std::vector<std::string> statements;
  // On a file already at 2.30, only the probe of SchemaVersion, the index maintenance and one
  // version lookup per step run. Nothing is written.
  EXPECT_TRUE(UpdateDB(connstr_, [&](std::string_view sql) { statements.emplace_back(sql); }));
  std::vector<std::string> expected = {
      "SELECT * FROM SchemaVersion WHERE 1=0", "DROP INDEX IF EXISTS conferences_room",
      "CREATE INDEX IF NOT EXISTS conferences_room_end ON conferences (room, endtime) WHERE "
      "endtime IS NOT NULL",
      "CREATE INDEX IF NOT EXISTS conferences_of_room ON conferences (room)"};
  for (std::string_view v : {"2.00", "2.10", "2.21", "2.22", "2.30"}) {
    expected.push_back("SELECT Version FROM SchemaVersion WHERE Version = \"" + std::string(v) +
                       "\"");
  }
  EXPECT_THAT(statements, ElementsAreArray(expected));
  // Still five rows: the second run adds no duplicate version row.
  EXPECT_EQ(Versions().size(), 5u);
}

TEST_F(Schema, SeriesKeepTheirMonthlyValues) {
  // At 2.10 the series table still has MonthlyDay and MonthlyDayInterval, which the inserts below
  // fill as quoted texts.
  FileAt("2.10");
  Exec(
      "INSERT INTO conferenceRecurrences (room, name, Monthly, MonthlyInterval, MonthlyDay, "
      "MonthlyDayInterval) VALUES (\"100\", \"S\", \"1\", \"1\", \"2\", \"1\")");
  Exec(
      "INSERT INTO conferenceRecurrences (room, name, Monthly, MonthlyDay, MonthlyDayInterval) "
      "VALUES (\"100\", \"T\", \"1\", \"5\", \"6\")");
  EXPECT_TRUE(UpdateDB(connstr_));
  auto q = Select("SELECT * FROM conferenceRecurrences ORDER BY RecurrenceId");
  ASSERT_EQ(q->RecordCount(), 2u);
  // Row S had MonthlyDay 2 and MonthlyDayInterval 1; after 2.21 these are MonthlyEveryX 2 and
  // MonthlyWeekDay 1.
  EXPECT_EQ(q->FieldByName("MonthlyEveryX").AsInteger(), 2);
  EXPECT_EQ(q->FieldByName("MonthlyWeekDay").AsInteger(), 1);
  // FindField returns no value for a dropped column, which shows the old column is gone and not
  // just left empty.
  EXPECT_FALSE(q->FindField("MonthlyDay").has_value());
  q->Next();
  EXPECT_EQ(q->FieldByName("MonthlyEveryX").AsString(), "5");
  EXPECT_EQ(q->FieldByName("MonthlyWeekDay").AsString(), "6");
}

TEST_F(Schema, AStepAppliedButNotRecordedRunsAgainToTheEnd) {
  // The file is left in the state 2.21 produces, but without its version row, so UpdateDB has to
  // cope with columns that already exist and source columns that are already gone.
  FileAt("2.10");
  Exec(
      "INSERT INTO conferenceRecurrences (room, MonthlyDay, MonthlyDayInterval) VALUES "
      "(\"100\", 3, 4)");
  // 2.21 was applied by other means, its version row never written.
  Exec("ALTER TABLE conferenceRecurrences ADD COLUMN MonthlyEveryX LONG INTEGER");
  Exec("ALTER TABLE conferenceRecurrences ADD COLUMN MonthlyWeekDay LONG INTEGER");
  Exec(
      "UPDATE conferenceRecurrences SET MonthlyEveryX = MonthlyDay, MonthlyWeekDay = "
      "MonthlyDayInterval WHERE 1=1");
  Exec("ALTER TABLE conferenceRecurrences DROP COLUMN MonthlyDay");
  Exec("ALTER TABLE conferenceRecurrences DROP COLUMN MonthlyDayInterval");

  EXPECT_TRUE(UpdateDB(connstr_));
  EXPECT_THAT(Versions(), ElementsAre("2.00", "2.10", "2.21", "2.22", "2.30"));
  auto q = Select("SELECT * FROM conferenceRecurrences");
  // The moved values 3 and 4 survive the step running again, and the chain goes on through 2.30,
  // as the language column shows.
  EXPECT_EQ(q->FieldByName("MonthlyEveryX").AsInteger(), 3);
  EXPECT_EQ(q->FieldByName("MonthlyWeekDay").AsInteger(), 4);
  EXPECT_THAT(Columns("members"), Contains("language"));
}

TEST_F(Schema, HalfAppliedStepsAddOnlyWhatIsMissing) {
  FileAt("");
  // A SchemaVersion table with no rows sends UpdateDB into 2.00 on a file that already has part of
  // it.
  CreateSchemaVersion(connstr_);
  // One of the four columns of 2.00 and the series table came in already, with a row.
  Exec("ALTER TABLE conferences ADD COLUMN PinHost INT");
  Exec("INSERT INTO conferences (room, PinHost) VALUES (\"100\", 7)");
  Exec(
      "CREATE TABLE conferenceRecurrences (RecurrenceId COUNTER PRIMARY KEY NOT NULL, room "
      "TEXT, MonthlyDay INT)");
  Exec("INSERT INTO conferenceRecurrences (room, MonthlyDay) VALUES (\"100\", 2)");

  // Only the missing columns are added: PinHost keeps its 7, and the existing series table gains
  // the later columns.
  EXPECT_TRUE(UpdateDB(connstr_));
  EXPECT_THAT(Versions(), ElementsAre("2.00", "2.10", "2.21", "2.22", "2.30"));
  EXPECT_THAT(Columns("conferences"),
              IsSupersetOf({"RecurrenceId", "PinHost", "PinMember", "PinListenOnly", "enddate"}));
  auto q = Select("SELECT * FROM conferences");
  EXPECT_EQ(q->FieldByName("PinHost").AsInteger(), 7);
  q = Select("SELECT * FROM conferenceRecurrences");
  EXPECT_EQ(q->FieldByName("MonthlyEveryX").AsInteger(), 2);  // moved from the column there
  EXPECT_FALSE(q->FindField("MonthlyDay").has_value());
  // MonthlyDayInterval never existed in this table, so MonthlyWeekDay has nothing to copy and
  // stays null.
  EXPECT_TRUE(q->FieldByName("MonthlyWeekDay").IsNull());  // no source column, no data
}

TEST_F(Schema, LanguagesThatWereSetStay) {
  FileAt("2.22");
  // The column came in by other means before the step was recorded.
  Exec("ALTER TABLE [members] ADD COLUMN [language] TEXT(20)");
  Exec("INSERT INTO members (name, [language]) VALUES (\"A\", \"eng\")");
  Exec("INSERT INTO members (name) VALUES (\"B\")");
  // The UPDATE of 2.30 fills only empty languages: A keeps "eng" and B gets "ger". ORDER BY name
  // reads A first.
  EXPECT_TRUE(UpdateDB(connstr_));
  auto q = Select("SELECT name, [language] FROM members ORDER BY name");
  EXPECT_EQ(q->FieldByName("language").AsString(), "eng");
  q->Next();
  EXPECT_EQ(q->FieldByName("language").AsString(), "ger");
  EXPECT_TRUE(IsDBVersion(connstr_, "2.30"));
}

TEST_F(Schema, AnUnusableDatabaseIsOnlyReported) {
  // An empty connection string only makes UpdateDB return false.
  EXPECT_FALSE(UpdateDB(""));
  // A folder where the file should be.
  std::filesystem::create_directories(dir_ + "/Database/conference.mdb");
  // A folder at the file's path makes every entry point report false: UpdateDB, IsDBVersion and
  // CreateSchemaVersion.
  EXPECT_FALSE(UpdateDB(connstr_));
  EXPECT_FALSE(IsDBVersion(connstr_, "2.00"));
  EXPECT_FALSE(CreateSchemaVersion(connstr_));

  // A file that is no database: the reason names the file and what is wrong with it, and the
  // file is left as it was.
  std::filesystem::remove(dir_ + "/Database/conference.mdb");
  // Eight kilobytes of one repeated character are not a database file, and the database rejects
  // them when the file is opened.
  const std::string garbage(8192, 'x');
  { std::ofstream(dir_ + "/Database/conference.mdb") << garbage; }
  std::string failure;
  EXPECT_FALSE(UpdateDB(connstr_, {}, {}, &failure));
  EXPECT_EQ(failure, "the database file " + dir_ +
                         "/Database/conference.mdb cannot be used: " + "file is not a database");
  // The unchanged size shows the file was neither rewritten nor replaced by a new database.
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/Database/conference.mdb"), garbage.size());
}

TEST_F(Schema, SchemaVersionIsCreatedThoughItReportsNoRow) {
  FileAt("");
  // The call reports false even though the table now exists, because a definition changes no row.
  EXPECT_FALSE(CreateSchemaVersion(connstr_));
  EXPECT_TRUE(TableExistsADO(connstr_, "SchemaVersion"));
  EXPECT_FALSE(IsDBVersion(connstr_, "2.00"));
  EXPECT_TRUE(UpdateDBVersion200(connstr_));
  EXPECT_TRUE(IsDBVersion(connstr_, "2.00"));
  // On the second call the step finds its version row and returns true without running again, and
  // the list below still holds a single row.
  EXPECT_TRUE(UpdateDBVersion200(connstr_));  // found applied: nothing runs twice
  EXPECT_THAT(Versions(), ElementsAre("2.00"));
}

}  // namespace
}  // namespace parlevo
