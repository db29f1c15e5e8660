#pragma once
// gRPC's unary framing over HTTP/2, with no I/O: the length-prefixed message of a request, and
// the reading of a reply (its HTTP status, content type, the one message and the status in the
// trailers or, for a trailers-only reply, in the headers).

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "etcd/v3/grpc_call.h"
#include "http/h2.h"

namespace cfgctl::etcd {

// The 5-byte prefix: a compressed flag, then the message's length, big-endian.
inline constexpr std::size_t kGrpcPrefix = 5;

// gRPC status codes the client itself acts on.
inline constexpr int kGrpcUnknown = 2;
inline constexpr int kGrpcUnavailable = 14;

// `message` with its prefix (never compressed).
std::string GrpcFrame(std::string_view message);

// The one message of a reply body. We offer no compression, so a compressed one is refused:
//   grpc: compressed message, but no compression was offered
//   grpc: the reply has no message
//   grpc: the reply ends inside the message prefix
//   grpc: the message announces 100 bytes, the reply brings 10
//   grpc: 7 bytes after the message
Result<std::string_view> GrpcMessage(std::string_view body);

// grpc-message's text with its %XX escapes decoded; a "%" that starts no escape stays as it is.
std::string PercentDecode(std::string_view text);

// The call's outcome from a whole HTTP/2 reply. A reply with an HTTP status other than 200 has
// the gRPC status the protocol maps it to (503 -> UNAVAILABLE, ...) and the message
// "HTTP status 503". Errors, for replies that are no valid gRPC reply:
//   grpc: the reply is not gRPC (content-type "text/html")
//   grpc: the reply has no grpc-status (no trailers)
//   grpc: invalid grpc-status "x"
//   and the errors of GrpcMessage
// The message is moved out of the response's body, not copied: a reply may be large.
Result<GrpcReply> ReadGrpcReply(H2Response response);

}  // namespace cfgctl::etcd
