// The protobuf codec of the v3 messages against protoc with tests/proto/etcd.proto, a schema
// typed from etcd's API reference: what we encode, protoc decodes to the expected text and
// encodes from that text to the very same bytes; what protoc encodes, we decode to records
// that print as the text it came from.

#include "testkit/protoc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>

#include "etcd/v3/grpc/messages.h"

namespace cfgctl::etcd::v3::grpc {
namespace {

using testkit::ProtocDecode;
using testkit::ProtocEncode;

// ---- Records printed in protoc's text format ---------------------------------------------

// Bytes as protoc prints them: C escapes, octal for the rest of what is not printable ASCII.
std::string Escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    // Plain char may be signed: 0xFF would then be -1, which falls below 0x20 and reaches snprintf
    // sign-extended. As unsigned it prints as \377.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '"' || c == '\\' || c == '\'') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7F) {
      // A backslash, three digits and the terminating NUL; the largest byte, 0377, just fits. The
      // fixed three digits also keep a digit that follows from being read as part of the escape.
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", u);
      out += octal;
    } else {
      out += c;
    }
  }
  return out;
}

// Rebuilds protoc's text from a decoded message, to be compared as a string. The Print overloads
// must therefore name the fields in protoc's order, which is by field number and not by
// importance: a record's `value` comes after its `version`. Adding a field in the wrong place
// fails the comparison even when it was decoded correctly.
class Printer {
 public:
  void Line(const std::string& text) { out_ += std::string(2 * depth_, ' ') + text + "\n"; }
  void Int(const char* name, std::int64_t v) {
    // A proto3 scalar at its default is not on the wire, and protoc prints nothing for it. The
    // same rule makes Uint, Bool and Bytes skip 0, false and the empty string.
    if (v != 0) Line(std::string(name) + ": " + std::to_string(v));
  }
  void Uint(const char* name, std::uint64_t v) {
    if (v != 0) Line(std::string(name) + ": " + std::to_string(v));
  }
  void Bool(const char* name, bool v) {
    if (v) Line(std::string(name) + ": true");
  }
  void Bytes(const char* name, std::string_view v) {
    if (!v.empty()) Line(std::string(name) + ": \"" + Escaped(v) + "\"");
  }
  template <class Message>
  void Nested(const char* name, const Message& message) {
    // Nested writes the braces even when the message inside prints nothing, since a submessage
    // that is present but empty still shows in protoc's text. Whether it is present is for the
    // caller to decide.
    Line(std::string(name) + " {");
    ++depth_;
    Print(message);
    --depth_;
    Line("}");
  }
  std::string text() const { return out_; }

  void Print(const ResponseHeader& m) {
    Uint("cluster_id", m.cluster_id);
    Uint("member_id", m.member_id);
    Int("revision", m.revision);
    Uint("raft_term", m.raft_term);
  }
  void Print(const KeyValueView& m) {
    Bytes("key", m.key);
    Int("create_revision", m.create_revision);
    Int("mod_revision", m.mod_revision);
    Int("version", m.version);
    Bytes("value", m.value);
    Int("lease", m.lease);
  }
  void Print(const RangeResponse& m) {
    // Replies hold their header by value, so an absent one cannot be told from an empty one and is
    // printed either way. Texts given to CheckReply must therefore have a header block in each
    // reply, nested ones included, even if it is just `header { }`.
    Nested("header", m.header);
    for (const KeyValueView& kv : m.kvs) Nested("kvs", kv);
    Bool("more", m.more);
    Int("count", m.count);
  }
  void Print(const PutResponse& m) {
    Nested("header", m.header);
    // prev_kv has presence of its own: a record that was sent is printed even if all its fields
    // are at their defaults.
    if (m.prev_kv) Nested("prev_kv", *m.prev_kv);
  }
  void Print(const DeleteRangeResponse& m) {
    Nested("header", m.header);
    Int("deleted", m.deleted);
    for (const KeyValueView& kv : m.prev_kvs) Nested("prev_kvs", kv);
  }
  void Print(const ResponseOp& m) {
    // At most one of the three matches, as the variant holds one alternative. For std::monostate
    // none does, and the enclosing `responses` block stays empty.
    if (const auto* r = std::get_if<RangeResponse>(&m)) Nested("response_range", *r);
    if (const auto* p = std::get_if<PutResponse>(&m)) Nested("response_put", *p);
    if (const auto* d = std::get_if<DeleteRangeResponse>(&m)) Nested("response_delete_range", *d);
  }
  void Print(const TxnResponse& m) {
    Nested("header", m.header);
    Bool("succeeded", m.succeeded);
    for (const ResponseOp& op : m.responses) Nested("responses", op);
  }
  void Print(const AuthenticateResponse& m) {
    Nested("header", m.header);
    Bytes("token", m.token);
  }
  void Print(const Event& m) {
    // PUT is the enum's zero value, so protoc leaves it out and only a deletion has a type line.
    if (m.type == Event::Type::kDelete) Line("type: DELETE");
    Nested("kv", m.kv);
    if (m.prev_kv) Nested("prev_kv", *m.prev_kv);
  }
  void Print(const WatchResponse& m) {
    Nested("header", m.header);
    Int("watch_id", m.watch_id);
    Bool("created", m.created);
    Bool("canceled", m.canceled);
    Int("compact_revision", m.compact_revision);
    Bytes("cancel_reason", m.cancel_reason);
    for (const Event& event : m.events) Nested("events", event);
  }

 private:
  std::string out_;
  int depth_ = 0;
};

template <class Message>
std::string Printed(const Message& message) {
  // A new Printer for each message, because the text only ever grows.
  Printer printer;
  printer.Print(message);
  return printer.text();
}

// ---- Requests: ours -> protoc ------------------------------------------------------------

struct RequestCase {
  const char* type;
  std::string bytes;  // our encoding
  std::string text;   // what protoc must read in it
};

TEST(ProtoRequests, ProtocReadsWhatWeWriteAndWritesTheSameBytes) {
  // The explicit length keeps the bytes from the NUL on: `/`, `k`, 0x00, 0xFF and a newline.
  // Escaped by protoc they read /k\000\377\n.
  const std::string binary_key = std::string("/k\0\xFF\n", 5);
  // What a text leaves out is part of the check. In a compare, the result EQUAL and the target
  // VERSION are zero values and vanish, but the operand belongs to a oneof and is written even at
  // its default: Absent must give `create_revision: 0`, and the empty value `value: ""`. Without
  // the operand, a compare would not say what it compares with.
  const RequestCase cases[] = {
      {"RangeRequest", Encode(RangeRequest{.key = "/a"}), "key: \"/a\"\n"},
      {"RangeRequest",
       Encode(RangeRequest{
           .key = "/a/", .range_end = "/a0", .limit = 20000, .revision = std::int64_t{1} << 40}),
       "key: \"/a/\"\nrange_end: \"/a0\"\nlimit: 20000\nrevision: 1099511627776\n"},
      {"RangeRequest", Encode(RangeRequest{.key = std::string(1, '\0'), .range_end = "\0"}),
       "key: \"\\000\"\n"},  // an empty range_end is the default: left out
      {"RangeRequest", Encode(RangeRequest{.key = "/a/", .range_end = "/a0", .count_only = true}),
       "key: \"/a/\"\nrange_end: \"/a0\"\ncount_only: true\n"},
      {"PutRequest", Encode(PutRequest{.key = binary_key, .value = "v", .prev_kv = true}),
       "key: \"/k\\000\\377\\n\"\nvalue: \"v\"\nprev_kv: true\n"},
      {"PutRequest", Encode(PutRequest{.key = "/empty", .value = ""}), "key: \"/empty\"\n"},
      {"PutRequest", Encode(PutRequest{.key = "/big", .value = std::string(300, 'x')}),
       "key: \"/big\"\nvalue: \"" + std::string(300, 'x') + "\"\n"},  // a two-byte length
      {"DeleteRangeRequest",
       Encode(DeleteRangeRequest{.key = "/a/", .range_end = "/a0", .prev_kv = true}),
       "key: \"/a/\"\nrange_end: \"/a0\"\nprev_kv: true\n"},
      {"AuthenticateRequest", Encode(AuthenticateRequest{.name = "root", .password = "p\"w"}),
       "name: \"root\"\npassword: \"p\\\"w\"\n"},
      {"TxnRequest", Encode(TxnRequest{}), ""},
      // The whole key space from a revision, as history watches it.
      {"WatchRequest",
       Encode(WatchCreateRequest{
           .key = std::string(1, '\0'), .range_end = std::string(1, '\0'), .start_revision = 9}),
       "create_request {\n  key: \"\\000\"\n  range_end: \"\\000\"\n  start_revision: 9\n}\n"},
      {"WatchRequest", Encode(WatchCreateRequest{.key = "/a", .prev_kv = true}),
       "create_request {\n  key: \"/a\"\n  prev_kv: true\n}\n"},
      {"TxnRequest",
       Encode(TxnRequest{
           .compare = {Compare::Absent("/n"), Compare::ModRevisionIs("/m", 42),
                       Compare{.relation = Compare::Relation::kNotEqual,
                               .target = Compare::Target::kValue,
                               .key = "/v",
                               .value = ""},
                       Compare{.relation = Compare::Relation::kLess,
                               .target = Compare::Target::kVersion,
                               .key = "/a/",
                               .number = -1,
                               .range_end = "/a0"},
                       Compare{.relation = Compare::Relation::kGreater,
                               .target = Compare::Target::kCreate,
                               .key = "/g",
                               .number = 7}},
           .success = {PutRequest{.key = "/n", .value = "1"}, DeleteRangeRequest{.key = "/m"},
                       RangeRequest{.key = "/r", .limit = 1}},
           .failure = {RangeRequest{.key = "/m"}}}),
       "compare {\n  target: CREATE\n  key: \"/n\"\n  create_revision: 0\n}\n"
       "compare {\n  target: MOD\n  key: \"/m\"\n  mod_revision: 42\n}\n"
       "compare {\n  result: NOT_EQUAL\n  target: VALUE\n  key: \"/v\"\n  value: \"\"\n}\n"
       "compare {\n  result: LESS\n  key: \"/a/\"\n  version: -1\n  range_end: \"/a0\"\n}\n"
       "compare {\n  result: GREATER\n  target: CREATE\n  key: \"/g\"\n  create_revision: 7\n}\n"
       "success {\n  request_put {\n    key: \"/n\"\n    value: \"1\"\n  }\n}\n"
       "success {\n  request_delete_range {\n    key: \"/m\"\n  }\n}\n"
       "success {\n  request_range {\n    key: \"/r\"\n    limit: 1\n  }\n}\n"
       "failure {\n  request_range {\n    key: \"/m\"\n  }\n}\n"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + ": " + c.text);
    // Decoding alone would accept fields in another order or a default written out, as both give
    // the same text. Encoding that text again and comparing the bytes rules these out.
    EXPECT_EQ(ProtocDecode(c.type, c.bytes), c.text);
    EXPECT_EQ(ProtocEncode(c.type, c.text), c.bytes);  // protobuf's own field order and forms
  }
}

// A txn as large as a batch gets: lengths past one byte at every level.
TEST(ProtoRequests, ABatchOfPutsIsOneTxnProtocReads) {
  TxnRequest txn;
  std::string text;
  // Values grow by three bytes a put, so each level's length passes 127, the most one varint byte
  // holds, at its own point: the `success` entry at i = 37 (129 bytes), the put inside it at i =
  // 38 (130) and the value itself at i = 43 (129). A wrong length at one level would shift
  // whatever follows it.
  for (int i = 0; i < 128; ++i) {
    const std::string key = "/batch/key" + std::to_string(i);
    txn.success.emplace_back(PutRequest{.key = key, .value = std::string(i * 3, 'v')});
    text += "success {\n  request_put {\n    key: \"" + key + "\"\n";
    // The first put's value is empty, a default that protoc does not print.
    if (i > 0) text += "    value: \"" + std::string(i * 3, 'v') + "\"\n";
    text += "  }\n}\n";
  }
  const std::string bytes = Encode(txn);
  EXPECT_EQ(ProtocDecode("TxnRequest", bytes), text);
  EXPECT_EQ(ProtocEncode("TxnRequest", text), bytes);
}

// ---- Replies: protoc -> ours -------------------------------------------------------------

constexpr std::string_view kHeader =
    "header {\n  cluster_id: 14841639068965178418\n  member_id: 10276657743932975437\n"
    "  revision: 42\n  raft_term: 2\n}\n";

// The header goes first because it is field 1 in these replies. Both of its ids are above the
// largest int64, so reading or printing them as signed would show.
std::string WithHeader(std::string_view rest) { return std::string(kHeader) + std::string(rest); }

// protoc's bytes of `text`, decoded by us, print as `text`; encoded by us again, they are
// protoc's bytes.
template <class Message>
void CheckReply(const char* type, const std::string& text) {
  SCOPED_TRACE(std::string(type) + ":\n" + text);
  // Kept in a named string until the end of the check: decoded records may be views into these
  // bytes, and both Printed and Encode read them after Decode has returned.
  const std::string bytes = ProtocEncode(type, text);
  Message message;
  // Only a txn's Decode takes a limit on the responses it accepts. Three is a maximum, so the txn
  // reply without responses passes too.
  if constexpr (std::is_same_v<Message, TxnResponse>) {
    ASSERT_TRUE(Decode(bytes, message, 3));  // each reply here answers a txn of three ops
  } else {
    // A failed ASSERT returns from this function only; the test then goes on with its next
    // CheckReply.
    ASSERT_TRUE(Decode(bytes, message));
  }
  // The text shows that the values were read correctly, the bytes that nothing was lost or
  // reordered. A field the decoder skips would be missing from both.
  EXPECT_EQ(Printed(message), text);
  EXPECT_EQ(Encode(message), bytes);
}

TEST(ProtoReplies, WeReadWhatProtocWrites) {
  CheckReply<RangeResponse>("RangeResponse", WithHeader(""));
  // Two records with different fields set: a lease left over from one record, or a value carried
  // into the next, would show in the text. The second key holds a NUL and 0xFF, so its length must
  // come from the wire.
  CheckReply<RangeResponse>(
      "RangeResponse",
      WithHeader("kvs {\n  key: \"/a/b\"\n  create_revision: 3\n  mod_revision: 5\n  version: 2\n"
                 "  value: \"1\"\n}\n"
                 "kvs {\n  key: \"/a/\\000\\377\"\n  create_revision: 4\n  mod_revision: 4\n"
                 "  version: 1\n  lease: 7587869372426430000\n}\n"
                 "more: true\ncount: 7\n"));
  // The ends of the signed range: the largest int64 as a revision, and a negative count, which
  // takes a ten-byte varint.
  CheckReply<RangeResponse>("RangeResponse",
                            "header {\n  revision: 9223372036854775807\n}\ncount: -1\n");
  CheckReply<PutResponse>("PutResponse", WithHeader(""));
  CheckReply<PutResponse>(
      "PutResponse",
      WithHeader("prev_kv {\n  key: \"/a\"\n  mod_revision: 9\n  value: \"x\"\n}\n"));
  CheckReply<DeleteRangeResponse>(
      "DeleteRangeResponse",
      WithHeader("deleted: 2\nprev_kvs {\n  key: \"/a/b\"\n}\nprev_kvs {\n  key: \"/a/c\"\n"
                 "  value: \"y\"\n}\n"));
  CheckReply<TxnResponse>("TxnResponse", WithHeader(""));  // not succeeded: the default
  // One response of each kind, in an order other than that of the variant checks in Print, so the
  // kind has to come from the field number. Two of the nested headers are empty but present, and
  // must be written again as such.
  CheckReply<TxnResponse>(
      "TxnResponse",
      WithHeader("succeeded: true\n"
                 "responses {\n  response_put {\n    header {\n      revision: 42\n    }\n  }\n}\n"
                 "responses {\n  response_delete_range {\n    header {\n    }\n    deleted: 1\n"
                 "    prev_kvs {\n      key: \"/a\"\n      value: \"x\"\n    }\n  }\n}\n"
                 "responses {\n  response_range {\n    header {\n    }\n    kvs {\n"
                 "      key: \"/r\"\n    }\n    count: 1\n  }\n}\n"));
  CheckReply<AuthenticateResponse>("AuthenticateResponse",
                                   WithHeader("token: \"ZGdvKzxvTxmKbfjZ.27\"\n"));
  CheckReply<WatchResponse>("WatchResponse", WithHeader("watch_id: 3\ncreated: true\n"));
  // The first event has no type on the wire and must come out as a put; the second has no prev_kv,
  // which must stay absent instead of becoming an empty record.
  CheckReply<WatchResponse>(
      "WatchResponse",
      WithHeader("events {\n  kv {\n    key: \"/a\"\n    create_revision: 40\n"
                 "    mod_revision: 41\n    version: 2\n    value: \"\\001\"\n  }\n"
                 "  prev_kv {\n    key: \"/a\"\n    mod_revision: 40\n  }\n}\n"
                 "events {\n  type: DELETE\n  kv {\n    key: \"/b\"\n    mod_revision: 42\n"
                 "  }\n}\n"));
  CheckReply<WatchResponse>("WatchResponse",
                            WithHeader("canceled: true\ncompact_revision: 17\n"
                                       "cancel_reason: \"mvcc: required revision has been "
                                       "compacted\"\n"));
}

// What etcd may add that this client does not read is stepped over: fields of a newer
// server, a nested txn's reply, the enum and string fields of other messages.
TEST(ProtoReplies, FieldsWeDoNotKnowAreSteppedOver) {
  // Encoded with the full schema, which knows response_txn; our ResponseOp has no alternative for
  // it.
  const std::string nested =
      ProtocEncode("TxnResponse", WithHeader("succeeded: true\nresponses {\n  response_txn {\n"
                                             "    succeeded: true\n  }\n}\n"));
  TxnResponse txn;
  ASSERT_TRUE(Decode(nested, txn, 1));
  ASSERT_EQ(txn.responses.size(), 1u);
  // The unknown response keeps its place as std::monostate instead of being dropped, so responses
  // still line up with the txn's ops by index.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(txn.responses[0]));

  // A RangeRequest's fields 5 to 9 are unknown to a RangeResponse.
  RangeResponse range;
  // The encoded bytes are a temporary, gone after this statement, so only Decode's result is
  // checked and `range` is not read.
  EXPECT_TRUE(Decode(ProtocEncode("RangeRequest",
                                  "sort_order: DESCEND\nserializable: true\n"
                                  "keys_only: true\ncount_only: true\n"),
                     range));
  // A known field in another wire type is no such reply: a DeleteRangeRequest's prev_kv (3,
  // a varint) where a DeleteRangeResponse has its prev_kvs (3, a message).
  DeleteRangeResponse deleted;
  EXPECT_FALSE(Decode(ProtocEncode("DeleteRangeRequest", "prev_kv: true\n"), deleted));
  // A fragment flag is stepped over; an event of a type neither put nor delete is refused.
  WatchResponse watch;
  EXPECT_TRUE(Decode(ProtocEncode("WatchResponse", "fragment: true\n"), watch));
  // The type is given as a number because the enum has no name for it. Refusing the event fails
  // the whole reply, so a caller cannot take an unknown change for a put.
  EXPECT_FALSE(Decode(ProtocEncode("WatchResponse", "events {\n  type: 2\n}\n"), watch));
}

}  // namespace
}  // namespace cfgctl::etcd::v3::grpc
