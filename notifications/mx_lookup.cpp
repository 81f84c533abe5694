/*
 * Asks a DNS server, through c-ares, for a domain's MX records or for a host's first IPv4 address,
 * and drives each lookup on the calling thread with its own channel. LookupMx and
 * ResolveHostAddress check the cancel, initialise the library once per process, and build a
 * TChannel whose per-server time-out splits the caller's wait. They start the query with a
 * callback that fills an outcome struct, then let Drive poll the channel's sockets and the
 * cancel's wake descriptor until that outcome is done or the deadline passes. CheckDrive turns a
 * time-out or a cancel into the caller's exception, and Why words the c-ares status codes.
 */
#include "notifications/mx_lookup.h"

#include <ares.h>
#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace parlevo {

namespace {

void EnsureAresInitialised() {
  // ares_library_init is not thread-safe; it runs once for the process.
  static std::once_flag once;
  // The status is static as well, so a failed initialisation is not retried: every later call
  // throws the same error again.
  static int status = ARES_SUCCESS;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  if (status != ARES_SUCCESS) {
    throw std::runtime_error(std::string("DNS resolver could not be initialised: ") +
                             ares_strerror(status));
  }
}

// What the query's callback leaves for the loop.
struct TQueryOutcome {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<TMxRecord> records;
};

// Runs inside ares_process_fd, or when the channel is destroyed. done is set before any parsing,
// so the loop ends even on a failure status. When parsing fails, status holds the parse error and
// records stay empty.
void TakeAnswer(void* arg, int status, int, unsigned char* answer, int length) {
  auto* outcome = static_cast<TQueryOutcome*>(arg);
  outcome->done = true;
  outcome->status = status;
  if (status != ARES_SUCCESS) return;
  ares_mx_reply* replies = nullptr;
  outcome->status = ares_parse_mx_reply(answer, length, &replies);
  for (const ares_mx_reply* r = replies; r != nullptr; r = r->next) {
    // A record without a host name is kept with an empty exchange, so the count and order of the
    // server's records are preserved.
    outcome->records.push_back({r->priority, r->host != nullptr ? r->host : ""});
  }
  if (replies != nullptr) ares_free_data(replies);
}

// The number of DNS servers of the system's resolver configuration, at least one.
int SystemServerCount() {
  // A throwaway channel is used only to count the configured servers. When it cannot be made, or
  // it reports none, the count is 1, so the division in TChannel never divides by zero.
  ares_channel probe = nullptr;
  if (ares_init(&probe) != ARES_SUCCESS) return 1;
  int count = 0;
  ares_addr_node* servers = nullptr;
  if (ares_get_servers(probe, &servers) == ARES_SUCCESS) {
    for (const ares_addr_node* s = servers; s != nullptr; s = s->next) ++count;
  }
  if (servers != nullptr) ares_free_data(servers);
  ares_destroy(probe);
  return std::max(count, 1);
}

// Owns one resolver channel; destroying it ends what is still under way.
class TChannel {
 public:
  TChannel(std::chrono::milliseconds wait, const TDnsServer& server) {
    ares_options options{};
    // One try per server; the servers share the bound, so that a silent first one leaves the
    // next its turn. The loop's own deadline covers whatever c-ares would still do after it
    // (the TCP fallback included).
    const int servers = server.address.empty() ? SystemServerCount() : 1;
    // For example, a wait of 3000 ms with two system servers gives 1500 ms per server. A wait of 1
    // ms with two servers would give 0, so it is raised to the 1 ms minimum.
    options.timeout = static_cast<int>(std::max<long long>(1, wait.count() / servers));
    options.tries = 1;
    options.flags = 0;  // recursion desired; a truncated answer is asked again over TCP
    const int status = ares_init_options(&channel_, &options,
                                         ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS);
    if (status != ARES_SUCCESS) {
      throw std::runtime_error(std::string("DNS resolver could not be initialised: ") +
                               ares_strerror(status));
    }
    // An empty address keeps the servers from the system configuration that ares_init_options
    // loaded.
    if (server.address.empty()) return;
    // Only IPv4 is accepted here; the same port is used for UDP and for the TCP fallback.
    ares_addr_port_node node{};
    node.family = AF_INET;
    node.udp_port = server.port;
    node.tcp_port = server.port;
    if (inet_pton(AF_INET, server.address.c_str(), &node.addr.addr4) != 1) {
      // The channel already exists at this point and the destructor will not run for a throwing
      // constructor, so it is destroyed by hand on each failure path.
      ares_destroy(channel_);
      throw std::runtime_error("invalid DNS server address '" + server.address + "'");
    }
    if (const int set = ares_set_servers_ports(channel_, &node); set != ARES_SUCCESS) {
      ares_destroy(channel_);
      throw std::runtime_error(std::string("DNS server could not be set: ") + ares_strerror(set));
    }
  }
  ~TChannel() { ares_destroy(channel_); }
  TChannel(const TChannel&) = delete;
  TChannel& operator=(const TChannel&) = delete;
  ares_channel get() const { return channel_; }

 private:
  ares_channel channel_ = nullptr;
};

// Turns the usual failure codes into short texts for the exception; any other code falls back to
// c-ares' own message.
std::string Why(int status) {
  switch (status) {
    case ARES_ENOTFOUND:
      return "domain not found";
    case ARES_ENODATA:
      return "no MX record";
    case ARES_ETIMEOUT:
      return "no answer from the DNS server";
    case ARES_ESERVFAIL:
      return "DNS server failure";
    case ARES_EBADRESP:
      return "malformed answer";
    default:
      return ares_strerror(status);
  }
}

}  // namespace

std::optional<TDnsServer> ParseDnsServer(std::string_view text) {
  TDnsServer server;
  const size_t colon = text.find(':');
  server.address = std::string(text.substr(0, colon));
  in_addr parsed{};
  if (inet_pton(AF_INET, server.address.c_str(), &parsed) != 1) return std::nullopt;
  if (colon == std::string_view::npos) return server;
  const std::string_view port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int value = std::stoi(std::string(port));
  if (value < 1 || value > 65535) return std::nullopt;
  server.port = static_cast<uint16_t>(value);
  return server;
}

namespace {

using Clock = std::chrono::steady_clock;

enum class TDriveEnd { Done, TimedOut, Cancelled };

// Runs the channel's query until done is set, the deadline passes or the cancel comes.
TDriveEnd Drive(ares_channel channel, Clock::time_point deadline, const TMailCancel* cancel,
                const bool& done) {
  while (!done) {
    // Rounded up, so 0.4 ms left counts as 1 ms rather than as a time-out. For example, 1500.2 ms
    // becomes 1501.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return TDriveEnd::TimedOut;
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> polled;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      // Only the slots c-ares marks as readable or writable are polled. Their number changes
      // between rounds, for example when a TCP connection is opened after a truncated answer.
      if (events != 0) polled.push_back({sockets[i], events, 0});
    }
    // The wake descriptor is added to every round, so a cancel wakes the poll at once instead of
    // after the DNS time-out.
    if (cancel != nullptr) polled.push_back({cancel->WakeFd(), POLLIN, 0});
    // c-ares' own timers (a retry, its time-out) may come before the deadline.
    timeval limit{left / 1000, static_cast<suseconds_t>((left % 1000) * 1000)};
    timeval next{};
    const timeval* due = ares_timeout(channel, &limit, &next);
    const int poll_ms =
        static_cast<int>(std::min<long long>(left, due->tv_sec * 1000LL + due->tv_usec / 1000));
    // A timeout of at least 1 ms keeps a wait that rounds to 0 from turning the loop into a busy
    // spin.
    const int ready = ::poll(polled.data(), polled.size(), std::max(poll_ms, 1));
    // The cancel is checked before any socket is processed, so a lookup whose answer arrives
    // together with the cancel still ends as Cancelled.
    if (cancel != nullptr && cancel->Cancelled()) return TDriveEnd::Cancelled;
    if (ready <= 0) {
      // On a poll time-out or a poll failure no socket is ready, but c-ares still needs a call to
      // fire its retries and its own time-outs.
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // timers only
      continue;
    }
    for (const pollfd& p : polled) {
      // The wake descriptor does not belong to c-ares and is never handed to it.
      if (p.revents == 0 || (cancel != nullptr && p.fd == cancel->WakeFd())) continue;
      // An error or hang-up counts as both readable and writable, so c-ares sees the failure
      // whichever way it was waiting.
      const bool in = (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool out = (p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
      ares_process_fd(channel, in ? p.fd : ARES_SOCKET_BAD, out ? p.fd : ARES_SOCKET_BAD);
      // The callback may have run during this call. The loop stops at once instead of feeding
      // further sockets to a query that is finished.
      if (done) break;
    }
  }
  return TDriveEnd::Done;
}

// Throws the failure of a drive that did not end with an answer.
void CheckDrive(TDriveEnd end, std::chrono::milliseconds wait,
                const std::function<std::runtime_error(const std::string&)>& fail) {
  // A Done drive returns without throwing; the caller then inspects the callback's status.
  if (end == TDriveEnd::TimedOut)
    throw fail("no answer from the DNS server within " + std::to_string(wait.count()) + " ms");
  if (end == TDriveEnd::Cancelled) throw fail("cancelled, the service is stopping");
}

struct TAddressOutcome {
  bool done = false;
  int status = ARES_SUCCESS;
  std::string address;
};

// The first node that is IPv4 and converts to text wins. result is freed here on every path where
// it is non-null.
void TakeAddresses(void* arg, int status, int, ares_addrinfo* result) {
  auto* outcome = static_cast<TAddressOutcome*>(arg);
  outcome->done = true;
  outcome->status = status;
  if (result == nullptr) return;
  for (const ares_addrinfo_node* n = result->nodes; n != nullptr; n = n->ai_next) {
    if (n->ai_family != AF_INET || n->ai_addr == nullptr) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
      outcome->address = text;
      break;
    }
  }
  ares_freeaddrinfo(result);
}

}  // namespace

std::vector<TMxRecord> LookupMx(std::string_view domain, const TDnsServer& server,
                                std::chrono::milliseconds wait, const TMailCancel* cancel) {
  // Checked before the cancel and before any library call, so an empty domain never reaches
  // c-ares.
  if (domain.empty()) throw std::runtime_error("DNS lookup of an empty domain");
  const std::string name(domain);
  const auto fail = [&name](const std::string& why) {
    return std::runtime_error("MX lookup of '" + name + "': " + why);
  };
  if (cancel != nullptr && cancel->Cancelled()) throw fail("not asked, the service is stopping");
  EnsureAresInitialised();

  const Clock::time_point deadline = Clock::now() + wait;
  // Declared outside the block, so it outlives the channel. Destroying the channel can still
  // invoke TakeAnswer with this pointer.
  TQueryOutcome outcome;
  {
    TChannel channel(wait, server);
    ares_query(channel.get(), name.c_str(), 1 /* class IN */, 15 /* type MX */, &TakeAnswer,
               &outcome);
    CheckDrive(Drive(channel.get(), deadline, cancel, outcome.done), wait, fail);
  }
  // Reached only after a Done drive, so status is what the server answered or what the parse
  // reported.
  if (outcome.status != ARES_SUCCESS) throw fail(Why(outcome.status));
  return outcome.records;
}

std::string ResolveHostAddress(std::string_view host, const TDnsServer& server,
                               std::chrono::milliseconds wait, const TMailCancel* cancel) {
  const std::string name(host);
  const auto fail = [&name](const std::string& why) {
    return std::runtime_error("address lookup of '" + name + "': " + why);
  };
  if (name.empty()) throw fail("empty host name");
  in_addr literal{};
  // A literal IPv4 address is returned even after a cancel, or with no time left, because it needs
  // no lookup.
  if (inet_pton(AF_INET, name.c_str(), &literal) == 1) return name;
  if (cancel != nullptr && cancel->Cancelled()) throw fail("not asked, the service is stopping");
  // With no wait left the deadline would already have passed, and Drive would only report a
  // time-out.
  if (wait.count() <= 0) throw fail("no time left");
  EnsureAresInitialised();

  const Clock::time_point deadline = Clock::now() + wait;
  TAddressOutcome outcome;
  {
    TChannel channel(wait, server);
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_INET;
    ares_getaddrinfo(channel.get(), name.c_str(), nullptr, &hints, &TakeAddresses, &outcome);
    // Destroying the channel ends the query; its callback may still run then, with the outcome
    // alive.
    CheckDrive(Drive(channel.get(), deadline, cancel, outcome.done), wait, fail);
  }
  // A name that exists but has only IPv6 addresses ends here too, because the hints ask for
  // AF_INET only.
  if (outcome.status == ARES_ENODATA || (outcome.status == ARES_SUCCESS && outcome.address.empty()))
    throw fail("no IPv4 address");
  if (outcome.status != ARES_SUCCESS) throw fail(Why(outcome.status));
  return outcome.address;
}

}  // namespace parlevo
