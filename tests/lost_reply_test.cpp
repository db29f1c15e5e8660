// A write whose reply is lost after the member carried it out: every write path, run as the
// built binary against real etcd 3.4 behind a relay that forwards the request, waits until
// etcd holds the write, and then resets the client's connection instead of passing the reply
// on. What the tool says afterwards must be what etcd holds: written when the read-back finds
// the keys, not written when the request never arrived, and "may have been written" when the
// read-back fails too.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/base64.h"
#include "crypto/codec.h"
#include "testkit/etcd_server.h"
#include "testkit/losing_proxy.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

using Mode = LosingProxy::Mode;

// The value of v3 key `key` through the member's JSON gateway; "<absent>" when there is none.
std::string V3Value(int port, const std::string& key) {
  const std::string reply = HttpExchange(port, "POST", "/v3/kv/range",
                                         R"({"key":")" + common::Base64Encode(key) + R"("})");
  const auto json = nlohmann::json::parse(reply.substr(reply.find("\r\n\r\n") + 4), nullptr, false);
  if (json.is_discarded() || !json.contains("kvs")) return "<absent>";
  return *common::Base64Decode(json["kvs"][0].value("value", std::string()));
}

// Empties both key spaces under /p (v3 and v2), so that each case's apply starts alone.
void ClearBase(int port) {
  HttpExchange(port, "POST", "/v3/kv/deleterange",
               R"({"key":")" + common::Base64Encode("/p/") + R"(","range_end":")" +
                   common::Base64Encode("/p0") + R"("})");
  HttpExchange(port, "DELETE", "/v2/keys/p?recursive=true", "");
}

// Writes a v3 key; returns the revision the write made.
long long V3Put(int port, const std::string& key, const std::string& value) {
  const std::string reply =
      HttpExchange(port, "POST", "/v3/kv/put",
                   R"({"key":")" + common::Base64Encode(key) + R"(","value":")" +
                       common::Base64Encode(value) + R"("})");
  const auto json = nlohmann::json::parse(reply.substr(reply.find("\r\n\r\n") + 4), nullptr, false);
  return json.is_discarded() ? 0 : std::stoll(json["header"]["revision"].get<std::string>());
}

class LostReply : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { etcd_ = new EtcdCluster(1); }
  static void TearDownTestSuite() {
    delete etcd_;
    etcd_ = nullptr;
  }
  static int Port() { return etcd_->client_port(); }

  // Runs cfgctl with `endpoints` (the relay's URL, as often as given), `api` and a c.json.
  RunResult Cfgctl(const std::string& endpoints, const std::string& api,
                   const std::vector<std::string>& args, const std::string& document = "{}",
                   const std::string& extra = "") {
    dir_.Write("app.conf", "etcd_addrs = " + endpoints + "\nrunmode = prod\nproject_name = p\n" +
                               "etcd_api = " + api + "\n" + extra);
    dir_.Write("c.json", document);
    return RunCfgctl(args, dir_.path());
  }

  TempDir dir_;
  static EtcdCluster* etcd_;
};

EtcdCluster* LostReply::etcd_ = nullptr;

struct LostCase {
  std::string name;
  std::string api;
  std::vector<std::string> args;
  std::string document;
  std::function<void()> before;  // the tree before the run
  std::string marker;            // the write as it travels
  std::function<bool()> landed;  // etcd holds the write
  int relays = 1;                // endpoints, each the relay: 2 sends the write again
  std::string out;               // the whole output, or its end when `ends` is set
  bool ends = false;
};

std::string Gateway(std::string_view value) { return common::Base64Encode(value); }

// The reply is lost after etcd wrote: the read-back (or the guard of the write sent again)
// finds the keys written, and the run ends as if the reply had come.
TEST_F(LostReply, EveryWritePathFindsItsLostWriteWrittenAndSaysSo) {
  const std::string base = "/p/prod/config";
  const auto v3_holds = [](std::string key, std::string value) {
    return [key, value] { return V3Value(Port(), key) == value; };
  };
  const auto v2_holds = [](std::string key, std::string value) {
    return [key, value] {
      std::string now;
      return etcd_->Read(key, &now) && now == value;
    };
  };
  const auto v2_absent = [](std::string key) {
    return [key] { return !etcd_->Read(key, nullptr); };
  };
  const std::vector<LostCase> cases = {
      {"set over gRPC",
       "v3",
       {"set", "/lr/set", "lost-v3-set"},
       "",
       nullptr,
       "lost-v3-set",
       v3_holds("/lr/set", "lost-v3-set"),
       1,
       "/lr/set    lost-v3-set\n"},
      {"set-from-file over gRPC",
       "v3",
       {"set-from-file", "c.json"},
       R"({"g": "lost-v3-import", "h": "x"})",
       nullptr,
       "lost-v3-import",
       v3_holds(base + "/g", "lost-v3-import"),
       1,
       "/p/prod/config/g    lost-v3-import\n/p/prod/config/h    x\n"},
      {"set-from-file through the gateway",
       "v3-gateway",
       {"set-from-file", "c.json"},
       R"({"gw": "lost-gateway-import"})",
       nullptr,
       Gateway("lost-gateway-import"),
       v3_holds(base + "/gw", "lost-gateway-import"),
       1,
       "/p/prod/config/gw    lost-gateway-import\n"},
      {"set over v2",
       "v2",
       {"set", "/lr/v2set", "lost-v2-set"},
       "",
       nullptr,
       "value=lost-v2-set",
       v2_holds("/lr/v2set", "lost-v2-set"),
       1,
       "/lr/v2set    lost-v2-set\n"},
      {"set-from-file over v2",
       "v2",
       {"set-from-file", "c.json"},
       R"({"v2i": "lost-v2-import"})",
       nullptr,
       "value=lost-v2-import",
       v2_holds(base + "/v2i", "lost-v2-import"),
       1,
       "/p/prod/config/v2i    lost-v2-import\n"},
      // Sent again to the next member (the relay again), the guarded write meets its own
      // earlier copy: that guard failure is the batch's success.
      {"apply over gRPC, sent again",
       "v3",
       {"apply", "c.json"},
       R"({"ap": "lost-v3-apply"})",
       [] { V3Put(Port(), "/p/prod/config/ap", "old"); },
       "lost-v3-apply",
       v3_holds(base + "/ap", "lost-v3-apply"),
       2,
       "applied to /p/prod/config: 0 added, 1 changed, 0 removed, 0 unchanged (revision",
       true},
      {"apply through the gateway",
       "v3-gateway",
       {"apply", "c.json"},
       R"({"apg": "lost-gateway-apply"})",
       nullptr,
       Gateway("lost-gateway-apply"),
       v3_holds(base + "/apg", "lost-gateway-apply"),
       1,
       "applied to /p/prod/config: 1 added, 0 changed, 0 removed, 0 unchanged (revision",
       true},
      {"apply over v2, sent again",
       "v2",
       {"apply", "c.json"},
       R"({"v2a": "lost-v2-apply"})",
       nullptr,
       "value=lost-v2-apply",
       v2_holds(base + "/v2a", "lost-v2-apply"),
       2,
       "applied to /p/prod/config: 1 added, 0 changed, 0 removed, 0 unchanged\n",
       true},
      // The delete of the tree's range (prev_kv set), not the read before it.
      {"rm over gRPC",
       "v3",
       {"rm", "/rm"},
       "",
       [] {
         V3Put(Port(), "/rm/x", "1");
         V3Put(Port(), "/rm/y", "2");
       },
       std::string("\x12\x04/rm0\x18\x01", 8),
       [] { return V3Value(Port(), "/rm/x") == "<absent>"; },
       1,
       "/rm/x\n/rm/y\nremoved 2 keys under /rm\n"},
      {"rm over v2",
       "v2",
       {"rm", "/rm2"},
       "",
       [] { etcd_->Write("/rm2/x", "1"); },
       "DELETE /v2/keys/rm2",
       v2_absent("/rm2/x"),
       1,
       "/rm2/x\nremoved 1 key under /rm2\n"},
      {"migrate into gRPC",
       "v3",
       {"migrate", "/mig"},
       "",
       [] { etcd_->Write("/mig/m", "lost-migrate"); },
       "lost-migrate",
       v3_holds("/mig/m", "lost-migrate"),
       1,
       "copied /mig/m\nmigrate /mig: 1 copied, 0 already equal, 0 differ in v3, 0 empty v2 "
       "directories (revision",
       true},
  };
  for (const LostCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearBase(Port());
    if (c.before) c.before();
    LosingProxy relay(Port(), c.marker, Mode::kRelayAfter, c.landed);
    std::string endpoints = relay.Url();
    for (int i = 1; i < c.relays; ++i) endpoints += "," + relay.Url();
    const RunResult run = Cfgctl(endpoints, c.api, c.args, c.document);
    EXPECT_TRUE(relay.Lost());
    if (c.ends) {
      EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.out, c.out);
    }
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(c.landed());
  }
}

// restore and rekey write through the same guarded batches as apply; their lost replies are
// found written too, and each names the revision it produced. Over gRPC (a read-back) and
// through the gateway (HTTP/1.1 sends the txn again, whose guards meet its first copy).
TEST_F(LostReply, RestoreAndRekeyFindTheirLostWritesWritten) {
  constexpr std::string_view kKey = "0123456789abcdef";
  for (const std::string api : {"v3", "v3-gateway"}) {
    SCOPED_TRACE(api);
    const bool grpc = api == "v3";
    ClearBase(Port());
    const long long old = V3Put(Port(), "/p/prod/config/r", "restore-old");
    V3Put(Port(), "/p/prod/config/r", "restore-new");
    {
      LosingProxy relay(Port(), grpc ? "restore-old" : Gateway("restore-old"), Mode::kRelayAfter,
                        [] { return V3Value(Port(), "/p/prod/config/r") == "restore-old"; });
      const RunResult run = Cfgctl(relay.Url(), api, {"restore", std::to_string(old)});
      EXPECT_TRUE(relay.Lost());
      EXPECT_NE(run.out.find("restored /p/prod/config to revision " + std::to_string(old) +
                             ": 0 added, 1 changed, 0 removed, 0 unchanged (revision "),
                std::string::npos)
          << run.out;
      EXPECT_EQ(run.status, 0);
    }
    // ECB to GCM under the same key; GCM's nonce is random, so the write is found by the key
    // its txn names (gRPC: Compare's key, field 3; the gateway: the key in Base64).
    const std::string ecb = crypto::Base64UrlSafeEncode(*crypto::AesEncrypt("secret", kKey));
    V3Put(Port(), "/rk/a", ecb);
    LosingProxy relay(Port(), grpc ? std::string("\x1a\x05/rk/a", 7) : Gateway("/rk/a"),
                      Mode::kRelayAfter, [&] { return V3Value(Port(), "/rk/a") != ecb; });
    const RunResult run = Cfgctl(relay.Url(), api, {"rekey", "/rk"}, "{}",
                                 "encrypt_key = " + std::string(kKey) + "\nencrypt_mode = gcm\n");
    EXPECT_TRUE(relay.Lost());
    EXPECT_NE(run.out.find("re-encrypted /rk/a\nre-encrypted 1 keys under /rk (0 already current) "
                           "(revision "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.status, 0);
  }
}

// Three members, each behind a relay; the member that carries the batch with the marker is
// killed once etcd holds the batch, and the client's connection reset only when the other two
// have a leader again. The batch goes again to the next member, whose guards find it written:
// the counts reported are what etcd holds.
TEST(LostReplyCluster, TheMemberInUseKilledMidApplyLeavesCountsEqualToWhatEtcdHolds) {
  EtcdCluster cluster(3);
  std::atomic<bool> once{false};
  std::atomic<int> killed{-1};
  std::vector<std::unique_ptr<LosingProxy>> relays;
  std::string endpoints;
  for (int i = 0; i < 3; ++i) {
    const int other = cluster.client_port((i + 1) % 3);
    relays.push_back(std::make_unique<LosingProxy>(
        cluster.client_port(i), "kill-here", Mode::kRelayAfter,
        [other] { return V3Value(other, "/p/prod/config/k300") == "kill-here"; },
        [&cluster, &killed, i] {
          killed = i;
          cluster.Kill(i);
          cluster.WaitUntilHealthy((i + 1) % 3);
        },
        &once));
    endpoints += (i ? "," : "") + relays.back()->Url();
  }
  nlohmann::json doc;
  for (int i = 0; i < 600; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%03d", i);
    doc[key] = i == 300 ? "kill-here" : "v" + std::to_string(i);
  }
  TempDir dir;
  dir.Write("app.conf",
            "etcd_addrs = " + endpoints + "\nrunmode = prod\nproject_name = p\netcd_api = v3\n");
  dir.Write("c.json", doc.dump());
  const RunResult run = RunCfgctl({"apply", "c.json"}, dir.path());
  EXPECT_TRUE(once);
  EXPECT_NE(run.out.find("applied to /p/prod/config: 600 added, 0 changed, 0 removed, "
                         "0 unchanged (revision "),
            std::string::npos)
      << run.out.substr(run.out.size() > 400 ? run.out.size() - 400 : 0);
  EXPECT_EQ(run.status, 0);
  ASSERT_GE(killed, 0);
  const int survivor = cluster.client_port((killed + 1) % 3);
  std::size_t held = 0;
  for (int i = 0; i < 600; ++i) {
    char key[24];
    std::snprintf(key, sizeof key, "/p/prod/config/k%03d", i);
    held += V3Value(survivor, key) == (i == 300 ? "kill-here" : "v" + std::to_string(i));
  }
  EXPECT_EQ(held, 600u);
}

// The batch lands, and another writer changes one of its keys before the client hears of the
// loss: the read-back finds only some keys as the batch wrote them and names those it does not.
TEST_F(LostReply, AReadBackThatFindsOnlySomeKeysWrittenNamesTheOthers) {
  struct PartCase {
    std::string name;
    std::string api;
    std::vector<std::string> args;
    std::string marker;
    std::string end;  // how the output ends
  };
  const PartCase cases[] = {
      {"set-from-file over gRPC",
       "v3",
       {"set-from-file", "c.json"},
       "part-one",
       "connection reset by peer\nreading back found only some keys written; not written: "
       "/p/prod/config/pb\nthe last 1 keys echoed above were not written, from /p/prod/config/pb "
       "on\n"},
      {"apply over gRPC",
       "v3",
       {"apply", "c.json"},
       "part-one",
       "connection reset by peer\nreading back found only some keys written; not written: "
       "/p/prod/config/pb\n"},
      // HTTP/1.1 sends the txn again on a new connection (the kept one closed before any reply):
      // its guards meet the first copy, and the other writer's change beside it.
      {"apply through the gateway",
       "v3-gateway",
       {"apply", "c.json"},
       Gateway("part-one"),
       "+ /p/prod/config/pb \"part-two\"\napply c.json failed. error:the batch from "
       "/p/prod/config/pa may have been written, its reply lost: its guards found only some keys "
       "as it leaves them; not as written: /p/prod/config/pb\n"},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearBase(Port());
    LosingProxy relay(
        Port(), c.marker, Mode::kRelayAfter,
        [] { return V3Value(Port(), "/p/prod/config/pa") == "part-one"; },
        [] { V3Put(Port(), "/p/prod/config/pb", "theirs"); });
    const RunResult run =
        Cfgctl(relay.Url(), c.api, c.args, R"({"pa": "part-one", "pb": "part-two"})");
    EXPECT_TRUE(relay.Lost());
    EXPECT_TRUE(run.out.ends_with(c.end)) << run.out;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(V3Value(Port(), "/p/prod/config/pa"), "part-one");
    EXPECT_EQ(V3Value(Port(), "/p/prod/config/pb"), "theirs");
  }
}

// The request never reaches the member: the read-back finds nothing, and the specified
// "not written" line stays as it was.
TEST_F(LostReply, ARequestThatNeverArrivedIsReportedNotWritten) {
  LosingProxy relay(Port(), "never-arrives", Mode::kDropRequest, [] { return true; });
  const RunResult run =
      Cfgctl(relay.Url(), "v3", {"set-from-file", "c.json"}, R"({"na": "never-arrives"})");
  EXPECT_TRUE(run.out.ends_with(
      "the last 1 keys echoed above were not written, from /p/prod/config/na on\n"))
      << run.out;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(V3Value(Port(), "/p/prod/config/na"), "<absent>");
}

// The reply is lost and the member cannot be read afterwards: the outcome is unknown, and the
// message says so, never that nothing was written.
TEST_F(LostReply, AReadBackThatFailsTooLeavesTheOutcomeUnknown) {
  struct UnknownCase {
    std::string name;
    std::string api;
    std::vector<std::string> args;
    std::string document;
    std::string marker;
    std::string key;
    std::string value;
    std::string end;
  };
  const UnknownCase cases[] = {
      {"set-from-file over gRPC",
       "v3",
       {"set-from-file", "c.json"},
       R"({"u1": "unknown-one"})",
       "unknown-one",
       "/p/prod/config/u1",
       "unknown-one",
       "the last 1 keys echoed above may have been written, from /p/prod/config/u1 on: the reply "
       "was lost and reading back failed\n"},
      {"apply over gRPC",
       "v3",
       {"apply", "c.json"},
       R"({"u2": "unknown-two"})",
       "unknown-two",
       "/p/prod/config/u2",
       "unknown-two",
       "the batch from /p/prod/config/u2 may have been written: the reply was lost and reading "
       "back failed\n"},
      {"set over v2",
       "v2",
       {"set", "/u3", "unknown-three"},
       "",
       "value=unknown-three",
       "/u3",
       "unknown-three",
       "the key /u3 may have been written: the reply was lost and reading back failed\n"},
  };
  for (const UnknownCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearBase(Port());
    const bool v2 = c.api == "v2";
    LosingProxy relay(Port(), c.marker, Mode::kRefuseAfter, [&] {
      std::string now;
      return v2 ? etcd_->Read(c.key, &now) && now == c.value : V3Value(Port(), c.key) == c.value;
    });
    const RunResult run = Cfgctl(relay.Url(), c.api, c.args, c.document);
    EXPECT_TRUE(run.out.ends_with(c.end)) << run.out;
    EXPECT_EQ(run.status, 1);
  }
}

}  // namespace
}  // namespace cfgctl::testkit
