// Guarded writes against a real etcd: the v3 store's versioned reads and guarded txns, and
// migrate meeting another client's v3 write between its read and its write (injected through a
// store seam). Stored keys are checked with etcdctl (ETCDCTL_API=3), a client we did not write.

#include <gtest/gtest.h>

#include <map>

#include "cli/migrate.h"
#include "etcd/v2/store.h"
#include "etcd/v3/gateway/api.h"
#include "etcd/v3/store.h"
#include "testkit/etcd_server.h"
#include "testkit/process.h"

namespace cfgctl::etcd::v3 {
namespace {

using testkit::EtcdCluster;
using testkit::EtcdOptions;

std::unique_ptr<Client> NewClient(const EtcdCluster& cluster) {
  common::Result<std::unique_ptr<Client>> client =
      Client::New({.endpoints = {"http://" + cluster.address()}}, 1);
  EXPECT_TRUE(client) << client.error().text;
  return std::move(*client);
}

std::string Etcdctl(const EtcdCluster& cluster, std::vector<std::string> args) {
  testkit::TempDir dir;
  args.insert(args.begin(), {"/usr/bin/etcdctl", "--endpoints=" + cluster.address()});
  const testkit::RunResult run = testkit::Run(args, dir.path(), {{"ETCDCTL_API", "3"}});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// key -> mod_revision as ReadVersioned gives them.
std::map<std::string, std::int64_t> Revisions(Store& store, std::string_view key) {
  std::map<std::string, std::int64_t> seen;
  const common::Result<std::int64_t> read = store.ReadVersioned(key, [&](const VersionedEntry& e) {
    seen[std::string(e.key)] = e.revision;
    return common::Result<void>{};
  });
  EXPECT_TRUE(read) << read.error().text;
  return seen;
}

TEST(V3GuardedWrites, WriteOnlyWhileEveryKeyIsAsRead) {
  EtcdCluster cluster(EtcdOptions{.enable_v2 = false, .extra_args = {"--max-txn-ops=3"}});
  const auto client = NewClient(cluster);
  V3Store store(std::make_unique<gateway::GatewayApi>(*client));
  ASSERT_TRUE(store.Put("/g/a", "1"));  // revision 2
  ASSERT_TRUE(store.Put("/g/b", "2"));  // revision 3
  EXPECT_EQ(Revisions(store, "/g"),
            (std::map<std::string, std::int64_t>{{"/g/a", 2}, {"/g/b", 3}}));

  using Op = GuardedWrite::Op;
  // A batch whose second guard is stale writes nothing and names that key.
  const GuardedWrite stale[] = {{.op = Op::kPut, .key = "/g/new", .value = "n", .revision = 0},
                                {.op = Op::kPut, .key = "g//a", .value = "x", .revision = 1},
                                {.op = Op::kDelete, .key = "/g/b", .value = {}, .revision = 3}};
  const common::Result<void> refused = store.WriteGuarded(stale);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, common::ErrorKind::kConflict);
  EXPECT_EQ(refused.error().text, "key g//a changed since it was read");
  // An absent-guard on a key that exists is refused too.
  const GuardedWrite exists[] = {{.op = Op::kPut, .key = "/g/b", .value = "y", .revision = 0}};
  EXPECT_EQ(store.WriteGuarded(exists).error().text, "key /g/b changed since it was read");
  EXPECT_EQ(Etcdctl(cluster, {"get", "--prefix", "/g/"}), "/g/a\n1\n/g/b\n2\n");

  const GuardedWrite fresh[] = {{.op = Op::kPut, .key = "/g/new", .value = "n", .revision = 0},
                                {.op = Op::kPut, .key = "g//a", .value = "x", .revision = 2},
                                {.op = Op::kDelete, .key = "/g/b", .value = {}, .revision = 3}};
  ASSERT_TRUE(store.WriteGuarded(fresh));
  EXPECT_EQ(Etcdctl(cluster, {"get", "--prefix", "/g/"}), "/g/a\nx\n/g/new\nn\n");

  // Over the server's txn limit: kTooLarge, so a caller may send it in halves.
  const GuardedWrite four[] = {{.op = Op::kPut, .key = "/h/1", .value = "", .revision = 0},
                               {.op = Op::kPut, .key = "/h/2", .value = "", .revision = 0},
                               {.op = Op::kPut, .key = "/h/3", .value = "", .revision = 0},
                               {.op = Op::kPut, .key = "/h/4", .value = "", .revision = 0}};
  const common::Result<void> too_many = store.WriteGuarded(four);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, common::ErrorKind::kTooLarge);
  EXPECT_EQ(too_many.error().text, "etcdserver: too many operations in txn request");
}

// Under a tree guard, the keys a batch leaves alone are compared as present while they fit the
// server's limit (here they do not: the store learns the limit and sends the batch without
// them), and every batch counts the tree: a key removed by another writer shows in TreeKept.
TEST(V3GuardedWrites, ATreeGuardCountsTheTreeInEachBatch) {
  EtcdCluster cluster(EtcdOptions{.enable_v2 = false, .extra_args = {"--max-txn-ops=3"}});
  const auto client = NewClient(cluster);
  V3Store store(std::make_unique<gateway::GatewayApi>(*client));
  ASSERT_TRUE(store.Put("/g/a", "1"));
  ASSERT_TRUE(store.Put("/g/b", "2"));
  const auto put_a = [&](std::string value) {
    const GuardedWrite write[] = {
        {.key = "/g/a", .value = std::move(value), .revision = Revisions(store, "/g").at("/g/a")}};
    return store.WriteGuarded(write);
  };
  const std::int64_t read =
      *store.ReadVersioned("/g", [](const VersionedEntry&) { return common::Result<void>{}; });
  ASSERT_TRUE(store.GuardTree(TreeGuard{.key = "/g", .revision = read, .keys = {"/g/a", "/g/b"}}));
  const common::Result<void> first = put_a("x");
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE(store.TreeKept());
  ASSERT_EQ(Etcdctl(cluster, {"del", "/g/b"}), "1\n");
  const common::Result<void> second = put_a("y");
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_FALSE(store.TreeKept());
  EXPECT_EQ(Etcdctl(cluster, {"get", "--prefix", "/g/"}), "/g/a\ny\n");
}

// The v3 store, with a hook that runs once, just before the first guarded batch: where an
// application's write lands between migrate's read of v3 and its write.
class RacedStore final : public Store {
 public:
  RacedStore(Store& inner, std::function<void()> race) : inner_(inner), race_(std::move(race)) {}
  std::size_t BatchLimit() const override { return inner_.BatchLimit(); }
  common::Result<void> Put(std::string_view key, std::string_view value) override {
    return inner_.Put(key, value);
  }
  common::Result<void> PutMany(std::span<const KeyValue> items) override {
    return inner_.PutMany(items);
  }
  common::Result<void> Read(std::string_view key, const EntryVisitor& visit) override {
    return inner_.Read(key, visit);
  }
  common::Result<std::vector<std::string>> Remove(std::string_view key) override {
    return inner_.Remove(key);
  }
  common::Result<std::int64_t> ReadVersioned(std::string_view key,
                                             const VersionedVisitor& visit) override {
    return inner_.ReadVersioned(key, visit);
  }
  common::Result<void> WriteGuarded(std::span<const GuardedWrite> batch) override {
    if (race_) std::exchange(race_, nullptr)();
    return inner_.WriteGuarded(batch);
  }

 private:
  Store& inner_;
  std::function<void()> race_;
};

TEST(MigrateRace, AV3PutBetweenReadAndWriteIsKept) {
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    EtcdCluster cluster(EtcdOptions{.enable_v2 = true});
    for (int i = 0; i < 300; ++i) cluster.Write("/t/k" + std::to_string(1000 + i), "v2");
    ASSERT_EQ(Etcdctl(cluster, {"put", "/t/k1001", "old v3 value"}), "OK\n");
    ASSERT_EQ(Etcdctl(cluster, {"put", "/t/gone", "only in v3"}), "OK\n");
    const auto client = NewClient(cluster);
    v2::V2Store v2(client.get());
    V3Store v3_store(std::make_unique<gateway::GatewayApi>(*client));
    RacedStore v3(v3_store, [&] {
      Etcdctl(cluster, {"put", "/t/k1200", "the app's"});  // about to be copied
      Etcdctl(cluster, {"put", "/t/k1001", "the app's"});  // about to be overwritten
      Etcdctl(cluster, {"put", "/t/gone", "the app's"});   // about to be removed
    });
    std::string out;
    const common::Result<cli::MigrateCounts> counts = cli::Migrate(
        v2, v3, "/t", {.overwrite = overwrite}, [&](std::string_view line) { out += line; });
    ASSERT_TRUE(counts) << counts.error().text;
    EXPECT_NE(out.find("differs in v3, left as it is: /t/k1200\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("copied /t/k1200\n"), std::string::npos);
    EXPECT_NE(out.find("differs in v3: /t/k1200\n"), std::string::npos);
    EXPECT_NE(out.find("only in v3: /t/gone\n"), std::string::npos);
    EXPECT_EQ(cli::MigrateStatus(*counts, false), 1);
    EXPECT_EQ(counts->copied, 298u);
    EXPECT_EQ(counts->changed, overwrite ? 3u : 2u);
    EXPECT_EQ(counts->removed + counts->overwritten, 0u);
    EXPECT_EQ(Etcdctl(cluster, {"get", "/t/k1200", "--print-value-only"}), "the app's\n");
    EXPECT_EQ(Etcdctl(cluster, {"get", "/t/k1001", "--print-value-only"}), "the app's\n");
    EXPECT_EQ(Etcdctl(cluster, {"get", "/t/gone", "--print-value-only"}), "the app's\n");
    EXPECT_EQ(Etcdctl(cluster, {"get", "/t/k1299", "--print-value-only"}), "v2\n");
  }
}

}  // namespace
}  // namespace cfgctl::etcd::v3
