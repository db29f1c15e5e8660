// Decoding of the v3 gateway's replies, with bodies as etcd 3.4 writes them.

#include "etcd/v3/gateway/reply.h"

#include <gtest/gtest.h>

namespace cfgctl::etcd::v3::gateway {
namespace {

// The header member without enclosing braces, so a test can place it first in any object. Of its
// four fields the decoders read revision alone, which is why the tests look for 42 and nothing
// else from it.
constexpr std::string_view kHeader =
    R"("header":{"cluster_id":"14841639068965178418","member_id":"10276657743932975437","revision":"42","raft_term":"2"})";

// `fields` goes straight after the header, so it is either empty or starts with its own comma.
// Body("") gives an object that holds the header alone.
std::string Body(std::string_view fields) {
  return "{" + std::string(kHeader) + std::string(fields) + "}";
}

// The second record has no "value" and must still decode, to an empty string. Keys and values are
// Base64: L2EvYg== is /a/b and MQ== is 1.
TEST(DecodeRange, PageWithEmptyValueAndMore) {
  std::string body = Body(
      R"(,"kvs":[{"key":"L2EvYg==","create_revision":"3","mod_revision":"5","version":"2","value":"MQ=="},)"
      R"({"key":"L2EvYw==","create_revision":"4","mod_revision":"4","version":"1"}],"more":true,"count":"7")");
  RangeReply page;
  // A record left from an earlier use of the page. DecodeRange has to clear kvs before it appends,
  // or the size checked below would be 3.
  page.kvs.push_back({"stale", "stale"});
  ASSERT_TRUE(DecodeRange(body, page));
  EXPECT_EQ(page.revision, 42u);
  EXPECT_TRUE(page.more);
  EXPECT_EQ(page.count, 7u);
  ASSERT_EQ(page.kvs.size(), 2u);
  EXPECT_EQ(page.kvs[0].key, "/a/b");
  EXPECT_EQ(page.kvs[0].value, "1");
  EXPECT_EQ(page.kvs[0].create_revision, 3);
  EXPECT_EQ(page.kvs[0].mod_revision, 5);
  EXPECT_EQ(page.kvs[0].version, 2);
  EXPECT_EQ(page.kvs[1].key, "/a/c");
  EXPECT_EQ(page.kvs[1].value, "");

  std::string nothing = Body("");  // a range that matches nothing: the header alone
  // The page still holds two records and a true `more` from the first reply, so this passes only
  // when DecodeRange resets the fields that a reply leaves out.
  ASSERT_TRUE(DecodeRange(nothing, page));
  EXPECT_TRUE(page.kvs.empty());
  EXPECT_FALSE(page.more);
  EXPECT_EQ(page.revision, 42u);
}

// DecodeWatchRecord builds a new WatchReply on every call, so nothing carries over between these
// records although `reply` is reused.
TEST(DecodeWatchRecord, CreatedEventsCompactionAndErrors) {
  std::string created = "{\"result\":{" + std::string(kHeader) + R"(,"created":true}})";
  common::Result<WatchReply> reply = DecodeWatchRecord(created);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->created);
  EXPECT_EQ(reply->revision, 42u);

  // A put's type is left out (it is the default); a delete's kv holds the key alone.
  std::string events =
      "{\"result\":{" + std::string(kHeader) +
      R"(,"events":[{"kv":{"key":"L2E=","create_revision":"3",)"
      R"("mod_revision":"7","version":"2","value":"Mg=="},"prev_kv":{"key":"L2E=",)"
      R"("mod_revision":"3","version":"1","value":"MQ=="}},)"
      R"({"type":"DELETE","kv":{"key":"L2I=","mod_revision":"8"}}]}})";
  reply = DecodeWatchRecord(events);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->events.size(), 2u);
  const WatchEvent& put = reply->events[0];
  // ReadEvent touches `deleted` only when it meets a "type" field, so an event without one keeps
  // the default.
  EXPECT_FALSE(put.deleted);
  EXPECT_EQ(put.kv.key, "/a");
  EXPECT_EQ(put.kv.value, "2");
  EXPECT_EQ(put.kv.mod_revision, 7);
  const WatchEvent& removed = reply->events[1];
  EXPECT_TRUE(removed.deleted);
  EXPECT_EQ(removed.kv.key, "/b");
  EXPECT_EQ(removed.kv.mod_revision, 8);

  // A cancellation arrives inside "result", so the decode succeeds. A caller learns that the watch
  // has ended from `canceled`, not from an error.
  std::string compacted =
      "{\"result\":{" + std::string(kHeader) + R"(,"compact_revision":"5","canceled":true}})";
  reply = DecodeWatchRecord(compacted);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->canceled);
  EXPECT_EQ(reply->compact_revision, 5);

  // Only "message" is taken from the error object; the codes and the status text are stepped over.
  std::string error =
      R"({"error":{"grpc_code":7,"http_code":403,"message":"etcdserver: permission denied","http_status":"Forbidden"}})";
  reply = DecodeWatchRecord(error);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "etcdserver: permission denied");

  // The bad key makes ReadBytes return false, which passes up through ReadKv, ReadEvent and
  // ReadWatchResult to Root. The whole record becomes an error, and no partly read event is handed
  // out.
  std::string broken = R"({"result":{"events":[{"kv":{"key":"not base64!"}}]}})";
  reply = DecodeWatchRecord(broken);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, kInvalidV3Reply);
}

TEST(DecodeTxn, DeletesAndPuts) {
  std::string body = Body(
      R"(,"succeeded":true,"responses":[{"response_put":{"header":{"revision":"42"}}},)"
      R"({"response_delete_range":{"header":{},"deleted":"1","prev_kvs":[{"key":"L2E=","value":"eA=="}]}},)"
      R"({"response_delete_range":{"header":{},"deleted":"2","prev_kvs":[{"key":"L2EvYg=="},{"key":"L2EvYw==","value":"eQ=="}]}}])");
  // The limit equals the number of responses. The size is compared before each element is added,
  // at 0, 1 and 2, so a reply that exactly fills the limit is accepted.
  const common::Result<TxnReply> txn = DecodeTxn(body, 3);
  ASSERT_TRUE(txn) << txn.error().text;
  EXPECT_TRUE(txn->succeeded);
  EXPECT_EQ(txn->revision, 42u);
  ASSERT_EQ(txn->responses.size(), 3u);
  EXPECT_EQ(txn->responses[0].kind, TxnOpReply::Kind::kPut);
  EXPECT_EQ(txn->responses[1].kind, TxnOpReply::Kind::kDeleteRange);
  // A delete's "deleted" lands in `count`, the same field that a range's "count" fills.
  EXPECT_EQ(txn->responses[1].count, 1u);
  ASSERT_EQ(txn->responses[1].kvs.size(), 1u);
  EXPECT_EQ(txn->responses[1].kvs[0].key, "/a");
  ASSERT_EQ(txn->responses[2].kvs.size(), 2u);
  EXPECT_EQ(txn->responses[2].count, 2u);
  EXPECT_EQ(txn->responses[2].kvs[0].key, "/a/b");
  EXPECT_EQ(txn->responses[2].kvs[1].value, "y");

  std::string failed = Body(R"(,"responses":[])");  // a false "succeeded" is omitted
  const common::Result<TxnReply> not_applied = DecodeTxn(failed, 3);
  ASSERT_TRUE(not_applied);
  EXPECT_FALSE(not_applied->succeeded);
}

// etcd answers each op of the branch it ran once: a reply of more responses than the txn had ops
// is refused as it is read, whatever it holds, not held in memory first.
TEST(DecodeTxn, MoreResponsesThanTheTxnHadOpsAreInvalid) {
  std::string responses;
  for (int i = 0; i < 4; ++i) responses += std::string(i ? "," : "") + R"({"response_put":{}})";
  // With a limit of 4 the reply just fits, with 3 it is refused at the fourth element, and with 0
  // at the first.
  for (const std::size_t most : {4u, 3u, 0u}) {
    SCOPED_TRACE(most);
    std::string body = Body(R"(,"succeeded":true,"responses":[)" + responses + "]");
    const common::Result<TxnReply> txn = DecodeTxn(body, most);
    if (most == 4) {
      ASSERT_TRUE(txn) << txn.error().text;
      EXPECT_EQ(txn->responses.size(), 4u);
    } else {
      ASSERT_FALSE(txn);
      EXPECT_EQ(txn.error().text, kInvalidV3Reply);
    }
  }
}

TEST(DecodeToken, TokenOrError) {
  std::string body = Body(R"(,"token":"ZGdvKzxvTxmKbfjZ.27")");
  EXPECT_EQ(DecodeToken(body).value(), "ZGdvKzxvTxmKbfjZ.27");
  // This body is well-formed, so the decoding itself succeeds; the error comes from the check for
  // an empty token afterwards.
  std::string none = Body("");
  EXPECT_EQ(DecodeToken(none).error().text, kInvalidV3Reply);
}

TEST(DecodeGatewayError, RecordsAndOtherBodies) {
  std::string denied =
      R"({"error":"etcdserver: permission denied","message":"etcdserver: permission denied","code":7})";
  const std::optional<GatewayError> error = DecodeGatewayError(denied);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 7);
  EXPECT_EQ(error->message, "etcdserver: permission denied");

  // With no "message", the text falls back to "error". The unknown "details" array is stepped
  // over.
  std::string short_form = R"({"error":"unexpected EOF","code":3,"details":[]})";
  EXPECT_EQ(DecodeGatewayError(short_form)->message, "unexpected EOF");

  // These fail for different reasons: the body is not a JSON object, it has no "code", its code is
  // not a number, or text follows the closing brace.
  for (std::string other : {"404 page not found\n", "", "{}", R"({"message":"x"})", "[1]",
                            R"({"code":"x"})", R"({"code":3} x)"}) {
    EXPECT_FALSE(DecodeGatewayError(other)) << other;
  }
}

TEST(DecodeRange, MalformedRepliesAreErrors) {
  // "-1" fails because from_chars takes no minus sign for an unsigned type, and "12x" because the
  // digits must reach the end of the string. 18446744073709551616 is 2^64, one more than a uint64
  // holds. The appended brace is text after the root object, and the last case is cut off inside
  // the kvs array.
  const std::string cases[] = {
      "",
      "null",
      "not json",
      Body(R"(,"kvs":[{"key":"not base64!"}])"),
      Body(R"(,"kvs":[{"key":"L2E=","value":"L2E"}])"),  // unpadded
      Body(R"(,"kvs":{"key":"L2E="})"),
      Body(R"(,"more":"yes")"),
      Body(R"(,"count":"-1")"),
      Body(R"(,"count":"12x")"),
      Body(R"(,"kvs":[{"key":"L2E="}])") + "}",
      R"({"header":{"revision":"18446744073709551616"}})",
      R"({"header":{"revision":"1"},"kvs":[{"key":"L2E=")",
  };
  // Each case is copied because the decoder takes a non-const string, which it may pad, while the
  // array is const.
  for (std::string body : cases) {
    RangeReply page;
    const common::Result<void> decoded = DecodeRange(body, page);
    ASSERT_FALSE(decoded) << body;
    EXPECT_EQ(decoded.error().text, kInvalidV3Reply);
  }
  // The accepted counterparts: plain numbers in place of strings, and a null that leaves `more` at
  // its default.
  std::string numbers = R"({"header":{"revision":7},"count":3,"more":null})";
  RangeReply page;
  ASSERT_TRUE(DecodeRange(numbers, page));
  EXPECT_EQ(page.revision, 7u);
  EXPECT_EQ(page.count, 3u);
}

}  // namespace
}  // namespace cfgctl::etcd::v3::gateway
