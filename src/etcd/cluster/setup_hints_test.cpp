/*
 * Checks SetupHints against error texts as the HTTP/1.1 and gRPC loops produce them, comparing the
 * complete output for each list of errors.
 */
#include "etcd/cluster/setup_hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cfgctl::etcd::cluster {
namespace {

TEST(SetupHints, EachMistakeOnceInItsOrder) {
  const std::string certificate =
      "the member wants a client certificate that its CA signed: set etcd_cert and etcd_key in "
      "app.conf\n";
  const std::string ca =
      "the member's certificate is not signed by a CA this host trusts: set etcd_cacert in "
      "app.conf to the CA that signed it\n";
  const std::string grpc =
      "the member does not speak gRPC: set etcd_api = v3-gateway in app.conf to use its JSON "
      "gateway\n";
  // The third case lists the CA failure before two certificate refusals, yet expects the
  // certificate line first and once: order follows the hint table, and repeats add nothing. Errors
  // that show no setup mistake, and an empty list, give an empty string.
  const struct {
    std::vector<std::string> errors;
    std::string hints;
  } cases[] = {
      {{"Put \"https://a:1/v2/keys/k\": tls: sslv3 alert bad certificate"}, certificate},
      {{"Post \"https://a:1/etcdserverpb.KV/Range\": tls: tlsv13 alert certificate required"},
       certificate},
      {{"Get \"https://a:1/\": tls: failed to verify certificate: unable to get local issuer "
        "certificate",
        "x: tls: sslv3 alert bad certificate", "y: tls: sslv3 alert bad certificate"},
       certificate + ca},
      {{"Post \"http://a:1/etcdserverpb.KV/Range\": http2: connection error: PROTOCOL_ERROR: "
        "SETTINGS expected"},
       grpc},
      {{"client: etcd member http://a:1 has no leader", "dial tcp: connection refused"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // The expected hints label a failure, so the two cases that expect none share an empty label.
    SCOPED_TRACE(c.hints);
    EXPECT_EQ(SetupHints(c.errors), c.hints);
  }
}

}  // namespace
}  // namespace cfgctl::etcd::cluster
