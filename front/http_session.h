// One client connection of the HTTP server: reads a request head and body, each phase under a
// deadline of its own, refuses what breaks the limits before reading it, hands whole requests to
// the worker threads and writes their answers back; keep-alive connections go round again. What
// it holds (its descriptor, its file answer's, the memory of its read buffer, request and answer)
// is charged to its client's party in the server's accountant, which may evict it for a newcomer.
//
// Thread safety: every member runs on the connection's own I/O thread (its executor), except
// Respond, which runs on a worker and posts the answer back there.
#pragma once

// Before Boost.Asio, whose headers use std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "front/fair_shares.h"
#include "front/http_server.h"

namespace parlevo {

// A connection's read buffer whose capacity is charged to its lease as it grows: a growth that
// the accountant refuses fails as a full buffer does (Beast's parser reports buffer_overflow), and
// refused() tells it apart.
class TChargedReadBuffer {
 public:
  using const_buffers_type = boost::beast::flat_buffer::const_buffers_type;
  using mutable_buffers_type = boost::beast::flat_buffer::mutable_buffers_type;

  explicit TChargedReadBuffer(size_t max_size) : buffer_(max_size) {}
  void SetLease(TFairShares::TLease lease) { lease_ = std::move(lease); }
  bool refused() const { return refused_; }

  size_t size() const { return buffer_.size(); }
  size_t max_size() const { return buffer_.max_size(); }
  size_t capacity() const { return buffer_.capacity(); }
  const_buffers_type data() const { return buffer_.data(); }
  mutable_buffers_type prepare(size_t n);
  void commit(size_t n) { buffer_.commit(n); }
  void consume(size_t n) { buffer_.consume(n); }
  void shrink_to_fit();

 private:
  boost::beast::flat_buffer buffer_;
  TFairShares::TLease lease_;
  bool refused_ = false;
};

class THttpSession : public std::enable_shared_from_this<THttpSession> {
 public:
  THttpSession(THttpServer::Core& core, boost::asio::ip::tcp::socket socket,
               const boost::asio::ip::address& address);
  ~THttpSession();
  THttpSession(const THttpSession&) = delete;
  THttpSession& operator=(const THttpSession&) = delete;

  // Joins the client's party and takes the connection's descriptor; false when the bound leaves
  // no room for it.
  bool Enter();
  // Sends text once without waiting and closes: for a connection that Enter refused.
  void Reject(std::string_view text) noexcept;
  void Start();
  boost::asio::any_io_executor Executor() { return stream_.get_executor(); }
  // Ends the connection at once and leaves the server's registry; again does nothing.
  void Close() noexcept;
  bool Answering() const { return answering_; }
  const std::string& Address() const { return address_; }

 private:
  using FileBody = boost::beast::http::file_body;
  // A handler's answer on its way back to the connection, with what it holds.
  struct TAnswer {
    THttpResponse response;
    std::shared_ptr<FileBody::value_type> file;
    TFairShares::TLease memory;
    TFairShares::TLease descriptor;
  };

  // Runs one step of the connection; whatever it throws is logged and ends the connection.
  template <typename Fn>
  void Step(Fn&& fn) noexcept;
  void ReadHead();
  void OnHead(boost::beast::error_code ec, size_t bytes);
  // The status that refuses a head breaking the rules, before its body is read.
  std::optional<boost::beast::http::status> Screen(
      const boost::beast::http::request_header<>& head) const;
  // Grows what the request being read holds of memory; false when there is no room.
  bool TakeRequestMemory(uint64_t bytes);
  void ReadBody();
  void ReadChunks();
  void OnBody(boost::beast::error_code ec);
  void Dispatch();
  // Runs the handler and opens the file it answers with; a failure answers 500. The request and
  // its memory are given up before the answer goes back, so that its client finds them free.
  // None when the connection was evicted before the handler could start. A general lane's
  // answer is charged to the request's memory while it is built (see TAnswerGrowthScope).
  std::optional<TAnswer> Respond(THttpRequest request,
                                 std::shared_ptr<TFairShares::TLease> request_memory, bool general);
  void Answer(TAnswer answer);
  template <typename Body>
  void Write(std::shared_ptr<boost::beast::http::response<Body>> res, uint64_t bytes);
  void OnWritten(boost::beast::error_code ec);
  void Refuse(boost::beast::http::status status);
  void Linger();
  void Drain();

  THttpServer::Core& core_;
  // Its per-phase expiry is checked against the operation it belongs to, so a deadline that
  // fell due in the same turn as the head's arrival cannot close a dispatched request.
  boost::beast::tcp_stream stream_;
  TChargedReadBuffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::function<void(uint64_t, boost::beast::string_view, boost::beast::error_code&)> on_chunk_;
  // Small: it is held, counted nowhere, by every refused connection for the time it lingers.
  std::unique_ptr<std::array<char, 1024>> drain_;
  const std::string address_;
  const std::string party_;
  std::shared_ptr<TFairShares::THolder> holder_;
  TFairShares::TLease descriptor_;
  // The parsed head and the body of the request being read, until its handler is done with it.
  TFairShares::TLease request_memory_;
  // The answer being written, and the descriptor of its file.
  TFairShares::TLease answer_memory_;
  TFairShares::TLease answer_descriptor_;
  // Where the body will stand when the data of the chunk being read is in; at or beyond it, the
  // parser waits for a chunk line or the trailer.
  uint64_t chunk_end_ = 0;
  // The length the body's deadline allows for.
  uint64_t expected_body_bytes_ = 0;
  unsigned version_ = 11;
  bool closed_ = false;
  bool keep_alive_ = false;
  // From the whole request until its answer is written: what a stop waits for, briefly.
  std::atomic<bool> answering_{false};
  bool head_request_ = false;
  bool refused_ = false;
};

}  // namespace parlevo
