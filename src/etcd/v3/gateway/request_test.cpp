// Request bodies of the v3 gateway.

#include "etcd/v3/gateway/request.h"

#include <gtest/gtest.h>

#include "etcd/v3/gateway/client.h"

namespace cfgctl::etcd::v3::gateway {
namespace {

// Bodies are compared byte for byte, so the member order and what is left out are pinned too. Keys
// and values travel as base64: the bytes 2F 61 of "/a" become "L2E=". A default is left out unless
// the request needs it said: a put's empty value and the 0 of an absence guard are both written.
TEST(Bodies, ExactJson) {
  EXPECT_EQ(PutBody({.key = "/a", .value = "v"}), R"({"key":"L2E=","value":"dg=="})");
  EXPECT_EQ(PutBody({.key = "/a", .value = ""}), R"({"key":"L2E=","value":""})");
  EXPECT_EQ(RangeBody({.key = "/a", .range_end = {}}), R"({"key":"L2E="})");
  // 64-bit numbers go as quoted decimals, as protobuf's JSON mapping has them, while a flag stays
  // a bare true. "/a0" ends the range of "/a/" because '0' (0x30) follows '/' (0x2F).
  EXPECT_EQ(RangeBody({.key = "/a/", .range_end = "/a0", .limit = 500, .revision = 42}),
            R"({"key":"L2Ev","range_end":"L2Ew","limit":"500","revision":"42"})");
  EXPECT_EQ(RangeBody({.key = "/a/", .range_end = "/a0", .count_only = true}),
            R"({"key":"L2Ev","range_end":"L2Ew","count_only":true})");
  // The byte FF is not valid UTF-8, so a plain JSON string could not carry it; base64 can.
  EXPECT_EQ(TxnBody({.success = {PutRequest{.key = "/a", .value = "1"},
                                 PutRequest{.key = "/b", .value = "\xFF"}}}),
            R"({"success":[{"request_put":{"key":"L2E=","value":"MQ=="}},)"
            R"({"request_put":{"key":"L2I=","value":"/w=="}}]})");
  // Without range_end a delete takes the one key, with it the half-open range.
  EXPECT_EQ(
      TxnBody({.success = {DeleteRangeRequest{.key = "/a", .prev_kv = true},
                           DeleteRangeRequest{.key = "/a/", .range_end = "/a0", .prev_kv = true}}}),
      R"({"success":[{"request_delete_range":{"key":"L2E=","prev_kv":true}},)"
      R"({"request_delete_range":{"key":"L2Ev","range_end":"L2Ew","prev_kv":true}}]})");
  // Guards and both branches, as a guarded write sends them.
  EXPECT_EQ(
      TxnBody({.compare = {Compare::Absent("/n"), Compare::ModRevisionIs("/m", 42),
                           Compare{.relation = Compare::Relation::kNotEqual,
                                   .target = Compare::Target::kValue,
                                   .key = "/v",
                                   .value = "x"}},
               .success = {PutRequest{.key = "/n", .value = "1", .prev_kv = true},
                           DeleteRangeRequest{.key = "/m"}},
               .failure = {RangeRequest{.key = "/m"}}}),
      R"({"compare":[{"result":"EQUAL","target":"CREATE","key":"L24=","create_revision":"0"},)"
      R"({"result":"EQUAL","target":"MOD","key":"L20=","mod_revision":"42"},)"
      R"({"result":"NOT_EQUAL","target":"VALUE","key":"L3Y=","value":"eA=="}],)"
      R"("success":[{"request_put":{"key":"L24=","value":"MQ==","prev_kv":true}},)"
      R"({"request_delete_range":{"key":"L20="}}],)"
      R"("failure":[{"request_range":{"key":"L20="}}]})");
  EXPECT_EQ(AuthenticateBody({"root", "p\"w\\\n\x01"}),
            R"({"name":"root","password":"p\"w\\\u000a\u0001"})");
}

}  // namespace
}  // namespace cfgctl::etcd::v3::gateway
