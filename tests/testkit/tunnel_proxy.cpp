// The tunnelling proxy: blocking sockets and poll(), one thread per tunnel.
#include "testkit/tunnel_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cfgctl::testkit {
// Hands each accepted connection to Relay, which reads one request head, records it under the
// mutex, and then copies bytes between the client and a loopback target. The head is not parsed,
// so what it names has no effect on where the tunnel leads. Polls time out so that both loops
// notice a stopping listener.
TunnelProxy::TunnelProxy(int target_port)
    : target_port_(target_port),
      listener_(std::make_unique<Listener>([this](int fd, int) { Relay(fd); })) {}

TunnelProxy::~TunnelProxy() = default;

std::string TunnelProxy::Address() const {
  return "127.0.0.1:" + std::to_string(listener_->port());
}

std::vector<std::string> TunnelProxy::Heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void TunnelProxy::Relay(int client) {
  std::string head;
  char buffer[16384];
  while (head.find("\r\n\r\n") == std::string::npos && !listener_->stopping()) {
    pollfd wanted{client, POLLIN, 0};
    if (::poll(&wanted, 1, Listener::kPollMs) <= 0) continue;
    const ssize_t n = ::recv(client, buffer, 1, 0);  // byte by byte: nothing past the head
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
  }
  const int target = ConnectLoopback(target_port_);
  constexpr std::string_view kGranted = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (target >= 0 && SendAll(client, kGranted)) {
    while (!listener_->stopping()) {
      pollfd ends[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
      if (::poll(ends, 2, Listener::kPollMs) <= 0) continue;
      // A hang-up or an error sets revents too; recv then returns 0 or less and the tunnel ends.
      // When both ends are ready the client is served first and the target waits for the next
      // poll.
      const int from = (ends[0].revents != 0) ? client : target;
      const int to = from == client ? target : client;
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0 || !SendAll(to, {buffer, static_cast<std::size_t>(n)})) break;
    }
  }
  if (target >= 0) ::close(target);
  ::close(client);
}

}  // namespace cfgctl::testkit
