#pragma once
// A TCP relay on 127.0.0.1 in front of one member that loses one reply: once the bytes a
// client sent on a connection hold `marker` (the value a test writes, as it travels: raw in a
// gRPC message, Base64 in the gateway's JSON, form-encoded for v2), the relay keeps the reply
// from the client and closes the connection as soon as `landed()` says the member carried the
// write out (or at once, without forwarding the request, in kDropRequest). What follows the
// loss is the mode's: later connections relayed, or refused so that a read-back fails too.
// Only the first request with the marker is lost (kDropRequest: every one); `at_loss` runs at
// the point of the loss, before the client sees anything (a test stops the member there).

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "testkit/listener.h"

namespace cfgctl::testkit {

class LosingProxy {
 public:
  enum class Mode {
    kRelayAfter,   // the reply lost; every later exchange relayed
    kRefuseAfter,  // the reply lost; every later connection closed at once
    kDropRequest,  // no request with the marker ever reaches the member; others relayed
  };
  // `once`, when given, is the loss's flag shared by relays in front of several members, so
  // that one reply is lost among them all; nullptr: the relay's own.
  LosingProxy(int target_port, std::string marker, Mode mode, std::function<bool()> landed,
              std::function<void()> at_loss = nullptr, std::atomic<bool>* once = nullptr);
  ~LosingProxy();
  LosingProxy(const LosingProxy&) = delete;
  LosingProxy& operator=(const LosingProxy&) = delete;

  std::string Url() const;  // "http://127.0.0.1:PORT"
  bool Lost() const { return *lost_; }

 private:
  void Relay(int client);

  int target_port_;
  std::string marker_;
  Mode mode_;
  std::function<bool()> landed_;
  std::function<void()> at_loss_;
  std::atomic<bool> own_lost_{false};
  std::atomic<bool>* lost_;
  std::unique_ptr<Listener> listener_;  // last: its threads stop before the state above goes
};

}  // namespace cfgctl::testkit
