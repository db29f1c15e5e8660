// apply in process: an in-memory store with revisions and guarded batches, so the plan's lines,
// the guards, the batches and a concurrent edit between the plan and the write can be checked
// exactly.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cli/apply_cmd.h"
#include "cli/values.h"
#include "crypto/codec.h"
#include "crypto/gcm.h"
#include "testkit/memory_store.h"

namespace cfgctl::cli {
namespace {

using testkit::MemoryPrinter;
using testkit::MemoryStore;

// Sixteen bytes, a key length AES takes. The wrong key used further down, "another key 0000", is
// just as long, so it fails at decryption and not for its size.
constexpr std::string_view kKey16 = "0123456789abcdef";
// Must equal the base path that Apply builds from the fixture's settings (project "shop", run mode
// "prod"). Hold and Value put it in front of their keys, so the two have to change together.
constexpr std::string_view kBase = "/shop/prod/config";

// The result of the encryption is dereferenced unchecked, so `key` must have a length AES accepts.
// Equal arguments must give equal text: one test calls this again to spell out the stored value it
// expects in the output.
std::string Encrypted(std::string_view value, std::string_view key) {
  return crypto::Base64UrlSafeEncode(*crypto::AesEncrypt(value, key));
}

// Fixture with a store, a printer, settings and a temporary directory of its own for each test. It
// shares its name with the function under test, which is why RunApply has to call that one as
// cli::Apply.
class Apply : public ::testing::Test {
 protected:
  Apply() {
    settings_.runmode = "prod";
    settings_.project_name = "shop";
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/cfgctl-apply-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    file_ = dir_ + "/c.json";
  }
  ~Apply() override { std::filesystem::remove_all(dir_); }

  // `key` is relative to the base and starts with "/". The value is stored as given, so a test
  // with an encrypt_key has to pass it through Encrypted first. A failed ASSERT leaves only this
  // helper, not the test that called it.
  void Hold(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_.Put(std::string(kBase) + key, value));
  }

  // Returns the exit status, 0 or 1; the plan, the summary and any error text are added to
  // out_.text. That text is not cleared here, so a test that runs twice clears it in between.
  int RunApply(const std::string& document, const RunFlags& run = {}, bool* pending = nullptr) {
    // The temporary stream is closed at the end of this statement, so the document is wholly on
    // disk before Apply reads it. A second run replaces the first one's file.
    std::ofstream(file_, std::ios::binary) << document;
    const Context ctx{.store = store_, .out = out_, .settings = settings_, .run = run};
    return Finish(out_, cli::Apply(ctx, file_, pending));
  }

  // Gives the stored text, still encrypted where a key is in use. "<absent>" tells a missing key
  // from one that holds an empty value.
  std::string Value(const std::string& key) {
    const auto it = store_.keys.find(std::string(kBase) + key);
    return it == store_.keys.end() ? "<absent>" : it->second;
  }

  MemoryStore store_;
  MemoryPrinter out_;
  Settings settings_;
  std::string dir_;
  std::string file_;
};

TEST_F(Apply, PrintsThePlanThenWritesOnlyWhatDiffersInOneGuardedBatch) {
  store_.batch_limit = 128;
  Hold("/same", "s");
  Hold("/old", "1");
  Hold("/gone", "g");
  Hold("/deep/gone", "d");
  // Kept to show that /same is not written at all: writing an equal value again would leave the
  // text as it was but move the key's revision.
  const std::int64_t same_revision = store_.revisions.at(std::string(kBase) + "/same");
  EXPECT_EQ(RunApply(R"({"new": "n", "old": "2", "same": "s"})"), 0);
  EXPECT_EQ(out_.text,
            "+ /shop/prod/config/new \"n\"\n"
            "~ /shop/prod/config/old \"1\" -> \"2\"\n"
            "- /shop/prod/config/deep/gone \"d\"\n"
            "- /shop/prod/config/gone \"g\"\n"
            "applied to /shop/prod/config: 1 added, 1 changed, 2 removed, 1 unchanged\n");
  // The four writes in one batch, then the removal of the directory /deep, which they emptied.
  EXPECT_EQ(store_.guarded_batches, (std::vector<std::size_t>{4, 1}));
  EXPECT_EQ(Value("/new"), "n");
  EXPECT_EQ(Value("/old"), "2");
  EXPECT_EQ(Value("/gone"), "<absent>");
  EXPECT_EQ(Value("/deep/gone"), "<absent>");
  EXPECT_EQ(store_.revisions.at(std::string(kBase) + "/same"), same_revision);
}

TEST_F(Apply, AFileEqualToTheTreeWritesNothingAndTheDryRunWritesNothing) {
  Hold("/a", "1");
  // The revision belongs to the whole store and moves with each Put, so comparing it before and
  // after a run catches a write to whatever key.
  const std::int64_t revision = store_.revision;
  EXPECT_EQ(RunApply(R"({"a": "1"})"), 0);
  EXPECT_EQ(out_.text,
            "applied to /shop/prod/config: 0 added, 0 changed, 0 removed, 1 unchanged\n");
  EXPECT_EQ(store_.revision, revision);
  EXPECT_TRUE(store_.guarded_batches.empty());

  out_.text.clear();
  // Here the dry run comes from the settings; the pinned-revision test asks for it through the run
  // flags, so both ways are covered. The summary says revision 2 because the one Hold moved the
  // store from 1 to 2 and the first run wrote nothing.
  settings_.dry_run = true;
  EXPECT_EQ(RunApply(R"({"b": "2"})"), 0);
  EXPECT_EQ(out_.text,
            "+ /shop/prod/config/b \"2\"\n"
            "- /shop/prod/config/a \"1\"\n"
            "would apply to /shop/prod/config at revision 2: 1 added, 0 changed, 1 removed, "
            "0 unchanged "
            "(dry run)\n");
  EXPECT_EQ(store_.revision, revision);
}

TEST_F(Apply, ComparesDecryptedValuesAndWritesEncryptedOnes) {
  settings_.encrypt_key = kKey16;
  // The tree holds ciphertext and the file holds "s", so a comparison of stored texts would report
  // a change here. Only a comparison after decryption counts the key as unchanged.
  Hold("/same", Encrypted("s", kKey16));
  Hold("/old", Encrypted("1", kKey16));
  EXPECT_EQ(RunApply(R"({"same": "s", "old": "2"})"), 0);
  EXPECT_EQ(out_.text,
            "~ /shop/prod/config/old \"1\" -> \"2\"\n"
            "applied to /shop/prod/config: 0 added, 1 changed, 0 removed, 1 unchanged\n");
  EXPECT_EQ(*PlainValue(Value("/old"), std::string(kBase) + "/old", settings_), "2");
}

TEST_F(Apply, RefusesBeforeWritingAnything) {
  struct Case {
    const char* name;
    std::string held_key, held_value;
    const char* document;
    // "FILE" stands in for the path of the temporary file, which is known only at run time and is
    // put in before the comparison.
    std::string message;
  };
  // In "not-base64!" the "-" belongs to the URL-safe alphabet, so the first illegal character is
  // the "!" at offset 10. In the second case the held value has to decrypt, because the tree is
  // read before the check for a key below a value; otherwise the run would end with the first
  // case's kind of error.
  const Case cases[] = {
      {"undecryptable tree value", "/bad", "not-base64!", R"({"x": "1"})",
       "apply FILE failed. error:/shop/prod/config/bad: Base64URLDecode(not-base64!) failed. "
       "error:illegal base64 data at input byte 10\nthe value does not decrypt with encrypt_key "
       "(fingerprint " +
           *crypto::KeyFingerprint(kKey16) + "): wrong key, or not an encrypted value\n"},
      {"file key below a value", "/a", Encrypted("v", kKey16), R"({"a": {"b": "1"}})",
       "apply FILE failed. error:the key /shop/prod/config/a/b is below the value "
       "/shop/prod/config/a; nothing was written\n"},
  };
  settings_.encrypt_key = kKey16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case: the first case's undecryptable value, if still there, would
    // fail the second before its own check is reached.
    store_ = MemoryStore{};
    out_.text.clear();
    Hold(c.held_key, c.held_value);
    const std::int64_t revision = store_.revision;
    EXPECT_EQ(RunApply(c.document), 1);
    std::string expected = c.message;
    expected.replace(expected.find("FILE"), 4, file_);
    EXPECT_EQ(out_.text, expected);
    EXPECT_EQ(store_.revision, revision);
  }
}

// overwrite_undecryptable: a value that does not decrypt is overwritten by the file's value,
// even one equal to its stored text, or removed when the file has none; each is named first.
TEST_F(Apply, OverwriteUndecryptableRepairsTheTree) {
  store_.batch_limit = 128;
  settings_.encrypt_key = kKey16;
  settings_.overwrite_undecryptable = true;
  // One good value and three that fail at different stages: "same text" is not base64 (the space
  // at offset 4), "zzz" decodes to two bytes, less than a cipher block, and the value made with
  // another key decrypts to bad padding.
  Hold("/ok", Encrypted("1", kKey16));
  Hold("/plain", "same text");
  Hold("/tampered", Encrypted("1", "another key 0000"));
  Hold("/orphan", "zzz");
  const std::string naming = "; the value does not decrypt with encrypt_key (fingerprint " +
                             *crypto::KeyFingerprint(kKey16) +
                             "): wrong key, or not an encrypted value\n";
  EXPECT_EQ(RunApply(R"({"ok": "1", "plain": "same text", "tampered": "t"})"), 0);
  EXPECT_EQ(out_.text,
            "does not decrypt, overwritten by the plan: /shop/prod/config/orphan: "
            "AesDecrypt failed. error:crypto/cipher: input not full blocks" +
                naming +
                "does not decrypt, overwritten by the plan: /shop/prod/config/plain: "
                "Base64URLDecode(same text) failed. error:illegal base64 data at input byte 4" +
                naming +
                "does not decrypt, overwritten by the plan: /shop/prod/config/tampered: "
                "AesDecrypt failed. error:pkcs5: invalid padding" +
                naming + "~ /shop/prod/config/plain \"same text\" -> \"same text\"\n" +
                "~ /shop/prod/config/tampered \"" + Encrypted("1", "another key 0000") +
                "\" -> \"t\"\n- /shop/prod/config/orphan \"zzz\"\n"
                "applied to /shop/prod/config: 0 added, 2 changed, 1 removed, 1 unchanged\n");
  // Back to the strict setting, so that the reads below and the second run succeed only if each
  // remaining value now really decrypts with the key.
  settings_.overwrite_undecryptable = false;
  EXPECT_EQ(*PlainValue(Value("/plain"), std::string(kBase) + "/plain", settings_), "same text");
  EXPECT_EQ(*PlainValue(Value("/tampered"), std::string(kBase) + "/tampered", settings_), "t");
  EXPECT_EQ(Value("/orphan"), "<absent>");
  out_.text.clear();
  EXPECT_EQ(RunApply(R"({"ok": "1", "plain": "same text", "tampered": "t"})"), 0);
  EXPECT_EQ(out_.text,
            "applied to /shop/prod/config: 0 added, 0 changed, 0 removed, 3 unchanged\n");
}

TEST_F(Apply, AConcurrentEditBetweenPlanAndWriteIsRefusedAndNothingOfItsBatchIsWritten) {
  store_.batch_limit = 128;
  Hold("/a", "1");
  Hold("/b", "1");
  // Runs after the plan has read the tree and before the batch's guards are checked. The Put gives
  // /b a newer revision than the one the plan holds for it.
  store_.before_guarded = [this] {
    store_.before_guarded = nullptr;
    ASSERT_TRUE(store_.Put(std::string(kBase) + "/b", "theirs"));
  };
  EXPECT_EQ(RunApply(R"({"a": "2", "b": "2", "c": "2"})"), 1);
  EXPECT_EQ(out_.text,
            "~ /shop/prod/config/a \"1\" -> \"2\"\n"
            "~ /shop/prod/config/b \"1\" -> \"2\"\n"
            "+ /shop/prod/config/c \"2\"\n"
            "apply " +
                file_ +
                " failed. error:key /shop/prod/config/b changed since it was read; nothing of this "
                "batch was written\n");
  // /a and /c had no conflict of their own; they stay as they were because they share the batch
  // with /b.
  EXPECT_EQ(Value("/a"), "1");
  EXPECT_EQ(Value("/b"), "theirs");
  EXPECT_EQ(Value("/c"), "<absent>");
}

TEST_F(Apply, LargerPlansGoInGuardedBatchesInKeyOrderAndAFailedOneSaysWhatWentBefore) {
  store_.batch_limit = 4;
  std::string document = "{";
  for (int i = 0; i < 10; ++i) document += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  document += "}";
  int calls = 0;
  // Ten adds with a limit of 4 make the batches k0 to k3, k4 to k7, and k8 with k9. The third call
  // creates k9 just before the last batch, which is guarded on k9 being absent.
  store_.before_guarded = [this, &calls] {
    if (++calls == 3) {
      ASSERT_TRUE(store_.Put(std::string(kBase) + "/k9", "theirs"));
    }
  };
  EXPECT_EQ(RunApply(document), 1);
  // Only batches that went through are recorded, so the refused one of two is missing; 4 + 4 gives
  // the "8 of 10" in the message.
  EXPECT_EQ(store_.guarded_batches, (std::vector<std::size_t>{4, 4}));
  EXPECT_TRUE(out_.text.ends_with(
      "failed. error:key /shop/prod/config/k9 changed since it was read; nothing of this batch "
      "was written (earlier batches wrote 8 of 10 changes, through /shop/prod/config/k7)\n"))
      << out_.text;
  EXPECT_EQ(Value("/k7"), "v");
  EXPECT_EQ(Value("/k8"), "<absent>");
}

// A store that cannot guard the tree in its requests (v2, this one) reads it back after the
// writes: an edit of a key the plan left alone and a key created beside the plan both turn the
// run into a failure that names them.
TEST_F(Apply, EditsOfUnplannedKeysDuringTheRunFailItWhenTheTreeIsReadBack) {
  Hold("/same", "s");
  Hold("/old", "1");
  // Neither key is among the plan's writes, so the guard on /old still holds and "2" is written.
  // Only the second read of the tree can notice these edits, and it names them in key order, not
  // in the order they were made.
  store_.before_guarded = [this] {
    store_.before_guarded = nullptr;
    ASSERT_TRUE(store_.Put(std::string(kBase) + "/same", "theirs"));
    ASSERT_TRUE(store_.Put(std::string(kBase) + "/new", "theirs"));
  };
  EXPECT_EQ(RunApply(R"({"same": "s", "old": "2"})"), 1);
  EXPECT_EQ(out_.text, "~ /shop/prod/config/old \"1\" -> \"2\"\napply " + file_ +
                           " failed. error:written, but keys under /shop/prod/config changed "
                           "during the run: /shop/prod/config/new, /shop/prod/config/same (the "
                           "tree is not the file)\n");
  EXPECT_EQ(Value("/old"), "2");
}

// -if-revision R: a key written after R refuses the plan before anything is written, in the
// dry run too; R at or after every key's last change lets it through.
TEST_F(Apply, APlanPinnedToAnOlderRevisionThanTheTreeIsRefused) {
  Hold("/a", "1");  // revision 2
  Hold("/b", "1");  // revision 3
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry);
    out_.text.clear();
    // The file leaves /b as it is, yet /b alone causes the refusal: its revision 3 is past the
    // pinned 2. The pin covers the tree that was read, not just the keys to be written.
    EXPECT_EQ(RunApply(R"({"a": "2", "b": "1"})", {.dry_run = dry, .if_revision = 2}), 1);
    EXPECT_EQ(out_.text, "~ /shop/prod/config/a \"1\" -> \"2\"\napply " + file_ +
                             " failed. error:the tree under /shop/prod/config changed after "
                             "revision 2; nothing was written\n");
    EXPECT_EQ(Value("/a"), "1");
  }
  out_.text.clear();
  bool pending = false;
  // Revision 3 is that of the last change, so an equal pin is enough. The dry run writes nothing,
  // which lets the real run below use the same pin.
  EXPECT_EQ(RunApply(R"({"a": "2", "b": "1"})", {.dry_run = true, .if_revision = 3}, &pending), 0);
  EXPECT_TRUE(pending);
  EXPECT_TRUE(
      out_.text.ends_with("would apply to /shop/prod/config at revision 3: 0 added, 1 "
                          "changed, 0 removed, 1 unchanged (dry run)\n"))
      << out_.text;
  out_.text.clear();
  EXPECT_EQ(RunApply(R"({"a": "2", "b": "1"})", {.if_revision = 3}), 0);
  EXPECT_EQ(Value("/a"), "2");
}

// Under import_values = strings a number, boolean, array or null member is skipped by the
// import, so apply leaves its key as the tree holds it, says so as set-from-file does, and
// counts it.
TEST_F(Apply, MembersTheImportSkipsKeepTheirKeys) {
  // The tree's text "5432" and the file's number 5432 are never compared: the key counts as
  // skipped, not as unchanged or removed. /list is counted too, though the tree has no such key,
  // which makes three.
  Hold("/port", "5432");
  Hold("/flag", "on");
  Hold("/gone", "g");
  EXPECT_EQ(RunApply(R"({"port": 5432, "flag": true, "list": [1], "a": "1"})"), 0);
  EXPECT_EQ(out_.text,
            "/shop/prod/config/port :is not map or string\n"
            "/shop/prod/config/flag :is not map or string\n"
            "/shop/prod/config/list :is not map or string\n"
            "+ /shop/prod/config/a \"1\"\n"
            "- /shop/prod/config/gone \"g\"\n"
            "applied to /shop/prod/config: 1 added, 0 changed, 1 removed, 0 unchanged, 3 not map "
            "or string\n");
  EXPECT_EQ(Value("/port"), "5432");
  EXPECT_EQ(Value("/flag"), "on");
  EXPECT_EQ(Value("/gone"), "<absent>");
}

// A null file is refused outright; a plan that would empty a non-empty tree, or remove more
// keys than apply_max_removals, is refused unless -allow-removals is given. Nothing is written.
TEST_F(Apply, WholesaleRemovalsAreRefusedUnlessAllowed) {
  struct Case {
    std::string name;
    std::string document;
    std::optional<std::size_t> limit;
    bool allow;
    int status;
    std::string end;
  };
  const std::string how =
      "; nothing was written (give -allow-removals before the subcommand to allow it)\n";
  // The null file is refused even with removals allowed, and "{}" even with no limit set. With a
  // limit of 1, a file that keeps only /a removes two keys and is refused, while one that keeps /a
  // and /b removes exactly one and passes, as the limit itself is still allowed.
  const Case cases[] = {
      {"null", " null\n", std::nullopt, true, 1,
       "failed. error:the file holds null, not an object; nothing was written\n"},
      {"{}", "{}", std::nullopt, false, 1,
       "failed. error:the plan removes every key under /shop/prod/config (3)" + how},
      {"over the limit", R"({"a": "1"})", 1, false, 1,
       "failed. error:the plan removes 2 keys under /shop/prod/config, more than "
       "apply_max_removals = 1" +
           how},
      {"within the limit", R"({"a": "1", "b": "1"})", 1, false, 0, "1 removed, 2 unchanged\n"},
      {"{} allowed", "{}", std::nullopt, true, 0, "3 removed, 0 unchanged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.keys.clear();
    Hold("/a", "1");
    Hold("/b", "1");
    Hold("/c", "1");
    out_.text.clear();
    settings_.apply_max_removals = c.limit;
    EXPECT_EQ(RunApply(c.document, {.allow_removals = c.allow}), c.status);
    // Only the tail is compared, because the plan's lines, printed even when the plan is refused,
    // differ from case to case.
    EXPECT_TRUE(out_.text.ends_with(c.end)) << out_.text;
    if (c.status != 0) {
      EXPECT_EQ(store_.keys.size(), 3u);
    }
  }
}

}  // namespace
}  // namespace cfgctl::cli
