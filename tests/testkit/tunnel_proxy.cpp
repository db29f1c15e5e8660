// The tunnelling proxy: blocking sockets and poll(), one thread per tunnel.
#include "testkit/tunnel_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cfgctl::testkit {
namespace {

int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would end the
    // whole test process. The loop is needed because send may take only part of the data.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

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

// Handles one tunnel on its own listener thread and owns `client`, which is closed on the way out
// whatever happened before.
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
    // Stored before the grant is sent, so a client that has read the 200 will find its head in
    // Heads(). A head cut short by a close or a stop is stored as well.
    heads_.push_back(head);
  }
  const int target = ConnectLoopback(target_port_);
  constexpr char kGranted[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  // The -1 leaves out the string's terminating NUL. If the target cannot be reached, the client
  // sees a close with no answer.
  if (target >= 0 && SendAll(client, kGranted, sizeof kGranted - 1)) {
    while (!listener_->stopping()) {
      pollfd ends[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
      if (::poll(ends, 2, Listener::kPollMs) <= 0) continue;
      // When both ends are ready the client goes first; the target's bytes stay queued for a later
      // round.
      const int from = (ends[0].revents != 0) ? client : target;
      const int to = from == client ? target : client;
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      // The end of either stream ends both directions, with no half-closed state.
      if (n <= 0 || !SendAll(to, buffer, static_cast<std::size_t>(n))) break;
    }
  }
  if (target >= 0) ::close(target);
  ::close(client);
}

}  // namespace cfgctl::testkit
