// The wire reader at its edges, as the messages' decoders meet it: every malformed input is
// refused (inside a nested message as at the top), unknown fields of every wire type are stepped
// over, and a reused page starts empty.
// Encodings themselves are checked against protoc (tests/v3_proto_test.cpp).

#include "etcd/v3/messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/protobuf.h"

namespace cfgctl::etcd::v3 {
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
    EXPECT_FALSE(Decode(txn, reply));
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

}  // namespace
}  // namespace cfgctl::etcd::v3
