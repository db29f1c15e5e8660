// The command cores in process: an in-memory store and printer in place of etcd and stdout, so
// every message, every printed byte and the order of echo and write can be checked exactly.

#include "cli/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/diff_cmd.h"
#include "cli/export_cmd.h"
#include "cli/fingerprints_cmd.h"
#include "cli/import_file.h"
#include "cli/rm_cmd.h"
#include "cli/values.h"
#include "crypto/codec.h"
#include "crypto/gcm.h"
#include "testkit/memory_store.h"

namespace cfgctl::cli {
namespace {

using testkit::MemoryPrinter;
using testkit::MemoryStore;

// Sixteen bytes, the key size of AES-128.
constexpr std::string_view kKey16 = "0123456789abcdef";

// Builds the stored ECB form: AES, then URL-safe base64. The cipher result is dereferenced
// unchecked, so the key must have a valid AES size. Equal input gives equal text, which lets tests
// compare stored values directly.
std::string Encrypted(std::string_view value, std::string_view key) {
  return crypto::Base64UrlSafeEncode(*crypto::AesEncrypt(value, key));
}

// Gives each test a fresh store, printer and settings, with /shop/prod/config as the base path.
// Several runs inside one test share these members, so a test replaces out_ before it checks the
// next run's output.
class Core : public ::testing::Test {
 protected:
  Core() {
    settings_.runmode = "prod";
    settings_.project_name = "shop";
  }

  // Runs a core and ends it as the process would: the exit status, with `out` holding what
  // standard output would have received.
  // Import files come from `files` when named there, else from the file system.
  int Run(const std::function<common::Result<void>(const Context&)>& core) {
    return Finish(out_, core(MakeContext()));
  }

  Context MakeContext() {
    // The reader looks in files_ when it is called, not when the context is made, so a document
    // added in between is still found.
    return Context{store_, out_, settings_, [this](const std::string& name) {
                     const auto it = files_.find(name);
                     return it != files_.end() ? common::Result<std::string>(it->second)
                                               : ReadImportFile(name);
                   }};
  }

  // Diff's result, its failure message printed as Finish prints it.
  std::optional<bool> DiffRun(const std::string& file) {
    common::Result<bool> pending = Diff(MakeContext(), file);
    if (!pending) {
      // The empty optional stands for a failed diff, with its message in out_; true and false are
      // both successful outcomes.
      Finish(out_, std::unexpected(pending.error()));
      return std::nullopt;
    }
    return *pending;
  }

  int Import(const std::string& document) {
    // Each call replaces the document under the same name.
    files_["s.json"] = document;
    return Run([&](const Context& ctx) { return ImportFile(ctx, "s.json"); });
  }

  MemoryStore store_;
  MemoryPrinter out_;
  Settings settings_;
  std::map<std::string, std::string> files_;  // in-memory import files
};

TEST_F(Core, SetEchoesThenWritesAndEveryEchoIsFlushedBeforeItsWrite) {
  std::vector<std::string> unflushed;
  // Compares the flushed byte count with all text printed so far when the store is asked to put a
  // key; a difference means that an echo was still buffered, and the key is noted.
  store_.on_put = [this, &unflushed](const std::string& key) {
    if (out_.flushed != out_.text.size()) unflushed.push_back(key);
  };
  EXPECT_EQ(Import(R"({"a": "1", "b": {"c": "two words"}, "d": ""})"), 0);
  // An empty string is a value like others: its echo ends in the four separating spaces, and the
  // key is written.
  EXPECT_EQ(out_.text,
            "/shop/prod/config/a    1\n/shop/prod/config/b/c    two words\n"
            "/shop/prod/config/d    \n");
  EXPECT_EQ(store_.written,
            (std::vector<std::string>{"/shop/prod/config/a", "/shop/prod/config/b/c",
                                      "/shop/prod/config/d"}));
  EXPECT_TRUE(unflushed.empty());
}

TEST_F(Core, SetOutcomes) {
  // The bare key "k" is echoed as given but stored as "/k". The key "short" has 5 bytes: a dry run
  // does not notice, while a real run fails after the echo and stores nothing.
  const struct {
    std::string name, dry_run, encrypt_key, key, value;
    std::string out;
    int status;
    std::map<std::string, std::string> stored;
  } cases[] = {
      {"plain", "", "", "k", "a b", "k    a b\n", 0, {{"/k", "a b"}}},
      {"dry run", "no", "", "k", "v", "k    v\n", 0, {}},
      {"dry run ignores a bad key", "no", "short", "k", "v", "k    v\n", 0, {}},
      {"not quite dry", "No", "", "k", "v", "k    v\n", 0, {{"/k", "v"}}},
      {"encrypted",
       "",
       std::string(kKey16),
       "/e",
       "secret",
       "/e    secret\n",
       0,
       {{"/e", Encrypted("secret", kKey16)}}},
      {"key of a refused size",
       "",
       "short",
       "k",
       "v",
       "k    v\nAesEncrypt failed. error:crypto/aes: invalid key size 5",
       1,
       {}},
      {"below a value",
       "",
       "",
       "/leaf/child",
       "x",
       "/leaf/child    x\nset etcd failed. response :%!s(<nil>) ,error:104: Not a directory "
       "(/leaf) [0]",
       1,
       {{"/leaf", "v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_.keys.clear();
    // Puts a value at the parent, so that writing /leaf/child has to fail.
    if (c.key == "/leaf/child") store_.keys["/leaf"] = "v";
    out_ = MemoryPrinter();
    // Just the exact text "no" turns the dry run on here, so the "No" case writes its value.
    settings_.dry_run = c.dry_run == "no";  // the set setting, as config/settings.cpp reads it
    settings_.encrypt_key = c.encrypt_key;
    EXPECT_EQ(Run([&](const Context& ctx) { return setKey(ctx, c.key, c.value); }), c.status);
    EXPECT_EQ(out_.text, c.out);
    // Comparing the whole map also catches a key written by mistake, and a leaf changed by the
    // failed write.
    EXPECT_EQ(store_.keys, c.stored);
  }
}

TEST_F(Core, ImportStopsAtTheFirstFailedWrite) {
  // The failure sits on the third member: "a" is written before it, "n" gets its own line without
  // stopping the walk, "b" is echoed and then fails, and "c" is not reached.
  store_.put_errors["/shop/prod/config/b"] = "client: etcd cluster is unavailable";
  EXPECT_EQ(Import(R"({"a": "1", "n": 5, "b": "2", "c": "3"})"), 1);
  EXPECT_EQ(out_.text,
            "/shop/prod/config/a    1\n/shop/prod/config/n :is not map or string\n"
            "/shop/prod/config/b    2\nset etcd failed. response :%!s(<nil>) ,error:client: etcd "
            "cluster is unavailable");
  EXPECT_EQ(store_.written, std::vector<std::string>{"/shop/prod/config/a"});
}

TEST_F(Core, ImportWithAllValuesWritesNumbersBooleansAndArraysAsTheirText) {
  settings_.import_values = config::ImportValues::kAll;
  EXPECT_EQ(Import(R"({"n": 5432, "f": 1.50, "e": -1E+3, "t": true, "b": false, "z": null,
                       "l": [1, "a b", {"x": [ ]}], "s": "x"})"),
            0);
  // Numbers keep the spelling of the document, so 1.50 does not become 1.5. Arrays lose the spaces
  // between their elements but not those inside strings, and null is still no importable value.
  EXPECT_EQ(out_.text,
            "/shop/prod/config/n    5432\n/shop/prod/config/f    1.50\n"
            "/shop/prod/config/e    -1E+3\n/shop/prod/config/t    true\n"
            "/shop/prod/config/b    false\n/shop/prod/config/z :is not map or string\n"
            "/shop/prod/config/l    [1,\"a b\",{\"x\":[]}]\n/shop/prod/config/s    x\n");
  EXPECT_EQ(store_.keys.at("/shop/prod/config/l"), "[1,\"a b\",{\"x\":[]}]");
}

TEST_F(Core, UnknownImportValuesFailsBeforeTheFileIsRead) {
  // Values are compared exactly: a capital letter or a leading space is enough to be unknown.
  for (const std::string value : {"All", "numbers", " all"}) {
    SCOPED_TRACE(value);
    settings_.import_values = config::ParseImportValues(value);
    out_ = MemoryPrinter();
    const int status =
        Run([&](const Context& ctx) { return ImportFile(ctx, "/nonexistent/file.json"); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out_.text, "unknown import_values \"" + value +
                             "\": accepted values are \"strings\" (the default) and \"all\"\n");
  }
  // With the strings setting the same number is skipped with its line, and the import still
  // succeeds.
  settings_.import_values = config::ImportValues::kStrings;
  out_ = MemoryPrinter();
  EXPECT_EQ(Import(R"({"n": 1})"), 0);
  EXPECT_EQ(out_.text, "/shop/prod/config/n :is not map or string\n");
}

TEST_F(Core, ImportKeysThatWouldLeaveTheBasePathAreRefusedBeforeAnyEcho) {
  // Paths are judged by where they end after resolving, not by whether they contain "..". For
  // example "a/../b" ends at /shop/prod/config/b and passes, while "a/../../up" ends at
  // /shop/prod/up and is refused.
  const struct {
    std::string document;
    std::string refused;  // the offending path and where it would go; empty: allowed
  } cases[] = {
      {R"({"..": "x"})",
       R"("/shop/prod/config/.." leaves the base path /shop/prod/config (it would be /shop/prod))"},
      {R"({"a": {"..": {"..": {"up": "x"}}}})",
       R"("/shop/prod/config/a/../../up" leaves the base path /shop/prod/config (it would be /shop/prod/up))"},
      {R"({"ok": "1", "a/../../../../x": "y"})",
       R"("/shop/prod/config/a/../../../../x" leaves the base path /shop/prod/config (it would be /x))"},
      {R"({"../config2/k": "x"})",
       R"("/shop/prod/config/../config2/k" leaves the base path /shop/prod/config (it would be /shop/prod/config2/k))"},
      {R"({"a": {"..": "stays at the base"}})", ""},
      {R"({"a/../b": "x", "c": {"..": {"d": "y"}}})", ""},
      {R"({"": "x", ".": "y", "a/./b//c": "z", "...": "w", "..x": "v"})", ""},
      {R"({"..": 5, "n": {"..": null}})", ""},  // written nowhere: not refused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    store_ = MemoryStore();
    out_ = MemoryPrinter();
    // The refusal is expected in a dry run as well, so the check cannot depend on real writes.
    settings_.dry_run = true;
    const int status = Import(c.document);
    if (c.refused.empty()) {
      EXPECT_EQ(status, 0) << out_.text;
    } else {
      EXPECT_EQ(status, 1);
      // The whole output is compared, so an echo of the harmless "ok" member ahead of the refused
      // one would fail the test.
      EXPECT_EQ(out_.text,
                "import refused. error:the key " + c.refused + "; nothing was written\n");
    }
  }
}

// A long import draws its progress line up to the whole run, whether its keys go one by one or
// in batches; a short one draws none.
TEST_F(Core, ALongImportDrawsItsProgressUpToTheWholeRun) {
  std::string doc = "{";
  // Builds 400 members, "k0" to "k399", with a comma before each one but the first.
  for (int i = 0; i < 400; ++i) doc += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  files_["long.json"] = doc + "}";
  files_["short.json"] = R"({"a": "1"})";
  // A limit of 1 goes through setKey for each key; 128 exceeds 1 and so takes the batched path.
  for (const std::size_t limit : {1, 128}) {
    SCOPED_TRACE(limit);
    store_.batch_limit = limit;
    std::string drawn;
    Progress progress("set-from-file", [&drawn](std::string_view text) { drawn += text; });
    Context ctx = MakeContext();
    ctx.style.progress = &progress;
    ASSERT_TRUE(ImportFile(ctx, "short.json"));
    // The same Progress object serves the long import next, so nothing may have been drawn up to
    // this point.
    EXPECT_EQ(drawn, "");
    ASSERT_TRUE(ImportFile(ctx, "long.json"));
    // The drawn text starts with a carriage return and the erase-to-end-of-line sequence, so each
    // drawing replaces the one before it on a terminal.
    EXPECT_TRUE(drawn.ends_with("\r\x1b[Kset-from-file: 400 of 400 keys (100%)")) << drawn;
    // An intermediate drawing at 128 keys is expected for both limits: 128 of 400 is 32 percent.
    EXPECT_NE(drawn.find("\r\x1b[Kset-from-file: 128 of 400 keys (32%)"), std::string::npos);
  }
}

TEST_F(Core, ImportFileRefusesWhatIsNoRegularFile) {
  const struct {
    std::string path, out;
  } cases[] = {
      {"/dev/null", "read /dev/null: is a character device, not a regular file"},
      {"/nonexistent/s.json", "open /nonexistent/s.json: no such file or directory"},
      {"/tmp", "read /tmp: is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    out_ = MemoryPrinter();
    EXPECT_EQ(Run([&](const Context& ctx) { return ImportFile(ctx, c.path); }), 1);
    EXPECT_EQ(out_.text, c.out);
  }
  // The process id in the name keeps test processes running at the same time apart.
  const std::string fifo = "/tmp/cfgctl-core-fifo-" + std::to_string(::getpid());
  // The later checks mean nothing without the FIFO, so a failure to make it ends the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  out_ = MemoryPrinter();
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here; an
  // import that waited would hang the test.
  EXPECT_EQ(Run([&](const Context& ctx) { return ImportFile(ctx, fifo); }), 1);  // no hang
  EXPECT_EQ(out_.text, "read " + fifo + ": is a FIFO, not a regular file");
  std::filesystem::remove(fifo);
}

TEST_F(Core, GetPrintsLeavesInTheStoresOrderAndStopsAtTheFirstBadOne) {
  settings_.encrypt_key = kKey16;
  // Three outcomes in one walk: "/t/a" decrypts, "/t/b" is empty and printed without decrypting,
  // and "/t/c" is no base64 text, as its five characters leave one over after a group of four.
  // "/t/d" would decrypt, but the walk has ended by then.
  store_.keys = {{"/t/a", Encrypted("one", kKey16)},
                 {"/t/b", ""},
                 {"/t/c", "plain"},
                 {"/t/d", Encrypted("never", kKey16)}};
  EXPECT_EQ(Run([](const Context& ctx) { return GetKey(ctx, "/t"); }), 1);
  EXPECT_EQ(out_.text,
            "/t/a one\n/t/b \nBase64URLDecode(plain) failed. error:illegal base64 data at input "
            "byte 5");

  out_ = MemoryPrinter();
  EXPECT_EQ(Run([](const Context& ctx) { return GetKey(ctx, "t/missing"); }), 1);
  // The message repeats the path as it was given, while the store's reason names the key with its
  // leading slash.
  EXPECT_EQ(out_.text, "get t/missing failed. error:100: Key not found (/t/missing) [0]");

  settings_.runmode = "prod";
  // This directory is made of the run mode alone; the project name "shop" takes no part in it.
  store_.keys = {{"/prod/config/x", "y"}};
  settings_.encrypt_key.clear();
  out_ = MemoryPrinter();
  EXPECT_EQ(Run([](const Context& ctx) { return GetConfig(ctx); }), 0);
  EXPECT_EQ(out_.text, "/prod/config/x y\n");
}

TEST_F(Core, AFailedWriteStopsTheCommandWithoutItsMessage) {
  // Numbering from 100 to 199 gives all names the same length, so their byte order is also their
  // numeric order.
  for (int i = 0; i < 100; ++i) store_.keys["/t/k" + std::to_string(100 + i)] = "v";
  // Each line, such as "/t/k100 v" with its line feed, takes 10 bytes, so a limit of 25 falls
  // inside the third.
  out_.fail_at = 25;  // the third line cannot be written
  const int status = Run([](const Context& ctx) { return GetKey(ctx, "/t"); });
  EXPECT_EQ(status, 1);
  // Only the two complete lines remain: no part of the third, and no error text after them.
  EXPECT_EQ(out_.text, "/t/k100 v\n/t/k101 v\n");
  EXPECT_EQ(out_.WriteErrno(), ENOSPC);
  EXPECT_EQ(store_.visited, 3u);  // the read stopped where the output failed

  // The import writes nothing once its echo cannot be written.
  out_ = MemoryPrinter();
  // The first echo takes 25 bytes with its line feed, so the limit of 30 lets it pass and stops
  // the second. Key "b" must then stay unwritten.
  out_.fail_at = 30;
  EXPECT_EQ(Import(R"({"a": "1", "b": "2"})"), 1);
  EXPECT_EQ(store_.written, std::vector<std::string>{"/shop/prod/config/a"});
}

TEST_F(Core, ExportPrintsOneSortedObject) {
  // In plain byte order of the paths "db-x" would come before "db/host", since '-' sorts before
  // '/'. The export orders the names of each level instead, so "db" comes first.
  store_.keys = {{"/shop/prod/config/z", "last"},
                 {"/shop/prod/config/db/port", "5432"},
                 {"/shop/prod/config/db/host", "h"},
                 {"/shop/prod/config/db-x", "dash sorts after the db tree"},
                 {"/shop/prod/config/q", "a \"quote\"\\ \n\t\x01 \xC3\xA9"},
                 {"/shop/prod/config/e", ""},
                 {"/shop/other", "not exported"}};
  EXPECT_EQ(Run([this](const Context& ctx) { return Export(ctx, BasePath(settings_)); }), 0);
  EXPECT_EQ(out_.text,
            "{\n"
            "  \"db\": {\n"
            "    \"host\": \"h\",\n"
            "    \"port\": \"5432\"\n"
            "  },\n"
            "  \"db-x\": \"dash sorts after the db tree\",\n"
            "  \"e\": \"\",\n"
            "  \"q\": \"a \\\"quote\\\"\\\\ \\n\\t\\u0001 \xC3\xA9\",\n"
            "  \"z\": \"last\"\n"
            "}\n");
}

TEST_F(Core, ExportFailuresNameTheKeyAndPrintNothingElse) {
  // Several rows put a good leaf ahead of the bad one, such as "/t/a" before the invalid "/t/b".
  // As the whole output is compared, an object begun before the failure would show.
  const struct {
    std::string name;
    std::map<std::string, std::string> keys;
    std::string key, encrypt_key, out;
  } cases[] = {
      {"a value",
       {{"/t/v", "x"}},
       "/t/v",
       "",
       "export /t/v failed. error:/t/v holds a value, not a tree\n"},
      {"missing", {}, "/t", "", "export /t failed. error:100: Key not found (/t) [0]\n"},
      {"value with children",
       {{"/t/a", "1"}, {"/t/a/b", "2"}, {"/t/0", "3"}},
       "t",
       "",
       "export t failed. error:/t/a holds a value and has keys below it\n"},
      {"empty name",
       {{"/t/a//b", "1"}},
       "/t",
       "",
       "export /t failed. error:the key /t/a//b has a name that would not come back as the same "
       "key\n"},
      {"dot-dot name",
       {{"/t/../b", "1"}},
       "/t",
       "",
       "export /t failed. error:the key /t/../b has a name that would not come back as the same "
       "key\n"},
      {"invalid UTF-8 value",
       {{"/t/a", "1"}, {"/t/b", "\xFF"}},
       "/t",
       "",
       "export /t failed. error:the value of the key /t/b is not valid UTF-8, which JSON text "
       "cannot hold\n"},
      {"invalid UTF-8 name",
       {{"/t/a", "1"}, {"/t/\xC3", "v"}},
       "/t",
       "",
       "export /t failed. error:the key /t/\xC3 is not valid UTF-8, which JSON text cannot "
       "hold\n"},
      {"not decryptable",
       {{"/t/a", "abcd"}},
       "/t",
       std::string(kKey16),
       "export /t failed. error:/t/a: AesDecrypt failed. error:crypto/cipher: input not full "
       "blocks\nthe value does not decrypt with encrypt_key (fingerprint " +
           *crypto::KeyFingerprint(kKey16) + "): wrong key, or not an encrypted value\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_.keys = c.keys;
    settings_.encrypt_key = c.encrypt_key;
    out_ = MemoryPrinter();
    EXPECT_EQ(Run([&](const Context& ctx) { return Export(ctx, c.key); }), 1);
    // The message uses the key as the caller wrote it, so the row that exports "t" expects no
    // slash there, though the reason names "/t/a".
    EXPECT_EQ(out_.text, c.out);
  }
}

// Export, then import what it printed into an empty store with the exported key as the base
// path: the same keys and values come back, plain and encrypted.
TEST_F(Core, ExportThenImportRoundTrips) {
  // Covers what JSON has to escape or carry through: empty text, line breaks, quotes, backslashes,
  // control bytes, multi-byte UTF-8, markup characters and a long value.
  const std::vector<std::string> values = {"",
                                           "plain",
                                           "two words",
                                           "line\nbreaks\r\n",
                                           "tab\t",
                                           "quote \" back \\ slash",
                                           "\x01\x1F control",
                                           "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                                           "</script>&amp;",
                                           std::string(3000, 'x')};
  using config::EncryptMode;
  // An empty key means values are stored plain. The others cover the AES key sizes of 16, 24 and
  // 32 bytes with ECB, and 16 and 32 with GCM.
  for (const auto& [mode, aes_key] : std::vector<std::pair<EncryptMode, std::string>>{
           {EncryptMode::kEcb, ""},
           {EncryptMode::kEcb, "0123456789abcdef"},
           {EncryptMode::kEcb, "0123456789abcdef01234567"},
           {EncryptMode::kEcb, "0123456789abcdef0123456789abcdef"},
           {EncryptMode::kGcm, "0123456789abcdef"},
           {EncryptMode::kGcm, "0123456789abcdef0123456789abcdef"}}) {
    const bool gcm = mode == EncryptMode::kGcm;
    SCOPED_TRACE(std::string(gcm ? "gcm " : "ecb ") + std::to_string(aes_key.size()));
    settings_.encrypt_key = aes_key;
    settings_.encrypt_mode = mode;
    MemoryStore source;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The source holds ECB values even in the GCM rounds, so the export there also has to read
      // ECB text while the mode is GCM.
      const std::string stored = aes_key.empty() ? values[i] : Encrypted(values[i], aes_key);
      source.keys["/shop/prod/config/v" + std::to_string(i)] = stored;
      // The first 5 bytes of a value become part of a name, so names get quotes, line breaks and
      // control bytes too. The cut falls after the whole accented letter of the seventh index,
      // keeping the name valid UTF-8, and the slash in "</scr" adds one more level.
      source.keys["/shop/prod/config/d/e/e/p/" + values[i].substr(0, 5) + std::to_string(i)] =
          stored;
    }
    MemoryPrinter exported;
    // The import below reads this output, so a failed export ends the test at once.
    ASSERT_EQ(Finish(exported, Export(Context{source, exported, settings_}, "/shop/prod/config")),
              0)
        << exported.text;
    MemoryStore target;
    MemoryPrinter echo;
    // Returns the exported text whatever name is asked for, so no file is needed.
    const Context into{target, echo, settings_, [&exported](const std::string&) {
                         return common::Result<std::string>(exported.text);
                       }};
    ASSERT_EQ(Finish(echo, ImportFile(into, "exported.json")), 0) << echo.text;
    // Without a key the two maps must be identical. With one, the stored text may differ, as a GCM
    // value does from its ECB source, so the decrypted values are compared.
    if (aes_key.empty()) {
      EXPECT_EQ(target.keys, source.keys);
    } else {
      // Equal sizes together with at() below prove that both stores hold the same keys; the loop
      // alone would miss extra ones in the target.
      ASSERT_EQ(target.keys.size(), source.keys.size());
      for (const auto& [key, stored] : source.keys) {
        // The prefix must be there in the GCM rounds and absent in the ECB rounds.
        EXPECT_EQ(target.keys.at(key).starts_with("gcm1:"), gcm) << key;
        EXPECT_EQ(*PlainValue(target.keys.at(key), key, settings_),
                  *PlainValue(stored, key, settings_))
            << key;
      }
    }
  }
}

TEST_F(Core, DiffListsAddedChangedAndTreeOnlyKeys) {
  settings_.encrypt_key = kKey16;
  // The stored values are encrypted and the file's are plain, so "same" can only count as
  // unchanged if the diff compares decrypted text.
  store_.keys = {{"/shop/prod/config/same", Encrypted("v", kKey16)},
                 {"/shop/prod/config/changed", Encrypted("old value", kKey16)},
                 {"/shop/prod/config/gone/b", Encrypted("line\nbreak", kKey16)},
                 {"/shop/prod/config/gone/a", Encrypted("", kKey16)}};
  // The trailing slashes of "y//" are dropped, so that member is listed as x/y.
  files_["file.json"] = R"({"new": "a b", "same": "v", "changed": "new value", "n": 1,
                          "x": {"y//": "slashes"}})";
  EXPECT_EQ(DiffRun("file.json"), std::optional(true));
  // The number the import skips is said first, as set-from-file says it, and counted.
  EXPECT_EQ(out_.text,
            "/shop/prod/config/n :is not map or string\n"
            "+ /shop/prod/config/new \"a b\"\n"
            "~ /shop/prod/config/changed \"old value\" -> \"new value\"\n"
            "+ /shop/prod/config/x/y \"slashes\"\n"
            "- /shop/prod/config/gone/a \"\"\n"
            "- /shop/prod/config/gone/b \"line\\nbreak\"\n"
            "2 to add, 1 to change, 1 unchanged, 2 only in the tree, 1 not map or string\n");
  EXPECT_TRUE(store_.written.empty());

  // Nested objects match the tree's "gone/a" and "gone/b". With nothing skipped, the summary
  // leaves out its "not map or string" part.
  files_["identical.json"] = R"({"same": "v", "changed": "old value",
                               "gone": {"a": "", "b": "line\nbreak"}})";
  out_ = MemoryPrinter();
  EXPECT_EQ(DiffRun("identical.json"), std::optional(false));
  EXPECT_EQ(out_.text, "0 to add, 0 to change, 4 unchanged, 0 only in the tree\n");

  // A missing base path is not an error for a diff: all 4 members count as additions, and changes
  // are pending.
  store_.keys.clear();  // a base path that does not exist yet
  out_ = MemoryPrinter();
  EXPECT_EQ(DiffRun("identical.json"), std::optional(true));
  // Starting the search at size - 2 steps over the final line feed, so it finds the one before the
  // last line, and the text after it is the summary.
  EXPECT_EQ(out_.text.substr(out_.text.rfind('\n', out_.text.size() - 2) + 1),
            "4 to add, 0 to change, 0 unchanged, 0 only in the tree\n");
}

TEST_F(Core, DiffHasTheImportsErrors) {
  files_["bad.json"] = R"({"a": )";
  // Tests that the optional is empty. A diff that succeeded with false would still hold a value
  // and fail this check.
  EXPECT_FALSE(DiffRun("bad.json"));
  EXPECT_EQ(out_.text,
            "decode json failed. error:parse error at line 1, column 7: syntax error while parsing "
            "value - unexpected end of input; expected '[', '{', or a literal");
  // The member would land at /shop/prod/x, one level above the base path, so the import's refusal
  // applies to a diff too.
  files_["up.json"] = R"({"..": {"x": "1"}})";
  out_ = MemoryPrinter();
  EXPECT_FALSE(DiffRun("up.json"));
  EXPECT_TRUE(out_.text.starts_with("import refused. error:the key \"/shop/prod/config/../x\""))
      << out_.text;
}

TEST_F(Core, RmListsThenRemoves) {
  // "/t2" begins with the same characters as "/t" but is not below it, so it has to survive each
  // removal.
  store_.keys = {{"/t/a", "1"}, {"/t/s/b", "2"}, {"/t2", "kept"}, {"/u", "3"}};
  settings_.dry_run = true;
  EXPECT_EQ(Run([](const Context& ctx) { return Remove(ctx, "/t"); }), 0);
  EXPECT_EQ(out_.text, "/t/a\n/t/s/b\nwould remove 2 keys under /t (dry run)\n");
  // The dry run lists and counts the keys, and all four are still there.
  EXPECT_EQ(store_.keys.size(), 4u);

  settings_.dry_run = false;
  out_ = MemoryPrinter();
  std::string listed_before_removal;
  store_.on_remove = [&](const std::string&) {
    // Takes just the flushed part of the output, so a listing that was printed but still buffered
    // at the removal would not count.
    listed_before_removal = out_.text.substr(0, out_.flushed);
  };
  // "t/" reaches the same keys as "/t", while the closing line repeats it as typed.
  EXPECT_EQ(Run([](const Context& ctx) { return Remove(ctx, "t/"); }), 0);
  EXPECT_EQ(listed_before_removal, "/t/a\n/t/s/b\n");
  EXPECT_EQ(out_.text, "/t/a\n/t/s/b\nremoved 2 keys under t/\n");
  out_ = MemoryPrinter();
  // A single leaf can be removed by its own path, and the count then reads "1 key".
  EXPECT_EQ(Run([](const Context& ctx) { return Remove(ctx, "/u"); }), 0);
  EXPECT_EQ(out_.text, "/u\nremoved 1 key under /u\n");
  EXPECT_EQ(store_.keys, (std::map<std::string, std::string>{{"/t2", "kept"}}));

  out_ = MemoryPrinter();
  EXPECT_EQ(Run([](const Context& ctx) { return Remove(ctx, "/t"); }), 1);
  EXPECT_EQ(out_.text, "rm /t failed. error:100: Key not found (/t) [0]\n");
  // Each of these names the root once it is resolved: empty and "." parts drop out, and ".."
  // cannot climb above the top. The dry run is off, so a missed case would really remove "/t2".
  for (const std::string root : {"", "/", "//", ".", "/a/..", "../.."}) {
    SCOPED_TRACE(root);
    out_ = MemoryPrinter();
    EXPECT_EQ(Run([&](const Context& ctx) { return Remove(ctx, root); }), 1);
    EXPECT_EQ(out_.text,
              "rm " + root + " failed. error:refusing to remove the root, which holds every key\n");
  }
  EXPECT_EQ(store_.keys.size(), 1u);
}

// Every form a value can take, counted by the key it needs; a GCM value is named by the
// configured key whose fingerprint it carries, without being opened.
TEST_F(Core, FingerprintsCountsValuesByTheKeyTheyNeed) {
  // Both are 16 bytes long, so they are valid AES keys; the first will be configured for
  // decryption and the second nowhere.
  const std::string older = "fedcba9876543210", lost = "a key long gone!";
  Settings gcm = settings_;
  gcm.encrypt_mode = config::EncryptMode::kGcm;
  // The copies differ from gcm in their encrypt_key alone, so ValueToSend makes GCM values under
  // three different keys.
  Settings under_older = gcm, under_lost = gcm;
  under_older.encrypt_key = older;
  under_lost.encrypt_key = lost;
  gcm.encrypt_key = kKey16;
  // "/t/gcm2" has a real fingerprint but a made-up body, so it can only be counted by its header.
  // "/t/ecb-other-key" carries no fingerprint and is expected under "plain", even though its key
  // is among the decrypt_keys.
  store_.keys = {
      {"/t/gcm", *ValueToSend("v", "/t/gcm", gcm)},
      {"/t/gcm2", "gcm1:" + *crypto::KeyFingerprint(kKey16) + ":" + std::string(44, 'A')},
      {"/t/older", *ValueToSend("v", "/t/older", under_older)},
      {"/t/lost", *ValueToSend("v", "/t/lost", under_lost)},
      {"/t/ecb", Encrypted("v", kKey16)},
      {"/t/ecb-other-key", Encrypted("v", older)},
      {"/t/plain", "plain text"},
      {"/t/empty", ""}};
  settings_.encrypt_key = kKey16;
  settings_.decrypt_keys = {older};
  EXPECT_EQ(Run([](const Context& ctx) { return Fingerprints(ctx, "/t"); }), 0);
  // The forms in byte order, whatever order the fingerprints fall in.
  const std::map<std::string, int> forms = {
      {"ECB", 1},
      {"empty", 1},
      {"gcm1 " + *crypto::KeyFingerprint(kKey16) + " (encrypt_key)", 2},
      {"gcm1 " + *crypto::KeyFingerprint(older) + " (decrypt_keys)", 1},
      {"gcm1 " + *crypto::KeyFingerprint(lost) + " (no configured key)", 1},
      {"plain", 2}};
  std::string want;
  // The map's byte order gives the expected line order, with "ECB" ahead of the lower-case forms;
  // the counts add up to the 8 stored values.
  for (const auto& [form, n] : forms) want += form + ": " + std::to_string(n) + "\n";
  EXPECT_EQ(out_.text, want + "8 values under /t\n");
  out_ = MemoryPrinter();
  // A path with no keys is a failure, not a count of zero.
  EXPECT_EQ(Run([](const Context& ctx) { return Fingerprints(ctx, "/none"); }), 1);
  EXPECT_TRUE(out_.text.starts_with("fingerprints /none failed. error:")) << out_.text;
}

}  // namespace
}  // namespace cfgctl::cli
