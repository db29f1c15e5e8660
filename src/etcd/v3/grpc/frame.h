#pragma once
// gRPC's framing over HTTP/2, with no I/O: the length-prefixed message of a request, the
// messages of a reply read as its DATA arrives, and the reply's outcome (its HTTP status,
// content type and the status in the trailers or, for a trailers-only reply, in the headers).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "etcd/v3/grpc/call.h"
#include "http/h2_response.h"

namespace cfgctl::etcd::v3::grpc {

// The 5-byte prefix: a compressed flag, then the message's length, big-endian.
inline constexpr std::size_t kGrpcPrefix = 5;

// gRPC status codes the client itself acts on.
inline constexpr int kGrpcUnknown = 2;
inline constexpr int kGrpcUnavailable = 14;

// `message` with its prefix (never compressed).
std::string GrpcFrame(std::string_view message);

// Reads the messages of a reply from its DATA as it arrives, in pieces of any size: each
// message goes into a buffer of the size its prefix announces, filled straight from the DATA.
class GrpcMessageReader {
 public:
  // `single`: a unary reply, which brings one message and nothing after it. `max_message`:
  // the largest message taken.
  GrpcMessageReader(bool single, std::size_t max_message)
      : single_(single), max_message_(max_message) {}

  // Takes the next bytes; each message they complete goes to `take`. True once `take` said it
  // needs no more (the rest of `data` is left unread). We offer no compression, so a
  // compressed message is refused:
  //   grpc: compressed message, but no compression was offered
  //   grpc: the message announces 4294967295 bytes, more than the limit of 2147483648
  common::Result<bool> Feed(std::string_view data, const GrpcMessageSink& take);

  // At the end of the reply, whether it ended where it may:
  //   grpc: the reply has no message                 (single)
  //   grpc: the reply ends inside the message prefix
  //   grpc: the message announces 100 bytes, the reply brings 10
  //   grpc: 7 bytes after the message                (single)
  common::Result<void> Finish() const;

 private:
  bool single_;
  std::size_t max_message_;
  char prefix_[kGrpcPrefix] = {};
  std::size_t prefix_size_ = 0;  // of the prefix being read; kGrpcPrefix: reading its message
  std::size_t announced_ = 0;    // the size of the message being read
  std::string message_;
  std::size_t messages_ = 0;  // read whole
  std::uint64_t after_ = 0;   // bytes after a single reply's message
};

// Whether a reply with these response headers carries gRPC messages (HTTP 200, a gRPC content
// type); any other reply's body is not read.
bool CarriesGrpc(const http::H2Response& head);

// grpc-message's text with its %XX escapes decoded; a "%" that starts no escape stays as it is.
std::string PercentDecode(std::string_view text);

// The call's status from an HTTP/2 reply's headers and trailers (its body is not looked at). A
// reply with an HTTP status other than 200 has the gRPC status the protocol maps it to (503 ->
// UNAVAILABLE, ...) and the message "HTTP status 503". Errors, for replies that are no valid
// gRPC reply:
//   grpc: the reply is not gRPC (content-type "text/html")
//   grpc: the reply has no grpc-status (no trailers)
//   grpc: invalid grpc-status "x"
common::Result<GrpcReply> ReadGrpcStatus(const http::H2Response& response);

// The outcome of a whole unary reply: its status and, when OK, its one message (the errors of
// ReadGrpcStatus, then of a single GrpcMessageReader with no limit).
common::Result<GrpcReply> ReadGrpcReply(const http::H2Response& response);

}  // namespace cfgctl::etcd::v3::grpc
