// Start-up behaviour of the built binary: options, the settings file, the endpoint list,
// dispatch and the usage text. None of these runs needs a reachable etcd.

#include <gtest/gtest.h>

#include <optional>

#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

// The usage text: five lines wherever the original words show it.
const std::string kUsage =
    "etcd:\n"
    "subcommand:\n"
    "    set-from-file  filename\n"
    "    set  key   value\n"
    "    get  [key]\n";
// A newer word used wrongly lists the newer words too.
const std::string kNewerUsage = kUsage +
                                "    export  [key]\n"
                                "    diff  filename\n"
                                "    rm  key\n"
                                "    migrate  [key]\n"
                                "    apply  filename\n"
                                "    history  [key]\n"
                                "    restore  revision  [key]\n"
                                "    rekey  [key]\n"
                                "    validate  filename\n"
                                "    fingerprints  [key]\n"
                                "    watch  [key]\n";

// The program's path is part of the text, so it is put together from CfgctlBinary(). The layout,
// with four blanks and a tab before the description, is that of Go's flag package.
std::string Help() {
  return "Usage of " + CfgctlBinary() +
         ":\n  -config string\n    \tconfig file location (default \"./config\")\n";
}

// An endpoint that refuses connections, for runs that must not reach any server.
const std::string kConf = "etcd_addrs = 127.0.0.1:1\nrunmode = prod\nproject_name = shop\n";

// out and err are the complete expected streams, kept apart because option errors and help go to
// standard error while all other messages go to standard output. The status is 2 for a bad option,
// 0 for help and 1 for the other refusals.
struct StartupCase {
  std::string name;
  std::optional<std::string> conf;  // app.conf content; nullopt: no file
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

TEST(Startup, OptionsSettingsAndDispatch) {
  // The rows pin the order of the start-up steps. Options come first: -h works without app.conf.
  // Then the settings file: without it even an empty command line gets the file error, not the
  // usage. Then the endpoints: a bad one is reported before missing words are. The subcommand
  // comes last, and it is simply the first word, so in "-config f get" the well-formed option
  // itself is looked up as a subcommand and refused.
  const std::vector<StartupCase> cases = {
      {"no words", kConf, {}, kUsage, "", 1},
      {"no app.conf",
       std::nullopt,
       {},
       "Fail to read file: open ./app.conf: no such file or directory\n\n",
       "",
       1},
      {"no app.conf, get",
       std::nullopt,
       {"get"},
       "Fail to read file: open ./app.conf: no such file or directory\n\n",
       "",
       1},
      {"-h without app.conf", std::nullopt, {"-h"}, "", Help(), 0},
      {"--help", std::nullopt, {"--help"}, "", Help(), 0},
      {"-help=x", std::nullopt, {"-help=x", "get"}, "", Help(), 0},
      {"unknown option",
       std::nullopt,
       {"-x"},
       "",
       "flag provided but not defined: -x\n" + Help(),
       2},
      {"config without value",
       kConf,
       {"--config"},
       "",
       "flag needs an argument: -config\n" + Help(),
       2},
      {"three dashes", kConf, {"---config"}, "", "bad flag syntax: ---config\n" + Help(), 2},
      {"option word is the subcommand",
       kConf,
       {"-config", "f", "get"},
       "not support subcommand: -config\n" + kUsage,
       "",
       1},
      {"option with value is the subcommand",
       kConf,
       {"-config=x", "get"},
       "not support subcommand: -config=x\n" + kUsage,
       "",
       1},
      {"double dash", kConf, {"--", "get"}, "not support subcommand: --\n" + kUsage, "", 1},
      {"words after the subcommand", kConf, {"get", "-config", "x"}, kUsage, "", 1},
      {"case-sensitive word",
       kConf,
       {"SET", "k", "v"},
       "not support subcommand: SET\n" + kUsage,
       "",
       1},
      {"unknown word", kConf, {"del", "k"}, "not support subcommand: del\n" + kUsage, "", 1},
      {"set-from-file alone",
       kConf,
       {"set-from-file"},
       "not support subcommand: set-from-file\n" + kUsage,
       "",
       1},
      {"set-from-file two files",
       kConf,
       {"set-from-file", "a", "b"},
       "not support subcommand: set-from-file\n" + kUsage,
       "",
       1},
      {"set one word short", kConf, {"set", "k"}, kUsage, "", 1},
      {"set one word over", kConf, {"set", "k", "v", "w"}, kUsage, "", 1},
      {"get two keys", kConf, {"get", "a", "b"}, kUsage, "", 1},
      {"export two keys", kConf, {"export", "a", "b"}, kNewerUsage, "", 1},
      {"diff alone", kConf, {"diff"}, kNewerUsage, "", 1},
      {"rm alone", kConf, {"rm"}, kNewerUsage, "", 1},
      {"rm two keys", kConf, {"rm", "a", "b"}, kNewerUsage, "", 1},
      {"migrate two keys", kConf, {"migrate", "a", "b"}, kNewerUsage, "", 1},
      {"apply alone", kConf, {"apply"}, kNewerUsage, "", 1},
      {"history two keys", kConf, {"history", "a", "b"}, kNewerUsage, "", 1},
      {"restore alone", kConf, {"restore"}, kNewerUsage, "", 1},
      {"restore three words", kConf, {"restore", "1", "a", "b"}, kNewerUsage, "", 1},
      {"rekey two keys", kConf, {"rekey", "a", "b"}, kNewerUsage, "", 1},
      {"rm of the root, dry run",
       kConf + "set = no\n",
       {"rm", "/"},
       "rm / failed. error:refusing to remove the root, which holds every key\n",
       "",
       1},
      {"import file missing", kConf, {"set-from-file", "missing.json"}, kUsage, "", 1},
      {"import file is a directory",
       kConf,
       {"set-from-file", "sub"},
       "read sub: is a directory",
       "",
       1},
      {"endpoint with a blank",
       "etcd_addrs = 127.0.0.1:1, 127.0.0.1:2\n",
       {},
       "new etcd client failed. error:parse \"http:// 127.0.0.1:2\": invalid character \" \" in "
       "host name\n",
       "",
       1},
      {"endpoint with a bad port and a password",
       "etcd_addrs = u:secret@h:x\n",
       {"get"},
       "new etcd client failed. error:parse \"http://u:xxxxx@h:x\": invalid port \":x\" after "
       "host\n",
       "",
       1},
      {"empty file", "", {}, kUsage, "", 1},
      {"settings syntax error",
       "etcd_addrs\n",
       {},
       "Fail to read file: key-value delimiter not found: etcd_addrs\n\n\n",
       "",
       1},
      {"dry run set", kConf + "set = no\n", {"set", "k", "v"}, "k    v\n", "", 0},
      {"dry run set, key of a refused length",
       kConf + "set = 'no'\nencrypt_key = short\n",
       {"set", "-x", "a b"},
       "-x    a b\n",
       "",
       0},
      {"set with a key of a refused length",
       kConf + "encrypt_key = short\n",
       {"set", "k", "v"},
       "k    v\nAesEncrypt failed. error:crypto/aes: invalid key size 5",
       "",
       1},
  };
  // The last rows show when the encryption key is looked at. "short" has 5 bytes, and AES takes
  // 16, 24 or 32, so a real set fails with "invalid key size 5" after the echo. With set = no the
  // same key does no harm, because the run ends after the echo. The quoted 'no' counts as no too,
  // and "-x" after the subcommand is an ordinary key.
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Needed by the case that imports a directory; the other cases do not touch it.
    std::filesystem::create_directory(dir.path() / "sub");
    // nullopt leaves the file out, while an empty string creates an empty file. The two behave
    // differently: the first is a read error, the second goes on to the usage text.
    if (c.conf) dir.Write("app.conf", *c.conf);
    const RunResult r = RunCfgctl(c.args, dir.path());
    // Full equality also covers what must not appear: the endpoint "u:secret@h:x" has to come out
    // as "u:xxxxx@h:x", with the password masked. A few expected texts, such as "read sub: is a
    // directory", end without a newline.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// Opening a directory for reading succeeds on Linux and only the read fails, so the message
// differs from the one for a missing file: "BOM: read" in place of "open".
TEST(Startup, SettingsFileThatIsADirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "app.conf");
  const RunResult r = RunCfgctl({}, dir.path());
  EXPECT_EQ(r.out, "Fail to read file: BOM: read ./app.conf: is a directory\n\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Startup, EmptyEndpointFailsEveryRequestWithNoHost) {
  TempDir dir;
  dir.Write("app.conf", "etcd_addrs =\n");
  const RunResult r = RunCfgctl({"get", "k"}, dir.path());
  EXPECT_EQ(r.out,
            "get k failed. error:client: etcd cluster is unavailable or misconfigured; "
            "error #0: Get \"http:///v2/keys/k?quorum=false&recursive=true&sorted=false\": "
            "http: no Host in request URL\n");
  EXPECT_EQ(r.status, 1);
}

// The same address is listed three times and the entries are not merged, so one write reports
// errors #0 to #2. The echo "a    b" comes first, as the request is made only after it.
TEST(Startup, RefusedEndpointsGiveTheClusterErrorInAttemptOrder) {
  TempDir dir;
  dir.Write("app.conf", "etcd_addrs = 127.0.0.1:1,127.0.0.1:1,127.0.0.1:1\n");
  const RunResult r = RunCfgctl({"set", "a", "b"}, dir.path());
  const std::string item =
      "Put \"http://127.0.0.1:1/v2/keys/a\": dial tcp 127.0.0.1:1: connect: connection refused\n";
  EXPECT_EQ(r.out,
            "a    b\nset etcd failed. response :%!s(<nil>) ,error:client: etcd cluster is "
            "unavailable or misconfigured; error #0: " +
                item + "; error #1: " + item + "; error #2: " + item);
  EXPECT_EQ(r.status, 1);
}

TEST(Startup, DryRunImportEchoesEveryStringAndReportsOtherValues) {
  TempDir dir;
  // The remark after the value must be dropped, or the setting would no longer read as no and the
  // import would try to reach the refused endpoint.
  dir.Write("app.conf", kConf + "set = no # dry run\n");
  dir.Write("s.json", R"({"a": {"b": "x", "n": 1}, "a/b": "y", "t": true, "l": ["x"], "z": null,
                          "d": "1", "d": "2", "e": "\u00e9\/", "": "empty name", "o": {}})");
  const RunResult r = RunCfgctl({"set-from-file", "s.json"}, dir.path());
  EXPECT_EQ(r.out,
            "/shop/prod/config/a/b    x\n"
            "/shop/prod/config/a/n :is not map or string\n"
            "/shop/prod/config/a/b    y\n"
            "/shop/prod/config/t :is not map or string\n"
            "/shop/prod/config/l :is not map or string\n"
            "/shop/prod/config/z :is not map or string\n"
            "/shop/prod/config/d    2\n"
            "/shop/prod/config/e    \xC3\xA9/\n"
            "/shop/prod/config/    empty name\n");
  // Values that are neither string nor object are reported line by line but do not make the import
  // fail.
  EXPECT_EQ(r.status, 0);
}

TEST(Startup, ImportDecodeErrorsEchoNothing) {
  // Each document is paired with the position its error must name. In {"a": "x"} x the object
  // fills columns 1 to 10 and a blank column 11, so the stray x is at 12. Valid JSON whose top
  // level is an array, string, number or boolean is refused at column 1, as is a byte order mark.
  // 1e400 is too large for a double. The two documents with a NUL pass their length, since a
  // string built from a bare literal would stop there. The last one opens one bracket more than
  // the 10000 levels allowed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "line 1, column 1"},
      {"  \n ", "line 2, column 2"},
      {"[\"x\"]", "line 1, column 1"},
      {"\"x\"", "line 1, column 1"},
      {"12", "line 1, column 1"},
      {"true", "line 1, column 1"},
      {"{\"a\": \"x\",\n \"b\": }", "line 2, column 7"},
      {"{\"a\": \"x\"} x", "line 1, column 12"},
      {"\xEF\xBB\xBF{}", "line 1, column 1"},
      {"{\"a\":\n 1e400}", "line 2, column"},
      {std::string("{\"a\": \"b\"}\0garbage", 18),
       "line 1, column 11: syntax error - unexpected NUL"},
      {std::string("null\0", 5), "line 1, column 5"},
      {std::string(10001, '[') + std::string(10001, ']'), "line 1, column 10001"},
  };
  for (const auto& [document, where] : cases) {
    // Cuts the trace short, as the deepest document is 20002 characters long.
    SCOPED_TRACE(document.substr(0, 40));
    TempDir dir;
    dir.Write("app.conf", kConf);
    dir.Write("s.json", document);
    const RunResult r = RunCfgctl({"set-from-file", "s.json"}, dir.path());
    // An echoed key would stand in front of the error, so this start proves that the whole
    // document is decoded before anything is echoed, even where a good "a": "x" precedes the
    // mistake.
    EXPECT_TRUE(r.out.starts_with("decode json failed. error:")) << r.out;
    // Apart from the NUL case, only the position is compared, not the parser's wording.
    EXPECT_NE(r.out.find(where), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Startup, ImportAcceptsNullAndEmptyObjectAndDeepNesting) {
  std::string nested = "{";
  // The first brace and the 9999 added here make 10000 open objects, the deepest nesting that is
  // accepted. The 10000 closing braces below match them.
  for (int i = 1; i < 10000; ++i) nested += "\"k\":{";
  nested += "\"k\":\"v\"" + std::string(10000, '}');
  for (const std::string& document : {std::string("null"), std::string(" {} "), nested}) {
    TempDir dir;
    dir.Write("app.conf", kConf + "set=no\n");
    dir.Write("s.json", document);
    const RunResult r = RunCfgctl({"set-from-file", "s.json"}, dir.path());
    // The nested document prints a key of more than 20000 characters, so a failure shows only the
    // first 200.
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 200);
    if (document == nested)
      EXPECT_TRUE(r.out.ends_with("/k/k    v\n"));
    else
      EXPECT_EQ(r.out, "");
  }
}

TEST(Startup, ImportReplacesInvalidUtf8InNamesAndStrings) {
  TempDir dir;
  dir.Write("app.conf", kConf + "set=no\n");
  // FF can never occur in UTF-8, and E2 82 starts a three-byte character that the z cuts off. The
  // letter after \x82 must not be a hex digit, or C++ would read it as part of the escape.
  dir.Write("s.json", "{\"n\xFF\": \"a\xE2\x82z\"}");
  const RunResult r = RunCfgctl({"set-from-file", "s.json"}, dir.path());
  // Each invalid byte gives its own U+FFFD, the bytes EF BF BD: one for the FF in the name, and
  // two, not one, for the broken pair in the value. The z after them is kept.
  EXPECT_EQ(r.out, "/shop/prod/config/n\xEF\xBF\xBD    a\xEF\xBF\xBD\xEF\xBF\xBDz\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace cfgctl::testkit
