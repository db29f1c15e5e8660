#pragma once
// The v3 API as the v3 store calls it: typed requests in, typed replies out. Two ways to reach
// it implement this: etcd's JSON gateway (GatewayApi) and native gRPC (GrpcApi). Each
// authenticates on its own when credentials are configured (a token per set of credentials,
// renewed once when the server says it is invalid or missing), and each fails with the
// server's own message ("etcdserver: permission denied") and the kind that message names.
//
// The keys and values of a reply are views into storage the api object keeps: they stay valid
// until the next call on the same object.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "etcd/v3/records.h"

namespace cfgctl::etcd::v3 {

// How long a waiting watch may be silent. etcd sends a quiet watch its revision every 10
// minutes (its progress notify interval, --experimental-watch-progress-notify-interval), and
// skips a watch once after events, so a healthy member is silent for up to two intervals; a
// minute more covers the tick's jitter and a busy member.
inline constexpr std::chrono::minutes kWatchQuietBound{21};

class V3Api {
 public:
  virtual ~V3Api() = default;

  virtual common::Result<ResponseHeader> Put(const PutRequest& request) = 0;
  // One range (a page, with a limit) into `out`, which keeps its storage for the next.
  virtual common::Result<void> Range(const RangeRequest& request, RangeResponse& out) = 0;
  virtual common::Result<TxnResponse> Txn(const TxnRequest& request) = 0;

  // A watch of `request`'s range from its start revision (a key and range_end of "\0" take in
  // the whole key space): each record of its stream, in order, goes to `record`, which returns
  // true once it needs no more; the stream is ended then. A record the server sent as an error
  // ends it with that error. Each wait for the next record is bounded by the idle bound: a
  // stream that stalls ends with an error, never a hang.
  virtual common::Result<void> WatchRange(const WatchCreateRequest& request,
                                          const std::function<bool(const WatchReply&)>& record) = 0;

  // A watch that waits for news: `request`'s range from its start revision, each record going
  // to `record` as WatchRange's do. The stream may be quiet for kWatchQuietBound between two
  // records (a watch with progress_notify hears from a healthy member well within it); past
  // that the member is taken as gone and the call fails. Once a record has been taken, a
  // failure ends the call with its error and no other member is tried.
  virtual common::Result<void> Watch(const WatchCreateRequest& request,
                                     const std::function<bool(const WatchReply&)>& record) = 0;

  // Authenticates now, as the next call would before its request, when the member it goes to
  // has credentials without a token: a refused login then stops a command before it echoes.
  virtual common::Result<void> Ready() { return {}; }

  // The same API over a connection of its own, holding the tokens this one holds, for calls
  // beside this one's on another thread; nullptr when there is no way to make one.
  virtual std::unique_ptr<V3Api> Twin() const = 0;
};

}  // namespace cfgctl::etcd::v3
