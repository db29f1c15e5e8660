// Fuzz target: the protobuf decoder of etcd's v3 replies. The same bytes are decoded as every
// reply type; each decoded reply, encoded again, must decode to a reply that encodes to the
// same bytes (nothing taken is lost or invented), and every view is read to its last byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "etcd/v3/grpc/messages.h"

namespace {

using namespace cfgctl::etcd::v3;
using cfgctl::etcd::v3::grpc::Decode;
using cfgctl::etcd::v3::grpc::Encode;

volatile char sink = 0;

void Touch(std::string_view bytes) {
  for (const char c : bytes) sink = sink ^ c;
}

void Touch(const KeyValueView& kv) {
  Touch(kv.key);
  Touch(kv.value);
}

void Touch(const RangeResponse& m) {
  for (const KeyValueView& kv : m.kvs) Touch(kv);
}
void Touch(const PutResponse& m) {
  if (m.prev_kv) Touch(*m.prev_kv);
}
void Touch(const DeleteRangeResponse& m) {
  for (const KeyValueView& kv : m.prev_kvs) Touch(kv);
}
void Touch(const TxnResponse& m) {
  for (const ResponseOp& op : m.responses) {
    std::visit(
        [](const auto& reply) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(reply)>, std::monostate>) {
            Touch(reply);
          }
        },
        op);
  }
}
void Touch(const AuthenticateResponse& m) { Touch(m.token); }

// A txn's reply holds at most as many responses as a batch has writes.
template <class Message>
bool DecodeReply(std::string_view bytes, Message& out) {
  if constexpr (std::is_same_v<Message, TxnResponse>) {
    return Decode(bytes, out, 128);
  } else {
    return Decode(bytes, out);
  }
}

template <class Message>
void Check(std::string_view bytes) {
  Message first;
  if (!DecodeReply(bytes, first)) return;
  Touch(first);
  const std::string encoded = Encode(first);
  Message second;
  if (!DecodeReply(encoded, second)) __builtin_trap();  // our own encoding refused
  if (Encode(second) != encoded) __builtin_trap();      // a field lost or changed on the way
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that a read past its end is caught.
  const std::string body(reinterpret_cast<const char*>(data), size);
  Check<RangeResponse>(body);
  Check<PutResponse>(body);
  Check<DeleteRangeResponse>(body);
  Check<TxnResponse>(body);
  Check<AuthenticateResponse>(body);
  return 0;
}
