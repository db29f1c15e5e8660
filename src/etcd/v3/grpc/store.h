#pragma once
// The v3 store over native gRPC to a client's members: the GrpcClient, the GrpcApi over it and
// the V3Store over that, owned together.

#include <memory>

#include "etcd/client.h"
#include "etcd/store.h"
#include "etcd/v3/store.h"

namespace cfgctl::etcd::v3::grpc {

// Keys per range page over gRPC. A page costs its protobuf message and one view per key (about
// 64 bytes), so on 100,000 keys of 32-byte values pages of 50,000 peak at 1.7x the whole reply,
// and with half the server's walks of pages of 20,000 the read takes about a fifth less time.
inline constexpr std::int64_t kGrpcPageSize = 50000;

// A V3Store that calls the members of `client` over gRPC, in its order, pinned as it is, with
// its TLS settings and the credentials it holds for the member a call goes to. Its Twin has a
// connection of its own; its history's watch is gRPC's Watch stream too. Opens and loads
// nothing until the first call. REQUIRES: `client` outlives the store and its twins; a twin does
// not outlive the store it came from.
std::unique_ptr<Store> MakeGrpcStore(Client& client,
                                     V3Options options = {.page_size = kGrpcPageSize});

}  // namespace cfgctl::etcd::v3::grpc
