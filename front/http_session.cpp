#include "front/http_session.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "front/http_server_core.h"
#include "logging/lg_auto.h"
#include "platform/ascii_text.h"
#include "webservice/helpers_xml.h"

namespace parlevo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string_view View(beast::string_view s) {
  return {s.data(), s.size()};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every escape becomes its byte, whatever byte that is (the handlers decide what a newline or a
// NUL in a name means); a "%" without two hex digits stays as it is.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// A field value must not end the header early: a line break would let a file name or a handler's
// text write header fields of its own.
std::string FieldValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::chrono::milliseconds Allowance(const THttpLimits& limits, uint64_t bytes) {
  const uint64_t rate = std::max<size_t>(limits.body_bytes_per_second, 1);
  return limits.body_timeout + std::chrono::milliseconds(bytes * 1000 / rate);
}

// Room in the read buffer beyond a whole head, for the bytes that follow it in the same read.
constexpr size_t kReadBufferSlack = 16 * 1024;

// A head or body that the parser rejects gets its 400; a client that left or ran out of time
// has nobody to tell.
bool Malformed(beast::error_code ec) {
  return ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// The transfer codings of every Transfer-Encoding field in order, lower-cased; empty list
// elements are skipped.
std::vector<std::string> TransferCodings(const http::request_header<>& head) {
  std::vector<std::string> codings;
  for (const auto& field : head) {
    if (field.name() != http::field::transfer_encoding) continue;
    const std::string_view value = View(field.value());
    size_t begin = 0;
    while (begin <= value.size()) {
      size_t end = value.find(',', begin);
      if (end == std::string_view::npos) end = value.size();
      const std::string_view element = TrimAscii(value.substr(begin, end - begin));
      if (!element.empty()) codings.push_back(ToLowerAscii(element));
      begin = end + 1;
    }
  }
  return codings;
}

bool IsHexDigit(char c) {
  return HexDigit(c) >= 0;
}

bool IsUnreservedOrSubDelim(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// One host with an optional port (RFC 9112 3.2, RFC 3986 3.2.2): a name (an IPv4 address reads as
// one), or an IPv6 or future address in brackets; then ":" and digits. A list of hosts or a host
// with blanks in it would let the front and a proxy before it disagree on the request's host.
bool IsHostField(std::string_view value) {
  std::string_view port = value;
  if (value.starts_with('[')) {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    const std::string literal(value.substr(1, close - 1));
    in6_addr address{};
    // IPvFuture: "v", hex digits, ".", then letters, digits, sub-delims and ":".
    const size_t dot = literal.find('.');
    const bool future = (literal.starts_with('v') || literal.starts_with('V')) &&
                        dot != std::string::npos && dot > 1 && dot + 1 < literal.size() &&
                        std::all_of(literal.begin() + 1, literal.begin() + dot, IsHexDigit) &&
                        std::all_of(literal.begin() + dot + 1, literal.end(),
                                    [](char c) { return c == ':' || IsUnreservedOrSubDelim(c); });
    if (!future && inet_pton(AF_INET6, literal.c_str(), &address) != 1) return false;
    port.remove_prefix(close + 1);
  } else {
    const size_t colon = std::min(value.find(':'), value.size());
    for (size_t i = 0; i < colon; ++i) {
      if (IsUnreservedOrSubDelim(value[i])) continue;
      if (value[i] != '%' || i + 2 >= colon || !IsHexDigit(value[i + 1]) ||
          !IsHexDigit(value[i + 2]))
        return false;
      i += 2;
    }
    port.remove_prefix(colon);
  }
  if (port.empty()) return true;
  return port[0] == ':' &&
         std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

TChargedReadBuffer::mutable_buffers_type TChargedReadBuffer::prepare(size_t n) {
  auto prepared = buffer_.prepare(n);
  if (capacity() > lease_.Amount() && !lease_.Resize(capacity())) {
    refused_ = true;
    throw std::length_error("no memory left for the read buffer");
  }
  return prepared;
}

void TChargedReadBuffer::shrink_to_fit() {
  buffer_.shrink_to_fit();
  lease_.Resize(capacity());
  refused_ = false;
}

THttpSession::THttpSession(THttpServer::Core& core, tcp::socket socket,
                           const asio::ip::address& address)
    : core_(core),
      stream_(std::move(socket)),
      buffer_(core.limits.max_head_bytes + kReadBufferSlack),
      on_chunk_([this](uint64_t size, beast::string_view, beast::error_code& ec) {
        if (!TakeRequestMemory(size)) ec = asio::error::no_buffer_space;
        chunk_end_ = parser_->get().body().size() + size;
      }),
      address_(address.to_string()),
      party_(ClientParty(address)) {}

THttpSession::~THttpSession() = default;

bool THttpSession::Enter() {
  // Evicted for a newcomer: the connection is closed on its own thread, where it might be
  // reading or writing.
  holder_ = core_.shares.Join(party_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) asio::post(self->Executor(), [self] { self->Close(); });
  });
  auto descriptor = core_.shares.Take(holder_, THttpServer::Core::kDescriptors, 1);
  if (!descriptor) return false;
  descriptor_ = std::move(*descriptor);
  // The buffer charges what it grows to, from nothing.
  buffer_.SetLease(core_.shares.Force(holder_, THttpServer::Core::kMemory, 0));
  return true;
}

void THttpSession::Reject(std::string_view text) noexcept {
  (void)::send(stream_.socket().native_handle(), text.data(), text.size(),
               MSG_DONTWAIT | MSG_NOSIGNAL);
  beast::error_code ignored;
  stream_.socket().close(ignored);
}

void THttpSession::Start() {
  Step([this] {
    if (!closed_) ReadHead();
  });
}

void THttpSession::Close() noexcept {
  if (closed_) return;
  closed_ = true;
  // The slot is free before the client can see the close, so that it may come straight back.
  core_.Forget(shared_from_this());
  request_memory_.Release();
  answer_memory_.Release();
  answer_descriptor_.Release();
  descriptor_.Release();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
  buffer_.consume(buffer_.size());
  buffer_.shrink_to_fit();
}

template <typename Fn>
void THttpSession::Step(Fn&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    try {
      logging::MainSession().LogException("HTTP connection of " + address_);
    } catch (...) {
      // No memory even for the title: the close below is what matters.
    }
    Close();
  }
}

bool THttpSession::TakeRequestMemory(uint64_t bytes) {
  return bytes == 0 || request_memory_.Resize(request_memory_.Amount() + bytes);
}

// The handler's answer, back on the I/O thread.
void THttpSession::Answer(TAnswer answer) {
  if (closed_) return;
  THttpResponse& response = answer.response;
  const std::shared_ptr<FileBody::value_type>& file = answer.file;
  // Held until the answer is written (or the connection closes).
  answer_memory_ = std::move(answer.memory);
  if (!head_request_) answer_descriptor_ = std::move(answer.descriptor);
  const auto fill = [&](auto& res) {
    res.version(version_);
    res.result(static_cast<unsigned>(std::clamp(response.status, 100, 999)));
    for (auto& [name, value] : response.headers) {
      if (EqualsIgnoreCaseAscii(name, "Content-Length") ||
          EqualsIgnoreCaseAscii(name, "Connection") ||
          EqualsIgnoreCaseAscii(name, "Transfer-Encoding"))
        continue;
      res.insert(FieldValue(name), FieldValue(value));
    }
    if (core_.stopping) keep_alive_ = false;
    res.keep_alive(keep_alive_);
  };
  if (file && !head_request_) {
    auto res = std::make_shared<http::response<FileBody>>();
    fill(*res);
    const uint64_t size = file->size();
    res->body() = std::move(*file);
    res->content_length(size);
    return Write(std::move(res), size);
  }
  auto res = std::make_shared<http::response<http::string_body>>();
  fill(*res);
  // HEAD answers carry the length of what GET would send (set by the handler, or of the file or
  // the body it made), without the bytes.
  std::string length = std::to_string(file ? file->size() : response.body.size());
  if (head_request_) {
    const std::string given = response.get_header_value("Content-Length");
    if (!given.empty()) length = FieldValue(given);
  } else {
    res->body() = std::move(response.body);
  }
  res->set(http::field::content_length, length);
  const uint64_t bytes = res->body().size();
  Write(std::move(res), bytes);
}

// One expiry per phase (head, body, answer), not per read: a client is cut off when the phase as
// a whole is late, however its bytes trickle in.
void THttpSession::ReadHead() {
  parser_.emplace();
  parser_->header_limit(static_cast<uint32_t>(core_.limits.max_head_bytes));
  parser_->body_limit(core_.limits.max_body_bytes);
  parser_->on_chunk_header(on_chunk_);
  request_memory_ = core_.shares.Force(holder_, THttpServer::Core::kMemory, 0);
  chunk_end_ = 0;
  stream_.expires_after(core_.limits.head_timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, size_t bytes) {
                            self->Step([&] { self->OnHead(ec, bytes); });
                          });
}

void THttpSession::OnHead(beast::error_code ec, size_t bytes) {
  if (closed_) return;
  if (buffer_.refused()) return Refuse(http::status::service_unavailable);
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
    return Refuse(http::status::request_header_fields_too_large);
  // The parser knows a declared length too large from the head alone.
  if (ec == http::error::body_limit) return Refuse(http::status::payload_too_large);
  if (Malformed(ec)) return Refuse(http::status::bad_request);
  if (ec) return Close();

  const auto& req = parser_->get();
  // The parsed fields, each with the bookkeeping of its list entry, are held until the request is
  // done with.
  constexpr uint64_t kFieldOverhead = 64;
  const auto fields = static_cast<uint64_t>(std::distance(req.begin(), req.end()));
  if (!TakeRequestMemory(bytes + fields * kFieldOverhead))
    return Refuse(http::status::service_unavailable);
  version_ = req.version();
  head_request_ = req.method() == http::verb::head;
  keep_alive_ = req.keep_alive();
  if (const auto refusal = Screen(req)) return Refuse(*refusal);
  const auto declared = parser_->content_length();
  // A chunked body has the time of the largest one allowed.
  expected_body_bytes_ = declared ? *declared : core_.limits.max_body_bytes;
  if (declared && *declared > core_.limits.max_body_bytes)
    return Refuse(http::status::payload_too_large);
  if (declared && !TakeRequestMemory(*declared)) return Refuse(http::status::service_unavailable);
  if (parser_->is_done()) return Dispatch();

  const auto expect = req.find(http::field::expect);
  if (version_ >= 11 && expect != req.end() &&
      EqualsIgnoreCaseAscii(View(expect->value()), "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(Allowance(core_.limits, 0));
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        self->Step([&] {
                          if (self->closed_) return;
                          if (ec) return self->Close();
                          self->ReadBody();
                        });
                      });
    return;
  }
  ReadBody();
}

std::optional<http::status> THttpSession::Screen(const http::request_header<>& head) const {
  if (static_cast<size_t>(std::distance(head.begin(), head.end())) > core_.limits.max_header_fields)
    return http::status::request_header_fields_too_large;
  size_t hosts = 0;
  bool transfer_encoding = false;
  bool content_length = false;
  for (const auto& field : head) {
    if (field.name() == http::field::host && (++hosts > 1 || !IsHostField(View(field.value()))))
      return http::status::bad_request;
    if (field.name() == http::field::transfer_encoding) transfer_encoding = true;
    if (field.name() == http::field::content_length) content_length = true;
    // Inflating is not offered: a small compressed body could grow without bound.
    if (field.name() == http::field::content_encoding &&
        !EqualsIgnoreCaseAscii(View(field.value()), "identity"))
      return http::status::unsupported_media_type;
  }
  if (head.version() >= 11 && hosts != 1) return http::status::bad_request;
  if (!transfer_encoding) return std::nullopt;
  // Where the body ends must be beyond doubt: a proxy in front that reads the framing otherwise
  // would take the body's bytes for a request of their own. Only a lone final "chunked" frames a
  // body; HTTP/1.0 has no transfer codings at all.
  const std::vector<std::string> codings = TransferCodings(head);
  if (head.version() < 11 || content_length || codings.empty() || codings.back() != "chunked" ||
      std::count(codings.begin(), codings.end(), "chunked") != 1)
    return http::status::bad_request;
  // A coding applied before the chunking would have to be undone, which is not offered.
  if (codings.size() > 1) return http::status::not_implemented;
  return std::nullopt;
}

void THttpSession::ReadBody() {
  stream_.expires_after(Allowance(core_.limits, expected_body_bytes_));
  if (parser_->chunked()) return ReadChunks();
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     self->Step([&] { self->OnBody(ec); });
                   });
}

// A chunked body is parsed here as its bytes come, rather than by async_read, which would wait
// for a CR LF however long a line without one grows: a chunk line or trailer field ended by a
// bare LF is refused at once (RFC 9112 7.1) instead of when the body's time runs out.
void THttpSession::ReadChunks() {
  while (buffer_.size() > 0) {
    beast::error_code ec;
    const size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if ((!ec && parser_->is_done()) || (ec && ec != http::error::need_more)) return OnBody(ec);
    if (!ec && used > 0) continue;
    const auto bytes = static_cast<const char*>(buffer_.data().data());
    const bool in_line = parser_->get().body().size() >= chunk_end_;
    for (size_t i = 0; in_line && i < buffer_.size(); ++i) {
      if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
        return Refuse(http::status::bad_request);
    }
    break;
  }
  if (buffer_.size() >= buffer_.max_size()) return OnBody(http::error::buffer_overflow);
  const size_t room = std::min<size_t>(buffer_.max_size() - buffer_.size(), 64 * 1024);
  std::optional<TChargedReadBuffer::mutable_buffers_type> space;
  try {
    space = buffer_.prepare(room);
  } catch (const std::length_error&) {
    // As the library's own reads report it: OnBody tells a refused charge from a full buffer.
    return OnBody(http::error::buffer_overflow);
  }
  stream_.async_read_some(*space, [self = shared_from_this()](beast::error_code ec, size_t bytes) {
    self->Step([&] {
      if (self->closed_) return;
      self->buffer_.commit(bytes);
      if (ec == asio::error::eof) self->parser_->put_eof(ec);
      if (ec) return self->OnBody(ec);
      self->ReadChunks();
    });
  });
}

void THttpSession::OnBody(beast::error_code ec) {
  if (closed_) return;
  if (ec == asio::error::no_buffer_space || buffer_.refused())
    return Refuse(http::status::service_unavailable);
  // A chunk-size line or trailer section that outgrows the read buffer is no smaller a threat
  // than a body beyond its limit.
  if (ec == http::error::body_limit || ec == http::error::buffer_overflow)
    return Refuse(http::status::payload_too_large);
  if (Malformed(ec)) return Refuse(http::status::bad_request);
  if (ec) return Close();
  Dispatch();
}

// A general lane's handler may block long (database, mail, files), so it runs on a worker; the
// connection waits without a deadline meanwhile, since the time is the service's own. A lookup
// lane's runs here unless a log output could hold it (see THttpLane).
void THttpSession::Dispatch() {
  stream_.expires_never();
  answering_ = true;
  auto message = parser_->release();
  parser_.reset();
  // An idle connection keeps no large buffer from an earlier request.
  if (buffer_.size() == 0) buffer_.shrink_to_fit();
  THttpRequest request;
  request.method = std::string(View(message.method_string()));
  request.target = std::string(View(message.target()));
  request.party = party_;
  const std::string_view target = request.target;
  request.path = PercentDecoded(target.substr(0, target.find('?')));
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(View(field.name_string())),
                                 std::string(View(field.value())));
  }
  request.body = std::move(message.body());
  // The head's and body's memory stays charged until the handler is done with the request.
  auto memory = std::make_shared<TFairShares::TLease>(std::move(request_memory_));
  const bool lookup = core_.OnLookupLane(request);
  // A lookup that no log output can make wait runs here, without a hand-off between threads;
  // one that an output may hold for its peer goes to the lookup lane's workers, so that it never
  // holds the other connections of this thread.
  if (lookup && !logging::GlobalLogCenter().WritersMayWait()) {
    if (auto answer = Respond(std::move(request), std::move(memory), false)) {
      Answer(std::move(*answer));
    }
    return;
  }
  THttpWorkerPool& lane = lookup ? core_.lookup_workers : core_.workers;
  lane.Post(holder_, [self = shared_from_this(), request = std::move(request),
                      memory = std::move(memory), lookup]() mutable {
    auto answer = self->Respond(std::move(request), std::move(memory), !lookup);
    if (!answer) return;
    asio::post(self->Executor(), [self, answer = std::move(*answer)]() mutable {
      self->Step([&] { self->Answer(std::move(answer)); });
    });
  });
}

std::optional<THttpSession::TAnswer> THttpSession::Respond(
    THttpRequest request, std::shared_ptr<TFairShares::TLease> request_memory, bool general) {
  // Evicted while it waited for a worker: its close is on the way, and it never runs.
  if (!core_.shares.SetBusy(*holder_, true)) return std::nullopt;
  TAnswer answer;
  THttpResponse& response = answer.response;
  try {
    // Every worker may be building a list answer of many megabytes at once, which the total
    // would not see until the handlers return; so the answer is charged as it grows, and its
    // builder waits while the memory is taken (never on the lookup lane, whose calls build no
    // list and must not wait). The answer is never changed by it.
    std::optional<TAnswerGrowthScope> growth;
    if (general) {
      growth.emplace([&lease = *request_memory, base = request_memory->Amount()](uint64_t bytes) {
        constexpr auto kPatience = std::chrono::seconds(5);
        lease.Grow(base + bytes, kPatience);
      });
    }
    core_.handler(request, response);
    if (!response.body_file.empty()) {
      // The file's descriptor counts as a connection's does.
      auto descriptor = core_.shares.Take(holder_, THttpServer::Core::kDescriptors, 1);
      if (!descriptor) {
        response = THttpResponse{};
        response.status = 503;
        response.set_header("Retry-After", "1");
      } else {
        answer.file = std::make_shared<FileBody::value_type>();
        beast::error_code ec;
        answer.file->open(response.body_file.c_str(), beast::file_mode::scan, ec);
        if (ec) throw std::system_error(ec, "Cannot open " + response.body_file.string());
        answer.descriptor = std::move(*descriptor);
      }
    }
  } catch (...) {
    logging::MainSession().LogException("HTTP request " + request.method + " " + request.path);
    answer = TAnswer{};
    response.status = 500;
  }
  core_.shares.SetBusy(*holder_, false);
  request_memory.reset();
  // The answer is there already and must be kept until written: it is charged even beyond the
  // total, after taking from the parties over their share. A file is sent through a small buffer.
  constexpr uint64_t kFileBuffer = 4096;
  uint64_t bytes = response.body.size() + (answer.file ? kFileBuffer : 0);
  for (const auto& [name, value] : response.headers) bytes += name.size() + value.size() + 4;
  answer.memory = core_.shares.Force(holder_, THttpServer::Core::kMemory, bytes);
  return answer;
}

template <typename Body>
void THttpSession::Write(std::shared_ptr<http::response<Body>> res, uint64_t bytes) {
  stream_.expires_after(Allowance(core_.limits, bytes));
  auto& message = *res;
  http::async_write(
      stream_, message,
      [self = shared_from_this(), res = std::move(res)](beast::error_code ec, size_t) {
        self->Step([&] { self->OnWritten(ec); });
      });
}

void THttpSession::OnWritten(beast::error_code ec) {
  answering_ = false;
  answer_memory_.Release();
  answer_descriptor_.Release();
  if (closed_) return;
  if (ec) return Close();
  if (refused_) return Linger();
  if (!keep_alive_) return Close();
  ReadHead();
}

// An answer before the request was read through: the connection ends after it.
void THttpSession::Refuse(http::status status) {
  refused_ = true;
  keep_alive_ = false;
  head_request_ = false;
  // Whatever of the request was read is dropped now, not after the lingering.
  parser_.reset();
  buffer_.consume(buffer_.size());
  buffer_.shrink_to_fit();
  request_memory_.Release();
  TAnswer answer;
  answer.response.status = static_cast<int>(status);
  Answer(std::move(answer));
}

// Closing at once with the client's bytes unread would reset the connection and could destroy
// the answer before the client reads it; so the rest is read and thrown away for a short while.
void THttpSession::Linger() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(std::chrono::seconds(2));
  drain_ = std::make_unique<std::array<char, 1024>>();
  Drain();
}

void THttpSession::Drain() {
  stream_.async_read_some(asio::buffer(*drain_),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                            self->Step([&] {
                              if (self->closed_) return;
                              if (ec) return self->Close();
                              self->Drain();
                            });
                          });
}

}  // namespace parlevo
