/*
 * Tests the debug log against a private folder per test. Each test points ExeFolder at a fresh
 * temporary directory and reads debug/log.txt back. The tests cover creation on first use, a time
 * stamp that stays correct across the turn of a second, whole lines under concurrent writers, the
 * cutting and marking of long lines at character starts, the per-request share with its left-out
 * line, and an unwritable path that raises nothing. Two plain tests check GetToken fields and the
 * four-number version.
 */
#include "service/helpers.h"
#include "platform/datetime.h"
#include "tests/deadline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace parlevo {
namespace {

namespace fs = std::filesystem;

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep the folder unique, and remove_all clears what an earlier
    // run left behind.
    home_ = fs::temp_directory_path() /
            ("parlevo-debuglog-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    // The folder in use before is kept and restored in TearDown, so later tests in the process see
    // it again.
    saved_ = ExeFolder();
    SetExeFolder(home_.string());
  }
  void TearDown() override {
    SetExeFolder(saved_);
    fs::remove_all(home_);
  }
  std::string ReadLog() {
    std::ifstream in(home_ / "debug" / "log.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> ReadLines() {
    std::vector<std::string> lines;
    std::stringstream ss(ReadLog());
    // getline splits at LF only, so each line keeps its CR; the checks below expect "\r" at line
    // ends for that reason.
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    return lines;
  }
  fs::path home_;
  std::string saved_;
};

TEST_F(DebugLogTest, CreatedOnFirstUseAndAppendedAfter) {
  // The debug folder must not exist yet, so the test shows that WriteDebugLog creates it.
  EXPECT_FALSE(fs::exists(home_ / "debug"));
  WriteDebugLog("[Main][Start] first");
  WriteDebugLog("second");
  const std::regex line(
      R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) \d{1,2}\. (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\. \d{4}, \d\d:\d\d:\d\d: )");
  const std::vector<std::string> lines = ReadLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_search(lines[0], line)) << lines[0];
  EXPECT_NE(lines[0].find(": [Main][Start] first\r"), std::string::npos);
  EXPECT_NE(lines[1].find(": second\r"), std::string::npos);
}

// The stamp is reused within a second: every line must still carry the second it was written in,
// across the turn of a second.
TEST_F(DebugLogTest, EachLineCarriesTheSecondItWasWrittenIn) {
  const auto stamp = [] {
    // Formats the stamp with the same fixed settings and format text as the debug log, so stamps
    // can be compared as text.
    FormatSettings fs;
    return FormatDateTime("ddd d. mmm. yyyy, hh:mm:ss: ", Now(), fs);
  };
  const std::string first = stamp();
  size_t written = 0;
  std::vector<std::pair<std::string, std::string>> windows;
  // Lines are written about 20 ms apart until the stamp has passed the first second and three more
  // lines have followed, so lines from both sides of the turn are checked.
  for (bool turned = false; !turned || windows.size() < written + 3;) {
    const std::string before = stamp();
    WriteDebugLog("line " + std::to_string(windows.size()));
    windows.emplace_back(before, stamp());
    if (!turned && windows.back().second != first) {
      turned = true;
      written = windows.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::stringstream ss(ReadLog());
  size_t i = 0;
  for (std::string l; std::getline(ss, l); ++i) {
    ASSERT_LT(i, windows.size());
    const std::string written_stamp = l.substr(0, l.find(": line ") + 2);
    // A stamp kept from the previous second would match neither the stamp taken before the write
    // nor the one taken after it, once the second has turned.
    EXPECT_TRUE(written_stamp == windows[i].first || written_stamp == windows[i].second)
        << l << " written between " << windows[i].first << " and " << windows[i].second;
  }
  EXPECT_EQ(i, windows.size());
}

TEST_F(DebugLogTest, ConcurrentWritersKeepLinesWhole) {
  std::vector<std::thread> threads;
  // 8 threads times 200 lines gives the expected 1600; a line mixed with another would lose its
  // 100 x's before the CR.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        WriteDebugLog("thread " + std::to_string(t) + " line " + std::string(100, 'x'));
    });
  }
  testing_support::JoinAllWithin(threads, "the concurrent helper calls");
  const std::vector<std::string> lines = ReadLines();
  for (const std::string& l : lines)
    EXPECT_NE(l.find(std::string(100, 'x') + "\r"), std::string::npos);
  EXPECT_EQ(lines.size(), 1600u);
}

TEST_F(DebugLogTest, LongLinesAreCutAndMarked) {
  // 6 * 1024 * 1024 = 6291456, the full length the cut mark must report.
  const std::string huge(6 * 1024 * 1024, 'x');
  WriteDebugLog(huge);
  // Two-byte characters: the cut falls on a character's start whatever the stamp's length.
  std::string umlauts;
  // 3000 two-byte characters make 6000 bytes; when the cut would split one, the line ends a byte
  // short of the limit, hence the checked range.
  for (int i = 0; i < 3000; ++i) umlauts += "ä";
  WriteDebugLog(umlauts);
  WriteDebugLog("short");
  const std::string log = ReadLog();
  std::vector<std::string> lines;
  // Splits at CR LF by hand, so line sizes include the two end bytes that the limit counts.
  for (size_t begin = 0; begin < log.size();) {
    const size_t end = log.find("\r\n", begin);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(log.substr(begin, end + 2 - begin));
    begin = end + 2;
  }
  ASSERT_EQ(lines.size(), 3u);
  // One-byte characters let the cut fill the line exactly to the limit, mark and CR LF included.
  EXPECT_EQ(lines[0].size(), kDebugLogLineLimit);
  EXPECT_TRUE(lines[0].ends_with("xx" + std::string(kDebugLogCutMark) + "6291456]\r\n"))
      << lines[0].substr(lines[0].size() - 60);
  EXPECT_LE(lines[1].size(), kDebugLogLineLimit);
  EXPECT_GE(lines[1].size(), kDebugLogLineLimit - 1);
  EXPECT_TRUE(lines[1].ends_with("ä" + std::string(kDebugLogCutMark) + "6000]\r\n"));
  EXPECT_TRUE(lines[2].ends_with(": short\r\n"));

  // A message that fits exactly is written whole.
  fs::remove(home_ / "debug" / "log.txt");
  const size_t stamp = lines[2].size() - std::string("short\r\n").size();
  // The stamp length comes from the "short" line; limit - stamp - 2 bytes fill the line with its
  // CR LF exactly, which is still not cut.
  const std::string fits(kDebugLogLineLimit - stamp - 2, 'y');
  WriteDebugLog(fits);
  const std::string whole = ReadLog();
  EXPECT_EQ(whole.size(), kDebugLogLineLimit);
  EXPECT_EQ(whole.find(kDebugLogCutMark), std::string::npos);
}

TEST_F(DebugLogTest, RequestWritesAtMostItsShareAndSaysWhatWasLeftOut) {
  const std::string line(1000, 'q');
  {
    // 1500 lines of over 1000 bytes each exceed the 1 MiB share, so only the first ones are
    // written and the rest are counted as left out.
    const TDebugLogRequestScope request;
    for (int i = 0; i < 1500; ++i) {
      // A nested scope is not outermost, so it neither resets the count nor writes a left-out line
      // of its own.
      const TDebugLogRequestScope inner;  // an action run by the request: the request's share
      WriteDebugLog(line);
    }
    // Another thread's lines are no part of this request.
    std::thread([] { WriteDebugLog("other thread"); }).join();
  }
  WriteDebugLog("after");
  const std::vector<std::string> lines = ReadLines();
  ASSERT_GE(lines.size(), 4u);
  const size_t written = lines.size() - 3;  // then: the other thread's, the left-out line, after
  // Adds back the LF that getline removed; all 1500 lines have this size, which gives the left-out
  // bytes (1500 - written) * each.
  const size_t each = lines.front().size() + 1;
  EXPECT_LE(written * each, kDebugLogRequestLimit);
  EXPECT_GT(written, 1000u);
  EXPECT_TRUE(lines[written].ends_with(": other thread\r"));
  EXPECT_NE(lines[lines.size() - 2].find("[DebugLog] This request wrote more than 1048576 bytes "
                                         "of debug log; left out: " +
                                         std::to_string(1500 - written) + " lines, " +
                                         std::to_string((1500 - written) * each) + " bytes"),
            std::string::npos)
      << lines[lines.size() - 2];
  // Once the scope has closed the thread has no open request, so this line is written again.
  EXPECT_TRUE(lines.back().ends_with(": after\r"));
  // A message in two parts is the line of the two joined, cut alike.
  fs::remove(home_ / "debug" / "log.txt");
  const std::string huge(2 * kDebugLogLineLimit, 'x');
  WriteDebugLog("head ", huge);
  WriteDebugLog("head " + huge);
  const std::vector<std::string> both = ReadLines();
  ASSERT_EQ(both.size(), 2u);
  // Both forms must be cut at the same place, giving identical lines.
  EXPECT_EQ(both[0], both[1]);
  EXPECT_NE(both[0].find(": head xx"), std::string::npos);
}

TEST_F(DebugLogTest, UnwritableFolderDoesNotRaise) {
  fs::create_directories(home_ / "debug");
  // A folder at the file's path makes open fail, and WriteDebugLog must return quietly.
  fs::create_directories(home_ / "debug" / "log.txt");  // a folder where the file should be
  EXPECT_NO_THROW(WriteDebugLog("lost"));
}

TEST(Helpers, GetTokenFields) {
  EXPECT_EQ(GetToken("a.b.c", ".", 2), "b");
  EXPECT_EQ(GetToken("a.b.c", ".", 1), "a");
  // Index 5 of three fields gives the last one, a text without the delimiter is its only field,
  // and two adjacent delimiters give an empty field.
  EXPECT_EQ(GetToken("a.b.c", ".", 5), "c");
  EXPECT_EQ(GetToken("abc", ".", 1), "abc");
  EXPECT_EQ(GetToken("abc", ".", 3), "abc");
  EXPECT_EQ(GetToken("a..c", ".", 2), "");
}

TEST(Helpers, VersionHasFourNumbers) {
  // GetAppVersion returns an empty text unless PARLEVO_VERSION is defined at build time.
  EXPECT_TRUE(std::regex_match(GetAppVersion(), std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
      << GetAppVersion();
}

}  // namespace
}  // namespace parlevo
