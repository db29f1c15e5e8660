// migrate over in-memory stores: what is copied, counted, printed and verified.

#include "cli/migrate.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace cfgctl::cli {
namespace {

using etcd::Entry;
using etcd::EntryVisitor;
using etcd::KeyValue;

// A store of clean keys in a map: Read visits the key, then every key below it in key order,
// and (as v2 does) each empty directory. `fail_after` puts make every later write fail;
// `drop` and `read_error` make it a faulty store.
class MemoryStore final : public etcd::Store {
 public:
  std::map<std::string, std::string> keys;
  std::set<std::string> empty_dirs;
  std::size_t batch_limit = 3;
  std::size_t fail_after = SIZE_MAX;
  std::vector<std::size_t> batches;  // the size of every PutMany
  std::set<std::string> drop;        // writes of these keys are acknowledged and lost
  std::string read_error;            // when set, every read fails with it

  std::size_t BatchLimit() const override { return batch_limit; }
  Result<void> Put(std::string_view key, std::string_view value) override {
    return PutMany(std::vector<KeyValue>{{std::string(key), std::string(value)}});
  }
  Result<void> PutMany(std::span<const KeyValue> items) override {
    if (items.size() > batch_limit) return Fail("batch over the limit");
    if (fail_after < items.size()) return Fail("etcdserver: request timed out");
    fail_after -= items.size();
    batches.push_back(items.size());
    for (const KeyValue& item : items) {
      if (!drop.contains(item.key)) keys[item.key] = item.value;
    }
    return {};
  }
  Result<void> Read(std::string_view key, const EntryVisitor& visit) override {
    if (!read_error.empty()) return Fail(read_error);
    bool found = false;
    const std::string below = std::string(key) + "/";
    for (const auto& [k, v] : keys) {
      if (k != key && !k.starts_with(below)) continue;
      found = true;
      if (Result<void> r = visit(Entry{k, v}); !r) return r;
    }
    for (const std::string& dir : empty_dirs) {
      if (dir != key && !dir.starts_with(below)) continue;
      found = true;
      if (Result<void> r = visit(Entry{dir, "", true}); !r) return r;
    }
    if (!found) return Fail("100: Key not found (" + std::string(key) + ") [9]");
    return {};
  }
  Result<std::vector<std::string>> Remove(std::string_view) override { return Fail("unused"); }
  Result<std::int64_t> ReadVersioned(std::string_view, const etcd::VersionedVisitor&) override {
    return Fail("unused");
  }
  Result<void> WriteGuarded(std::span<const etcd::GuardedWrite>) override { return Fail("unused"); }
  bool IsMissing(const Error& error) const override {
    return error.text.starts_with("100: Key not found");
  }
};

struct Outcome {
  Result<MigrateCounts> result;
  std::string out;
};

Outcome MigrateTree(MemoryStore& v2, MemoryStore& v3, bool dry_run = false) {
  std::string out;
  Result<MigrateCounts> result =
      Migrate(v2, v3, "/p/r/config", dry_run, [&out](std::string_view line) { out += line; });
  return {std::move(result), std::move(out)};
}

MemoryStore Source() {
  MemoryStore v2;
  v2.keys = {{"/p/r/config/a", "plain"},
             {"/p/r/config/db/host", "x_oFq3zVJ-Ctmj9oBzg7tQ"},  // cipher text stays as it is
             {"/p/r/config/db/port", ""},
             {"/p/r/config/z", "\xC3\xA9\n"},
             {"/p/other", "outside"}};
  v2.empty_dirs = {"/p/r/config/empty"};
  return v2;
}

TEST(Migrate, CopiesEveryLeafThenVerifies) {
  MemoryStore v2 = Source();
  MemoryStore v3;
  const Outcome run = MigrateTree(v2, v3);
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.out,
            "copied /p/r/config/a\n"
            "copied /p/r/config/db/host\n"
            "copied /p/r/config/db/port\n"
            "copied /p/r/config/z\n"
            "migrate /p/r/config: 4 copied, 0 already equal, 0 changed in v3, 1 empty v2 "
            "directories\n"
            "verified 4 keys in v3: all match\n");
  EXPECT_EQ(MigrateStatus(*run.result, false), 0);
  std::map<std::string, std::string> expected = v2.keys;
  expected.erase("/p/other");
  EXPECT_EQ(v3.keys, expected);
  EXPECT_EQ(v3.batches, (std::vector<std::size_t>{3, 1}));
}

TEST(Migrate, RunTwiceWithAKeyChangedInV3Between) {
  MemoryStore v2 = Source();
  MemoryStore v3;
  ASSERT_TRUE(MigrateTree(v2, v3).result);
  v3.keys["/p/r/config/a"] = "edited in v3";
  v3.batches.clear();
  const Outcome again = MigrateTree(v2, v3);
  ASSERT_TRUE(again.result);
  EXPECT_EQ(again.out,
            "changed in v3, left as it is: /p/r/config/a\n"
            "migrate /p/r/config: 0 copied, 3 already equal, 1 changed in v3, 1 empty v2 "
            "directories\n"
            "differs in v3: /p/r/config/a\n"
            "verified 4 keys in v3: 1 differ\n");
  EXPECT_EQ(v3.keys["/p/r/config/a"], "edited in v3");
  EXPECT_TRUE(v3.batches.empty());
  EXPECT_EQ(MigrateStatus(*again.result, false), 1);
}

TEST(Migrate, DryRunWritesNothing) {
  MemoryStore v2 = Source();
  MemoryStore v3;
  v3.keys = {{"/p/r/config/a", "plain"}, {"/p/r/config/z", "other"}};
  const Outcome run = MigrateTree(v2, v3, true);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.out,
            "changed in v3, left as it is: /p/r/config/z\n"
            "would copy /p/r/config/db/host\n"
            "would copy /p/r/config/db/port\n"
            "migrate /p/r/config (dry run, nothing written): 2 to copy, 1 already equal, 1 "
            "changed in v3, 1 empty v2 directories\n");
  EXPECT_EQ(v3.keys.size(), 2u);
  EXPECT_TRUE(v3.batches.empty());
  EXPECT_EQ(MigrateStatus(*run.result, true), 0);
}

TEST(Migrate, AFailedBatchStopsAfterTheLinesOfWhatWasWritten) {
  MemoryStore v2 = Source();
  MemoryStore v3;
  v3.fail_after = 3;
  const Outcome run = MigrateTree(v2, v3);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().text, "etcdserver: request timed out");
  EXPECT_EQ(run.out,
            "copied /p/r/config/a\ncopied /p/r/config/db/host\ncopied /p/r/config/db/port\n");
  EXPECT_EQ(v3.keys.size(), 3u);
}

TEST(Migrate, AWriteThatDidNotStickIsReported) {
  MemoryStore v2 = Source();
  MemoryStore v3;
  v3.drop = {"/p/r/config/db/port"};
  const Outcome run = MigrateTree(v2, v3);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.out.substr(run.out.find("\nmigrate ") + 1),
            "migrate /p/r/config: 4 copied, 0 already equal, 0 changed in v3, 1 empty v2 "
            "directories\n"
            "differs in v3: /p/r/config/db/port\n"
            "verified 4 keys in v3: 1 differ\n");
  EXPECT_EQ(MigrateStatus(*run.result, false), 1);
}

TEST(Migrate, ErrorsOfEitherSide) {
  MemoryStore v2 = Source();
  MemoryStore v3;
  std::string out;
  const Result<MigrateCounts> missing =
      Migrate(v2, v3, "/nope", false, [&out](std::string_view line) { out += line; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "100: Key not found (/nope) [9]");
  EXPECT_EQ(out, "");

  v3.read_error = "client: etcd cluster is unavailable or misconfigured";
  const Outcome unreachable = MigrateTree(v2, v3);
  ASSERT_FALSE(unreachable.result);
  EXPECT_EQ(unreachable.result.error().text, v3.read_error);
  EXPECT_EQ(unreachable.out, "");
  EXPECT_TRUE(v3.keys.empty());
}

}  // namespace
}  // namespace cfgctl::cli
