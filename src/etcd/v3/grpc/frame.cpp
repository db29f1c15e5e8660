// gRPC's framing and reply reading; see grpc_frame.h.
#include "etcd/v3/grpc/frame.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/quote.h"

namespace cfgctl::etcd::v3::grpc {
namespace {

// How much of a message's announced size is reserved before its bytes arrive: a larger message
// grows as it comes in, so a prefix that lies costs no more than this.
constexpr std::size_t kReserveAhead = std::size_t{64} << 20;

// The first value of `name` among `fields` (names arrive in lower case over HTTP/2).
std::optional<std::string_view> Find(const std::vector<http::Header>& fields,
                                     std::string_view name) {
  // With duplicate fields the first one wins. The result is a view into `fields`, so it must not
  // outlive them.
  for (const http::Header& field : fields) {
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

// The gRPC status for a reply whose HTTP status is not 200, as the protocol maps them.
int StatusForHttp(int status) {
  // The codes mapped to kGrpcUnavailable describe a server or gateway that cannot serve just now;
  // anything not listed, such as 500, becomes kGrpcUnknown.
  switch (status) {
    case 400:
      return 13;  // INTERNAL
    case 401:
      return 16;  // UNAUTHENTICATED
    case 403:
      return 7;  // PERMISSION_DENIED
    case 404:
      return 12;  // UNIMPLEMENTED
    case 429:
    case 502:
    case 503:
    case 504:
      return kGrpcUnavailable;
    default:
      return kGrpcUnknown;
  }
}

// Gives -1 for a character that is no hex digit, which PercentDecode tests for before it uses the
// value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsGrpcContentType(std::string_view type) {
  constexpr std::string_view kGrpc = "application/grpc";
  // The prefix alone would also accept "application/grpc-web", so the next character must be "+"
  // or ";", as in "application/grpc+proto". The size is compared first so that the index stays
  // inside the text.
  return type.starts_with(kGrpc) &&
         (type.size() == kGrpc.size() || type[kGrpc.size()] == '+' || type[kGrpc.size()] == ';');
}

}  // namespace

std::string GrpcFrame(std::string_view message) {
  // The length field has 32 bits, so the message must be shorter than 4 GiB.
  const auto size = static_cast<std::uint32_t>(message.size());
  std::string frame;
  frame.reserve(kGrpcPrefix + message.size());
  frame += '\0';
  // Highest byte first: a message of 300 bytes gets the length bytes 00 00 01 2c.
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
  frame += message;
  return frame;
}

// Keeps its place in the members between calls, so a prefix or a message may be split anywhere.
// One call may also complete several messages. After an error the reader is not meant to be fed
// again.
common::Result<bool> GrpcMessageReader::Feed(std::string_view data, const GrpcMessageSink& take) {
  while (!data.empty()) {
    // Extra bytes of a unary reply are counted rather than refused here; Finish reports the total.
    if (single_ && messages_ == 1) {
      after_ += data.size();
      return false;
    }
    if (prefix_size_ < kGrpcPrefix) {
      const std::size_t n = std::min(kGrpcPrefix - prefix_size_, data.size());
      data.copy(prefix_ + prefix_size_, n);
      data.remove_prefix(n);
      prefix_size_ += n;
      if (prefix_size_ < kGrpcPrefix) return false;
      if (prefix_[0] != 0)
        return common::Fail("grpc: compressed message, but no compression was offered");
      std::uint64_t size = 0;
      for (std::size_t i = 1; i < kGrpcPrefix; ++i) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise spread its
        // sign over the higher bits.
        size = size << 8 | static_cast<unsigned char>(prefix_[i]);
      }
      if (size > max_message_) {
        return common::Fail("grpc: the message announces " + std::to_string(size) +
                            " bytes, more than the limit of " + std::to_string(max_message_));
      }
      announced_ = static_cast<std::size_t>(size);
      // Runs after the limit check, and reserves at most 64 MiB on the word of the prefix.
      message_.reserve(std::min(announced_, kReserveAhead));
    }
    // May be 0. An empty message is complete as soon as its prefix is, so it goes to `take` in
    // this same pass.
    const std::size_t n = std::min(announced_ - message_.size(), data.size());
    message_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (message_.size() < announced_) return false;
    // Back to the boundary between messages before `take` runs, so that Finish finds nothing half
    // read if this was the last one.
    prefix_size_ = 0;
    ++messages_;
    const bool done = take(message_);
    message_ = std::string();  // whatever `take` left of it: the next message has its own buffer
    if (done) return true;
  }
  return false;
}

common::Result<void> GrpcMessageReader::Finish() const {
  if (prefix_size_ > 0 && prefix_size_ < kGrpcPrefix) {
    return common::Fail("grpc: the reply ends inside the message prefix");
  }
  // A full prefix whose message did not complete: Feed would have set the size back to 0. With 5
  // bytes announced and 2 received, both numbers appear in the error.
  if (prefix_size_ == kGrpcPrefix) {
    return common::Fail("grpc: the message announces " + std::to_string(announced_) +
                        " bytes, the reply brings " + std::to_string(message_.size()));
  }
  if (single_ && messages_ == 0) return common::Fail("grpc: the reply has no message");
  if (after_ > 0)
    return common::Fail("grpc: " + std::to_string(after_) + " bytes after the message");
  return {};
}

bool CarriesGrpc(const http::H2Response& head) {
  return head.status == 200 && IsGrpcContentType(Find(head.headers, "content-type").value_or(""));
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the "%", so "%4" at the end of the text is copied as it
    // is. "%2F" gives 2 * 16 + 15 = 47, which is "/".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

common::Result<GrpcReply> ReadGrpcStatus(const http::H2Response& response) {
  // Checked before the content type, so an HTML error page sent with a 503 becomes a gRPC status
  // and not a "not gRPC" error.
  if (response.status != 200) {
    return GrpcReply{.status = StatusForHttp(response.status),
                     .message = "HTTP status " + std::to_string(response.status),
                     .body = {}};
  }
  const std::string_view type = Find(response.headers, "content-type").value_or("");
  if (!IsGrpcContentType(type)) {
    return common::Fail("grpc: the reply is not gRPC (content-type " + common::Quote(type) + ")");
  }
  // A trailers-only reply carries its status in the headers.
  const std::vector<http::Header>& status_fields =
      response.trailers.empty() ? response.headers : response.trailers;
  const std::optional<std::string_view> status_text = Find(status_fields, "grpc-status");
  if (!status_text) return common::Fail("grpc: the reply has no grpc-status (no trailers)");
  int status = -1;
  const auto [end, ec] =
      std::from_chars(status_text->data(), status_text->data() + status_text->size(), status);
  // The whole text must be a number: "7x" leaves a rest, "" and a value too large for int set
  // `ec`, and "-1" is refused by the last test.
  if (ec != std::errc{} || end != status_text->data() + status_text->size() || status < 0) {
    return common::Fail("grpc: invalid grpc-status " + common::Quote(*status_text));
  }
  return GrpcReply{.status = status,
                   .message = PercentDecode(Find(status_fields, "grpc-message").value_or("")),
                   .body = {}};
}

common::Result<GrpcReply> ReadGrpcReply(const http::H2Response& response) {
  common::Result<GrpcReply> reply = ReadGrpcStatus(response);
  // For any status but 0 the body is left unread, so a message sent before a failing status is
  // dropped.
  if (!reply || reply->status != 0) return reply;
  GrpcMessageReader reader(true, SIZE_MAX);
  // The sink answers false even though one message is all it wants: with true, Feed would stop
  // there and bytes after the message would go uncounted.
  common::Result<bool> read = reader.Feed(response.body, [&](std::string& message) {
    reply->body = std::move(message);
    return false;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (common::Result<void> whole = reader.Finish(); !whole) return std::unexpected(whole.error());
  return reply;
}

}  // namespace cfgctl::etcd::v3::grpc
