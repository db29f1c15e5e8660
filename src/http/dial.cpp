// Name lookup and connect for the transport, with poll() waits and no event loop.
#include "http/dial.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "http/request.h"

namespace cfgctl::http {
namespace {

using Addresses = common::Result<std::vector<Address>>;

// Turns a host and port into a connected socket. Dial checks the port, takes an IP literal as it
// is or has LookUp resolve the name on another thread, then tries the addresses in order, each on
// a fresh socket, until one connects. The header deadline covers lookup and connect, while the
// connect bound starts once the addresses are known and is shared by the attempts. A passed limit
// ends the dial at once; an address that fails leads to the next, and the first such error is the
// one reported.
std::vector<Address> Collect(const addrinfo* list) {
  std::vector<Address> out;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    Address address;
    // Copied because the callers free the list right after; sockaddr_storage has room for IPv4 and
    // IPv6 alike, and `size` records how much is in use.
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.size = entry->ai_addrlen;
    out.push_back(address);
  }
  return out;
}

// The numeric addresses of an IP literal; nullopt when `host` is a name.
std::optional<std::vector<Address>> Literal(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST makes getaddrinfo refuse a name instead of asking the name service, so this
  // call needs no thread or deadline.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return std::nullopt;
  std::vector<Address> out = Collect(found);
  ::freeaddrinfo(found);
  return out;
}

std::string AddressText(const Address& address) {
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  // The numeric flags keep this from making a reverse lookup, which could block outside the
  // limits.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address.storage), address.size, host,
                    sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  return JoinHostPort(host, port);
}

// Runs `resolve` on a thread of its own and waits for it up to the header deadline. A lookup
// cannot be interrupted: on expiry it is left to finish on its own, with the state it shares.
std::optional<Addresses> LookUp(const Resolver& resolve, const std::string& host,
                                const std::string& port, const Limits& limits) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Addresses> result;
  };
  // Held by both sides: if the deadline passes first, the caller returns and the thread still has
  // a place for its result. The last holder frees it.
  auto shared = std::make_shared<Shared>();
  // Captured by value, since the caller's arguments may be gone while the thread still runs.
  std::thread([shared, resolve, host, port] {
    // Runs before the lock is taken: wait_until must get the mutex back to return, so a lookup
    // holding it would keep the caller past the deadline.
    Addresses result = resolve(host, port);
    std::lock_guard lock(shared->mu);
    shared->result = std::move(result);
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mu);
  // Checking the result itself covers a lookup that finished before the wait began, as well as
  // spurious wakeups.
  const auto done = [&] { return shared->result.has_value(); };
  if (!limits.header) {
    shared->cv.wait(lock, done);
  } else if (!shared->cv.wait_until(lock, *limits.header, done)) {
    return std::nullopt;
  }
  // Two layers come back: an empty optional means the deadline passed, and a filled one holds
  // either addresses or the resolver's error.
  return std::move(shared->result);
}

// Sets the options of a fresh socket: no Nagle delay, keep-alive, non-blocking.
int NewSocket(int family) {
  // Non-blocking from the start, so that connect() returns at once and the wait falls to
  // WaitReady. SOCK_CLOEXEC at creation leaves no moment in which another thread's fork and exec
  // could inherit the descriptor.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return fd;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

void KeepAlive(int fd, std::chrono::seconds interval) {
  const int on = 1;
  const int seconds = static_cast<int>(interval.count());
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

// Connects `fd` to `address`; 0 on success, else the errno value, or -1 for a limit.
int ConnectOne(int fd, const Address& address, const Limits& limits, Io::Kind& waited) {
  waited = Io::Kind::kDone;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.size) == 0) {
    return 0;
  }
  // EINPROGRESS is the usual answer of a non-blocking connect. After EINTR the attempt also goes
  // on in the background, so both cases wait instead of calling connect() again.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  waited = WaitReady(fd, POLLOUT, limits);
  if (waited != Io::Kind::kDone) return -1;
  // Readiness only says that the attempt has ended; SO_ERROR says how, with 0 for a connected
  // socket.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

common::Result<std::vector<Address>> SystemResolve(const std::string& host,
                                                   const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc == EAI_NONAME || rc == EAI_AGAIN || rc == EAI_NODATA) return common::Fail("no such host");
  if (rc == EAI_SYSTEM) return common::Fail(SystemText(errno));
  if (rc != 0) return common::Fail(::gai_strerror(rc));
  std::vector<Address> out = Collect(found);
  ::freeaddrinfo(found);
  if (out.empty()) return common::Fail("no such host");
  return out;
}

bool IsIpLiteral(const std::string& host) { return Literal(host, "0").has_value(); }

std::expected<std::unique_ptr<Socket>, DialFailure> Dial(const std::string& host,
                                                         const std::string& port,
                                                         const Limits& limits,
                                                         const DialOptions& options) {
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // An empty port or "-1" fails to parse, "80x" stops before the end, and "70000" parses but is
  // out of range.
  if (ec != std::errc{} || end != port.data() + port.size() || number > 65535) {
    return std::unexpected(DialFailure{.text = "dial tcp: address " + port + ": invalid port"});
  }
  std::optional<std::vector<Address>> addresses = Literal(host, port);
  if (!addresses) {
    std::optional<Addresses> found = LookUp(options.resolve, host, port, limits);
    if (!found) return std::unexpected(DialFailure{.header_timeout = true});
    if (!*found) {
      return std::unexpected(
          DialFailure{.text = "dial tcp: lookup " + host + ": " + found->error().text});
    }
    addresses = std::move(**found);
  }
  // One bound for the whole loop: with 30 seconds, a first address that is refused after 20 leaves
  // 10 for the rest.
  const Limits bounded = limits.WithOwn(options.connect_bound);
  std::optional<std::string> first;
  for (const Address& address : *addresses) {
    const std::string where = "dial tcp " + AddressText(address) + ": ";
    const int fd = NewSocket(address.storage.ss_family);
    if (fd < 0) {
      if (!first) first = where + "socket: " + SystemText(errno);
      continue;
    }
    Io::Kind waited = Io::Kind::kDone;
    const int error = ConnectOne(fd, address, bounded, waited);
    if (error == 0) {
      KeepAlive(fd, options.keep_alive);
      // The Socket owns `fd` from here and closes it; on the failure path below, it is closed by
      // hand.
      return std::make_unique<Socket>(fd, AddressText(address));
    }
    ::close(fd);
    // The limits are checked before the error text is built, because `error` is then -1 and not an
    // errno value.
    if (waited == Io::Kind::kHeaderDeadline) return std::unexpected(DialFailure{true, {}});
    if (waited == Io::Kind::kOwnBound)
      return std::unexpected(DialFailure{.text = where + "i/o timeout"});
    if (!first) first = where + "connect: " + SystemText(error);
  }
  return std::unexpected(DialFailure{.text = first.value_or("dial tcp: no address")});
}

}  // namespace cfgctl::http
