// migrate over in-memory stores: what is copied, counted, printed and verified.

#include "cli/migrate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>

namespace cfgctl::cli {
namespace {

using etcd::Entry;
using etcd::EntryVisitor;
using etcd::KeyValue;

// A store of clean keys in a map: Read visits the key, then every key below it in key order,
// and (as v2 does) each empty directory. Every write gives its key the next revision, and a
// guarded batch checks every guard first, as a txn does. `fail_after` writes make every later
// write fail; `drop` and `read_error` make it a faulty store; `before_write` runs before each
// write request, where another client's write would slip in.
class MemoryStore final : public etcd::Store {
 public:
  std::map<std::string, std::string> keys;
  std::set<std::string> empty_dirs;
  std::size_t batch_limit = 3;
  // A budget of keys, not of calls: Write takes each batch's size off it. With 3, a batch of three
  // passes and leaves 0, and the next batch of one fails.
  std::size_t fail_after = SIZE_MAX;
  std::vector<std::size_t> batches;  // the size of every PutMany
  std::set<std::string> drop;        // writes of these keys are acknowledged and lost
  std::string read_error;            // when set, every read fails with it
  // The revision of each key's last put. An entry outlives the removal of its key, so presence has
  // to be looked up in `keys`, not here.
  std::map<std::string, std::int64_t> revisions;
  std::int64_t revision = 0;
  std::function<void()> before_write;
  std::size_t refused_batches = 0;  // guarded batches refused for a changed key

  std::size_t BatchLimit() const override { return batch_limit; }
  common::Result<void> Put(std::string_view key, std::string_view value) override {
    return PutMany(std::vector<KeyValue>{{std::string(key), std::string(value)}});
  }
  common::Result<void> PutMany(std::span<const KeyValue> items) override {
    std::vector<etcd::GuardedWrite> writes;
    for (const KeyValue& item : items) writes.push_back({.key = item.key, .value = item.value});
    // Unguarded, so the revision these writes leave unset is not compared with anything.
    return Write(writes, false);
  }
  common::Result<void> WriteGuarded(std::span<const etcd::GuardedWrite> batch) override {
    return Write(batch, true);
  }
  common::Result<void> Read(std::string_view key, const EntryVisitor& visit) override {
    common::Result<std::int64_t> read = ReadVersioned(key, [&visit](const etcd::VersionedEntry& e) {
      return visit(Entry{e.key, e.value, e.dir});
    });
    if (!read) return std::unexpected(read.error());
    return {};
  }
  common::Result<std::int64_t> ReadVersioned(std::string_view key,
                                             const etcd::VersionedVisitor& visit) override {
    // Fails before the first visit, so a faulty store hands over no partial tree.
    if (!read_error.empty()) return common::Fail(read_error);
    bool found = false;
    // The slash keeps siblings out: for "/p/r/config" the key "/p/r/config/old" is below it,
    // "/p/r/configx" is not.
    const std::string below = std::string(key) + "/";
    for (const auto& [k, v] : keys) {
      if (k != key && !k.starts_with(below)) continue;
      found = true;
      // Keys that Source puts straight into `keys` have no revision yet, and the lookup gives them
      // 0. That does no harm on the v2 side, where Read drops the revision.
      if (common::Result<void> r = visit({.key = k, .value = v, .revision = revisions[k]}); !r) {
        return std::unexpected(r.error());
      }
    }
    for (const std::string& dir : empty_dirs) {
      if (dir != key && !dir.starts_with(below)) continue;
      found = true;
      if (common::Result<void> r = visit({.key = dir, .value = {}, .dir = true}); !r)
        return std::unexpected(r.error());
    }
    // The kind matters to migrate: on the v3 side kNotFound means an empty tree to copy into, on
    // the v2 side it ends the run with this text.
    if (!found)
      return common::Fail("100: Key not found (" + std::string(key) + ") [9]",
                          common::ErrorKind::kNotFound);
    return revision;
  }
  // Migrate's removals arrive as kDelete writes in guarded batches, so a call to this one shows up
  // as a failure.
  common::Result<std::vector<std::string>> Remove(std::string_view) override {
    return common::Fail("unused");
  }
  // Another client's put, outside any batch.
  void PutNow(const std::string& key, const std::string& value) {
    keys[key] = value;
    revisions[key] = ++revision;
  }

 private:
  common::Result<void> Write(std::span<const etcd::GuardedWrite> batch, bool guarded) {
    // Runs ahead of the guards, so that what it changes is seen by them just as a write landing
    // after migrate's read would be.
    if (before_write) before_write();
    if (batch.size() > batch_limit) return common::Fail("batch over the limit");
    if (fail_after < batch.size()) return common::Fail("etcdserver: request timed out");
    for (const etcd::GuardedWrite& w : batch) {
      const auto held = revisions.find(w.key);
      // An absent key counts as revision 0, which is what the guard of a copy expects. For a
      // present key `held` is dereferenced unchecked, so keys of a store that is written to must
      // have been put with PutNow or read once.
      const std::int64_t now = keys.contains(w.key) ? held->second : 0;
      if (guarded && now != w.revision) {
        ++refused_batches;
        // Returned before the first change to `keys`, so a refused batch leaves nothing half
        // written and can be split and sent again.
        return common::Fail("key " + w.key + " changed since it was read",
                            common::ErrorKind::kConflict);
      }
    }
    fail_after -= batch.size();
    // Reached only by batches that passed the limit, the budget and the guards, so failed and
    // refused ones are not recorded.
    batches.push_back(batch.size());
    for (const etcd::GuardedWrite& w : batch) {
      // The key has already been taken off the budget and the batch still reports success, so only
      // a read-back can tell that the value is missing.
      if (drop.contains(w.key)) continue;
      if (w.op == etcd::GuardedWrite::Op::kDelete) {
        keys.erase(w.key);
      } else {
        PutNow(w.key, w.value);
      }
    }
    return {};
  }
};

struct Outcome {
  common::Result<MigrateCounts> result;
  std::string out;
};

// Runs migrate on the one root the tests share and joins its lines in the order they were sent, so
// the tests can compare the whole output, order included.
Outcome MigrateTree(MemoryStore& v2, MemoryStore& v3, bool dry_run = false,
                    bool overwrite = false) {
  std::string out;
  common::Result<MigrateCounts> result =
      Migrate(v2, v3, "/p/r/config", {.dry_run = dry_run, .overwrite = overwrite},
              [&out](std::string_view line) { out += line; });
  return {std::move(result), std::move(out)};
}

// Four leaves under the root, one more than the default batch limit, so that a full copy takes two
// batches. Among them are an empty value and one with non-ASCII bytes and a line feed, which must
// arrive unchanged; "/p/other" lies outside the root and must not be copied.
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
  // The summary ends without "(revision N)": MemoryStore overrides neither Past nor LastRevision,
  // and its own counter shows only through ReadVersioned.
  EXPECT_EQ(run.out,
            "copied /p/r/config/a\n"
            "copied /p/r/config/db/host\n"
            "copied /p/r/config/db/port\n"
            "copied /p/r/config/z\n"
            "migrate /p/r/config: 4 copied, 0 already equal, 0 differ in v3, 1 empty v2 "
            "directories\n"
            "verified 4 keys in v3: all match\n");
  EXPECT_EQ(MigrateStatus(*run.result, false), 0);
  std::map<std::string, std::string> expected = v2.keys;
  expected.erase("/p/other");
  EXPECT_EQ(v3.keys, expected);
  // Four writes under a limit of 3 go out as a batch of three and a batch of one.
  EXPECT_EQ(v3.batches, (std::vector<std::size_t>{3, 1}));
}

TEST(Migrate, RunTwiceWithAKeyChangedInV3Between) {
  MemoryStore v2 = Source();
  MemoryStore v3;
  ASSERT_TRUE(MigrateTree(v2, v3).result);
  v3.PutNow("/p/r/config/a", "edited in v3");
  // Forgets the first run's batches, so that the check for an empty list below speaks of the
  // second run alone.
  v3.batches.clear();
  const Outcome again = MigrateTree(v2, v3);
  ASSERT_TRUE(again.result);
  // The edited key is named twice: first while the writes are planned, then when the read-back
  // finds that v3 still holds another value.
  EXPECT_EQ(again.out,
            "differs in v3, left as it is: /p/r/config/a\n"
            "migrate /p/r/config: 0 copied, 3 already equal, 1 differ in v3, 1 empty v2 "
            "directories\n"
            "to make v2's values replace those that differ in v3, set migrate_overwrite = yes in "
            "app.conf "
            "(it also removes the keys only in v3)\n"
            "differs in v3: /p/r/config/a\n"
            "verified 4 keys in v3: 1 differ\n");
  EXPECT_EQ(v3.keys["/p/r/config/a"], "edited in v3");
  EXPECT_TRUE(v3.batches.empty());
  EXPECT_EQ(MigrateStatus(*again.result, false), 1);
}

TEST(Migrate, TellsItsProgressAfterEachBatch) {
  MemoryStore v2 = Source();
  MemoryStore v3;
  v3.batch_limit = 3;
  std::vector<std::pair<std::size_t, std::size_t>> told;
  const MigrateOptions options{.progressed = [&told](std::size_t done, std::size_t total) {
    told.emplace_back(done, total);
  }};
  ASSERT_TRUE(Migrate(v2, v3, "/p/r/config", options, [](std::string_view) {}));
  // The total is the number of planned writes, not of batches: 3 of 4 after the first, 4 of 4
  // after the second.
  EXPECT_EQ(told, (std::vector<std::pair<std::size_t, std::size_t>>{{3, 4}, {4, 4}}));
}

TEST(Migrate, DryRunWritesNothing) {
  MemoryStore v2 = Source();
  MemoryStore v3;
  v3.PutNow("/p/r/config/a", "plain");
  v3.PutNow("/p/r/config/z", "other");
  const Outcome run = MigrateTree(v2, v3, true);
  ASSERT_TRUE(run.result);
  // The line for z comes before the "would copy" lines although z sorts last, because planning
  // prints the keys it leaves alone at once, while the planned writes are listed afterwards.
  EXPECT_EQ(run.out,
            "differs in v3, left as it is: /p/r/config/z\n"
            "would copy /p/r/config/db/host\n"
            "would copy /p/r/config/db/port\n"
            "migrate /p/r/config (dry run, nothing written): 2 to copy, 1 already equal, 1 "
            "differ in v3, 1 empty v2 directories\n"
            "to make v2's values replace those that differ in v3, set migrate_overwrite = yes in "
            "app.conf "
            "(it also removes the keys only in v3)\n");
  EXPECT_EQ(v3.keys.size(), 2u);
  EXPECT_TRUE(v3.batches.empty());
  EXPECT_EQ(MigrateStatus(*run.result, true), 0);
}

TEST(Migrate, AFailedBatchStopsAfterTheLinesOfWhatWasWritten) {
  MemoryStore v2 = Source();
  MemoryStore v3;
  // Enough for the first batch of three; the second, with the one key left, fails. Migrate then
  // returns the error ahead of the summary and the read-back, so the output stops at three
  // "copied" lines.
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
  // Cuts off the "copied" lines and starts at the summary; the + 1 steps over the line feed that
  // the search matched. The lost key still counts among the 4 copied, since its write was
  // acknowledged, and appears as differing only on the read-back.
  EXPECT_EQ(run.out.substr(run.out.find("\nmigrate ") + 1),
            "migrate /p/r/config: 4 copied, 0 already equal, 0 differ in v3, 1 empty v2 "
            "directories\n"
            "differs in v3: /p/r/config/db/port\n"
            "verified 4 keys in v3: 1 differ\n");
  EXPECT_EQ(MigrateStatus(*run.result, false), 1);
}

TEST(Migrate, ErrorsOfEitherSide) {
  MemoryStore v2 = Source();
  MemoryStore v3;
  std::string out;
  const common::Result<MigrateCounts> missing =
      Migrate(v2, v3, "/nope", {}, [&out](std::string_view line) { out += line; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "100: Key not found (/nope) [9]");
  EXPECT_EQ(out, "");

  // Any error but kNotFound on the v3 side ends the run. Both trees are read before planning
  // starts, so no line has been printed and no key written.
  v3.read_error = "client: etcd cluster is unavailable or misconfigured";
  const Outcome unreachable = MigrateTree(v2, v3);
  ASSERT_FALSE(unreachable.result);
  EXPECT_EQ(unreachable.result.error().text, v3.read_error);
  EXPECT_EQ(unreachable.out, "");
  EXPECT_TRUE(v3.keys.empty());
}

// A v3 tree that matches v2 but for two keys v2 no longer holds.
MemoryStore MatchingV3WithLeftovers(const MemoryStore& v2) {
  MemoryStore v3;
  for (const auto& [k, v] : v2.keys) v3.PutNow(k, v);
  v3.PutNow("/p/r/config/db/gone", "1");
  v3.PutNow("/p/r/config/old", "2");
  // Shares the root's text as a prefix without lying below it, so it must be neither listed nor
  // removed.
  v3.PutNow("/p/r/configx", "beside the tree");
  return v3;
}

TEST(Migrate, KeysOnlyInV3AreListedAndFailTheRun) {
  MemoryStore v2 = Source();
  MemoryStore v3 = MatchingV3WithLeftovers(v2);
  const Outcome dry = MigrateTree(v2, v3, true);
  ASSERT_TRUE(dry.result);
  EXPECT_EQ(dry.out,
            "only in v3: /p/r/config/db/gone\n"
            "only in v3: /p/r/config/old\n"
            "migrate /p/r/config (dry run, nothing written): 0 to copy, 4 already equal, 0 "
            "differ in v3, 1 empty v2 directories, 2 only in v3\n");
  // The dry run reports the same two leftover keys but gives 0, where the real run below gives 1.
  EXPECT_EQ(MigrateStatus(*dry.result, true), 0);

  const Outcome run = MigrateTree(v2, v3);
  ASSERT_TRUE(run.result);
  // Here the leftover keys follow the summary, because a real run lists them from the read-back;
  // the dry run has only its first read and lists them before the summary.
  EXPECT_EQ(run.out,
            "migrate /p/r/config: 0 copied, 4 already equal, 0 differ in v3, 1 empty v2 "
            "directories\n"
            "only in v3: /p/r/config/db/gone\n"
            "only in v3: /p/r/config/old\n"
            "verified 4 keys in v3: 0 differ, 2 only in v3\n");
  EXPECT_EQ(MigrateStatus(*run.result, false), 1);
  EXPECT_TRUE(v3.keys.contains("/p/r/config/old"));
}

TEST(Migrate, OverwriteMakesV2TheSource) {
  MemoryStore v2 = Source();
  MemoryStore v3 = MatchingV3WithLeftovers(v2);
  // Erased from `keys` alone, these three keep their old revisions. The store still treats them as
  // absent, so the copies of db/port and z, guarded by revision 0, go through.
  v3.keys.erase("/p/r/config/db/gone");
  v3.keys.erase("/p/r/config/db/port");
  v3.keys.erase("/p/r/config/z");
  v3.PutNow("/p/r/config/a", "edited in v3");

  const Outcome dry = MigrateTree(v2, v3, true, true);
  ASSERT_TRUE(dry.result);
  EXPECT_EQ(dry.out,
            "would overwrite /p/r/config/a\n"
            "would copy /p/r/config/db/port\n"
            "would copy /p/r/config/z\n"
            "would remove /p/r/config/old\n"
            "migrate /p/r/config (dry run, nothing written): 2 to copy, 1 to overwrite, 1 to "
            "remove, 1 already equal, 0 differ in v3, 1 empty v2 directories\n");
  EXPECT_TRUE(v3.batches.empty());

  const Outcome run = MigrateTree(v2, v3, false, true);
  ASSERT_TRUE(run.result);
  // Writes follow v2's key order, and the removals come after all of them. db/host is the one key
  // already equal, so it gets no line.
  EXPECT_EQ(run.out,
            "overwritten in v3: /p/r/config/a\n"
            "copied /p/r/config/db/port\n"
            "copied /p/r/config/z\n"
            "removed from v3: /p/r/config/old\n"
            "migrate /p/r/config: 2 copied, 1 overwritten, 1 removed, 1 already equal, 0 differ "
            "in v3, 1 empty v2 directories\n"
            "verified 4 keys in v3: all match\n");
  EXPECT_EQ(MigrateStatus(*run.result, false), 0);
  std::map<std::string, std::string> expected = v2.keys;  // "/p/other" included
  // The stores also agree on "/p/other", which the setup put into both; this key is the one thing
  // v3 holds beyond v2.
  expected["/p/r/configx"] = "beside the tree";
  EXPECT_EQ(v3.keys, expected);
}

// Another client writes two keys in v3 after migrate has read them and before its first write:
// a refused batch is split until only those keys are left out, and both stay as that client
// wrote them.
TEST(Migrate, AV3WriteBetweenReadAndWriteIsNeverOverwritten) {
  const struct {
    bool overwrite;
    std::string out;
  } cases[] = {
      {false,
       "differs in v3, left as it is: /p/r/config/a\n"
       "copied /p/r/config/db/host\n"
       "differs in v3, left as it is: /p/r/config/db/port\n"
       "copied /p/r/config/z\n"
       "migrate /p/r/config: 2 copied, 0 already equal, 2 differ in v3, 1 empty v2 "
       "directories\n"
       "to make v2's values replace those that differ in v3, set migrate_overwrite = yes in "
       "app.conf "
       "(it also removes the keys only in v3)\n"
       "differs in v3: /p/r/config/a\n"
       "differs in v3: /p/r/config/db/port\n"
       "only in v3: /p/r/config/old\n"
       "verified 4 keys in v3: 2 differ, 1 only in v3\n"},
      {true,
       "overwritten in v3: /p/r/config/a\n"
       "copied /p/r/config/db/host\n"
       "differs in v3, left as it is: /p/r/config/db/port\n"
       "copied /p/r/config/z\n"
       "differs in v3, left as it is: /p/r/config/old\n"
       "migrate /p/r/config: 2 copied, 1 overwritten, 0 removed, 0 already equal, 2 differ in "
       "v3, 1 empty v2 directories\n"
       "differs in v3: /p/r/config/db/port\n"
       "only in v3: /p/r/config/old\n"
       "verified 4 keys in v3: 1 differ, 1 only in v3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overwrite);
    MemoryStore v2 = Source();
    MemoryStore v3;
    // These puts get revisions 1 and 2. The other client's puts then give db/port 3 and old 4, so
    // a copy of db/port guarded by 0 and a removal of old guarded by 2 are both refused.
    v3.PutNow("/p/r/config/a", "edited in v3");
    v3.PutNow("/p/r/config/old", "x");
    v3.before_write = [&v3] {
      v3.before_write = nullptr;
      v3.PutNow("/p/r/config/db/port", "the app's");
      v3.PutNow("/p/r/config/old", "the app's");
    };
    const Outcome run = MigrateTree(v2, v3, false, c.overwrite);
    ASSERT_TRUE(run.result) << run.result.error().text;
    // With overwrite, planning counts 3 copied, 1 overwritten and 1 removed. The refusals of
    // db/port and old take one each off copied and removed and add two to changed, hence "2
    // copied, 1 overwritten, 0 removed" and "2 differ in v3".
    EXPECT_EQ(run.out, c.out);
    // Status 1 in both cases: even with overwrite, a key that someone else changed during the run
    // leaves v3 unequal to v2.
    EXPECT_EQ(MigrateStatus(*run.result, false), 1);
    EXPECT_EQ(v3.keys["/p/r/config/db/port"], "the app's");
    EXPECT_EQ(v3.keys["/p/r/config/old"], "the app's");
    EXPECT_EQ(v3.keys["/p/r/config/z"], v2.keys["/p/r/config/z"]);
  }
}

}  // namespace
}  // namespace cfgctl::cli
