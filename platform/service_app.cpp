/*
 * Runs a service object through its life: create, then, by the command, either run (start and
 * execute) or install or uninstall the unit, and always destroy. For a run, SIGTERM, SIGINT,
 * SIGUSR1 and SIGUSR2 are blocked and read from a signalfd by a watcher thread, which turns them
 * into stop, pause and continue requests queued on TServiceThread. The service's execute code
 * drains that queue through the ProcessRequests calls, which run the matching event on the calling
 * thread and set the terminated and paused flags under one mutex. Every event goes through
 * CallEvent, so an exception is reported to stderr and becomes a failure exit code.
 */
#include "platform/service_app.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/service_unit.h"

namespace parlevo {
namespace {

// One fputs and one flush per message, so each report appears whole and at once.
void Report(std::string_view message) {
  std::fputs(fmt::format("{}\n", message).c_str(), stderr);
  std::fflush(stderr);
}

// Rethrowing recovers the message: a std::exception gives what(), anything else a fixed text.
std::string ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Runs one event; an exception is reported with the event's name and turns into false.
template <typename Event>
bool CallEvent(const TService& service, std::string_view event, Event&& call) {
  try {
    call();
    return true;
  } catch (...) {
    Report(fmt::format("{}: {} failed: {}", service.Name(), event,
                       ExceptionText(std::current_exception())));
    return false;
  }
}

// Owns one descriptor and closes it on destruction; a negative value owns nothing.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Blocks the control signals in the calling thread (threads started later inherit that) and
// receives them through a signalfd, so that no work ever runs inside a signal handler.
class ControlSignals {
 public:
  // The signals are blocked before the signalfd is made; otherwise one arriving in between would
  // take its default action instead of waiting on the descriptor. If signalfd fails the old mask
  // is restored, leaving the thread as it was.
  ControlSignals() {
    sigemptyset(&set_);
    for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&set_, sig);
    int rc = ::pthread_sigmask(SIG_BLOCK, &set_, &old_mask_);
    if (rc != 0)
      throw std::runtime_error(fmt::format("cannot block signals: {}", std::strerror(rc)));
    fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) {
      int err = errno;
      ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
      throw std::runtime_error(fmt::format("cannot receive signals: {}", std::strerror(err)));
    }
  }
  ControlSignals(const ControlSignals&) = delete;
  ControlSignals& operator=(const ControlSignals&) = delete;
  ~ControlSignals() {
    // Signals that arrived after the end must not take their default action (ending the
    // process) once the mask is restored.
    const timespec zero{};
    // A zero timeout takes each pending signal of the set without waiting, until sigtimedwait
    // answers -1 for none left.
    while (::sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    ::close(fd_);
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

  int fd() const { return fd_; }

  // The next pending control signal, or 0.
  int Next() {
    // The descriptor is non-blocking: once it is empty read fails with EAGAIN and 0 is answered;
    // since no signal has number 0, that ends the caller's loop.
    signalfd_siginfo info{};
    for (;;) {
      ssize_t n = ::read(fd_, &info, sizeof info);
      if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
      if (n < 0 && errno == EINTR) continue;
      return 0;
    }
  }

 private:
  sigset_t set_{};
  sigset_t old_mask_{};
  int fd_ = -1;
};

// Any other signal number gives no request.
std::optional<TServiceRequest> RequestOfSignal(int sig) {
  switch (sig) {
    case SIGTERM:
    case SIGINT:
      return TServiceRequest::kStop;
    case SIGUSR1:
      return TServiceRequest::kPause;
    case SIGUSR2:
      return TServiceRequest::kContinue;
    default:
      return std::nullopt;
  }
}

// Turns the control signals into requests on a thread of its own, from before create until the
// run ends; a stop also tells the service at once (ServiceStopArrived).
class SignalWatcher {
 public:
  // The eventfd lets the destructor wake the watcher's poll.
  SignalWatcher(TService& service, ControlSignals& signals, TServiceThread& thread)
      : done_(::eventfd(0, EFD_CLOEXEC)) {
    if (done_.get() < 0) {
      throw std::runtime_error(fmt::format("cannot create an event: {}", std::strerror(errno)));
    }
    thread_ =
        std::jthread([this, &service, &signals, &thread] { Watch(service, signals, thread); });
  }
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;
  // The write wakes poll in Watch, which then returns; only after that can the jthread's join, run
  // as the members are destroyed, finish.
  ~SignalWatcher() {
    uint64_t one = 1;
    while (::write(done_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

 private:
  void Watch(TService& service, ControlSignals& signals, TServiceThread& thread) {
    pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {done_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        // Without signals the service can no longer be stopped; it may still end by itself.
        Report(
            fmt::format("{}: cannot wait for signals: {}", service.Name(), std::strerror(errno)));
        return;
      }
      if (fds[0].revents != 0) {
        // All pending signals are taken before the end event is looked at, so a stop that arrives
        // together with the end is still posted.
        while (int sig = signals.Next()) {
          const auto request = RequestOfSignal(sig);
          if (!request) continue;
          // Called on the watcher thread before posting, so the service hears of the stop at once,
          // even while busy between ProcessRequests calls.
          if (*request == TServiceRequest::kStop) service.ServiceStopArrived();
          thread.PostRequest(*request);
        }
      }
      if (fds[1].revents != 0) return;
    }
  }

  FileDescriptor done_;
  std::jthread thread_;  // last: joined before the event goes
};

// Start, then execute until terminated.
int StartAndExecute(TService& service, TServiceThread& thread) {
  // Starts as true, so a ServiceStart that leaves the flag alone counts as started; setting it
  // false gives a failure exit.
  bool started = true;
  if (!CallEvent(service, "start", [&] { service.ServiceStart(started); })) {
    return kServiceExitFailure;
  }
  if (!started) {
    Report(fmt::format("{}: the service did not start", service.Name()));
    return kServiceExitFailure;
  }
  return CallEvent(service, "execute", [&] { service.ServiceExecute(thread); })
             ? kServiceExitOk
             : kServiceExitFailure;
}

}  // namespace

// ---- control requests --------------------------------------------------------------------------

void TServiceThread::PostRequest(TServiceRequest request) {
  {
    std::lock_guard lock(mutex_);
    // Once terminated, new requests are dropped.
    if (terminated_) return;
    queue_.push_back(request);
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  arrived_.notify_all();
}

bool TServiceThread::Terminated() const {
  std::lock_guard lock(mutex_);
  return terminated_;
}

bool TServiceThread::Paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

bool TServiceThread::StopPending() const {
  std::lock_guard lock(mutex_);
  // Also true for a stop or shutdown still queued, which lets RunService skip the start of a
  // service stopped during create.
  return terminated_ || std::any_of(queue_.begin(), queue_.end(), [](TServiceRequest request) {
           return request == TServiceRequest::kStop || request == TServiceRequest::kShutdown;
         });
}

void TServiceThread::ProcessRequests(bool wait) {
  Process(std::nullopt, wait);
}

void TServiceThread::ProcessRequestsFor(std::chrono::steady_clock::duration max_wait) {
  Process(std::chrono::steady_clock::now() + max_wait, true);
}

void TServiceThread::ProcessRequestsUntil(std::chrono::steady_clock::time_point deadline) {
  Process(deadline, true);
}

// With wait, waits (until the deadline if any) for a request or termination; a timeout simply
// handles nothing. Requests are handled one by one with the mutex released, so events may call
// Terminated, Paused or PostRequest without deadlock.
void TServiceThread::Process(std::optional<std::chrono::steady_clock::time_point> deadline,
                             bool wait) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return !queue_.empty() || terminated_; };
  if (wait) {
    if (deadline) {
      arrived_.wait_until(lock, *deadline, ready);
    } else {
      arrived_.wait(lock, ready);
    }
  }
  // A handled stop or shutdown sets terminated_, so requests behind it are not handled.
  while (!queue_.empty() && !terminated_) {
    TServiceRequest request = queue_.front();
    queue_.pop_front();
    lock.unlock();
    Handle(request);
    lock.lock();
  }
  // What arrives after the end has nobody left to serve it.
  if (terminated_) queue_.clear();
}

void TServiceThread::Handle(TServiceRequest request) {
  // Handle runs without the mutex, so each flag change takes it itself.
  auto set = [this](bool& field, bool value) {
    std::lock_guard lock(mutex_);
    field = value;
  };
  switch (request) {
    case TServiceRequest::kStop: {
      bool stopped = true;
      // A stop the event refuses (stopped set false) or one that throws leaves the service
      // running.
      if (CallEvent(service_, "stop", [&] { service_.ServiceStop(stopped); }) && stopped) {
        set(terminated_, true);
      }
      break;
    }
    case TServiceRequest::kShutdown:
      // The system goes down whatever the event does.
      CallEvent(service_, "shutdown", [&] { service_.ServiceShutdown(); });
      set(terminated_, true);
      break;
    case TServiceRequest::kPause: {
      // Pause while paused, and continue while not paused, are ignored without calling the event.
      if (Paused()) break;
      bool paused = true;
      if (CallEvent(service_, "pause", [&] { service_.ServicePause(paused); }) && paused) {
        set(paused_, true);
      }
      break;
    }
    case TServiceRequest::kContinue: {
      if (!Paused()) break;
      bool continued = true;
      if (CallEvent(service_, "continue", [&] { service_.ServiceContinue(continued); }) &&
          continued) {
        set(paused_, false);
      }
      break;
    }
  }
}

// ---- the program -------------------------------------------------------------------------------

void IgnoreFileSizeLimitSignal() {
  // A write beyond the file size limit (RLIMIT_FSIZE) then fails with EFBIG, which the log
  // outputs and the database report like any failed write, instead of ending the process.
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

// Signals are blocked and the watcher started before create, so a stop during create is queued and
// then seen by StopPending. The watcher is reset before destroy, so no request or
// ServiceStopArrived reaches a service being destroyed; destroy runs even after a failed create,
// and its failure turns any result into a failure.
int RunService(TService& service, const TServiceOptions& options) {
  std::optional<ControlSignals> signals;
  // Declared between signals and watcher, so the watcher, which refers to both, is destroyed
  // first.
  TServiceThread thread(service);
  std::optional<SignalWatcher> watcher;
  if (options.command == TServiceCommand::kRun) {
    try {
      signals.emplace();
      watcher.emplace(service, *signals, thread);
    } catch (const std::exception& e) {
      Report(fmt::format("{}: {}", service.Name(), e.what()));
      return kServiceExitFailure;
    }
  }
  int result = kServiceExitFailure;
  if (CallEvent(service, "create", [&] { service.ServiceCreate(); })) {
    switch (options.command) {
      case TServiceCommand::kRun:
        // Stopped while it was being created: it ends as a stopped service does.
        result = thread.StopPending() ? kServiceExitOk : StartAndExecute(service, thread);
        break;
      case TServiceCommand::kInstall:
        result =
            CallEvent(service, "install",
                      [&] { InstallServiceUnit(service.Name(), service.DisplayName(), options); })
                ? kServiceExitOk
                : kServiceExitFailure;
        break;
      case TServiceCommand::kUninstall:
        result = CallEvent(service, "uninstall",
                           [&] { UninstallServiceUnit(service.Name(), service.DisplayName()); })
                     ? kServiceExitOk
                     : kServiceExitFailure;
        break;
    }
  }
  watcher.reset();
  if (!CallEvent(service, "destroy", [&] { service.ServiceDestroy(); })) {
    result = kServiceExitFailure;
  }
  return result;
}

int ServiceMain(
    int argc, const char* const* argv,
    const std::function<std::unique_ptr<TService>(const TServiceOptions&)>& make_service) {
  // With argc 0 there is no argv[0], and a fixed name is used in messages.
  std::string_view program = argc > 0 ? argv[0] : "zyntparlevo";
  // Set before the service object exists, so every file write of the run is covered.
  IgnoreFileSizeLimitSignal();
  TCommandLineResult parsed = ParseServiceCommandLine(argc, argv);
  if (!parsed.options) {
    Report(fmt::format("{}: {}\n{}", program, parsed.error, ServiceUsage(program)));
    // A command-line error has its own exit code, distinct from a failure of the service.
    return kServiceExitUsage;
  }
  std::unique_ptr<TService> service;
  try {
    service = make_service(*parsed.options);
  } catch (const std::exception& e) {
    Report(fmt::format("{}: {}", program, e.what()));
    return kServiceExitFailure;
  }
  // A factory that answers null without throwing is reported as a failure too.
  if (!service) {
    Report(fmt::format("{}: no service object was made", program));
    return kServiceExitFailure;
  }
  return RunService(*service, *parsed.options);
}

}  // namespace parlevo
