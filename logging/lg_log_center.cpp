/*
 * Keeps the application's set of log outputs and hands every packet from the sessions to each of
 * them. Configuration changes (connections, enabling, the start bound, loading a configuration)
 * run under the recursive main lock; they rebuild or reconnect protocols_, then publish a fresh
 * immutable copy of the list. Writers and LimitWaits read only that published copy under a short
 * lock, so they never wait for a reconfiguration or for another output's I/O. Failures from
 * outputs and handlers end in DoError. After each fan-out or disconnect the center asks every
 * output what it dropped and tells the others by a warning entry.
 */
#include "logging/lg_log_center.h"

#include <unistd.h>
#include <algorithm>

#include <climits>
#include <utility>

#include "logging/lg_configuration.h"
#include "logging/lg_protocol_factory.h"

namespace parlevo::logging {

namespace {

// The machine's full host name (host names here are often longer than the short names of other
// systems); empty when it cannot be read.
std::string LgComputerName() {
  // The buffer holds HOST_NAME_MAX plus one byte, and gethostname is given one byte less than
  // that, so the last byte stays zero and the string is terminated even when the name is cut
  // short.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return std::string(buffer);
}

}  // namespace

// The host name is read once here; host_name_ is const, which is why packets and HostName can read
// it without a lock.
TLogCenter::TLogCenter(std::string app_name)
    : app_name_(std::move(app_name)), host_name_(LgComputerName()) {}

TLogCenter::~TLogCenter() {
  // The body runs before any member is destroyed, so the outputs are disconnected and freed while
  // the handlers still exist, and disconnect failures still reach the error handler.
  std::lock_guard lock(main_lock_);
  RemoveProtocols();
}

std::string TLogCenter::AppName() const {
  // Its own lock: every packet reads it, and the main lock may be held while an output connects.
  std::lock_guard lock(app_name_lock_);
  return app_name_;
}

void TLogCenter::SetAppName(std::string app_name) {
  std::lock_guard lock(app_name_lock_);
  app_name_ = std::move(app_name);
}

std::string TLogCenter::Connections() const {
  std::lock_guard lock(main_lock_);
  return connections_;
}

int TLogCenter::ProtocolCount() const {
  std::lock_guard lock(main_lock_);
  return static_cast<int>(protocols_.size());
}

TLgSession& TLogCenter::AddSession(std::string name, bool store) {
  return *sessions_.Add(std::make_unique<TLgSession>(this, std::move(name)), store);
}

void TLogCenter::SetConnections(std::string_view connections) {
  std::lock_guard lock(main_lock_);
  ApplyConnections(connections);
}

bool TLogCenter::TryConnections(std::string_view connections) {
  // Checked before locking: an empty string keeps the current outputs, which LoadConfiguration
  // relies on when the configuration has no connections.
  if (connections.empty()) return false;
  std::lock_guard lock(main_lock_);
  try {
    ApplyConnections(connections);
    return true;
  } catch (const std::exception& e) {
    // ApplyConnections has already removed every output by the time it raises, so a failure here
    // leaves the center with none.
    DoError(e);
  } catch (...) {
    ReportCurrentException();
  }
  return false;
}

void TLogCenter::Enable() {
  std::lock_guard lock(main_lock_);
  // Test and store both happen under the main lock, so two concurrent calls connect the outputs
  // only once.
  if (enabled_.load()) return;
  enabled_.store(true, std::memory_order_release);
  ConnectProtocols();
}

void TLogCenter::Disable() {
  std::lock_guard lock(main_lock_);
  if (!enabled_.load()) return;
  // Cleared before disconnecting, so a packet arriving meanwhile is turned away by
  // WriteToProtocols instead of reopening an output.
  enabled_.store(false, std::memory_order_release);
  DisconnectProtocols();
}

void TLogCenter::LoadConfiguration(const std::string& file_name) {
  TLgConfiguration configuration;
  try {
    configuration.LoadFromFile(file_name);
  } catch (const ELgLoadConfigurationError& e) {
    DoError(e);
    return;
  }
  LoadConfiguration(configuration);
}

void TLogCenter::LoadConfiguration(const TLgConfigReader& configuration) {
  {
    // The main lock is recursive: TryConnections, Enable and Disable take it again on this thread,
    // and holding it across all steps keeps another configuration from interleaving.
    std::lock_guard lock(main_lock_);
    const std::string connections = configuration.ReadString("connections", "");
    if (!configuration.Contains("enabled")) {
      // No "enabled" key: the connections are applied under the current state, and an absent or
      // empty "connections" leaves the outputs as they are.
      TryConnections(connections);
    } else if (configuration.ReadBoolean("enabled", false)) {
      // Connections first, then Enable, so on a center that was disabled each new output is
      // connected once, by Enable.
      TryConnections(connections);
      Enable();
    } else {
      // Disable before applying, so ApplyConnections builds the new outputs without connecting
      // them.
      Disable();
      TryConnections(connections);
    }
    if (configuration.Contains("appname")) {
      // AppName is evaluated as the default before SetAppName takes the same non-recursive lock,
      // so the two never nest.
      SetAppName(configuration.ReadString("appname", AppName()));
    }
    if (configuration.Contains("level")) SetLevel(configuration.ReadLevel("level", Level()));
    if (configuration.Contains("defaultlevel")) {
      SetDefaultLevel(configuration.ReadLevel("defaultlevel", DefaultLevel()));
    }
  }
  // The session defaults and per-session settings come last, after the center's own keys, with the
  // main lock already released.
  sessions_.LoadConfiguration(configuration);
}

void TLogCenter::ApplyConnections(std::string_view connections) {
  // The old outputs go first, disconnected and unpublished, so a failure below never leaves the
  // old list in place.
  RemoveProtocols();
  try {
    // Variables are expanded for the outputs only; connections_ keeps the caller's text.
    const std::string expanded = variables_.Expand(connections);
    TLgConnectionsParser::Parse(
        expanded, [this](const std::string& name, const std::string& options) {
          std::shared_ptr<TLgProtocol> protocol = TLgProtocolFactory::GetProtocol(name, options);
          protocol->SetOnError([this](TLgProtocol&, const std::exception& e) { DoError(e); });
          // Outputs made while the start is bounded draw on the shared start budget at once, like
          // those BoundStart updated.
          protocol->SetWaitBudget(start_bounded_ ? &start_budget_ : nullptr);
          TLgProtocol& added = *protocol;
          // Owned by the list before it is configured further, so if a later step throws, the
          // catch below still removes it.
          protocols_.push_back(std::move(protocol));
          // One asynchronous output makes the center multi-threaded; RemoveProtocols clears the
          // flag whenever the list is rebuilt.
          if (added.AsyncEnabled()) multi_threaded_.store(true, std::memory_order_release);
          added.SetAppName(AppName());
          added.SetHostName(host_name_);
        });
  } catch (const std::exception& e) {
    // Outputs built before the failing one are disconnected and dropped again; for
    // "capture(caption=a), udp()", a is disconnected and gone.
    RemoveProtocols();
    throw ELgInvalidConnectionsError(e.what());
  }
  // Recorded only after the whole string has been parsed and every output built.
  connections_ = std::string(connections);
  // Published before connecting; with the center disabled the outputs stay unconnected until
  // Enable.
  PublishProtocols();
  if (Enabled()) ConnectProtocols();
}

void TLogCenter::RemoveProtocols() {
  DisconnectProtocols();
  // Cleared together with the list; ApplyConnections sets it again for each asynchronous output it
  // adds.
  multi_threaded_.store(false, std::memory_order_release);
  protocols_.clear();
  connections_.clear();
  // A writer still holding the old list finds its protocols disconnected: they drop what comes
  // late, and the last holder frees them.
  PublishProtocols();
}

void TLogCenter::PublishProtocols() {
  // A new immutable copy each time: a writer's snapshot never changes under it and keeps its
  // outputs alive while it writes.
  auto list = std::make_shared<const ProtocolList>(protocols_);
  // Computed from the list being published, so WritersMayWait follows every change of connections.
  writers_may_wait_.store(std::any_of(protocols_.begin(), protocols_.end(),
                                      [](const auto& p) { return p->MayHoldWriters(); }),
                          std::memory_order_release);
  // Only the pointer swap happens under published_lock_, keeping the readers' waits short.
  std::lock_guard lock(published_lock_);
  published_ = std::move(list);
}

std::shared_ptr<const TLogCenter::ProtocolList> TLogCenter::PublishedProtocols() const {
  std::lock_guard lock(published_lock_);
  return published_;
}

void TLogCenter::LimitWaits(std::chrono::steady_clock::time_point deadline) noexcept {
  // Reads the published snapshot, not protocols_, so it takes no main lock and can run while a
  // disconnect holds it.
  const auto protocols = PublishedProtocols();
  for (const auto& protocol : *protocols) protocol->LimitWaits(deadline);
}

void TLogCenter::BoundStart(std::chrono::steady_clock::duration total) {
  std::lock_guard lock(main_lock_);
  // Reset before the flag is set, so outputs built by a configuration from now on share a fresh
  // budget of total.
  start_budget_.Reset(total);
  start_bounded_ = true;
  for (auto& protocol : protocols_) protocol->SetWaitBudget(&start_budget_);
}

void TLogCenter::EndStartBound() {
  std::lock_guard lock(main_lock_);
  start_bounded_ = false;
  // The current outputs stop drawing on the budget, and ApplyConnections gives later ones none.
  for (auto& protocol : protocols_) protocol->SetWaitBudget(nullptr);
}

void TLogCenter::ConnectProtocols() {
  // Each output is connected on its own; one that fails is reported and the rest are still
  // connected.
  for (auto& protocol : protocols_) {
    try {
      protocol->Connect();
    } catch (const std::exception& e) {
      DoError(e);
    } catch (...) {
      ReportCurrentException();
    }
  }
}

void TLogCenter::DisconnectProtocols() {
  // One deadline for all: outputs that stalled together cost their grace once, not each. Every
  // output learns it first, so that all stalled ones give up at the same moment.
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  for (auto& protocol : protocols_) protocol->LimitWaits(deadline);
  // By index, so the outputs after i can be passed on for the drop notice.
  for (size_t i = 0; i < protocols_.size(); ++i) {
    try {
      protocols_[i]->DisconnectBy(deadline);
    } catch (const std::exception& e) {
      DoError(e);
    } catch (...) {
      ReportCurrentException();
    }
    // What it dropped at the end (its queue at the deadline) only the outputs still open can
    // learn.
    if (auto report = protocols_[i]->TakeDropReport(true)) {
      // Only outputs later in the list are told, since the earlier ones are already disconnected:
      // with a, b and c, a drop by b at closing reaches c alone.
      SendDropNotice(*protocols_[i], *report, true, std::span(protocols_).subspan(i + 1));
    }
  }
}

void TLogCenter::WriteToProtocols(const TLgPacketPtr& packet) {
  // A session may have passed its enabled test just before logging was switched off; the
  // protocols are disconnected by then and must not be reopened by a late packet.
  if (!Enabled()) return;
  const auto protocols = PublishedProtocols();
  for (const auto& protocol : *protocols) {
    // The level of each output: a Message packet skips an output made with level=error.
    if (packet->Level() < protocol->Level()) continue;
    try {
      protocol->WritePacket(packet);
    } catch (const std::exception& e) {
      DoError(e);
    } catch (...) {
      ReportCurrentException();
    }
  }
  // After the fan-out, so that no output's lock is held while others are written to.
  for (const auto& protocol : *protocols) {
    if (auto report = protocol->TakeDropReport(false)) {
      // Sent to every other output of the same snapshot, the dropping one excluded.
      SendDropNotice(*protocol, *report, false, *protocols);
    }
  }
}

void TLogCenter::SendDropNotice(const TLgProtocol& from, const TLgDropReport& report, bool closing,
                                std::span<const std::shared_ptr<TLgProtocol>> to) noexcept {
  // The notice is a Warning, so it obeys the global level like any other packet: nothing is sent
  // when the level is above Warning.
  if (TLgLevel::Warning < Level()) return;
  try {
    auto entry = std::make_shared<TLgLogEntry>(TLgLogEntryType::Warning, TLgViewerId::Title);
    entry->SetTimestamp(Now());
    entry->SetLevel(TLgLevel::Warning);
    // With caption a, 3 dropped, 10 in all, at closing: Log output "a" dropped 3 packets (10 in
    // all) when it was closed.
    entry->SetTitle("Log output \"" + report.caption + "\" dropped " +
                    std::to_string(report.dropped) + " packets (" + std::to_string(report.total) +
                    " in all)" + (closing ? " when it was closed" : ""));
    entry->SetSessionName(kOwnSessionName);
    // Stamped as SendLogEntry would stamp it, because the notice does not pass through
    // SendLogEntry.
    if (IsMultiThreaded()) entry->SetThreadSafe(true);
    entry->SetAppName(AppName());
    entry->SetHostName(host_name_);
    for (const auto& protocol : to) {
      // Skips the output that dropped and those whose level would filter out a Warning.
      if (protocol.get() == &from || TLgLevel::Warning < protocol->Level()) continue;
      try {
        // Written straight to the outputs: no filter, no notification handler and no further
        // drop-report pass.
        protocol->WritePacket(entry);
      } catch (const std::exception& e) {
        DoError(e);
      }
    }
  } catch (const std::exception& e) {
    DoError(e);
  } catch (...) {
    ReportCurrentException();
  }
}

void TLogCenter::SendLogEntry(const std::shared_ptr<TLgLogEntry>& entry) noexcept {
  if (!entry) return;
  try {
    // Marked thread-safe only while some output writes from its own thread.
    if (IsMultiThreaded()) entry->SetThreadSafe(true);
    entry->SetAppName(AppName());
    entry->SetHostName(host_name_);
    // A filtered packet reaches neither the outputs nor the log-entry notification.
    if (DoFilter(*entry)) return;
    WriteToProtocols(entry);
    // The notification comes after every output has been given the packet.
    DoLogEntry(*entry);
  } catch (const std::exception& e) {
    DoError(e);
  } catch (...) {
    ReportCurrentException();
  }
}

void TLogCenter::SendProcessFlow(const std::shared_ptr<TLgProcessFlow>& flow) noexcept {
  if (!flow) return;
  try {
    if (IsMultiThreaded()) flow->SetThreadSafe(true);
    flow->SetHostName(host_name_);
    if (DoFilter(*flow)) return;
    WriteToProtocols(flow);
    DoProcessFlow(*flow);
  } catch (const std::exception& e) {
    DoError(e);
  } catch (...) {
    ReportCurrentException();
  }
}

TDateTime TLogCenter::Now() {
  return TLgClock::Now(Resolution());
}

void TLogCenter::SetOnFilter(FilterHandler handler) {
  std::lock_guard lock(event_lock_);
  on_filter_ = std::move(handler);
}

void TLogCenter::SetOnError(ErrorHandler handler) {
  std::lock_guard lock(event_lock_);
  on_error_ = std::move(handler);
}

void TLogCenter::SetOnProcessFlow(ProcessFlowHandler handler) {
  std::lock_guard lock(event_lock_);
  on_process_flow_ = std::move(handler);
}

void TLogCenter::SetOnLogEntry(LogEntryHandler handler) {
  std::lock_guard lock(event_lock_);
  on_log_entry_ = std::move(handler);
}

bool TLogCenter::DoFilter(const TLgPacket& packet) {
  FilterHandler handler;
  {
    std::lock_guard lock(event_lock_);
    // Handlers are copied under event_lock_ and run outside it, so a handler may replace itself or
    // another one without deadlock.
    handler = on_filter_;
  }
  // With no filter set, nothing is suppressed.
  return handler ? handler(*this, packet) : false;
}

void TLogCenter::DoError(const std::exception& error) noexcept {
  try {
    ErrorHandler handler;
    {
      std::lock_guard lock(event_lock_);
      handler = on_error_;
    }
    if (handler) handler(*this, error);
  } catch (...) {
    // The error handler is the last place a failure can be reported; a handler that fails
    // itself has nowhere further to go.
  }
}

void TLogCenter::DoProcessFlow(const TLgProcessFlow& flow) {
  ProcessFlowHandler handler;
  {
    std::lock_guard lock(event_lock_);
    handler = on_process_flow_;
  }
  if (handler) handler(*this, flow);
}

void TLogCenter::DoLogEntry(const TLgLogEntry& entry) {
  LogEntryHandler handler;
  {
    std::lock_guard lock(event_lock_);
    handler = on_log_entry_;
  }
  if (handler) handler(*this, entry);
}

void TLogCenter::ReportCurrentException() noexcept {
  // An exception of any other type becomes an ELogCenterError with a fixed message, so the error
  // handler always receives a std::exception.
  DoError(ELogCenterError("Unknown exception"));
}

}  // namespace parlevo::logging
