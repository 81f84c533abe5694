/*
 * Tests the service framework by driving a RecordingService through ServiceMain, TServiceThread
 * and RunService. Requests reach it in four ways: posted directly, sent as signals to the test's
 * own process, sent as signals from a parent to a forked child, or as the install and uninstall
 * commands. RecordingService logs every event under a mutex, and the tests compare Events() after
 * each call returns. Its public fields decide whether create throws, what start and stop answer,
 * and what execute does. Every run is expected to begin with create and end with destroy, whatever
 * fails in between.
 */
#include "platform/service_app.h"
#include "tests/deadline.h"
#include "tests/scoped_env.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace parlevo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records every event; when given a pipe, also writes each one as a line to it (for a forked
// child whose parent follows the events).
class RecordingService : public TService {
 public:
  // A sink of -1 means events are only kept in memory, because Record writes to the pipe only when
  // sink_ is not negative.
  explicit RecordingService(int sink = -1) : sink_(sink) {}

  // The default loop blocks until a request arrives, so a run with it ends only through an
  // accepted stop or a shutdown.
  std::function<void(RecordingService&, TServiceThread&)> execute = [](RecordingService& self,
                                                                       TServiceThread& thread) {
    while (!thread.Terminated()) thread.ProcessRequests(true);
  };
  // Handed back through the started flag, so false makes RunService report "did not start" and
  // exit with a failure.
  bool start_result = true;
  bool stop_result = true;
  // Thrown after "create" is recorded, so the expected events still begin with create.
  bool fail_create = false;

  std::string_view Name() const override { return "ZyntParlevo"; }
  std::string_view DisplayName() const override { return "Orvalen Parlevo for ZyntWare"; }

  void ServiceCreate() override {
    Record("create");
    if (fail_create) throw std::runtime_error("create broke");
  }
  // The EXPECT checks that the framework hands the flag in as true before the test overrides it
  // with start_result.
  void ServiceStart(bool& started) override {
    EXPECT_TRUE(started);
    Record("start");
    started = start_result;
  }
  void ServiceExecute(TServiceThread& thread) override {
    Record("execute");
    execute(*this, thread);
  }
  // A refused stop still records "stop", which is why the queue test expects two "stop" entries.
  void ServiceStop(bool& stopped) override {
    EXPECT_TRUE(stopped);
    Record("stop");
    stopped = stop_result;
  }
  void ServicePause(bool& paused) override { Record("pause"); }
  void ServiceContinue(bool& continued) override { Record("continue"); }
  void ServiceShutdown() override { Record("shutdown"); }
  void ServiceDestroy() override { Record("destroy"); }
  // Runs on the signal thread, not the service thread, so it shares Record's lock with the other
  // events.
  void ServiceStopArrived() noexcept override { Record("stop arrived"); }

  // The lock covers both the vector and the pipe write, so lines from the signal thread and the
  // service thread never interleave within one line.
  void Record(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    if (sink_ >= 0) {
      std::string line = event + "\n";
      (void)!::write(sink_, line.data(), line.size());
    }
  }
  // Returns a copy taken under the lock, so a caller can compare it while the signal thread may
  // still record.
  std::vector<std::string> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  int sink_;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

// Options for a plain run; home_given keeps its default, and only the install test changes the
// command.
TServiceOptions RunOptions() {
  TServiceOptions options;
  options.command = TServiceCommand::kRun;
  options.home = "/opt/zyntparlevo";
  options.executable = "/opt/zyntparlevo/zyntparlevo";
  return options;
}

// The factory must not run: a refused command line exits with 2 before any service object exists.
TEST(ServiceCommandLine, RefusedArgumentsGiveUsageAndExitCode2) {
  bool made = false;
  const char* argv[] = {"zyntparlevo", "--verbose"};
  ::testing::internal::CaptureStderr();
  int rc = ServiceMain(2, argv, [&](const TServiceOptions&) {
    made = true;
    return std::make_unique<RecordingService>();
  });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, kServiceExitUsage);
  EXPECT_FALSE(made);
  EXPECT_NE(err.find("unknown argument \"--verbose\""), std::string::npos) << err;
  EXPECT_NE(err.find("usage: zyntparlevo [install | uninstall]"), std::string::npos) << err;
}

TEST(ServiceRequests, QueueRunsInOrderAndIgnoresRepeats) {
  RecordingService service;
  TServiceThread thread(service);
  // Nothing pending and the deadline passed: returns at once.
  thread.ProcessRequestsUntil(std::chrono::steady_clock::now() - 1s);
  thread.ProcessRequests(false);
  EXPECT_TRUE(service.Events().empty());

  thread.PostRequest(TServiceRequest::kContinue);  // not paused: ignored
  thread.PostRequest(TServiceRequest::kPause);
  thread.PostRequest(TServiceRequest::kPause);  // already paused: ignored
  thread.PostRequest(TServiceRequest::kContinue);
  thread.ProcessRequests(false);
  EXPECT_EQ(service.Events(), (Events{"pause", "continue"}));
  EXPECT_FALSE(thread.Paused());

  service.stop_result = false;  // a refused stop leaves the service running
  thread.PostRequest(TServiceRequest::kStop);
  // A zero wait still runs the queued stop. Because the stop event refuses, Terminated stays
  // false.
  thread.ProcessRequestsFor(0s);
  EXPECT_FALSE(thread.Terminated());
  service.stop_result = true;
  thread.PostRequest(TServiceRequest::kPause);
  thread.PostRequest(TServiceRequest::kStop);      // stopping while paused works
  thread.PostRequest(TServiceRequest::kContinue);  // after the stop: dropped
  // Even with wait set this returns without blocking, since three requests are already queued.
  thread.ProcessRequests(true);
  EXPECT_TRUE(thread.Terminated());
  thread.PostRequest(TServiceRequest::kPause);
  thread.ProcessRequests(true);  // terminated: no waiting
  // Trace: pause and continue from the first batch, the refused stop, then the pause and the
  // accepted stop. The continue queued after the stop and the pause posted after termination add
  // nothing.
  EXPECT_EQ(service.Events(), (Events{"pause", "continue", "stop", "pause", "stop"}));
}

TEST(ServiceRequests, AWaitingLoopWakesWhenARequestArrives) {
  testing_support::TWatchdog dog("the request loop waking for a posted request");
  RecordingService service;
  TServiceThread thread(service);
  // The jthread joins when the test ends, so the request may arrive before or during the loop's
  // wait. The test passes in either case.
  std::jthread poster([&] { thread.PostRequest(TServiceRequest::kShutdown); });
  // Would sit for an hour if the arriving request did not wake it.
  while (!thread.Terminated()) thread.ProcessRequestsFor(1h);
  EXPECT_EQ(service.Events(), Events{"shutdown"});
}

// RunService blocks the control signals in this thread before create, so kill on the own pid is
// read by the framework's signal thread and queued as a request.
TEST(ServiceRun, EventsInOrderWithSignalsToTheProcess) {
  testing_support::TWatchdog dog("the service run driven by signals");
  RecordingService service;
  service.execute = [](RecordingService& self, TServiceThread& thread) {
    // Each wait is an hour long: it only returns because the signal's request woke it.
    ::kill(::getpid(), SIGUSR1);
    thread.ProcessRequestsFor(1h);
    self.Record("woke");
    ::kill(::getpid(), SIGUSR1);  // paused already: ignored, but still wakes the loop
    thread.ProcessRequestsFor(1h);
    self.Record("woke");
    ::kill(::getpid(), SIGUSR2);
    thread.ProcessRequestsFor(1h);
    self.Record("woke");
    ::kill(::getpid(), SIGINT);
    while (!thread.Terminated()) thread.ProcessRequestsFor(1h);
  };
  // "stop arrived" comes before "stop" because ServiceStopArrived runs on the signal thread as
  // SIGINT arrives, and only then does the service thread run the stop event.
  EXPECT_EQ(RunService(service, RunOptions()), kServiceExitOk);
  EXPECT_EQ(service.Events(), (Events{"create", "start", "execute", "pause", "woke", "woke",
                                      "continue", "woke", "stop arrived", "stop", "destroy"}));
}

// The parent waits for each event line before sending the next signal, so the order of signals is
// fixed.
TEST(ServiceRun, SignalsFromOutsideDriveAForkedService) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child runs the service and leaves with _exit, passing RunService's exit code as its status
  // without returning into the test runner.
  if (pid == 0) {
    ::close(pipe_fds[0]);
    RecordingService service(pipe_fds[1]);
    ::_exit(RunService(service, RunOptions()));
  }
  ::close(pipe_fds[1]);
  // The child's pid is handed to the watchdog along with the description.
  testing_support::TWatchdog dog("the forked service and its events", {pid});
  FILE* events = ::fdopen(pipe_fds[0], "r");
  ASSERT_NE(events, nullptr);
  std::vector<std::string> seen;
  auto next = [&]() -> std::string {
    char line[64];
    // fgets returns null only once every write end is closed: the parent's right after the fork
    // and the child's when it exits. Only then does "<end>" appear.
    if (std::fgets(line, sizeof line, events) == nullptr) return "<end>";
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    seen.push_back(s);
    return s;
  };
  // Each signal goes out once the previous one has been served: the kernel hands pending
  // signals over by number, not in the order they were sent.
  EXPECT_EQ(next(), "create");
  EXPECT_EQ(next(), "start");
  EXPECT_EQ(next(), "execute");
  ::kill(pid, SIGUSR1);
  EXPECT_EQ(next(), "pause");
  ::kill(pid, SIGUSR2);
  EXPECT_EQ(next(), "continue");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(next(), "stop arrived");
  EXPECT_EQ(next(), "stop");
  EXPECT_EQ(next(), "destroy");
  EXPECT_EQ(next(), "<end>");
  std::fclose(events);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // A service stopped by SIGTERM exits with kServiceExitOk.
  EXPECT_EQ(WEXITSTATUS(status), kServiceExitOk);
}

TEST(ServiceRun, FailuresStillEndWithDestroy) {
  {
    RecordingService service;
    service.start_result = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunService(service, RunOptions()), kServiceExitFailure);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("did not start"), std::string::npos);
    // A refused start skips execute and stop, but destroy still follows.
    EXPECT_EQ(service.Events(), (Events{"create", "start", "destroy"}));
  }
  {
    RecordingService service;
    service.fail_create = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunService(service, RunOptions()), kServiceExitFailure);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("create broke"), std::string::npos);
    // When create throws, the message reaches stderr, start is never called, and destroy still
    // runs.
    EXPECT_EQ(service.Events(), (Events{"create", "destroy"}));
  }
  {
    RecordingService service;
    service.execute = [](RecordingService&, TServiceThread&) {
      throw std::runtime_error("loop broke");
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunService(service, RunOptions()), kServiceExitFailure);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("execute failed: loop broke"),
              std::string::npos);
    // No stop event follows a throwing execute; the run goes straight to destroy.
    EXPECT_EQ(service.Events(), (Events{"create", "start", "execute", "destroy"}));
  }
}

TEST(ServiceInstall, UnitCommandsRunBetweenCreateAndDestroy) {
  testing_support::TTempFolder units("parlevo-service");
  // Setting this variable makes UnitFolder mark the folder as not seen by systemd, so no systemctl
  // runs during the test.
  testing_support::TScopedEnv dir("ZYNTPARLEVO_SYSTEMD_DIR", units.path().c_str());
  // The unit file name is Name() lower-cased plus ".service".
  const fs::path unit = units.path() / "zyntparlevo.service";
  TServiceOptions options = RunOptions();
  options.command = TServiceCommand::kInstall;
  {
    RecordingService service;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RunService(service, options), kServiceExitOk);
    ::testing::internal::GetCapturedStdout();
    // Install only writes the unit, so neither start nor execute runs.
    EXPECT_EQ(service.Events(), (Events{"create", "destroy"}));
  }
  EXPECT_TRUE(fs::exists(unit));

  options.command = TServiceCommand::kUninstall;
  {
    RecordingService service;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RunService(service, options), kServiceExitOk);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(service.Events(), (Events{"create", "destroy"}));
  }
  EXPECT_FALSE(fs::exists(unit));
  {
    RecordingService service;
    ::testing::internal::CaptureStderr();
    // The unit was removed by the previous uninstall, so this one fails with "is not installed".
    EXPECT_EQ(RunService(service, options), kServiceExitFailure);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("is not installed"), std::string::npos);
    EXPECT_EQ(service.Events(), (Events{"create", "destroy"}));
  }

  // A unit folder that cannot be written: a failure with the reason, and destroy still runs.
  testing_support::TScopedEnv missing("ZYNTPARLEVO_SYSTEMD_DIR",
                                      (units.path() / "no" / "such").c_str());
  options.command = TServiceCommand::kInstall;
  RecordingService failing;
  ::testing::internal::CaptureStderr();
  // The unit folder does not exist, so writing the temporary unit file fails and RunService
  // reports the install failure.
  EXPECT_EQ(RunService(failing, options), kServiceExitFailure);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("install failed"), std::string::npos);
  EXPECT_EQ(failing.Events(), (Events{"create", "destroy"}));
}

}  // namespace
}  // namespace parlevo
