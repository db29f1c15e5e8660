// The import in batches, in process: a store that takes three keys per request and records how
// much output had been flushed when each batch arrived.

#include "cli/import_batch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "crypto/codec.h"
#include "testkit/memory_store.h"

namespace cfgctl::cli {
namespace {

using testkit::MemoryPrinter;

class Batched : public ::testing::Test {
 protected:
  Batched() {
    settings.runmode = "prod";
    settings.project_name = "p";
    store.batch_limit = 3;
    // Each batch as "<bytes flushed when it came>: key key ..."; the fail_at-th one fails.
    store.on_batch = [this](std::span<const etcd::KeyValue> items) -> Result<void> {
      std::string record = std::to_string(out.flushed) + ":";
      for (const etcd::KeyValue& item : items) record += " " + item.key;
      batches.push_back(record);
      if (static_cast<int>(batches.size()) - 1 == fail_at) return Fail("etcdserver: no space");
      return {};
    };
  }
  int Import(const std::string& document) {
    Result<JsonObject> doc = DecodeImport(document);
    EXPECT_TRUE(doc) << doc.error().text;
    const Context ctx{store, out, settings};
    return Finish(out, SetLineNew(ctx, "/p", *doc));
  }
  Settings settings;
  MemoryPrinter out;
  testkit::MemoryStore store;
  std::vector<std::string> batches;  // see on_batch above
  int fail_at = -1;                  // the batch (counted from 0) that fails
};

constexpr std::string_view kDocument =
    R"({"a": "1", "n": 2, "b": {"c": "3", "d": "4"}, "e": "5", "a/": "6"})";
constexpr std::string_view kEcho =
    "/p/a    1\n/p/n :is not map or string\n/p/b/c    3\n/p/b/d    4\n/p/e    5\n/p/a/    6\n";

TEST_F(Batched, EachBatchFollowsItsEchoLines) {
  EXPECT_EQ(Import(std::string(kDocument)), 0);
  EXPECT_EQ(out.text, kEcho);
  // Each batch is sent once its echo lines (and the lines between) are out, and no later.
  const std::string first = std::to_string(kEcho.find("/p/e")) + ": /p/a /p/b/c /p/b/d";
  const std::string second = std::to_string(kEcho.size()) + ": /p/e /p/a/";
  EXPECT_EQ(batches, (std::vector<std::string>{first, second}));
}

TEST_F(Batched, ValuesAreEncryptedAndTheDryRunWritesNothing) {
  settings.encrypt_key = "0123456789abcdef";
  EXPECT_EQ(Import(R"({"a": "x"})"), 0);
  EXPECT_EQ(store.keys.at("/p/a"),
            config::Base64UrlSafeEncode(*config::AesEncrypt("x", settings.encrypt_key)));

  settings.dry_run = true;
  batches.clear();
  out.text.clear();
  EXPECT_EQ(Import(std::string(kDocument)), 0);
  EXPECT_EQ(out.text, kEcho);
  EXPECT_TRUE(batches.empty());
}

TEST_F(Batched, AFailedBatchEndsTheImport) {
  fail_at = 0;
  EXPECT_EQ(Import(std::string(kDocument)), 1);
  EXPECT_EQ(out.text,
            "/p/a    1\n/p/n :is not map or string\n/p/b/c    3\n/p/b/d    4\n"
            "set etcd failed. response :%!s(<nil>) ,error:etcdserver: no space");
  EXPECT_EQ(batches.size(), 1u);
  EXPECT_TRUE(store.keys.empty());
}

}  // namespace
}  // namespace cfgctl::cli
