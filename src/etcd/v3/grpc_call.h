#pragma once
// One unary gRPC call to the cluster, as the v3 store sees it: a serialized request message in,
// the serialized response message (or the call's gRPC status) out. The caller behind it picks
// the member, fails over on UNAVAILABLE, refused connections and timeouts as the HTTP client
// does, and returns an error (kUnavailable) only when no member answered.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace cfgctl::etcd {

using GrpcMetadata = std::vector<std::pair<std::string, std::string>>;

struct GrpcReply {
  int status = 0;       // grpc-status; 0 is OK
  std::string message;  // grpc-message, percent-decoded; empty when OK
  std::string body;     // the response message (without the 5-byte gRPC prefix) when OK
};

class GrpcCaller {
 public:
  virtual ~GrpcCaller() = default;
  // `method` is the full path, e.g. "/etcdserverpb.KV/Range".
  virtual Result<GrpcReply> Call(std::string_view method, std::string_view request,
                                 const GrpcMetadata& metadata) = 0;
};

}  // namespace cfgctl::etcd
