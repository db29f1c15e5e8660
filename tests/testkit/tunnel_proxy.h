#pragma once
// An http proxy on 127.0.0.1 that grants CONNECT tunnels for tests: whatever target a CONNECT
// names, the tunnel leads to 127.0.0.1:`target_port`, so no name is ever looked up. It records
// each CONNECT head and relays bytes both ways until either side closes.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testkit/listener.h"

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
  void Relay(int client);

  int target_port_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::unique_ptr<Listener> listener_;  // last: its threads stop before the state above goes
};

}  // namespace cfgctl::testkit
