/*
 * Reads from a connection until the parser has a complete HTTP/1.1 reply head, turning failures
 * into a HeadFailure. Each round of ReadHead gets room from Space, marks what arrived with Commit,
 * offers the unread run to the parser and drops what it took with Consume. Bytes past the head
 * stay in the caller's buffer for whoever reads next.
 */
#include "http/head_reader.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace cfgctl::http {
namespace {

namespace beast_http = boost::beast::http;
using boost::system::error_code;

constexpr std::size_t kBufferStep = std::size_t{64} << 10;

// Why the status line and headers could not be parsed.
std::string HeadErrorText(const error_code& ec) {
  if (ec == beast_http::error::header_limit) {
    return "net/http: server response headers exceeded " + std::to_string(kHeadLimit) +
           " bytes; aborted";
  }
  if (ec == beast_http::error::partial_message) return "unexpected EOF";
  return "malformed HTTP response: " + ec.message();
}

std::unexpected<HeadFailure> HeadBroken(std::string text) {
  return std::unexpected(HeadFailure{.text = std::move(text)});
}

}  // namespace

void ReadBuffer::Reserve() {
  if (bytes_.size() < kBufferStep) bytes_.resize(kBufferStep);
}

// A drained buffer rewinds to offset zero, so Space regains the full room without moving bytes.
void ReadBuffer::Consume(std::size_t n) {
  begin_ += n;
  if (begin_ == end_) Clear();
}

// May shift or reallocate the storage, so views from an earlier Data or Space call must not be
// used afterwards.
std::span<char> ReadBuffer::Space() {
  constexpr std::size_t kLeast = 512;
  if (bytes_.size() - end_ < kLeast && begin_ > 0) {
    std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Grows only when compacting was not enough: with begin_ 0 and end_ 65100 of 65536, 436 bytes
  // are free, so the size doubles to 131072.
  if (bytes_.size() - end_ < kLeast) bytes_.resize(std::max(bytes_.size() * 2, kBufferStep));
  return {bytes_.data() + end_, std::min(bytes_.size() - end_, kBufferStep)};
}

std::expected<void, HeadFailure> ReadHead(Connection& connection, ReadBuffer& buffer,
                                          beast_http::basic_parser<false>& parser,
                                          const Limits& limits) {
  // Beast 1.74's header_limit bounds only the part not parsed yet; the total is counted here.
  std::size_t consumed = 0;
  // Leftover bytes are parsed before any read, which could otherwise wait for data already here.
  bool want_more = buffer.Empty();
  while (!parser.is_header_done()) {
    if (want_more) {
      const Io io = connection.Read(buffer.Space(), limits);
      if (io.kind == Io::Kind::kHeaderDeadline || io.kind == Io::Kind::kOwnBound) {
        return std::unexpected(HeadFailure{.header_timeout = true});
      }
      if (io.kind == Io::Kind::kEof) {
        if (!parser.got_some())
          return std::unexpected(HeadFailure{.nothing_received = true, .text = "EOF"});
        return HeadBroken("unexpected EOF");
      }
      if (io.kind == Io::Kind::kFailed) {
        HeadFailure failure{.text = io.tls ? "tls: " + io.text
                                           : "read tcp " + connection.remote() + ": " + io.text};
        // Unparsed bytes in the buffer also count as a reply begun.
        failure.nothing_received = io.peer_went_away && !parser.got_some() && buffer.Empty();
        return std::unexpected(std::move(failure));
      }
      buffer.Commit(io.n);
    }
    error_code ec;
    std::size_t parsed = 0;
    try {
      parsed = parser.put(boost::asio::buffer(buffer.Data().data(), buffer.Data().size()), ec);
    } catch (const std::length_error&) {
      // Beast keeps a header field in at most 64 KiB and throws from inside the parse.
      return HeadBroken("net/http: server response header field exceeds 64 KiB");
    }
    buffer.Consume(parsed);
    consumed += parsed;
    // On need_more the unfinished part stays buffered, and the next read appends to it.
    want_more = ec == beast_http::error::need_more || buffer.Empty();
    if (ec == beast_http::error::need_more) ec = {};
    // Exactly 1048576 bytes pass; one more fails, even if the head just completed.
    if (!ec && consumed > kHeadLimit) ec = beast_http::error::header_limit;
    if (ec) return HeadBroken(HeadErrorText(ec));
  }
  return {};
}

}  // namespace cfgctl::http
