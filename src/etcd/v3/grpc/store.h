#pragma once
// The v3 store over native gRPC to a client's members: the GrpcClient, the GrpcApi over it and
// the V3Store over that, owned together.

#include <memory>

#include "etcd/client.h"
#include "etcd/store.h"

namespace cfgctl::etcd::v3::grpc {

// A V3Store that calls the members of `client` over gRPC, in its order, pinned as it is, with
// its options (the v3 ones with pages of v3.grpc_page_size) and the credentials it holds for
// the member a call goes to. Its Twin has a
// connection of its own; its history's watch is gRPC's Watch stream too. Opens and loads
// nothing until the first call. REQUIRES: `client` outlives the store and its twins; a twin does
// not outlive the store it came from.
std::unique_ptr<Store> MakeGrpcStore(Client& client);

}  // namespace cfgctl::etcd::v3::grpc
