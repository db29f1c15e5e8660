#pragma once
// An http proxy on 127.0.0.1 that grants CONNECT tunnels for tests: whatever target a CONNECT
// names, the tunnel leads to 127.0.0.1:`target_port`, so no name is ever looked up. It records
// each CONNECT head and relays bytes both ways until either side closes.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cfgctl::testkit {

class TunnelProxy {
 public:
  explicit TunnelProxy(int target_port);
  ~TunnelProxy();
  TunnelProxy(const TunnelProxy&) = delete;
  TunnelProxy& operator=(const TunnelProxy&) = delete;

  std::string Address() const;             // "127.0.0.1:PORT"
  std::vector<std::string> Heads() const;  // each CONNECT request head, through the blank line

 private:
  void AcceptLoop();
  void Relay(int client);

  int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace cfgctl::testkit
