#pragma once
// The v3 JSON gateway's side of a request: the JSON bodies of put, range, txn, watch and
// authenticate. Keys and values travel as standard Base64; 64-bit numbers as JSON strings, the
// form the gateway writes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "etcd/client.h"
#include "etcd/store.h"
#include "etcd/v3/records.h"

namespace cfgctl::etcd::v3::gateway {

inline constexpr std::string_view kV3Put = "/v3/kv/put";
inline constexpr std::string_view kV3Range = "/v3/kv/range";
inline constexpr std::string_view kV3Txn = "/v3/kv/txn";
inline constexpr std::string_view kV3Watch = "/v3/watch";

std::string RangeBody(const RangeRequest& range);
std::string PutBody(const PutRequest& put);
// A txn: its compares (when it has any), its success ops, its failure ops (when it has any).
// Puts carry their value even when empty; compares name their target and relation as the
// gateway spells the enums ("MOD", "EQUAL").
std::string TxnBody(const TxnRequest& txn);

// The create request of any watch, every field that is not at its default spelled out.
std::string WatchBody(const WatchCreateRequest& watch);

}  // namespace cfgctl::etcd::v3::gateway
