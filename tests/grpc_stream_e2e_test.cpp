// The built binary against a scripted gRPC member whose reply breaks off after part of the
// output went out: the run must end with status 1 and the member's fault, never a success.

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <atomic>
#include <string>

#include "etcd/v3/grpc/messages.h"
#include "testkit/fake_h2_server.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

using etcd::v3::RangeResponse;
using etcd::v3::grpc::Encode;

// A get of the base path: its own key (none), a first page of two keys with more to come, then
// a second page that the server cuts with GOAWAY halfway through its message.
TEST(GrpcStreamE2e, GoawayMidRangeAfterAPageWasPrintedEndsWithStatusOne) {
  const std::string second = Encode(RangeResponse{
      .header = {.revision = 9},
      .kvs = {{.key = "/prod/config/c", .value = "3"}, {.key = "/prod/config/d", .value = "4"}}});
  std::atomic<int> ranges{0};
  FakeH2Server member([&](const H2Call&) {
    switch (ranges++) {
      case 0:
        return H2Script::Ok(Encode(RangeResponse{.header = {.revision = 9}}));
      case 1:
        return H2Script::Ok(Encode(RangeResponse{.header = {.revision = 9},
                                                 .kvs = {{.key = "/prod/config/a", .value = "1"},
                                                         {.key = "/prod/config/b", .value = "2"}},
                                                 .more = true,
                                                 .count = 4}));
      default:
        return H2Script{.data = {GrpcBytes(second).substr(0, 12)},
                        .then = H2Script::Then::kGoaway,
                        .code = NGHTTP2_NO_ERROR};
    }
  });
  TempDir dir;
  dir.Write("app.conf", "etcd_addrs = 127.0.0.1:" + std::to_string(member.port()) +
                            "\nrunmode = prod\nproject_name = p\netcd_api = v3\n");
  const RunResult run = RunCfgctl({"get"}, dir.path());
  EXPECT_EQ(run.out,
            "/prod/config/a 1\n/prod/config/b 2\n"
            "get /prod/config failed. error:client: etcd cluster is unavailable or misconfigured; "
            "error #0: Post \"" +
                member.BaseUrl() +
                "/etcdserverpb.KV/Range\": http2: the server ended the connection (GOAWAY: "
                "NO_ERROR)\n");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace cfgctl::testkit
