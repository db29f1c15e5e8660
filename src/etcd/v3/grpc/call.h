#pragma once
// One unary gRPC call to the cluster, as the v3 store sees it: a serialized request message in,
// the serialized response message (or the call's gRPC status) out. The caller behind it picks
// the member, fails over on UNAVAILABLE, refused connections and timeouts as the HTTP client
// does, and returns an error (kUnavailable) only when no member answered.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace cfgctl::etcd::v3::grpc {

using GrpcMetadata = std::vector<std::pair<std::string, std::string>>;

// Takes each message of a streamed reply, whole, as it arrives; it may move the message away.
// True: no more are needed, and the call ends there.
using GrpcMessageSink = std::function<bool(std::string& message)>;

// How a streamed reply may pace itself. By default a stream is bounded as a unary reply is:
// its messages must keep coming. A stream that waits for news (a watch from now on) sets `idle`
// to how long it may go without a byte of a message (no least rate applies then), or clears
// `paced` to wait for ever.
struct StreamBounds {
  bool paced = true;
  std::optional<std::chrono::milliseconds> idle{};  // unset: the client's own idle bound
};

struct GrpcReply {
  int status = 0;       // grpc-status; 0 is OK
  std::string message;  // grpc-message, percent-decoded; empty when OK
  std::string body;     // the response message (without the 5-byte gRPC prefix) when OK
};

class GrpcCaller {
 public:
  virtual ~GrpcCaller() = default;
  // `method` is the full path, e.g. "/etcdserverpb.KV/Range".
  virtual common::Result<GrpcReply> Call(std::string_view method, std::string_view request,
                                         const GrpcMetadata& metadata) = 0;

  // A call whose reply is a stream of messages (a server or bidirectional stream, the request
  // side sent whole): each message goes to `take` as it arrives; the reply's body stays empty.
  // The member is chosen as for Call; once a message has been taken, a failure ends the call
  // with its error, and no other member is tried. Callers without streams refuse it.
  virtual common::Result<GrpcReply> Stream(std::string_view method, std::string_view request,
                                           const GrpcMetadata& metadata,
                                           const GrpcMessageSink& take, const StreamBounds& bounds);
};

inline common::Result<GrpcReply> GrpcCaller::Stream(std::string_view method, std::string_view,
                                                    const GrpcMetadata&, const GrpcMessageSink&,
                                                    const StreamBounds&) {
  return common::Fail("streaming gRPC calls (" + std::string(method) + ") are not available here");
}

}  // namespace cfgctl::etcd::v3::grpc
