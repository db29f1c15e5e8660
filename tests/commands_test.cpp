// set, get and set-from-file end to end: the built binary against a real etcd.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "crypto/codec.h"
#include "testkit/etcd_server.h"
#include "testkit/fake_server.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

// Checks the exact output, exit status and stored result of the tool's commands. The Commands
// tests share one real etcd: each run writes a fresh app.conf, starts the binary, and the test
// then reads the server directly, or plants keys there first and lets the tool read them. The
// GetReply tests put a scripted server in its place, so that the reply's order, shape and depth
// are fixed by the test. Encrypted cases compute the expected text with the project's own codec.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The server lives for the whole suite and nothing is deleted between tests, so each test keeps to
// its own key prefix (/plain, /enc, /tree and so on). A new test that reuses a prefix could see
// another's keys, above all under /prod/config, which one test expects to hold a single leaf.
class Commands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { etcd_ = new EtcdCluster(1); }
  static void TearDownTestSuite() {
    delete etcd_;
    etcd_ = nullptr;
  }

  // Runs cfgctl in a fresh directory whose app.conf points at the test etcd.
  RunResult Cfgctl(const std::vector<std::string>& args, const std::string& extra_conf = "",
                   const std::string& import_file = "") {
    TempDir dir;
    // extra_conf comes last because a repeated setting takes its later value: "project_name = imp"
    // there replaces shop, and the import test then finds its keys under /imp.
    dir.Write("app.conf", "etcd_addrs = " + etcd_->address() +
                              "\nrunmode = prod\nproject_name = shop\n" + extra_conf);
    if (!import_file.empty()) dir.Write("s.json", import_file);
    return RunCfgctl(args, dir.path());
  }

  // A missing key is recorded as a failure but does not stop the test; the caller then gets an
  // empty string.
  static std::string Stored(const std::string& key) {
    std::string value;
    EXPECT_TRUE(etcd_->Read(key, &value)) << key;
    return value;
  }

  // Static because gtest builds a new fixture object for each test, while the server has to
  // outlast them all.
  static EtcdCluster* etcd_;
};

EtcdCluster* Commands::etcd_ = nullptr;

TEST_F(Commands, SetThenGetRoundTripsPlainValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/plain/a", "hello world"},          {"/plain/empty", ""},
      {"/plain/lines", "line 1\nline 2\n"}, {"/plain/utf8", "gr\xC3\xBC\xC3\x9F & <b>"},
      {"/plain/form", "a b&c=d+e%"},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key);
    const RunResult set = Cfgctl({"set", key, value});
    // set puts four blanks between key and value, get puts one; both tests of the output depend on
    // that difference.
    EXPECT_EQ(set.out, std::string(key).append("    ").append(value).append("\n"));
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(Stored(key), value);
    const RunResult get = Cfgctl({"get", key});
    EXPECT_EQ(get.out, std::string(key).append(" ").append(value).append("\n"));
    EXPECT_EQ(get.status, 0);
  }
}

TEST_F(Commands, SetWithoutLeadingSlashWritesTheNormalisedPath) {
  const RunResult set = Cfgctl({"set", "rel//dir/./k", "v"});
  EXPECT_EQ(set.out, "rel//dir/./k    v\n");
  // The echo keeps the key as typed, while the stored path gains a leading slash and loses the
  // empty and "." parts.
  EXPECT_EQ(Stored("/rel/dir/k"), "v");
}

TEST_F(Commands, AKeyThatLeavesTheKeysPathGetsTheServersAnswerWithoutTheV2Hint) {
  // ".." cleans the request path to /v2, which the member answers with a 404 in plain text;
  // its v2 API is on, so no line may say otherwise.
  const RunResult set = Cfgctl({"set", "..", "v"});
  EXPECT_EQ(set.out,
            "..    v\nset etcd failed. response :%!s(<nil>) ,error:client: response is "
            "invalid json. The endpoint is probably not valid etcd cluster endpoint.");
  EXPECT_EQ(set.status, 1);
  // Below /v2/keys the first ".." removes "a" and the second removes "keys", so this key also ends
  // at /v2.
  const RunResult get = Cfgctl({"get", "a/../.."});
  EXPECT_EQ(get.out,
            "get a/../.. failed. error:client: response is invalid json. The endpoint "
            "is probably not valid etcd cluster endpoint.");
}

TEST_F(Commands, EncryptedValuesAreStoredAsTheirCipherTextAndReadBackPlain) {
  // The lengths are 16, 24 and 32 bytes, which select AES-128, AES-192 and AES-256.
  const std::vector<std::string> keys = {"0123456789abcdef", "0123456789abcdef01234567",
                                         "0123456789abcdef0123456789abcdef"};
  // The lengths matter here: 0 bytes, a partial block of 14 bytes with a newline and non-ASCII
  // text, and exactly one AES block of 16.
  const std::vector<std::string> values = {"secret", "", "\xC3\xA9t\xC3\xA9\nline two",
                                           std::string(16, 'x')};
  for (const std::string& aes_key : keys) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Three keys by four values give twelve paths, such as /enc/k24_3, so no case can pass on a
      // value left by another.
      const std::string key = "/enc/k" + std::to_string(aes_key.size()) + "_" + std::to_string(i);
      SCOPED_TRACE(key);
      const std::string conf = "encrypt_key = `" + aes_key + "`\n";
      const RunResult set = Cfgctl({"set", key, values[i]}, conf);
      EXPECT_EQ(set.out, key + "    " + values[i] + "\n");
      EXPECT_EQ(set.status, 0);
      // An exact comparison works because this mode has no random part: the same value and key
      // give the same text each time.
      const std::string expected =
          crypto::Base64UrlSafeEncode(*crypto::AesEncrypt(values[i], aes_key));
      EXPECT_EQ(Stored(key), expected);
      const RunResult get = Cfgctl({"get", key}, conf);
      EXPECT_EQ(get.out, key + " " + values[i] + "\n");
      EXPECT_EQ(get.status, 0);
    }
  }
}

TEST_F(Commands, DryRunWritesNothing) {
  const RunResult set = Cfgctl({"set", "/dry/k", "v"}, "set = no\n");
  EXPECT_EQ(set.out, "/dry/k    v\n");
  // Reading with a null target asks only whether the key exists.
  EXPECT_FALSE(etcd_->Read("/dry/k", nullptr));
  // Just the exact lower-case "no" turns writing off; other spellings, an empty value and "yes"
  // all write. The quoted empty case also puts its two quote characters into the key name.
  for (const std::string other : {"No", "NO", "\"\"", "yes"}) {
    const RunResult wet = Cfgctl({"set", "/dry/" + other, "v"}, "set = " + other + "\n");
    EXPECT_EQ(wet.status, 0);
    EXPECT_TRUE(etcd_->Read("/dry/" + other, nullptr)) << other;
  }
}

TEST_F(Commands, GetWalksADirectoryTreeDepthFirst) {
  etcd_->Write("/tree/a", "1");
  etcd_->Write("/tree/sub/b", "2");
  etcd_->Write("/tree/sub/deeper/c", "3 with blanks");
  etcd_->Write("/tree/empty", "");
  etcd_->MakeDir("/tree/emptydir");
  const RunResult get = Cfgctl({"get", "/tree"});
  EXPECT_EQ(get.status, 0);
  // Compared as sorted lines because the server's order varies. The empty leaf still gets a line,
  // ending in a blank, while the empty directory gets none.
  EXPECT_EQ(SortedLines(get.out),
            (std::vector<std::string>{"/tree/a 1", "/tree/empty ", "/tree/sub/b 2",
                                      "/tree/sub/deeper/c 3 with blanks"}));
  // Depth first: the sub-directory's leaves stand together.
  const std::size_t b = get.out.find("/tree/sub/b");
  const std::size_t c = get.out.find("/tree/sub/deeper/c");
  // Whichever of the two leaves came first, this is the output from its start to the start of the
  // other; a leaf of /tree itself in between would break the depth-first order.
  const std::string between = get.out.substr(std::min(b, c), std::max(b, c) - std::min(b, c));
  EXPECT_EQ(between.find("/tree/a"), std::string::npos);
  EXPECT_EQ(between.find("/tree/empty"), std::string::npos);

  const RunResult empty = Cfgctl({"get", "/tree/emptydir"});
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.status, 0);
}

TEST_F(Commands, GetOfAReplyOfMegabytes) {
  // Large replies take other paths through the memory the tool uses (large blocks, escaped
  // texts unescaped aside): the output must not change.
  std::vector<std::string> expected;
  // Three values of at least 400000 bytes make over 1.2 million, past the 1048576 asserted below.
  // The quotes, tabs and newlines in them have to be escaped in the JSON reply.
  for (int i = 0; i < 3; ++i) {
    std::string value;
    while (value.size() < 400000) value += "line \"" + std::to_string(value.size()) + "\"\t\n";
    const std::string key = "/big/v" + std::to_string(i);
    etcd_->Write(key, value);
    expected.push_back(std::string(key).append(" ").append(value));
  }
  const RunResult get = Cfgctl({"get", "/big"});
  EXPECT_EQ(get.status, 0);
  ASSERT_GT(get.out.size(), std::size_t{1} << 20);
  std::size_t total = 0;
  for (const std::string& entry : expected) {
    EXPECT_NE(get.out.find(entry + "\n"), std::string::npos);
    // The extra byte is the newline after each entry. With every entry found, an equal total rules
    // out stray or repeated output, whatever the order.
    total += entry.size() + 1;
  }
  EXPECT_EQ(get.out.size(), total);
}

TEST_F(Commands, GetWithoutKeyReadsTheRunModeDirectory) {
  etcd_->Write("/prod/config/x", "y");
  const RunResult get = Cfgctl({"get"});
  // The default key is built from the run mode alone; the project name does not appear in it.
  EXPECT_EQ(get.out, "/prod/config/x y\n");
  EXPECT_EQ(get.status, 0);
  // The empty mode overrides prod and leaves "//config": the tool reports it in that form, while
  // the server answers for the cleaned /config.
  const RunResult empty_mode = Cfgctl({"get"}, "runmode =\n");
  EXPECT_TRUE(
      empty_mode.out.starts_with("get //config failed. error:100: Key not found (/config) ["))
      << empty_mode.out;
  EXPECT_EQ(empty_mode.status, 1);
}

TEST_F(Commands, GetOfAMissingKeyFails) {
  const RunResult get = Cfgctl({"get", "/no/such"});
  // The pattern accepts any path that starts with /no, so the error may name the missing parent or
  // the full key; the number in brackets is the server's index and changes with each write.
  EXPECT_TRUE(std::regex_match(
      get.out,
      std::regex(R"(get /no/such failed\. error:100: Key not found \(/no[^)]*\) \[\d+\])")))
      << get.out;
  EXPECT_EQ(get.status, 1);
}

TEST_F(Commands, GetWithAKeyStopsAtAValueThatWasNeverEncrypted) {
  etcd_->Write("/mixed/plain", "hello");
  const RunResult get = Cfgctl({"get", "/mixed/plain"}, "encrypt_key = 0123456789abcdef\n");
  // Base64 reads four characters at a time: "hell" is a whole group, the lone "o" cannot be
  // decoded, and the error gives offset 5.
  EXPECT_EQ(get.out, "Base64URLDecode(hello) failed. error:illegal base64 data at input byte 5");
  EXPECT_EQ(get.status, 1);
  // "abcd" is valid base64 but decodes to 3 bytes, not a multiple of the 16-byte block, so this
  // value gets as far as decryption and fails there.
  etcd_->Write("/mixed/four", "abcd");
  const RunResult partial = Cfgctl({"get", "/mixed/four"}, "encrypt_key = 0123456789abcdef\n");
  EXPECT_TRUE(partial.out.starts_with("AesDecrypt failed. error:")) << partial.out;
  EXPECT_TRUE(partial.out.ends_with(": input not full blocks")) << partial.out;
  EXPECT_EQ(partial.status, 1);
}

TEST_F(Commands, ImportWritesEveryStringUnderTheBasePath) {
  const std::string document = R"({
    "db": {"host": "db.local", "port": 5432, "opts": {"ssl": "on"}},
    "a/b": "slash",
    "dup": "first", "dup": "second",
    "esc": "caf\u00e9 \/ \"q\"",
    "list": ["x"],
    "none": null
  })";
  const RunResult run = Cfgctl({"set-from-file", "s.json"}, "project_name = imp\n", document);
  EXPECT_EQ(run.status, 0) << run.out;
  // Lines follow the document's order. Values that are neither map nor string are reported and
  // skipped without failing the run, the later "dup" wins, and the slash in "a/b" becomes a path
  // level.
  EXPECT_EQ(run.out,
            "/imp/prod/config/db/host    db.local\n"
            "/imp/prod/config/db/port :is not map or string\n"
            "/imp/prod/config/db/opts/ssl    on\n"
            "/imp/prod/config/a/b    slash\n"
            "/imp/prod/config/dup    second\n"
            "/imp/prod/config/esc    caf\xC3\xA9 / \"q\"\n"
            "/imp/prod/config/list :is not map or string\n"
            "/imp/prod/config/none :is not map or string\n");
  EXPECT_EQ(Stored("/imp/prod/config/db/host"), "db.local");
  EXPECT_EQ(Stored("/imp/prod/config/db/opts/ssl"), "on");
  EXPECT_EQ(Stored("/imp/prod/config/a/b"), "slash");
  EXPECT_EQ(Stored("/imp/prod/config/dup"), "second");
  EXPECT_EQ(Stored("/imp/prod/config/esc"), "caf\xC3\xA9 / \"q\"");
  EXPECT_FALSE(etcd_->Read("/imp/prod/config/db/port", nullptr));
  EXPECT_FALSE(etcd_->Read("/imp/prod/config/list", nullptr));
}

TEST_F(Commands, ImportDecodeErrorWritesNothing) {
  const RunResult run =
      Cfgctl({"set-from-file", "s.json"}, "project_name = bad\n", R"({"a": "x", "b": })");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.starts_with("decode json failed. error:")) << run.out;
  EXPECT_FALSE(etcd_->Read("/bad/prod/config/a", nullptr));
}

TEST_F(Commands, ImportStopsAtTheFirstFailedWriteAndKeepsEarlierKeys) {
  etcd_->Write("/stop/prod/config/leaf", "a plain key");  // a key cannot hold children
  const RunResult run = Cfgctl({"set-from-file", "s.json"}, "project_name = stop\n",
                               R"({"first": "1", "leaf": {"child": "x"}, "after": "2"})");
  EXPECT_EQ(run.status, 1);
  // The echo comes before the write, so the child that fails is still listed; the keys written
  // before it are not rolled back.
  EXPECT_TRUE(
      run.out.starts_with("/stop/prod/config/first    1\n"
                          "/stop/prod/config/leaf/child    x\n"
                          "set etcd failed. response :%!s(<nil>) ,error:104: Not a directory"))
      << run.out;
  EXPECT_EQ(Stored("/stop/prod/config/first"), "1");
  EXPECT_FALSE(etcd_->Read("/stop/prod/config/after", nullptr));
}

// get against a scripted server: the reply's own order (the real server's varies), replies the
// real server never sends, and depths its request line cannot reach.
class GetReply : public ::testing::Test {
 protected:
  // The handler reads reply_ when a request arrives, so a test sets reply_ first and can change it
  // between runs.
  GetReply() : server_([this](const RecordedRequest&) { return reply_; }) {}

  // Runs cfgctl in a fresh directory whose app.conf points at the scripted server; `shell`
  // runs first in the same shell (a resource limit, say).
  RunResult Cfgctl(const std::vector<std::string>& args, const std::string& extra_conf = "",
                   const std::string& shell = "") {
    dir_.Write("app.conf", "etcd_addrs = " + server_.Address() + "\nrunmode = prod\n" + extra_conf);
    // The binary is passed as $0 and the arguments as $1 onwards, so their text is never parsed by
    // the shell. For get /d with a limit the script is: ulimit -s 1024; exec "$0" "${1}" "${2}".
    // exec puts the tool in the shell's place, under the same limit.
    std::string script = (shell.empty() ? "" : shell + "; ") + "exec \"$0\"";
    // The braces matter from the tenth argument on: the shell reads $10 as $1 followed by a 0.
    for (std::size_t i = 0; i < args.size(); ++i) script += " \"${" + std::to_string(i + 1) + "}\"";
    std::vector<std::string> argv = {"/bin/bash", "-c", script, CfgctlBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::Run(argv, dir_.path());
  }

  TempDir dir_;
  Reply reply_;
  // Declared after reply_ so that it is destroyed first: its handler still refers to reply_.
  FakeServer server_;
};

// The key has to equal the encrypt_key that the sealed run below sets.
std::string Sealed(const std::string& value) {
  return crypto::Base64UrlSafeEncode(*crypto::AesEncrypt(value, "0123456789abcdef"));
}

TEST_F(GetReply, LeavesInTheReplysOrderAndTheLinesBeforeAFailedLeafStay) {
  // Key and value go into the JSON unescaped, so pass only text that needs no escaping, as
  // URL-safe base64 does not.
  auto leaf = [](const std::string& key, const std::string& value) {
    return R"({"key":")" + key + R"(","value":")" + value + R"("})";
  };
  const std::string body =
      R"({"action":"get","node":{"key":"/t","dir":true,"nodes":[)" + leaf("/t/0", "") + "," +
      leaf("/t/b", Sealed("one")) + R"(,{"key":"/t/a","dir":true,"nodes":[)" + leaf("/t/a/z", "") +
      R"(,{"key":"/t/a/e","dir":true},)" + leaf("/t/a/y", Sealed("two\nlines")) + "]}," +
      leaf("/t/c", "hello") + "," + leaf("/t/d", Sealed("never printed")) + "]}}";
  reply_ = Reply::Chunked(200, body, 64);
  const RunResult plain = Cfgctl({"get", "/t"});
  EXPECT_EQ(plain.out, "/t/0 \n/t/b " + Sealed("one") + "\n/t/a/z \n/t/a/y " +
                           Sealed("two\nlines") + "\n/t/c hello\n/t/d " + Sealed("never printed") +
                           "\n");
  EXPECT_EQ(plain.status, 0);
  const RunResult sealed = Cfgctl({"get", "/t"}, "encrypt_key = 0123456789abcdef\n");
  // "hello" cannot be decoded, which ends the run there: the lines already printed stay and /t/d
  // never appears.
  EXPECT_EQ(sealed.out,
            "/t/0 \n/t/b one\n/t/a/z \n/t/a/y two\nlines\n"
            "Base64URLDecode(hello) failed. error:illegal base64 data at input byte 5");
  EXPECT_EQ(sealed.status, 1);
  const RunResult bad_key = Cfgctl({"get", "/t"}, "encrypt_key = 0123456789abcdef0\n");
  // The empty /t/0 is printed without touching the key; the 17-byte key is rejected at the first
  // value that needs decrypting.
  EXPECT_EQ(bad_key.out, "/t/0 \nAesDecrypt failed. error:crypto/aes: invalid key size 17");
  EXPECT_EQ(bad_key.status, 1);
  // One recursive request fetches the whole tree, unsorted, which is why the output follows the
  // reply's order.
  EXPECT_EQ(server_.Requests().back().target,
            "/v2/keys/t?quorum=false&recursive=true&sorted=false");
}

TEST_F(GetReply, ASuccessWithoutANodeIsAFailureWithTheAbsentMarker) {
  for (const std::string body : {R"({"action":"get"})", R"({"action":"get","node":null})"}) {
    SCOPED_TRACE(body);
    reply_ = Reply::Json(200, body);
    const RunResult get = Cfgctl({"get"});
    EXPECT_EQ(get.out, "get /prod/config failed. error:%!s(<nil>)");
    EXPECT_EQ(get.status, 1);
  }
}

TEST_F(GetReply, TenThousandLevelsOnAOneMebibyteStack) {
  // Directory keys are kept short so that the reply stays small; the leaf has its real path.
  constexpr int kLevels = 10000;
  // Starts with one level and gains 9999 more below, so the path has 10000 parts and is 20000
  // bytes long before "/leaf".
  std::string leaf = "/d";
  std::string body = R"({"action":"get","node":)";
  for (int i = 0; i < kLevels; ++i) body += R"({"key":"/d","dir":true,"nodes":[)";
  for (int i = 1; i < kLevels; ++i) leaf += "/d";
  body += R"({"key":")" + leaf + R"(/leaf","value":"deep"}]})";
  // The line above closed the innermost directory; each of the other 9999 gets a leaf after its
  // child, so the walk must return to each level correctly.
  for (int i = 1; i < kLevels; ++i) body += R"(,{"key":"/d/after","value":"shallow"}]})";
  body += "}";
  reply_ = Reply::Chunked(200, body, 4096);
  // The limit is in KiB: 1048576 bytes over 10000 levels leave about 100 bytes a level, too little
  // for a walk that takes an ordinary call frame for each.
  const RunResult get = Cfgctl({"get", "/d"}, "", "ulimit -s 1024");
  std::string expected = leaf + "/leaf deep\n";
  for (int i = 1; i < kLevels; ++i) expected += "/d/after shallow\n";
  EXPECT_EQ(get.out.size(), expected.size());
  // A plain comparison keeps a failure message to 200 bytes instead of dumping both long texts.
  EXPECT_TRUE(get.out == expected) << get.out.substr(0, 200);
  EXPECT_EQ(get.err, "");
  EXPECT_EQ(get.status, 0);
}

}  // namespace
}  // namespace cfgctl::testkit
