// The import in batches, in process: a store that takes three keys per request and records how
// much output had been flushed when each batch arrived.

#include "cli/import_batch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/import_json.h"
#include "crypto/codec.h"
#include "testkit/memory_store.h"

namespace cfgctl::cli {
namespace {

using testkit::MemoryPrinter;

// A PutMany call is recorded together with the printer's flushed count at that moment, which lets
// a test prove the order of output and writes. The fields are public so that a test can set up a
// failure or clear the records between imports.
class BatchStore final : public etcd::Store {
 public:
  explicit BatchStore(const MemoryPrinter& out) : out_(out) {}
  std::map<std::string, std::string> keys;
  std::vector<std::string> batches;    // "flushed bytes: key key ..." per PutMany
  int fail_at = -1;                    // the PutMany (counted from 0) that fails...
  std::size_t written_on_failure = 0;  // ...after writing this many of its items
  std::string ready_error;             // when set, Ready fails with it

  std::size_t BatchLimit() const override { return 3; }
  // Fails, so an import that wrote key by key could not pass: this class stores keys through
  // PutMany alone.
  common::Result<void> Put(std::string_view, std::string_view) override {
    return common::Fail("no single puts");
  }
  common::Result<void> PutMany(std::span<const etcd::KeyValue> items) override {
    std::string record = std::to_string(out_.flushed) + ":";
    for (const etcd::KeyValue& item : items) record += " " + item.key;
    // Recorded before the failure check, so a refused batch counts as well.
    batches.push_back(record);
    if (static_cast<int>(batches.size()) - 1 == fail_at) {
      // Stores the first items only, as when part of a batch went through before the error.
      // written_on_failure must not exceed the batch's size, or the index leaves the span.
      for (std::size_t i = 0; i < written_on_failure; ++i) keys[items[i].key] = items[i].value;
      return common::Fail("etcdserver: no space");
    }
    for (const etcd::KeyValue& item : items) keys[item.key] = item.value;
    return {};
  }
  // Asked for after a failed PutMany, to find the first key that was not written.
  std::size_t PutManyWritten() const override { return written_on_failure; }
  common::Result<void> Ready() override {
    if (ready_error.empty()) return {};
    return common::Fail(ready_error);
  }
  common::Result<void> Read(std::string_view, const etcd::EntryVisitor&) override {
    return common::Fail("-");
  }
  common::Result<std::vector<std::string>> Remove(std::string_view) override {
    return common::Fail("-");
  }
  common::Result<std::int64_t> ReadVersioned(std::string_view,
                                             const etcd::VersionedVisitor&) override {
    return common::Fail("unused");
  }
  common::Result<void> WriteGuarded(std::span<const etcd::GuardedWrite>) override {
    return common::Fail("unused");
  }

 private:
  const MemoryPrinter& out_;
};

class Batched : public ::testing::Test {
 protected:
  Batched() {
    settings_.runmode = "prod";
    settings_.project_name = "p";
  }
  // Imports under /p and returns the exit status; a failure's message ends up in out_, where the
  // tests look for it. The Context is built anew for each call, so a test may change settings_
  // between imports.
  int Import(const std::string& document) {
    common::Result<ImportTree> doc = DecodeJson(document);
    EXPECT_TRUE(doc) << doc.error().text;
    const Context ctx{store_, out_, settings_};
    return Finish(out_, SetLineNew(ctx, "/p", *doc));
  }
  Settings settings_;
  MemoryPrinter out_;
  // Declared after out_ because it binds a reference to it; assigning a fresh MemoryPrinter to
  // out_ keeps that reference valid.
  BatchStore store_{out_};
};

// Five strings are written, while the number n gets a line but is not queued. At three keys per
// batch that makes one full batch and a rest of two. "a/" has to stay a key of its own beside "a".
constexpr std::string_view kDocument =
    R"({"a": "1", "n": 2, "b": {"c": "3", "d": "4"}, "e": "5", "a/": "6"})";
constexpr std::string_view kEcho =
    "/p/a    1\n/p/n :is not map or string\n/p/b/c    3\n/p/b/d    4\n/p/e    5\n/p/a/    6\n";

TEST_F(Batched, EachBatchFollowsItsEchoLines) {
  EXPECT_EQ(Import(std::string(kDocument)), 0);
  EXPECT_EQ(out_.text, kEcho);
  // Each batch is sent once its echo lines (and the lines between) are out, and no later.
  const std::string first = std::to_string(kEcho.find("/p/e")) + ": /p/a /p/b/c /p/b/d";
  // The echo line of /p/e starts at byte 61 and the whole echo is 82 bytes long, so the records
  // start with "61:" and "82:". The second batch is not full: it is sent by the Write after the
  // walk.
  const std::string second = std::to_string(kEcho.size()) + ": /p/e /p/a/";
  EXPECT_EQ(store_.batches, (std::vector<std::string>{first, second}));
}

TEST_F(Batched, ValuesAreEncryptedAndTheDryRunWritesNothing) {
  settings_.encrypt_key = "0123456789abcdef";
  EXPECT_EQ(Import(R"({"a": "x"})"), 0);
  EXPECT_EQ(store_.keys.at("/p/a"),
            crypto::Base64UrlSafeEncode(*crypto::AesEncrypt("x", settings_.encrypt_key)));

  settings_.dry_run = true;
  store_.batches.clear();
  out_.text.clear();
  EXPECT_EQ(Import(std::string(kDocument)), 0);
  // The encryption key is still set here, yet the echo shows the plain values.
  EXPECT_EQ(out_.text, kEcho);
  EXPECT_TRUE(store_.batches.empty());
}

// The failed batch's message ends with the echoed keys it did not write: all of them, or those
// after the ones its earlier requests wrote.
TEST_F(Batched, AFailedBatchEndsTheImportAndSaysWhatWasNotWritten) {
  const struct {
    int fail_at;
    std::size_t written;
    std::string tail;
  } cases[] = {
      {0, 0,
       "set etcd failed. response :%!s(<nil>) ,error:etcdserver: no space\n"
       "the last 3 keys echoed above were not written, from /p/a on\n"},
      {1, 1,
       "/p/e    5\n/p/a/    6\n"
       "set etcd failed. response :%!s(<nil>) ,error:etcdserver: no space\n"
       "the last 1 keys echoed above were not written, from /p/a/ on\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_at);
    out_ = MemoryPrinter();
    store_.batches.clear();
    store_.keys.clear();
    store_.fail_at = c.fail_at;
    store_.written_on_failure = c.written;
    EXPECT_EQ(Import(std::string(kDocument)), 1);
    EXPECT_EQ(out_.text,
              "/p/a    1\n/p/n :is not map or string\n/p/b/c    3\n/p/b/d    4\n" + c.tail);
    EXPECT_EQ(store_.batches.size(), static_cast<std::size_t>(c.fail_at + 1));
    // Failing batch 0 stores nothing. Batch 1 fails after one of its two keys, so 3 + 1 = 4 are
    // stored and one, /p/a/, is reported as not written.
    EXPECT_EQ(store_.keys.size(), c.fail_at == 0 ? 0u : 4u);
  }
}

TEST_F(Batched, ARefusedLoginStopsBeforeTheFirstEcho) {
  store_.ready_error =
      R"(authentication as user "deploy" failed: etcdserver: authentication failed, invalid user ID or password)";
  EXPECT_EQ(Import(std::string(kDocument)), 1);
  EXPECT_EQ(out_.text, "set etcd failed. response :%!s(<nil>) ,error:" + store_.ready_error);
  EXPECT_TRUE(store_.batches.empty());

  settings_.dry_run = true;  // sends nothing, so needs no login
  // ready_error stays set, so exit status 0 shows that the dry run did not ask Ready.
  out_ = MemoryPrinter();
  EXPECT_EQ(Import(std::string(kDocument)), 0);
  EXPECT_EQ(out_.text, kEcho);
}

}  // namespace
}  // namespace cfgctl::cli
