// Starts the real program in a fresh install folder and checks what it leaves there and how it
// answers the control signals.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "logging/lg_test_viewer.h"
#include "platform/registry.h"
#include "service/check_registry.h"
#include "service/database.h"
#include "tests/scoped_env.h"

extern char** environ;

namespace parlevo {
namespace {

namespace fs = std::filesystem;

// A port nobody uses right now, below the client ports that busy tests beside this one take.
uint16_t FreePort() {
  unsigned first_ephemeral = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first_ephemeral;
  std::mt19937 random(std::random_device{}());
  for (;;) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (first_ephemeral > 2048) {
      addr.sin_port = htons(static_cast<uint16_t>(
          std::uniform_int_distribution<unsigned>(1024, first_ephemeral - 1)(random)));
    }
    socklen_t len = sizeof addr;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    if (bound) return ntohs(addr.sin_port);
  }
}

bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// True when the process itself listens on the port, not another program that took it first.
bool HoldsPort(pid_t pid, uint16_t port) {
  std::set<std::string> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    for (std::string line; std::getline(in, line);) {
      unsigned local = 0, state = 0;
      unsigned long inode = 0;
      if (std::sscanf(line.c_str(), " %*u: %*[0-9A-Fa-f]:%x %*s %x %*s %*s %*s %*u %*u %lu", &local,
                      &state, &inode) == 3 &&
          state == 0x0A && local == port) {
        sockets.insert("socket:[" + std::to_string(inode) + "]");
      }
    }
  }
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (sockets.count(fs::read_symlink(fd.path(), ec).string()) > 0) return true;
  }
  return false;
}

// Asks the condition every 10 ms until it holds; false when it never does within the bound.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits until the port accepts (or refuses) connections; false when it never does.
bool WaitAccepts(uint16_t port, bool accepting) {
  return WaitFor([&] { return Accepts(port) == accepting; });
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("parlevo-e2e-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(home_);
  }

  void Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {PARLEVO_PROGRAM, "--home", home_.string(), "--registry",
                                     (home_ / "registry.reg").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  }

  // Waits for the program to end; -1 when it is still running after the bound.
  int WaitExit(std::chrono::milliseconds bound) {
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, bound)) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The program has finished creating once the configuration key holds every default.
  void WaitForDefaults() {
    EXPECT_TRUE(WaitFor([&] {
      try {
        TRegistry registry(home_ / "registry.reg");
        return registry.OpenKeyReadOnly(kParlevoRegistryKey) &&
               registry.GetValueNames().size() == 25;
      } catch (const ERegistryException&) {
        return false;
      }
    })) << "the program never wrote its defaults";
  }

  // Writes a configuration key that holds only "Port".
  uint16_t PresetPort() {
    const uint16_t port = FreePort();
    TRegistry registry(home_ / "registry.reg");
    registry.OpenKey(kParlevoRegistryKey, true);
    registry.WriteInteger("Port", port);
    return port;
  }

  // Starts the program on a free port, written as "Port" first, and waits until it listens
  // there itself; a start that lost its port to another program is tried again on another.
  uint16_t StartOnFreePort() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const uint16_t port = PresetPort();
      Start();
      bool ended = false;
      WaitFor(
          [&] { return HoldsPort(pid_, port) || (ended = ::waitpid(pid_, nullptr, WNOHANG) > 0); });
      if (!ended) return HoldsPort(pid_, port) ? port : 0;  // 0: it did not listen in time
      pid_ = -1;
    }
    return 0;
  }

  fs::path home_;
  pid_t pid_ = -1;
};

TEST_F(ProgramTest, FreshHomeGetsItsConfigurationAndStopsOnSigterm) {
  Start();
  WaitForDefaults();
  // No "Port" could be read on this first start, so it listens on 83; the next start uses 81.
  EXPECT_TRUE(WaitAccepts(83, true));
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(std::chrono::seconds(2)), 0);

  TRegistry registry(home_ / "registry.reg");
  ASSERT_TRUE(registry.OpenKeyReadOnly(kParlevoRegistryKey));
  const auto names = registry.GetValueNames();
  const auto defaults = RegistryDefaults(home_.string() + "/");
  ASSERT_EQ(names.size(), defaults.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], defaults[i].name);
    if (std::holds_alternative<int32_t>(defaults[i].data)) {
      EXPECT_EQ(registry.ReadInteger(names[i]), std::get<int32_t>(defaults[i].data)) << names[i];
    } else {
      EXPECT_EQ(registry.ReadString(names[i]), std::get<std::string>(defaults[i].data)) << names[i];
    }
  }
}

TEST_F(ProgramTest, KeyHoldingOnlyPortKeepsItAndGainsTheRest) {
  const uint16_t port = StartOnFreePort();
  ASSERT_NE(port, 0);
  WaitForDefaults();
  ASSERT_EQ(::kill(pid_, SIGINT), 0);
  EXPECT_EQ(WaitExit(std::chrono::seconds(2)), 0);
  TRegistry registry(home_ / "registry.reg");
  ASSERT_TRUE(registry.OpenKeyReadOnly(kParlevoRegistryKey));
  EXPECT_EQ(registry.ReadInteger("Port"), port);
  EXPECT_EQ(registry.GetValueNames().front(), "Port");
  EXPECT_EQ(registry.GetValueNames().size(), 25u);
}

TEST_F(ProgramTest, PauseStopsServingAndContinueServesAgain) {
  const uint16_t port = StartOnFreePort();
  ASSERT_NE(port, 0);
  WaitForDefaults();
  ASSERT_EQ(::kill(pid_, SIGUSR1), 0);
  EXPECT_TRUE(WaitAccepts(port, false));
  ASSERT_EQ(::kill(pid_, SIGUSR2), 0);
  EXPECT_TRUE(WaitAccepts(port, true));
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(std::chrono::seconds(2)), 0);
}

// The logging configuration beside the program sends the service's own trace to a viewer, from
// the first step of create to the last step of destroy.
void ExpectTraceOfAWholeRun(logging::testing::TestViewer& viewer) {
  EXPECT_TRUE(viewer.WaitForTitle("TZyntParlevo::ServiceCreate"));
  EXPECT_TRUE(viewer.WaitForTitle("TZyntParlevo::ServiceExecute"));
}

TEST_F(ProgramTest, TraceReachesAViewerOnThePipe) {
  // The service's own socket folder, as systemd makes it for the unit's RuntimeDirectory=.
  const fs::path run = home_ / "run";
  fs::create_directory(run);
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  testing_support::TScopedEnv runtime("RUNTIME_DIRECTORY", run.c_str());
  const std::string pipe_name = "parlevo-e2e";
  auto viewer = logging::testing::TestViewer::OnUnixSocket((run / pipe_name).string());
  std::ofstream(home_ / "ZyntParlevo.lgc")
      << "enabled = true\nlevel = debug\nconnections = pipe(pipename=\"" << pipe_name
      << "\", reconnect=true, reconnect.interval=1s)\n";
  ASSERT_NE(StartOnFreePort(), 0);
  ExpectTraceOfAWholeRun(*viewer);
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(std::chrono::seconds(2)), 0);
  EXPECT_TRUE(viewer->WaitForTitle("TZyntParlevo::ServiceDestroy: Free webserver"));
  EXPECT_TRUE(viewer->WaitForTitle("TZyntParlevo::ServiceDestroy: -> OK"));
}

TEST_F(ProgramTest, TraceReachesAViewerOnTcp) {
  auto viewer = logging::testing::TestViewer::OnTcp(0);
  std::ofstream(home_ / "ZyntParlevo.lgc")
      << "enabled = true\nconnections = tcp(host=\"127.0.0.1\", port=" << viewer->Port() << ")\n";
  ASSERT_NE(StartOnFreePort(), 0);
  ExpectTraceOfAWholeRun(*viewer);
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(std::chrono::seconds(2)), 0);
  ASSERT_FALSE(viewer->Packets().empty());
  EXPECT_EQ(viewer->Packets().front().type, 7);  // the log header comes first
}

TEST_F(ProgramTest, UnknownArgumentsAnswerUsageWithExitCode2) {
  Start({"--bogus"});
  EXPECT_EQ(WaitExit(std::chrono::seconds(5)), 2);
}

}  // namespace
}  // namespace parlevo
