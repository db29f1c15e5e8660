// The wire reader at its edges, as the messages' decoders meet it: every malformed input is
// refused (inside a nested message as at the top), unknown fields of every wire type are stepped
// over, a reused page starts empty, and a range's or a txn's reply costs at most four times its
// bytes.
// Encodings themselves are checked against protoc (protoc_test.cpp).

#include "etcd/v3/grpc/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "common/protobuf.h"

// This binary's heap in bytes asked for: what it holds now, and the most it has held.
namespace {
std::atomic<std::size_t> heap_held{0};
std::atomic<std::size_t> heap_peak{0};
// Each block starts with the size asked for, in a prefix that keeps the block's alignment.
constexpr std::size_t kPrefix = alignof(std::max_align_t);
}  // namespace

void* operator new(std::size_t size) {
  auto* block = static_cast<char*>(std::malloc(kPrefix + size));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  const std::size_t held = heap_held += size;
  std::size_t peak = heap_peak.load();
  while (held > peak && !heap_peak.compare_exchange_weak(peak, held)) {
  }
  return block + kPrefix;
}

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - kPrefix;
  heap_held -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

void operator delete(void* p, std::size_t /*size*/) noexcept { operator delete(p); }

namespace cfgctl::etcd::v3::grpc {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (const int b : bytes) out += static_cast<char>(b);
  return out;
}

TEST(ProtoReader, VarintsAtTheirLimits) {
  const std::uint64_t values[] = {0,
                                  1,
                                  127,
                                  128,
                                  16383,
                                  16384,
                                  std::uint64_t{1} << 63,
                                  std::numeric_limits<std::uint64_t>::max()};
  for (const std::uint64_t value : values) {
    std::string bytes;
    common::proto::Writer(bytes).VarintField(3, value);
    common::proto::Reader reader(bytes);
    common::proto::Field field;
    ASSERT_TRUE(reader.Next(field)) << value;
    EXPECT_EQ(field.number, 3u);
    EXPECT_EQ(field.number_value, value);
    EXPECT_FALSE(reader.Next(field));
    EXPECT_FALSE(reader.failed());
  }
  // A negative int64 takes all ten bytes; the tenth holds the 64th bit alone.
  std::string minus_one;
  common::proto::Writer(minus_one).Varint(static_cast<std::uint64_t>(std::int64_t{-1}));
  EXPECT_EQ(minus_one, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
}

TEST(ProtoReader, MalformedRepliesAreRefused) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a tag without its value", Bytes({0x18})},
      {"a length without its bytes", Bytes({0x12})},
      {"a length past the end", Bytes({0x12, 0x05, 'a', 'b'})},
      {"a truncated length", Bytes({0x12, 0x80})},
      {"an eleven-byte varint",
       Bytes({0x18, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
      {"a tenth varint byte past 64 bits",
       Bytes({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02})},
      {"field number 0", Bytes({0x00, 0x00})},
      {"a tag past 32 bits", Bytes({0x80, 0x80, 0x80, 0x80, 0x10, 0x00})},
      {"a group start", Bytes({0x1B})},
      {"a group end", Bytes({0x1C})},
      {"wire type 6", Bytes({0x1E, 0x00})},
      {"wire type 7", Bytes({0x1F, 0x00})},
      {"a truncated fixed64", Bytes({0x79, 0x01, 0x02})},
      {"a truncated fixed32", Bytes({0x7D, 0x01})},
      {"a key longer than its record, not than the body",
       Bytes({0x12, 0x02, 0x0A, 0x05, 0x7A, 0x03, 'a', 'b', 'c'})},
      {"a truncated revision in the header", Bytes({0x0A, 0x01, 0x18})},
      {"kvs as a varint", Bytes({0x10, 0x01})},
      {"the header as a fixed32", Bytes({0x0D, 0x00, 0x00, 0x00, 0x00})},
      {"more as bytes", Bytes({0x1A, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RangeResponse range;
    EXPECT_FALSE(Decode(c.bytes, range));
    // The same bytes inside a txn's reply, as a range's reply in its responses.
    std::string txn;
    common::proto::Writer w(txn);
    const std::size_t op = w.BeginMessage(3);
    w.BytesField(1, c.bytes);
    w.EndMessage(op);
    TxnResponse reply;
    EXPECT_FALSE(Decode(txn, reply, 1));
  }
}

TEST(ProtoReader, UnknownFieldsOfEveryWireTypeAreSteppedOver) {
  std::string bytes;
  common::proto::Writer w(bytes);
  w.VarintField(3, 1);                            // more
  w.VarintField(99, 5);                           // unknown varint
  w.BytesField(100, std::string(200, '\xFF'));    // unknown bytes, nothing read inside
  w.Tag(101, common::proto::WireType::kFixed64);  // unknown fixed64
  bytes += std::string(8, '\x01');
  w.Tag(536870911, common::proto::WireType::kFixed32);  // the largest field number
  bytes += std::string(4, '\x02');
  w.VarintField(4, 12);  // count
  RangeResponse range;
  range.kvs.push_back({.key = "stale"});
  ASSERT_TRUE(Decode(bytes, range));
  EXPECT_TRUE(range.more);
  EXPECT_EQ(range.count, 12);
  EXPECT_TRUE(range.kvs.empty());

  ASSERT_TRUE(Decode("", range));  // an empty message: every field at its default
  EXPECT_FALSE(range.more);
  EXPECT_EQ(range.count, 0);
}

// etcd answers each op of the branch it ran once: a reply of more responses than the txn had ops
// is refused as it is read, before a hostile count of tiny responses can cost memory.
TEST(ProtoReader, MoreTxnResponsesThanTheTxnHadOpsAreRefused) {
  TxnResponse four{.succeeded = true};
  four.responses.assign(4, PutResponse{});
  const std::string bytes = Encode(four);
  for (const std::size_t most : {4u, 3u, 0u}) {
    SCOPED_TRACE(most);
    TxnResponse got;
    EXPECT_EQ(Decode(bytes, got, most), most == 4);
  }
}

TEST(ProtoReader, AMessageFieldGivenTwiceMerges) {
  std::string bytes;
  common::proto::Writer w(bytes);
  std::size_t mark = w.BeginMessage(1);
  w.VarintField(3, 7);  // revision
  w.VarintField(4, 2);  // raft_term
  w.EndMessage(mark);
  mark = w.BeginMessage(1);
  w.VarintField(3, 8);
  w.EndMessage(mark);
  PutResponse put;
  ASSERT_TRUE(Decode(bytes, put));
  EXPECT_EQ(put.header.revision, 8);
  EXPECT_EQ(put.header.raft_term, 2u);
}

// A reply of many tiny records (a hostile server's millions of empty entries) is read with its
// records left in place and decoded as they are read: the values are the same either way, and
// a record that does not decode still fails the whole reply at once.
TEST(ProtoReader, TinyRangeRecordsReadTheSameAsLargeOnes) {
  for (const std::string& value : {std::string(), std::string(100, 'v')}) {
    SCOPED_TRACE(value.size());
    std::vector<std::string> keys;
    RangeResponse sent{.more = true, .count = 3000};
    for (int i = 0; i < 1000; ++i) keys.push_back("k" + std::to_string(i));
    for (int i = 0; i < 1000; ++i) {
      sent.kvs.push_back({.key = keys[i], .value = value, .mod_revision = i + 2, .version = 1});
    }
    const std::string bytes = Encode(sent);
    RangeResponse got;
    ASSERT_TRUE(Decode(bytes, got));
    ASSERT_EQ(got.kvs.size(), 1000u);
    int i = 0;
    for (const KeyValueView& kv : got.kvs) {
      EXPECT_EQ(kv.key, keys[i]);
      EXPECT_EQ(kv.value, value);
      EXPECT_EQ(kv.mod_revision, i + 2);
      ++i;
    }
    EXPECT_EQ(got.kvs.back().key, "k999");
    EXPECT_TRUE(got.more);
    EXPECT_EQ(got.count, 3000);
  }
  std::string broken;
  common::proto::Writer w(broken);
  for (int i = 0; i < 100; ++i) w.BytesField(2, "");  // empty records
  w.BytesField(2, std::string("\x08", 1));            // a varint cut short
  RangeResponse got;
  EXPECT_FALSE(Decode(broken, got));
}

// Bytes the heap held at its most while `run` ran, beyond what it held before.
template <class Run>
std::size_t PeakOf(Run run) {
  const std::size_t before = heap_held.load();
  heap_peak = before;
  run();
  return heap_peak.load() - before;
}

// A range reply costs at most four times its bytes whatever its shape: tiny records (a hostile
// server's millions of empty entries) and large ones, on both sides of the size at which its
// records are kept in place instead of as views.
TEST(ProtoReader, ARangeReplyCostsAtMostFourTimesItsBytes) {
  const struct {
    const char* what;
    int records;
    std::size_t key_size;
    std::size_t last_value_size;  // the last record's value
  } shapes[] = {
      {"empty entries", 500000, 0, 0},
      {"empty entries beside one large value", 100000, 0, 1 << 20},
      {"keys of 1 byte", 200000, 1, 0},
      {"keys of 11 bytes: records just kept in place", 100000, 11, 0},
      {"keys of 12 bytes: records just kept as views", 100000, 12, 0},
      {"keys of 100 bytes", 20000, 100, 0},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const std::string key(shape.key_size, 'k');
    std::string record;
    if (!key.empty()) common::proto::Writer(record).BytesField(1, key);
    std::string body;
    common::proto::Writer w(body);
    for (int i = 1; i < shape.records; ++i) w.BytesField(2, record);
    if (shape.last_value_size > 0) {
      common::proto::Writer(record).BytesField(5, std::string(shape.last_value_size, 'v'));
    }
    w.BytesField(2, record);
    RangeResponse got;
    bool decoded = false;
    const std::size_t peak = PeakOf([&] { decoded = Decode(body, got); });
    ASSERT_TRUE(decoded);
    ASSERT_EQ(got.kvs.size(), static_cast<std::size_t>(shape.records));
    EXPECT_EQ(got.kvs.back().key, key);
    EXPECT_EQ(got.kvs.back().value.size(), shape.last_value_size);
    EXPECT_LE(peak, 4 * body.size()) << body.size() << " bytes";
  }
}

// So does a txn's reply, whose ranges and removals hold records too (a removal's prev_kvs),
// however its records are spread over its responses.
TEST(ProtoReader, ATxnReplyCostsAtMostFourTimesItsBytes) {
  // A range's (field 1 of a response) or a removal's (field 3) reply of `records` records whose
  // keys are `key_size` bytes long.
  const auto op = [](std::uint32_t kind, int records, std::size_t key_size) {
    std::string record;
    if (key_size > 0) common::proto::Writer(record).BytesField(1, std::string(key_size, 'k'));
    std::string reply;
    common::proto::Writer w(reply);
    for (int i = 0; i < records; ++i) w.BytesField(kind == 1 ? 2 : 3, record);  // kvs, prev_kvs
    std::string response;
    common::proto::Writer(response).BytesField(kind, reply);
    return response;
  };
  const struct {
    const char* what;
    std::vector<std::string> responses;
    std::size_t records;
  } shapes[] = {
      {"a range of empty entries", {op(1, 500000, 0)}, 500000},
      {"a removal of empty entries", {op(3, 500000, 0)}, 500000},
      {"both, beside a removal of large keys",
       {op(1, 200000, 0), op(3, 200000, 0), op(3, 100, 10000)},
       400100},
      {"keys of 12 bytes: records kept as views", {op(1, 50000, 12), op(3, 50000, 12)}, 100000},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
    std::string body;
    common::proto::Writer w(body);
    for (const std::string& response : shape.responses) w.BytesField(3, response);
    TxnResponse got;
    bool decoded = false;
    const std::size_t peak = PeakOf([&] { decoded = Decode(body, got, shape.responses.size()); });
    ASSERT_TRUE(decoded);
    std::size_t records = 0;
    for (const ResponseOp& response : got.responses) {
      if (const auto* range = std::get_if<RangeResponse>(&response)) records += range->kvs.size();
      if (const auto* removal = std::get_if<DeleteRangeResponse>(&response)) {
        records += removal->prev_kvs.size();
      }
    }
    EXPECT_EQ(records, shape.records);
    // The responses themselves come on top: as many as the txn had ops.
    EXPECT_LE(peak, 4 * body.size() + got.responses.size() * sizeof(ResponseOp))
        << body.size() << " bytes";
  }
}

}  // namespace
}  // namespace cfgctl::etcd::v3::grpc
