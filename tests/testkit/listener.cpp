// The accept loop shared by the per-connection test servers.
#include "testkit/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "testkit/fake_server.h"

namespace cfgctl::testkit {

Listener::Listener(std::function<void(int fd, int number)> serve) : serve_(std::move(serve)) {
  // Both listen_fd_ and port_ are set before the thread starts and stay unchanged while it runs,
  // so they are read without the lock.
  listen_fd_ = ListenOnLoopback(16, port_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

Listener::~Listener() {
  stopping_ = true;
  // The acceptor is joined first because it alone adds to threads_; after that the vector can be
  // walked without the lock.
  acceptor_.join();
  for (std::thread& thread : threads_) thread.join();
  ::close(listen_fd_);
}

int Listener::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void Listener::AcceptLoop() {
  while (!stopping_) {
    pollfd wanted{listen_fd_, POLLIN, 0};
    // The bounded wait brings the loop back to stopping_ even when no client connects.
    if (::poll(&wanted, 1, kPollMs) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    const int number = ++accepted_;
    threads_.emplace_back([this, fd, number] { serve_(fd, number); });
  }
}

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

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; a SIGPIPE would by default
    // end the test process. A send may take only part of the bytes, and the loop goes on with the
    // rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace cfgctl::testkit
