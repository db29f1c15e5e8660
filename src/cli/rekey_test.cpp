// rekey in process, against a store that keeps revisions and honours guards as v3 does.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "cli/rekey_cmd.h"
#include "cli/values.h"
#include "crypto/codec.h"
#include "crypto/gcm.h"
#include "http/url.h"
#include "testkit/memory_store.h"

namespace cfgctl::cli {
namespace {

// Key A has 32 characters and key B 16, so a rotation from A to B also changes the key length. Run
// searches the output for both.
constexpr std::string_view kKeyA = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kKeyB = "fedcba9876543210";

// Keys with revisions; a guarded batch is written whole or, when a guard fails, not at all.
class VersionedStore final : public etcd::Store {
 public:
  // The value as stored, with the revision of its last write, which a guarded write must name to
  // be let through.
  struct Stamped {
    std::string value;
    std::int64_t revision = 0;
  };
  // Sorted by name, so the visiting order, the batches and the expected output lines come out the
  // same on each run.
  std::map<std::string, Stamped> keys;
  // With 2, the four values of Seed make two batches: /app/a with /app/b/c, then /app/d with
  // /app/e.
  std::size_t batch_limit = 2;
  std::vector<std::size_t> batches;  // the size of every guarded batch tried
  // Runs before each guarded batch; its error is the batch's.
  std::function<common::Result<void>(VersionedStore&)> before_write;

  // Takes a new revision even when the value stays the same, so an edit made through here breaks a
  // guard that holds the revision read earlier.
  void Set(const std::string& key, std::string value) { keys[key] = {std::move(value), ++rev_}; }

  std::size_t BatchLimit() const override { return batch_limit; }
  common::Result<void> Put(std::string_view key, std::string_view value) override {
    Set(std::string(key), std::string(value));
    return {};
  }
  // PutMany, Read and Remove fail outright: rekey is expected to work through ReadVersioned and
  // WriteGuarded alone, and a run that strayed to one of these would not pass unnoticed.
  common::Result<void> PutMany(std::span<const etcd::KeyValue>) override {
    return common::Fail("unused");
  }
  common::Result<void> Read(std::string_view, const etcd::EntryVisitor&) override {
    return common::Fail("unused");
  }
  common::Result<std::vector<std::string>> Remove(std::string_view) override {
    return common::Fail("unused");
  }

  common::Result<std::int64_t> ReadVersioned(std::string_view key,
                                             const etcd::VersionedVisitor& visit) override {
    // Accepts a key with or without its leading slash: "app/b" and "/app/b" both give the root
    // "/app/b".
    const std::string root = http::CleanPath("/" + std::string(key));
    bool found = false;
    for (const auto& [k, v] : keys) {
      // The slash after the root keeps a sibling such as /application out of a read of /app, while
      // the key named exactly like the root still counts.
      if (k != root && !k.starts_with(root + "/")) continue;
      found = true;
      // The first error of the visitor ends the walk, which is why a failed run names one value,
      // the first in key order. The store has no directories, so the flag is false.
      if (common::Result<void> r = visit({k, v.value, false, v.revision}); !r)
        return std::unexpected(r.error());
    }
    // The kind matters beside the text: CheckAfter takes kNotFound as a tree emptied meanwhile and
    // goes on to report the removed keys.
    if (!found) return common::Fail("key not found: " + root, common::ErrorKind::kNotFound);
    return rev_;
  }

  common::Result<void> WriteGuarded(std::span<const etcd::GuardedWrite> batch) override {
    if (batch.size() > batch_limit) return common::Fail("batch too large");
    // Recorded before the hook runs and before the guards are checked, so batches also counts
    // failed tries, and a hook can tell from batches.size() which batch it is in.
    batches.push_back(batch.size());
    // The hook comes before the guard check, so an edit it makes to a key of this same batch is
    // already a conflict for it.
    if (common::Result<void> r = before_write ? before_write(*this) : common::Result<void>(); !r)
      return r;
    // The guards are checked in a loop of their own, before the first Set, so a conflict on the
    // last key leaves the earlier ones unwritten too.
    for (const etcd::GuardedWrite& w : batch) {
      const auto it = keys.find(w.key);
      // A missing key counts as revision 0. A write guarded by 101 therefore conflicts when its
      // key was removed, instead of creating it again.
      if ((it == keys.end() ? 0 : it->second.revision) != w.revision) {
        return common::Fail("conflict on " + w.key, common::ErrorKind::kConflict);
      }
    }
    for (const etcd::GuardedWrite& w : batch) Set(w.key, w.value);
    return {};
  }

 private:
  // The first Set gives 101, so no stored key has revision 0, which stands for a missing key in
  // the guard check.
  std::int64_t rev_ = 100;
};

// The fixture has the same name as the function under test, hence the qualified cli::Rekey in Run.
// Store and settings last through a test, so successive runs build on each other.
class Rekey : public ::testing::Test {
 protected:
  // Runs rekey once and returns its exit status. The printer is replaced first, so out_.text holds
  // the output of the latest run alone, failure message included.
  int Run(const std::string& key = "/app") {
    out_ = testkit::MemoryPrinter();
    const Context ctx{store_, out_, settings_};
    const int status = Finish(out_, cli::Rekey(ctx, key));
    // Checked on each run, failed and dry ones too: neither key nor the value "secret value" may
    // turn up in the output.
    for (const std::string_view secret : {kKeyA, kKeyB, std::string_view("secret value")}) {
      EXPECT_EQ(out_.text.find(secret), std::string::npos) << out_.text;
    }
    return status;
  }

  // Every value under /app as `reader` reads it.
  std::map<std::string, std::string> Values(const Settings& reader) {
    // Decrypts with the settings passed in, not those of the last run, so a test can drop an old
    // key and show that the values open without it.
    std::map<std::string, std::string> values;
    for (const auto& [k, v] : store_.keys) {
      if (k.starts_with("/app/")) values[k] = PlainValue(v.value, k, reader).value();
    }
    return values;
  }

  // Four ECB values under A, an empty one and a key outside /app. The empty value needs no
  // encryption and is the "1 already current" of a first run; /other shows that rekey stays within
  // its tree.
  void Seed() {
    Settings ecb;
    ecb.encrypt_key = kKeyA;
    for (const std::string k : {"/app/a", "/app/b/c", "/app/d", "/app/e"}) {
      store_.Set(k, ValueToSend(k == "/app/b/c" ? "secret value" : "v" + k, k, ecb).value());
    }
    store_.Set("/app/empty", "");
    store_.Set("/other", "not under /app");
  }

  // What another run, still writing ECB under A, stores for `plain`.
  static std::string OldForm(std::string_view plain) {
    // The name /app/x is a placeholder: the tests store the result under other keys, such as
    // /app/d, and expect it to decrypt there.
    Settings writer;
    writer.encrypt_key = kKeyA;
    return ValueToSend(plain, "/app/x", writer).value();
  }

  // Rekey to GCM under A, with `edit` made while its first batch is written.
  void GcmWithAnEditDuringTheFirstBatch(std::function<void(VersionedStore&)> edit) {
    settings_.encrypt_mode = config::EncryptMode::kGcm;
    settings_.encrypt_key = kKeyA;
    store_.before_write = [edit = std::move(edit)](VersionedStore& s) -> common::Result<void> {
      // The batch is recorded before the hook is called, so size 1 means the first batch. The edit
      // is thus made once, after rekey has read the tree, and not again in later batches or single
      // retries. The store must start with no batches recorded.
      if (s.batches.size() == 1) edit(s);
      return {};
    };
  }

  // What Seed stored, decrypted. Rekey changes the stored form but must leave these plain values
  // as they are.
  const std::map<std::string, std::string> plain_ = {{"/app/a", "v/app/a"},
                                                     {"/app/b/c", "secret value"},
                                                     {"/app/d", "v/app/d"},
                                                     {"/app/e", "v/app/e"},
                                                     {"/app/empty", ""}};
  VersionedStore store_;
  testkit::MemoryPrinter out_;
  Settings settings_;
};

TEST_F(Rekey, RotatesEcbToGcmToAnotherKeyAndBack) {
  Seed();
  settings_.encrypt_mode = config::EncryptMode::kGcm;
  settings_.encrypt_key = kKeyA;
  ASSERT_EQ(Run(), 0) << out_.text;
  EXPECT_EQ(out_.text,
            "re-encrypted /app/a\nre-encrypted /app/b/c\nre-encrypted /app/d\n"
            "re-encrypted /app/e\nre-encrypted 4 keys under /app (1 already current)\n");
  // Two full batches for four values; the empty one was never sent.
  EXPECT_EQ(store_.batches, (std::vector<std::size_t>{2, 2}));
  EXPECT_TRUE(store_.keys["/app/d"].value.starts_with("gcm1:"));
  EXPECT_EQ(store_.keys["/other"].value, "not under /app");
  EXPECT_EQ(Values(settings_), plain_);

  ASSERT_EQ(Run(), 0);  // nothing left to do
  EXPECT_EQ(out_.text, "re-encrypted 0 keys under /app (5 already current)\n");

  settings_.encrypt_key = kKeyB;
  // Values are now written under B, while A stays available for opening the GCM values of the run
  // before.
  settings_.decrypt_keys = {std::string(kKeyA)};
  // Given without the leading slash: the key lines show the stored name, the summary repeats the
  // argument as typed.
  ASSERT_EQ(Run("app/b"), 0);  // one subtree first
  EXPECT_EQ(out_.text,
            "re-encrypted /app/b/c\nre-encrypted 1 keys under app/b (0 already current)\n");
  // The two already current are /app/b/c, done by the subtree run, and the empty value.
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(out_.text,
            "re-encrypted /app/a\nre-encrypted /app/d\nre-encrypted /app/e\n"
            "re-encrypted 3 keys under /app (2 already current)\n");
  settings_.decrypt_keys.clear();  // the old key is no longer needed
  EXPECT_EQ(Values(settings_), plain_);

  // The key stays B and just the mode changes, which is enough to make all four values count as
  // not current.
  settings_.encrypt_mode = config::EncryptMode::kEcb;
  settings_.decrypt_keys = {std::string(kKeyA)};
  ASSERT_EQ(Run(), 0);
  // The search from the end finds the summary, as no key line has a 4 after "re-encrypted ".
  EXPECT_EQ(out_.text.substr(out_.text.rfind("re-encrypted 4")),
            "re-encrypted 4 keys under /app (1 already current)\n");
  EXPECT_FALSE(store_.keys["/app/a"].value.starts_with("gcm"));
  EXPECT_EQ(store_.keys["/app/a"].value.rfind(':'), std::string::npos);
  EXPECT_EQ(Values(settings_), plain_);
}

TEST_F(Rekey, DryRunListsWithoutWriting) {
  Seed();
  const auto before = store_.keys.size();
  const std::string a = store_.keys["/app/a"].value;
  settings_.encrypt_mode = config::EncryptMode::kGcm;
  settings_.encrypt_key = kKeyA;
  settings_.dry_run = true;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(out_.text,
            "would re-encrypt /app/a\nwould re-encrypt /app/b/c\nwould re-encrypt /app/d\n"
            "would re-encrypt /app/e\n"
            "would re-encrypt 4 keys under /app (1 already current; dry run, nothing written)\n");
  // Not even a failed try was recorded, so the dry run never reached WriteGuarded.
  EXPECT_TRUE(store_.batches.empty());
  EXPECT_EQ(store_.keys.size(), before);
  EXPECT_EQ(store_.keys["/app/a"].value, a);
}

TEST_F(Rekey, AConcurrentEditIsLeftAsTheOtherWriterMadeIt) {
  Seed();
  const std::string edited = OldForm("edited meanwhile");
  // /app/d belongs to the second batch, so the first one goes through and the conflict comes after
  // it.
  GcmWithAnEditDuringTheFirstBatch([&](VersionedStore& s) { s.Set("/app/d", edited); });
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(out_.text,
            "re-encrypted /app/a\nre-encrypted /app/b/c\n"
            "changed since read, left as it is: /app/d\nre-encrypted /app/e\n"
            "re-encrypted 3 keys under /app (1 already current, 1 keys changed during the run and "
            "left as the other writer made them: run rekey again)\n");
  // The batches are a with b/c, then d with e, which conflicts and writes nothing, then d alone,
  // which conflicts again, then e alone, which is written. The read back meets /app/d once more,
  // but it is reported a single time.
  EXPECT_EQ(store_.batches, (std::vector<std::size_t>{2, 2, 1, 1}));
  EXPECT_EQ(store_.keys["/app/d"].value, edited);
  store_.before_write = nullptr;
  ASSERT_EQ(Run(), 0);  // the second run takes it
  EXPECT_EQ(out_.text, "re-encrypted /app/d\nre-encrypted 1 keys under /app (4 already current)\n");
  EXPECT_EQ(PlainValue(store_.keys["/app/d"].value, "/app/d", settings_).value(),
            "edited meanwhile");
}

// Changes the guarded writes cannot see, made while the first batch is written: a key added in
// the old form, a key rekey leaves alone (the empty one) given an old-form value or removed. The
// tree read back after the writes finds each: exit 1, never "every value re-encrypted".
TEST_F(Rekey, ChangesBesideItsWritesAreFoundByTheReadBack) {
  struct Case {
    std::string name;
    std::function<void(VersionedStore&)> edit;
    std::string line;
  };
  for (const Case& c : {
           Case{"a new key in the old form",
                [](VersionedStore& s) { s.Set("/app/new", OldForm("theirs")); },
                "changed since read, left as it is: /app/new\n"},
           Case{"a key left alone given the old form",
                [](VersionedStore& s) { s.Set("/app/empty", OldForm("theirs")); },
                "changed since read, left as it is: /app/empty\n"},
           Case{"a key left alone removed", [](VersionedStore& s) { s.keys.erase("/app/empty"); },
                "removed since read: /app/empty\n"},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case: the hook waits for batches.size() to be 1, which batches left
    // from the case before would prevent.
    store_ = VersionedStore();
    Seed();
    GcmWithAnEditDuringTheFirstBatch(c.edit);
    EXPECT_EQ(Run(), 1);
    // All four writes succeed here, so the changed key is counted by the read back alone. "1
    // already current" still stands after the edit because it was counted at the first read.
    EXPECT_EQ(out_.text,
              "re-encrypted /app/a\nre-encrypted /app/b/c\nre-encrypted /app/d\n"
              "re-encrypted /app/e\n" +
                  c.line +
                  "re-encrypted 4 keys under /app (1 already current, 1 keys changed during the "
                  "run and left as the other writer made them: run rekey again)\n");
  }
}

TEST_F(Rekey, NothingIsWrittenUnlessEveryValueDecrypts) {
  Seed();
  settings_.encrypt_mode = config::EncryptMode::kGcm;
  settings_.encrypt_key = kKeyB;  // ECB values under A do not decrypt
  // A is listed here and the ECB values are still expected to fail: that form is tried with
  // encrypt_key, while the GCM values of the rotation test do open through decrypt_keys.
  settings_.decrypt_keys = {std::string(kKeyA)};
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(out_.text,
            "rekey /app failed. error:/app/a: AesDecrypt failed. error:pkcs5: invalid padding\n"
            "the value does not decrypt with encrypt_key (fingerprint " +
                *crypto::KeyFingerprint(kKeyB) +
                "): wrong key, or not an encrypted value\n"
                "overwrite_undecryptable = yes makes rekey encrypt such values as plain text; "
                "with set = no it lists them first\n");
  EXPECT_TRUE(store_.batches.empty());

  // An empty key is refused before the store is read.
  settings_.encrypt_key.clear();
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(out_.text, "rekey /app failed. error:encrypt_key is not set\n");
  settings_.encrypt_key = kKeyA;
  EXPECT_EQ(Run("/nowhere"), 1);
  EXPECT_EQ(out_.text, "rekey /nowhere failed. error:key not found: /nowhere\n");
  EXPECT_TRUE(store_.batches.empty());
}

// overwrite_undecryptable: plain values and a value no key opens are encrypted as they stand,
// listed first by the dry run, each named by its own line.
TEST_F(Rekey, ValuesThatDoNotDecryptAreEncryptedOnlyWhenAskedTo) {
  // Plain text that is not base64 either: the space after the six letters of "secret" is the
  // illegal byte 6 in the message below.
  store_.Set("/app/a-plain", "secret value");
  store_.Set("/app/ecb", crypto::Base64UrlSafeEncode(*crypto::AesEncrypt("ecb", kKeyA)));
  // It starts like a value in the current mode, yet must be written: MakePlan asks IsCurrentForm
  // only about values that did decrypt.
  store_.Set("/app/lost", "gcm1:0123456789abcdef:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  settings_.encrypt_key = kKeyA;
  settings_.encrypt_mode = config::EncryptMode::kGcm;
  EXPECT_EQ(Run(), 1);
  // The value is not shown: rekey's lines never hold one (Run checks).
  EXPECT_EQ(out_.text,
            "rekey /app failed. error:/app/a-plain: Base64URLDecode(the stored text) failed. "
            "error:illegal base64 data at input byte 6\nthe value does not decrypt with "
            "encrypt_key (fingerprint " +
                *crypto::KeyFingerprint(kKeyA) +
                "): wrong key, or not an encrypted value\noverwrite_undecryptable = yes makes "
                "rekey encrypt such values as plain text; with set = no it lists them first\n");
  EXPECT_TRUE(store_.batches.empty());

  settings_.overwrite_undecryptable = true;
  settings_.dry_run = true;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(out_.text,
            "would encrypt /app/a-plain\nwould re-encrypt /app/ecb\nwould encrypt /app/lost\n"
            "would re-encrypt 3 keys under /app (0 already current; 2 of them do not decrypt and "
            "are taken as plain text; dry run, nothing written)\n");
  EXPECT_TRUE(store_.batches.empty());

  settings_.dry_run = false;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(out_.text,
            "encrypted /app/a-plain\nre-encrypted /app/ecb\nencrypted /app/lost\n"
            "re-encrypted 3 keys under /app (0 already current; 2 of them did not decrypt and were "
            "taken as plain text)\n");
  settings_.overwrite_undecryptable = false;
  // /app/lost now decrypts to its former stored text, so the overwrite added a layer of encryption
  // and lost nothing.
  EXPECT_EQ(Values(settings_),
            (std::map<std::string, std::string>{
                {"/app/ecb", "ecb"},
                {"/app/lost", "gcm1:0123456789abcdef:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
                {"/app/a-plain", "secret value"}}));
  // A second run finds the values current and does not encrypt them again, even those that were
  // taken as plain text.
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(out_.text, "re-encrypted 0 keys under /app (3 already current)\n");
}

TEST_F(Rekey, AFailedWriteStopsTheRun) {
  Seed();
  settings_.encrypt_key = kKeyA;
  settings_.encrypt_mode = config::EncryptMode::kGcm;
  store_.batch_limit = 1;
  store_.before_write = [](VersionedStore& s) -> common::Result<void> {
    // The second batch is /app/b/c alone, as the limit is 1. The error is no conflict, so
    // WriteBatch returns it without trying again.
    if (s.batches.size() == 2)
      return common::Fail("no member answered", common::ErrorKind::kUnavailable);
    return {};
  };
  EXPECT_EQ(Run(), 1);
  // The line for /app/a stays, since that write was made and is not undone. The run ends without a
  // summary or a read back.
  EXPECT_EQ(out_.text, "re-encrypted /app/a\nrekey /app failed. error:no member answered\n");
  // The failed batch is the last one tried: /app/d and /app/e are not attempted.
  EXPECT_EQ(store_.batches.size(), 2u);
}

}  // namespace
}  // namespace cfgctl::cli
