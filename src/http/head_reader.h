#pragma once
// The head of an HTTP/1.1 reply (status line and headers) read from a connection into Beast's
// parser, for the transport's replies and a proxy's answer to CONNECT alike.

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/connection.h"

namespace cfgctl::http {

// The most bytes a reply's status line and headers may take.
inline constexpr std::uint32_t kHeadLimit = 1 << 20;

// Bytes read from a connection and not yet taken by the parser. A head must lie whole in one
// run of bytes for the parser, so the buffer grows to hold it.
class ReadBuffer {
 public:
  // Gives the buffer its first 64 KiB.
  void Reserve();
  std::string_view Data() const { return {bytes_.data() + begin_, end_ - begin_}; }
  bool Empty() const { return begin_ == end_; }
  void Clear() { begin_ = end_ = 0; }
  void Consume(std::size_t n);
  void Commit(std::size_t n) { end_ += n; }
  // Free room after the data: up to 64 KiB, at least 512 bytes.
  std::span<char> Space();

 private:
  std::vector<char> bytes_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Why a head could not be read. `text` is what follows the method and URL in messages.
struct HeadFailure {
  bool header_timeout = false;    // the limits passed; `text` is then empty
  bool nothing_received = false;  // the peer went away before any reply byte: safe to resend
  std::string text{};
};

// Reads the status line and headers into `parser` (whose header_limit is kHeadLimit), taking
// what `buffer` holds first; the bytes after the head stay in `buffer`. Either limit passing
// is a header timeout. Errors read "unexpected EOF", "EOF" (nothing came),
// "read tcp 127.0.0.1:2379: connection reset by peer", "tls: <OpenSSL's reason>",
// "malformed HTTP response: <Beast's reason>",
// "net/http: server response headers exceeded 1048576 bytes; aborted" or
// "net/http: server response header field exceeds 64 KiB".
std::expected<void, HeadFailure> ReadHead(Connection& connection, ReadBuffer& buffer,
                                          boost::beast::http::basic_parser<false>& parser,
                                          const Limits& limits);

}  // namespace cfgctl::http
