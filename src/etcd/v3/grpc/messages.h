#pragma once
// The protobuf form of etcd's v3 messages (records.h), with the field numbers of etcd's API
// reference (api/etcdserverpb/rpc.proto, api/mvccpb/kv.proto).
//
// Replies are decoded where they lie: every key, value and token of a decoded reply is a view
// into the body it was decoded from, which must outlive it. Decoding takes the fields it knows
// and steps over the rest; a nested txn's reply (which this client never asks for) is stepped
// over too, so decoding goes at most four messages deep. A range reply costs at most four times
// its bytes, whatever its shape: one whose records are tiny keeps them in place (see KvList).

#include <string>
#include <string_view>

#include "etcd/v3/records.h"

namespace cfgctl::etcd::v3::grpc {

// ---- Encoding ----------------------------------------------------------------------------
// Fields at their proto3 default are left out, as protobuf leaves them out, except a
// compare's operand, which goes even when 0 (it is a oneof member: its presence says which).

std::string Encode(const RangeRequest& message);
std::string Encode(const PutRequest& message);
std::string Encode(const DeleteRangeRequest& message);
std::string Encode(const TxnRequest& message);
std::string Encode(const AuthenticateRequest& message);
std::string Encode(const WatchCreateRequest& message);  // as a WatchRequest
// Replies too: for fake servers and tests.
std::string Encode(const RangeResponse& message);
std::string Encode(const PutResponse& message);
std::string Encode(const DeleteRangeResponse& message);
std::string Encode(const TxnResponse& message);
std::string Encode(const AuthenticateResponse& message);
std::string Encode(const WatchResponse& message);

// ---- Decoding ----------------------------------------------------------------------------
// Each fills `out` (cleared first; a RangeResponse keeps its storage for the next page) and
// returns false on a body that is not such a message: malformed wire format, or a known field
// with another wire type than its own.

bool Decode(std::string_view body, RangeResponse& out);
bool Decode(std::string_view body, PutResponse& out);
bool Decode(std::string_view body, DeleteRangeResponse& out);
// A reply of more than `most_responses` responses fails (TxnRequest::MostResponses).
bool Decode(std::string_view body, TxnResponse& out, std::size_t most_responses);
bool Decode(std::string_view body, AuthenticateResponse& out);
bool Decode(std::string_view body, WatchResponse& out);

}  // namespace cfgctl::etcd::v3::grpc
