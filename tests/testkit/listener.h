#pragma once
// A listening socket on 127.0.0.1 at a free port that serves each accepted connection on a
// thread of its own, for the test servers that run one blocking loop per connection. The loops
// poll `stopping()` and end when it is set; the destructor sets it, then joins every thread.

#include <atomic>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace cfgctl::testkit {

class Listener {
 public:
  // `serve` gets the connected socket (its to close) and the connection's number: 1, 2, ...
  explicit Listener(std::function<void(int fd, int number)> serve);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  bool stopping() const { return stopping_; }
  int accepted() const;

  // How long a serving loop may wait in poll() before it looks at stopping() again.
  static constexpr int kPollMs = 20;

 private:
  void AcceptLoop();

  std::function<void(int, int)> serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  int accepted_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A connected socket to 127.0.0.1:`port`, or -1.
int ConnectLoopback(int port);

// Sends every byte of `bytes` on a blocking socket; false once the peer is gone.
bool SendAll(int fd, std::string_view bytes);

}  // namespace cfgctl::testkit
