#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests. It records every request as it arrived
// and answers each with whatever the test's handler returns, faults included: delays, silence,
// hang-ups, trickled bodies, raw bytes of any shape. Plain POSIX sockets, one thread per
// connection, so a client may keep several connections open and reuse each of them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace cfgctl::testkit {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct RecordedRequest {
  std::string head;    // request line and header lines, through the blank line, as sent
  std::string method;  // "PUT"
  std::string target;  // "/v2/keys/a?x=1", or the absolute form a proxy receives
  Headers headers;     // in order received
  std::string body;    // Content-Length bytes
  int connection = 0;  // 1 for the first accepted connection, 2 for the next, ...
  int reads = 0;       // the reads that brought its bytes in (1 when sent in one write)

  // The first value of header `name` (case-insensitive), empty when absent.
  std::string Header(std::string_view name) const;
  // head + body: the request's bytes as they came.
  std::string Raw() const { return head + body; }
};

// One piece of a trickled reply: wait `delay`, then send `bytes`.
struct Piece {
  std::chrono::milliseconds delay{0};
  std::string bytes;
};

// What the server does with one request.
struct Reply {
  std::chrono::milliseconds delay{0};  // wait before sending anything
  std::string bytes;                   // sent as they are
  std::vector<Piece> trickle;          // then these, each after its own delay
  bool never_answer = false;           // send nothing, hold the connection until the client goes
  bool close_after = false;            // close the connection once everything is sent

  // A reply with Content-Type: application/json and a correct Content-Length; `extra` headers
  // follow those two.
  static Reply Json(int status, std::string_view body, const Headers& extra = {});
  // A reply with Transfer-Encoding: chunked, the body cut into chunks of `chunk_size` bytes.
  static Reply Chunked(int status, std::string_view body, std::size_t chunk_size,
                       const Headers& extra = {});
  // Exactly these bytes.
  static Reply Raw(std::string bytes);
  // Close the connection without answering.
  static Reply Hangup();
  // Never answer; the connection stays open.
  static Reply Silence();
};

// The status line for `status` with its usual reason phrase: "HTTP/1.1 404 Not Found\r\n".
std::string StatusLine(int status);

// Called for each request, one call at a time (calls are serialised across connections).
using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeServer {
 public:
  // Listens on 127.0.0.1 at a free port and serves until destroyed.
  explicit FakeServer(Handler handler);
  // Stops accepting, closes every connection (held and delayed ones too) and joins the threads.
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  std::string Address() const;  // "127.0.0.1:PORT"
  std::string BaseUrl() const;  // "http://127.0.0.1:PORT"

  void SetHandler(Handler handler);
  std::vector<RecordedRequest> Requests() const;  // every request so far, in arrival order
  int Connections() const;                        // connections accepted so far
  int ClosedConnections() const;                  // connections that have ended so far

 private:
  struct Worker;

  void AcceptLoop();
  void Serve(Worker& worker, int number);
  bool Answer(int fd, const Reply& reply);
  bool Pause(std::chrono::milliseconds delay);
  void ReapFinished();

  Handler handler_;
  std::mutex handler_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
  std::vector<std::unique_ptr<Worker>> workers_;
  int accepted_ = 0;
  int closed_ = 0;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens: connecting to it is refused.
int ClosedPort();

// A socket listening on 127.0.0.1 at a free port with the given backlog, and that port; -1 when
// none can be had.
int ListenOnLoopback(int backlog, int& port);

}  // namespace cfgctl::testkit
