// The losing relay: blocking sockets and poll(), one thread per connection.
#include "testkit/losing_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

namespace cfgctl::testkit {
namespace {

// Closes with a reset, as a member that dies does.
void Reset(int fd) {
  // Linger switched on with zero seconds makes close() drop unsent data and send RST in place of
  // the orderly FIN.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

}  // namespace

// The listener starts its thread at once and Relay reads the other members, so they have to be set
// before it. A flag passed as `once` is kept by pointer and must outlive the relay.
LosingProxy::LosingProxy(int target_port, std::string marker, Mode mode,
                         std::function<bool()> landed, std::function<void()> at_loss,
                         std::atomic<bool>* once)
    : target_port_(target_port),
      marker_(std::move(marker)),
      mode_(mode),
      landed_(std::move(landed)),
      at_loss_(std::move(at_loss)),
      lost_(once != nullptr ? once : &own_lost_),
      listener_(std::make_unique<Listener>([this](int fd, int) { Relay(fd); })) {}

LosingProxy::~LosingProxy() = default;

std::string LosingProxy::Url() const {
  return "http://127.0.0.1:" + std::to_string(listener_->port());
}

void LosingProxy::Relay(int client) {
  // Looked at only as a connection arrives: one that was already open at the loss goes on being
  // relayed.
  if (*lost_ && mode_ == Mode::kRefuseAfter) {
    Reset(client);
    return;
  }
  const int target = ConnectLoopback(target_port_);
  std::string sent;  // what the client sent, kept until the marker is found
  char buffer[16384];
  bool losing = false;
  while (target >= 0 && !listener_->stopping()) {
    pollfd ends[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    if (::poll(ends, 2, Listener::kPollMs) <= 0) continue;
    // When both ends are ready the client goes first; the member's bytes wait in their socket for
    // the next turn.
    const bool from_client = ends[0].revents != 0;
    const int from = from_client ? client : target;
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    if (!from_client) {
      if (!SendAll(client, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
      continue;
    }
    // The search covers everything sent so far, so a marker split over two reads is still found:
    // "val" and then "ue1" match "value1".
    if (!*lost_ || mode_ == Mode::kDropRequest) {
      sent.append(buffer, static_cast<std::size_t>(n));
      const bool found = sent.find(marker_) != std::string::npos;
      // The exchange gives the loss to a single connection even if several find the marker
      // together: the first gets false back, later ones true. The flag is thus set before
      // landed_() is asked.
      losing = found && (!lost_->exchange(true) || mode_ == Mode::kDropRequest);
    }
    if (losing && mode_ == Mode::kDropRequest) break;
    if (!SendAll(target, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
    if (losing) {
      // The member's reply stays unread here; the connection goes once the write is in.
      while (!landed_() && !listener_->stopping()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      break;
    }
  }
  // Runs while the client's socket is still open, so the client cannot notice the loss before the
  // callback has returned.
  if (losing && at_loss_) at_loss_();
  if (target >= 0) ::close(target);
  if (losing) {
    Reset(client);
  } else {
    ::close(client);
  }
}

}  // namespace cfgctl::testkit
