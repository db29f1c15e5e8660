/*
 * Finds out whether a server talks TLS by sending one hand-built ClientHello over a plain socket
 * and looking at the first two bytes of the answer. The message is assembled from the inside out,
 * because each block's length goes in front of it and is known only once the block is complete. No
 * handshake is finished, so no TLS library is needed.
 */
#include "http/tls_probe.h"

#include <array>
#include <cstdint>
#include <initializer_list>

#include "http/connection.h"
#include "http/dial.h"

namespace cfgctl::http {
namespace {

constexpr unsigned char kHandshake = 0x16;
constexpr unsigned char kAlert = 0x15;

// High byte first, as TLS wants it: 300 goes out as 0x01 0x2C. Only the low 16 bits are written,
// so blocks must stay below 65536 bytes.
void Append16(std::string& out, std::size_t n) {
  out += static_cast<char>((n >> 8) & 0xFF);
  out += static_cast<char>(n & 0xFF);
}

void AppendBytes(std::string& out, std::initializer_list<int> bytes) {
  for (const int b : bytes) out += static_cast<char>(b);
}

// A block with its 16-bit length in front.
std::string Sized16(const std::string& body) {
  std::string out;
  Append16(out, body.size());
  return out + body;
}

std::string Extension(int type, const std::string& body) {
  std::string out;
  Append16(out, static_cast<std::size_t>(type));
  return out + Sized16(body);
}

}  // namespace

std::string ClientHello() {
  std::string hello;
  AppendBytes(hello, {0x03, 0x03});  // TLS 1.2
  hello += std::string(32, '\x5a');  // client random: any bytes do for a probe
  AppendBytes(hello, {0x00});        // no session id
  std::string suites;
  AppendBytes(suites, {0x13, 0x01, 0xc0, 0x2b, 0xc0, 0x2f});
  hello += Sized16(suites);
  AppendBytes(hello, {0x01, 0x00});  // compression: none
  std::string groups;
  AppendBytes(groups, {0x00, 0x1d, 0x00, 0x17});
  std::string algorithms;
  AppendBytes(algorithms, {0x04, 0x03, 0x08, 0x04, 0x04, 0x01});
  // Lengths nest here: the four bytes of groups gain a list length, and the resulting six bytes
  // gain the extension's own.
  std::string extensions = Extension(0x000a, Sized16(groups));
  // The explicit size keeps the zero byte, which would otherwise end the literal.
  extensions += Extension(0x000b, std::string("\x01\x00", 2));  // point formats: uncompressed
  extensions += Extension(0x000d, Sized16(algorithms));
  hello += Sized16(extensions);

  std::string handshake;
  // The second byte is the top of the 24-bit length, and Append16 adds the other two; this hello
  // is 75 bytes long, so zero is right.
  AppendBytes(handshake, {0x01, 0x00});  // ClientHello, 24-bit length
  Append16(handshake, hello.size());
  handshake += hello;
  std::string record;
  AppendBytes(record, {kHandshake, 0x03, 0x01});
  return record + Sized16(handshake);
}

bool SpeaksTls(const std::string& host, const std::string& port, std::chrono::milliseconds bound) {
  // One fixed deadline covers the dial, the write and the reads, so the waits do not add up to
  // several times the bound.
  const Limits limits{.header = Clock::now() + bound, .own = std::nullopt};
  auto socket = Dial(host, port, limits, DialOptions{.connect_bound = bound});
  if (!socket) return false;
  if ((*socket)->Write(ClientHello(), limits).kind != Io::Kind::kDone) return false;
  std::array<char, 2> first{};
  std::size_t got = 0;
  // A read may deliver a single byte, so reading goes on until both are there; a close before that
  // counts as no TLS.
  while (got < first.size()) {
    const Io read = (*socket)->Read(std::span(first).subspan(got), limits);
    if (read.kind != Io::Kind::kDone) return false;
    got += read.n;
  }
  const auto type = static_cast<unsigned char>(first[0]);
  // An alert counts as well, since a server that refuses this hello still says so in TLS. A plain
  // HTTP reply starts with "HT" and fails the test.
  return (type == kHandshake || type == kAlert) && first[1] == '\x03';
}

}  // namespace cfgctl::http
