#pragma once
// Servers in front of a real member that hand every request on to it and its reply back, and
// hold the first request of a chosen kind until the test has done something: an edit made at
// exactly the point between a command's read and its first write, whatever the machine's load.
// HTTP/1.1 (the v2 API, the JSON gateway) and HTTP/2 (gRPC), each on 127.0.0.1 at a free port.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "testkit/fake_server.h"
#include "testkit/listener.h"

namespace cfgctl::testkit {

// HTTP/1.1: runs `before` ahead of the first request whose request line ("PUT /v2/keys/a?x=1
// HTTP/1.1") starts with `trigger`; that request reaches the member once `before` returns.
class Forwarder {
 public:
  Forwarder(int member_port, std::string trigger, std::function<void()> before);
  std::string Address() const { return server_.Address(); }  // "127.0.0.1:PORT"
  bool fired() const { return fired_; }

 private:
  std::atomic<bool> fired_{false};
  FakeServer server_;
};

// HTTP/2 with prior knowledge, relayed byte for byte: runs `before` ahead of the first request
// whose :path is `path` ("/etcdserverpb.KV/Txn"); nothing more from that client reaches the
// member until `before` returns.
class H2Forwarder {
 public:
  H2Forwarder(int member_port, std::string path, std::function<void()> before);
  ~H2Forwarder();
  H2Forwarder(const H2Forwarder&) = delete;
  H2Forwarder& operator=(const H2Forwarder&) = delete;

  std::string Address() const;  // "127.0.0.1:PORT"
  bool fired() const { return fired_; }

 private:
  class ClientFrames;
  void Relay(int client);
  bool ForwardFrom(ClientFrames& frames, int member);  // false once the member is gone

  int member_port_;
  std::string path_;
  std::function<void()> before_;
  std::atomic<bool> fired_{false};
  std::unique_ptr<Listener> listener_;  // last: its threads stop before the state above goes
};

}  // namespace cfgctl::testkit
