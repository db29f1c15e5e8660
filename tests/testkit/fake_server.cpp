/*
 * Plays an HTTP/1.1 peer for tests: one thread accepts loopback connections, and a thread per
 * connection reads requests, records them and sends what the test's handler returns. Serve runs
 * that cycle through NextRequest, the handler and Answer, keeping unread bytes for the next
 * request. Replies are prepared bytes, so a test can send malformed ones, delay them, trickle them
 * or withhold them. mutex_ guards the workers, records, counters and stop flag, while
 * handler_mutex_ guards the handler and lets one call run at a time. Stopping shuts the sockets
 * down to wake blocked threads before joining them.
 */
#include "testkit/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "testkit/listener.h"

namespace cfgctl::testkit {
namespace {

// The characters are taken as unsigned char because tolower is undefined for negative values.
// Different lengths compare unequal.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Strips only spaces and tabs, the whitespace HTTP allows around a field value. The result is a
// view into `s`.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The peer keeps its own table rather than borrowing the client's (http/reason_phrase.cpp): a test
// peer that shared the code it tests could not show that code's faults.
std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// Ends each field with CRLF but leaves out the blank line that closes the head; the callers add
// it.
std::string HeaderLines(const Headers& headers) {
  std::string out;
  for (const auto& [name, value] : headers)
    out.append(name).append(": ").append(value).append("\r\n");
  return out;
}

// Fills the parsed fields of `request` from its head. Returns false for a malformed head.
bool ParseHead(RecordedRequest& request) {
  // NextRequest cuts the head just after its blank line, so the searches for CRLF below find one.
  std::string_view head = request.head;
  std::size_t eol = head.find("\r\n");
  const std::string_view line = head.substr(0, eol);
  // The first and last spaces bound the target: in "GET /a HTTP/1.1" they are at 3 and 6, which
  // gives the two characters "/a". A line with a single space has sp1 equal to sp2 and is refused.
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  for (std::size_t pos = eol + 2; pos < head.size();) {
    eol = head.find("\r\n", pos);
    const std::string_view field = head.substr(pos, eol - pos);
    pos = eol + 2;
    // The empty field is the blank line that ends the head.
    if (field.empty()) break;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    request.headers.emplace_back(std::string(field.substr(0, colon)),
                                 std::string(Trim(field.substr(colon + 1))));
  }
  return true;
}

// Reads from `fd` into `pending`; counts the read in `reads`. False on end of stream or error.
bool ReadMore(int fd, std::string& pending, int& reads) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A signal may interrupt recv without anything being wrong with the connection, so the read is
    // tried again and not counted.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    ++reads;
    return true;
  }
}

// Takes the next whole request off `pending`, reading more as needed. False when the client
// closed the connection (or sent something that is no request).
bool NextRequest(int fd, std::string& pending, RecordedRequest& request) {
  // Bytes left over from the previous request came in an earlier recv, so they count as one read
  // for this request.
  request.reads = pending.empty() ? 0 : 1;
  std::size_t end;
  // The search covers all of `pending` each time, so a terminator split between two reads is still
  // found.
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadMore(fd, pending, request.reads)) return false;
  }
  request.head = pending.substr(0, end + 4);
  pending.erase(0, end + 4);
  if (!ParseHead(request)) return false;
  // A request without Content-Length gives an empty string here, which strtoull turns into 0: no
  // body is read.
  const std::size_t length = std::strtoull(request.Header("Content-Length").c_str(), nullptr, 10);
  while (pending.size() < length) {
    if (!ReadMore(fd, pending, request.reads)) return false;
  }
  // Bytes beyond the body stay in `pending` and start the next request, which is how pipelined
  // requests are served.
  request.body = pending.substr(0, length);
  pending.erase(0, length);
  return true;
}

}  // namespace

// One connection and its thread. `fd` goes back to -1 when Serve closes it, and `finished` tells
// ReapFinished that the thread can be joined. Both change under mutex_.
struct FakeServer::Worker {
  int fd = -1;
  std::atomic<bool> finished{false};
  std::thread thread;
};

// Names match in any letter case, and the first of several equal names wins.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return "";
}

// A status missing from the table still keeps the space after its number, as the HTTP/1.1 status
// line requires even with an empty phrase.
std::string StatusLine(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(ReasonPhrase(status)) + "\r\n";
}

// The length counts bytes of `body`. The extra fields are added as given, so a test can repeat or
// contradict the ones set here.
Reply Reply::Json(int status, std::string_view body, const Headers& extra) {
  return Raw(StatusLine(status) +
             "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n" + HeaderLines(extra) + "\r\n" + std::string(body));
}

// Ten bytes with a chunk size of 4 go out as chunks of 4, 4 and 2, followed by the zero chunk that
// ends the body. Sizes are written in hex, so a 26-byte chunk is headed 1a.
Reply Reply::Chunked(int status, std::string_view body, std::size_t chunk_size,
                     const Headers& extra) {
  std::string out = StatusLine(status) +
                    "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n" +
                    HeaderLines(extra) + "\r\n";
  // Only an estimate to spare reallocations, with 12 bytes per chunk for the size line and line
  // ends.
  out.reserve(out.size() + body.size() + body.size() / std::max<std::size_t>(chunk_size, 1) * 12 +
              16);
  char size_line[32];
  for (std::size_t pos = 0; pos < body.size(); pos += chunk_size) {
    const std::string_view chunk = body.substr(pos, chunk_size);
    out.append(size_line, std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size()));
    out += chunk;
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return Raw(std::move(out));
}

Reply Reply::Raw(std::string bytes) {
  Reply reply;
  reply.bytes = std::move(bytes);
  return reply;
}

// With close_after set, Answer returns false and Serve closes the connection.
Reply Reply::Hangup() {
  Reply reply;
  reply.close_after = true;
  return reply;
}

// Answer keeps reading and discarding for this reply, so the connection stays open until the
// client closes it or the server stops.
Reply Reply::Silence() {
  Reply reply;
  reply.never_answer = true;
  return reply;
}

FakeServer::FakeServer(Handler handler) : handler_(std::move(handler)) {
  // Listening starts before the thread does, so once the constructor returns the port is known and
  // clients can connect: the kernel queues them until accept runs.
  listen_fd_ = ListenOnLoopback(128, port_);
  if (listen_fd_ < 0) throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeServer::~FakeServer() {
  {
    // The flag is set before the sockets are shut down, so the acceptor sees it when it wakes. The
    // lock is dropped before the joins because the threads need it to finish.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);  // wakes accept()
    for (const auto& worker : workers_) {
      if (worker->fd >= 0) ::shutdown(worker->fd, SHUT_RDWR);  // wakes recv()
    }
  }
  stopped_.notify_all();
  // The acceptor goes first: after that no worker can be added, and the list can be walked without
  // the lock.
  acceptor_.join();
  for (const auto& worker : workers_) worker->thread.join();
  ::close(listen_fd_);
}

std::string FakeServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string FakeServer::BaseUrl() const { return "http://" + Address(); }

void FakeServer::SetHandler(Handler handler) {
  // Waits for a running handler to return, so a handler must not call this itself; it would
  // deadlock.
  std::lock_guard lock(handler_mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeServer::Connections() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

int FakeServer::ClosedConnections() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void FakeServer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    // Checked under the lock the destructor takes, so a new connection is either already in
    // workers_ and shut down there, or closed here.
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Done on each new connection so that ended threads do not pile up during a long test.
    ReapFinished();
    auto worker = std::make_unique<Worker>();
    worker->fd = fd;
    const int number = ++accepted_;
    // The thread gets the plain pointer because the unique_ptr is moved into the list, while the
    // Worker itself stays where it is.
    worker->thread = std::thread([this, number, w = worker.get()] { Serve(*w, number); });
    workers_.push_back(std::move(worker));
  }
}

// Joins the threads of connections that have ended. Called with mutex_ held.
void FakeServer::ReapFinished() {
  std::erase_if(workers_, [](const std::unique_ptr<Worker>& worker) {
    if (!worker->finished) return false;
    // Does not block for long: `finished` is the last thing Serve sets, and it had to release
    // mutex_ before this caller could hold it.
    worker->thread.join();
    return true;
  });
}

void FakeServer::Serve(Worker& worker, int number) {
  const int fd = worker.fd;
  std::string pending;
  for (;;) {
    RecordedRequest request;
    request.connection = number;
    if (!NextRequest(fd, pending, request)) break;
    {
      // Recorded before the handler runs, so a test that has its reply finds the request in
      // Requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    Reply reply;
    {
      std::lock_guard lock(handler_mutex_);
      reply = handler_(request);
    }
    if (!Answer(fd, reply)) break;
  }
  // Closing the descriptor and clearing worker.fd happen under one lock. Otherwise the destructor
  // could shut down a number that the system had already given to another socket.
  std::lock_guard lock(mutex_);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  worker.fd = -1;
  ++closed_;
  worker.finished = true;
}

// Sends `reply`. Returns false when the connection is to be closed.
bool FakeServer::Answer(int fd, const Reply& reply) {
  if (reply.never_answer) {
    std::string ignored;
    int reads = 0;
    while (ReadMore(fd, ignored, reads)) ignored.clear();  // until the client or the server ends
    return false;
  }
  // Either a stop during the pause or a failed write ends the connection, and the remaining pieces
  // are dropped.
  if (!Pause(reply.delay) || !SendAll(fd, reply.bytes)) return false;
  for (const Piece& piece : reply.trickle) {
    if (!Pause(piece.delay) || !SendAll(fd, piece.bytes)) return false;
  }
  return !reply.close_after;
}

// Waits `delay`, cut short by the server's stop. False when the server stops.
bool FakeServer::Pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // The wait releases mutex_, so other connections carry on meanwhile. The predicate guards
  // against spurious wakeups, and a zero delay still checks for a stop below.
  if (delay.count() > 0) stopped_.wait_for(lock, delay, [this] { return stopping_; });
  return !stopping_;
}

// Returns a listening descriptor that the caller must close, or -1, in which case `port` is left
// unchanged.
int ListenOnLoopback(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The zeroed address leaves the port at 0, which asks the kernel to pick a free one; getsockname
  // then reads back which it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // If socket() failed, bind rejects the descriptor -1, so that case ends in the same exception.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);  // bound but never listened on: nothing accepts there
  if (!bound) throw std::runtime_error("no free loopback port");
  return ntohs(address.sin_port);
}

}  // namespace cfgctl::testkit
