// gRPC calls against real etcd members (etcd 3.4 serves gRPC on its client port): requests
// built by hand as protobuf bytes, over cleartext HTTP/2 and over TLS with ALPN, past a dead
// member; what is stored is checked with etcdctl (ETCDCTL_API=3), a client we did not write.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "etcd/v3/grpc/api.h"
#include "etcd/v3/grpc/client.h"
#include "etcd/v3/store.h"
#include "testkit/etcd_server.h"
#include "testkit/fake_server.h"
#include "testkit/process.h"

namespace cfgctl::etcd::v3 {
namespace {

// A watch of the whole key space from `start`.
WatchCreateRequest Everything(std::int64_t start) {
  return {.key = std::string(1, '\0'), .range_end = std::string(1, '\0'), .start_revision = start};
}

using testkit::EtcdCluster;
using testkit::EtcdOptions;

// A length-delimited protobuf field (wire type 2) with a field number below 16.
std::string Bytes(int field, std::string_view value) {
  std::string out(1, static_cast<char>(field << 3 | 2));
  for (std::size_t n = value.size();; n >>= 7) {
    out += static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
    if (n < 0x80) break;
  }
  return out + std::string(value);
}

// The length-delimited fields numbered `field` at the top of `message`; other wire types are
// stepped over.
std::vector<std::string> Fields(std::string_view message, int field) {
  std::vector<std::string> out;
  const auto varint = [&message] {
    std::uint64_t value = 0;
    for (int shift = 0; !message.empty(); shift += 7) {
      const auto byte = static_cast<unsigned char>(message.front());
      message.remove_prefix(1);
      value |= std::uint64_t{byte & 0x7fu} << shift;
      if (byte < 0x80) break;
    }
    return value;
  };
  while (!message.empty()) {
    const std::uint64_t tag = varint();
    if ((tag & 7) == 0) {
      varint();
      continue;
    }
    EXPECT_EQ(tag & 7, 2u) << "unexpected wire type";
    if ((tag & 7) != 2) return out;
    const std::size_t size = varint();
    if (static_cast<int>(tag >> 3) == field) out.emplace_back(message.substr(0, size));
    message.remove_prefix(std::min(size, message.size()));
  }
  return out;
}

// "key=value" of every KeyValue in a RangeResponse (kvs = 2; key = 1, value = 5).
std::vector<std::string> RangedPairs(std::string_view response) {
  std::vector<std::string> out;
  for (const std::string& kv : Fields(response, 2)) {
    const std::vector<std::string> key = Fields(kv, 1);
    const std::vector<std::string> value = Fields(kv, 5);
    out.push_back((key.empty() ? "" : key[0]) + "=" + (value.empty() ? "" : value[0]));
  }
  return out;
}

// A RangeRequest for the keys from `key` up to `end` (key = 1, range_end = 2).
std::string RangeRequest(std::string_view key, std::string_view end = "") {
  return Bytes(1, key) + (end.empty() ? "" : Bytes(2, end));
}

std::string Etcdctl(const std::string& endpoint, std::vector<std::string> args,
                    std::vector<std::string> tls = {}) {
  testkit::TempDir dir;
  std::vector<std::string> argv = {"/usr/bin/etcdctl", "--endpoints=" + endpoint};
  argv.insert(argv.end(), tls.begin(), tls.end());
  argv.insert(argv.end(), args.begin(), args.end());
  const testkit::RunResult run = testkit::Run(argv, dir.path(), {{"ETCDCTL_API", "3"}});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

grpc::GrpcClient ClientFor(std::vector<std::string> urls, http::TlsSettings tls = {}) {
  std::vector<http::Url> endpoints;
  for (const std::string& url : urls) endpoints.push_back(*http::ParseUrl(url));
  http::Options settings;
  settings.tls = std::move(tls);
  return grpc::GrpcClient(std::move(endpoints), 0, {.http = std::move(settings)});
}

constexpr char kRange[] = "/etcdserverpb.KV/Range";
constexpr char kPut[] = "/etcdserverpb.KV/Put";

TEST(GrpcEtcd, CleartextCallsWriteAndReadOverOneConnection) {
  EtcdCluster cluster(EtcdOptions{.enable_v2 = false});
  const std::string url = "http://" + cluster.address();
  grpc::GrpcClient client = ClientFor({url});
  // PutRequest: key = 1, value = 2.
  const common::Result<grpc::GrpcReply> put =
      client.Call(kPut, Bytes(1, "/app/a") + Bytes(2, "one\0two"), {});
  ASSERT_TRUE(put) << put.error().text;
  EXPECT_EQ(put->status, 0) << put->message;
  EXPECT_EQ(Etcdctl(cluster.address(), {"get", "/app/a", "--print-value-only"}), "one\n");
  Etcdctl(cluster.address(), {"put", "/app/b", "written by etcdctl"});

  const common::Result<grpc::GrpcReply> range =
      client.Call(kRange, RangeRequest("/app/", "/app0"), {});
  ASSERT_TRUE(range) << range.error().text;
  ASSERT_EQ(range->status, 0) << range->message;
  EXPECT_EQ(RangedPairs(range->body),
            (std::vector<std::string>{"/app/a=one", "/app/b=written by etcdctl"}));

  // An error status comes back with etcd's own message: a Range at a future revision
  // (revision = 4, a varint).
  const common::Result<grpc::GrpcReply> future =
      client.Call(kRange, RangeRequest("/app/a") + std::string("\x20\xe8\x07", 3), {});
  ASSERT_TRUE(future) << future.error().text;
  EXPECT_EQ(future->status, 11);  // OUT_OF_RANGE
  EXPECT_EQ(future->message, "etcdserver: mvcc: required revision is a future revision");
}

TEST(GrpcEtcd, TlsWithAlpnAndAClientCertificate) {
  testkit::TempDir certs;
  testkit::MakeTestCertificates(certs.path().string());
  const std::string d = certs.path().string();
  EtcdOptions options{.enable_v2 = false};
  options.tls = testkit::EtcdTls{d + "/server.pem", d + "/server.key", d + "/ca.pem", true};
  EtcdCluster cluster(options);
  const std::string url = "https://" + cluster.address();
  const http::TlsSettings tls{d + "/ca.pem", d + "/client.pem", d + "/client.key"};
  grpc::GrpcClient client = ClientFor({url}, tls);
  const common::Result<grpc::GrpcReply> put =
      client.Call(kPut, Bytes(1, "/tls") + Bytes(2, "secret"), {});
  ASSERT_TRUE(put) << put.error().text;
  EXPECT_EQ(put->status, 0) << put->message;
  const common::Result<grpc::GrpcReply> range = client.Call(kRange, RangeRequest("/tls"), {});
  ASSERT_TRUE(range) << range.error().text;
  EXPECT_EQ(RangedPairs(range->body), std::vector<std::string>{"/tls=secret"});
  EXPECT_EQ(
      Etcdctl(url, {"get", "/tls", "--print-value-only"},
              {"--cacert=" + tls.ca_file, "--cert=" + tls.cert_file, "--key=" + tls.key_file}),
      "secret\n");

  // Without the client certificate the member refuses the handshake; no false success.
  grpc::GrpcClient stranger = ClientFor({url}, http::TlsSettings{d + "/ca.pem", "", ""});
  const common::Result<grpc::GrpcReply> refused = stranger.Call(kRange, RangeRequest("/tls"), {});
  ASSERT_FALSE(refused);
  // TLS 1.3 lets the call go out before the member refuses the certificate it did not get, but
  // the refusal is a TLS alert: the member's TLS layer turned the connection down, so no
  // handler saw the call, and no read-back is needed to say so.
  EXPECT_EQ(refused.error().kind, common::ErrorKind::kUnavailable);
  EXPECT_NE(refused.error().text.find("error #0: Post \"" + url + kRange + "\": tls: "),
            std::string::npos)
      << refused.error().text;
}

TEST(GrpcEtcd, FailoverPastDeadMembers) {
  EtcdCluster cluster(3);
  const std::string dead = "http://127.0.0.1:" + std::to_string(testkit::ClosedPort());
  grpc::GrpcClient client =
      ClientFor({dead, "http://" + cluster.address(0), "http://" + cluster.address(1),
                 "http://" + cluster.address(2)});
  ASSERT_TRUE(client.Call(kPut, Bytes(1, "/f") + Bytes(2, "1"), {}));
  EXPECT_EQ(client.Pinned(), 1u);
  // The pinned member dies with its connection kept open: the next call goes on to the next.
  // (Should it have been the leader, the others answer UNAVAILABLE until they have elected one,
  // which is not what this test is about.)
  cluster.Kill(0);
  cluster.WaitUntilHealthy(1);
  const common::Result<grpc::GrpcReply> range = client.Call(kRange, RangeRequest("/f"), {});
  ASSERT_TRUE(range) << range.error().text;
  EXPECT_EQ(range->status, 0) << range->message;
  EXPECT_EQ(RangedPairs(range->body), std::vector<std::string>{"/f=1"});
  EXPECT_GE(client.Pinned(), 2u);
}

// The store over the gRPC api over this caller, as etcd_api = v3 will run it: a member that
// serves gRPC alone, over TLS with a client certificate, the caller made from the HTTP/1.1
// client's settings, and a twin store writing over a connection of its own.
TEST(GrpcEtcd, V3StoreOverTheCallerAgainstAGrpcOnlyMember) {
  testkit::TempDir certs;
  testkit::MakeTestCertificates(certs.path().string());
  const std::string d = certs.path().string();
  EtcdOptions options{.enable_v2 = false, .extra_args = {"--enable-grpc-gateway=false"}};
  options.tls = testkit::EtcdTls{d + "/server.pem", d + "/server.key", d + "/ca.pem", true};
  EtcdCluster cluster(options);
  const std::string url = "https://" + cluster.address();
  etcd::Options config{.endpoints = {url},
                       .http = {.tls = {d + "/ca.pem", d + "/client.pem", d + "/client.key"}}};
  common::Result<std::unique_ptr<Client>> client = Client::New(config, 1);
  ASSERT_TRUE(client) << client.error().text;
  std::unique_ptr<grpc::GrpcClient> caller = grpc::GrpcClient::ForClient(**client);
  grpc::GrpcApiOptions api_options;
  api_options.credentials = [&] { return (*client)->CredentialsFor(caller->PinnedEndpoint()); };
  api_options.new_caller = [&]() -> std::unique_ptr<grpc::GrpcCaller> { return caller->Twin(); };
  V3Store store(std::make_unique<grpc::GrpcApi>(*caller, api_options));
  ASSERT_TRUE(store.Put("/app/a", "1"));
  const KeyValue batch[] = {{"/app/b", "2"}, {"/app/c/d", "3"}};
  ASSERT_TRUE(store.PutMany(batch));
  std::unique_ptr<Store> twin = store.Twin();
  ASSERT_NE(twin, nullptr);
  ASSERT_TRUE(twin->Put("/app/e", "twin"));
  std::string seen;
  ASSERT_TRUE(store.Read("/app", [&seen](const Entry& e) -> common::Result<void> {
    seen += std::string(e.key) + "=" + std::string(e.value) + "\n";
    return {};
  }));
  EXPECT_EQ(seen, "/app/a=1\n/app/b=2\n/app/c/d=3\n/app/e=twin\n");
  const common::Result<std::vector<std::string>> removed = store.Remove("/app/c");
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(*removed, std::vector<std::string>{"/app/c/d"});
  EXPECT_EQ(Etcdctl(url, {"get", "--prefix", "/app/", "--keys-only"},
                    {"--cacert=" + d + "/ca.pem", "--cert=" + d + "/client.pem",
                     "--key=" + d + "/client.key"}),
            "/app/a\n\n/app/b\n\n/app/e\n\n");
}

// The Watch stream on a member without the JSON gateway: from a compacted revision it is
// canceled with the compaction point; from a held one the events come oldest first, and the
// watch ends where the taker stops it, the connection serving the next call.
TEST(GrpcEtcd, WatchFromACompactedRevisionAndFromAHeldOne) {
  EtcdCluster cluster(
      EtcdOptions{.enable_v2 = false, .extra_args = {"--enable-grpc-gateway=false"}});
  const std::string url = "http://" + cluster.address();
  for (const char* value : {"1", "2", "3", "4"}) Etcdctl(url, {"put", "/w", value});
  Etcdctl(url, {"del", "/w"});
  grpc::GrpcClient caller = ClientFor({url});
  grpc::GrpcApi api(caller, {});
  RangeResponse page;
  ASSERT_TRUE(api.Range({.key = "/w"}, page));
  const std::int64_t newest = page.header.revision;
  Etcdctl(url, {"compact", std::to_string(newest - 2)});

  std::vector<WatchReply> replies;
  ASSERT_TRUE(api.WatchRange(Everything(1), [&](const WatchReply& reply) {
    replies.push_back(reply);
    return reply.canceled;
  }));
  ASSERT_FALSE(replies.empty());
  EXPECT_TRUE(replies.back().canceled);
  EXPECT_EQ(replies.back().compact_revision, newest - 2);

  std::vector<std::string> events;
  ASSERT_TRUE(api.WatchRange(Everything(newest - 2), [&](const WatchReply& reply) {
    for (const WatchEvent& event : reply.events) {
      events.push_back(std::to_string(event.kv.mod_revision) + (event.deleted ? " -" : " +") +
                       event.kv.key + "=" + event.kv.value);
    }
    return !reply.events.empty() && reply.events.back().kv.mod_revision == newest;
  }));
  EXPECT_EQ(events, (std::vector<std::string>{std::to_string(newest - 2) + " +/w=3",
                                              std::to_string(newest - 1) + " +/w=4",
                                              std::to_string(newest) + " -/w="}));
  ASSERT_TRUE(api.Put({.key = "/after", .value = "x"}));
  EXPECT_EQ(Etcdctl(url, {"get", "/after", "--print-value-only"}), "x\n");
}

}  // namespace
}  // namespace cfgctl::etcd::v3
