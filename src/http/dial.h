#pragma once
// Opening TCP connections: the port check, name lookup under the header deadline (through a
// replaceable resolver, so tests never ask the machine's name service), and connect under its
// own bound, trying each address in turn.

#include <sys/socket.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "http/connection.h"

namespace cfgctl::http {

struct Address {
  sockaddr_storage storage{};
  socklen_t size = 0;
};

// Looks `host` up for TCP port `port`. The error is the reason that follows
// "dial tcp: lookup HOST: " in messages: "no such host", or the resolver's own text. May block;
// it is run on a thread of its own and left to finish there when the header deadline passes.
using Resolver = std::function<common::Result<std::vector<Address>>(const std::string& host,
                                                                    const std::string& port)>;

// The system resolver (getaddrinfo).
common::Result<std::vector<Address>> SystemResolve(const std::string& host,
                                                   const std::string& port);

// Why opening a connection failed; `text` is what follows the method and URL in messages.
struct DialFailure {
  bool header_timeout = false;
  std::string text{};
};

struct DialOptions {
  Clock::duration connect_bound = std::chrono::seconds(30);
  std::chrono::seconds keep_alive{30};  // idle time before TCP keep-alive probes, and between
  Resolver resolve = SystemResolve;
};

// Connects to host:port. An IP literal is used as it is; a name goes to `resolve`. Messages:
//   dial tcp: address 99999: invalid port
//   dial tcp: lookup nosuch.invalid: no such host
//   dial tcp 127.0.0.1:1: connect: connection refused
//   dial tcp 10.0.0.1:2379: i/o timeout              (connect_bound passed)
// The header deadline bounds the lookup and connect; connect_bound bounds connect too.
std::expected<std::unique_ptr<Socket>, DialFailure> Dial(const std::string& host,
                                                         const std::string& port,
                                                         const Limits& limits,
                                                         const DialOptions& options);

// Whether `host` is an IP address literal (no lookup is made).
bool IsIpLiteral(const std::string& host);

}  // namespace cfgctl::http
