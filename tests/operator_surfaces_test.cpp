// The operator's surfaces through the built binary: -json read back with a JSON reader, the
// setup hints from real members and fakes, failovers reported on standard error, -version, and
// colour and progress on a pseudo-terminal (and nowhere else).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "testkit/etcd_server.h"
#include "testkit/fake_server.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

using nlohmann::json;

// Run mode prod and project p make /p/prod/config the base path that the tests below spell out.
// `extra` goes after the last line feed, so it must be whole lines that end in their own "\n".
std::string Conf(const std::string& addrs, const std::string& extra = "") {
  return "etcd_addrs = " + addrs + "\nrunmode = prod\nproject_name = p\n" + extra;
}

// Each line of `out` read as one JSON object; a line that is no JSON fails the test.
std::vector<json> Objects(const std::string& out) {
  std::vector<json> objects;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, text that is no JSON comes back as a discarded value, so the check
    // below fails and shows the line instead of a throw ending the test.
    json object = json::parse(line, nullptr, false);
    EXPECT_TRUE(object.is_object()) << line;
    objects.push_back(std::move(object));
  }
  // getline returns a last line without its line feed just the same, so the missing one has to be
  // looked for here.
  EXPECT_TRUE(out.empty() || out.back() == '\n');
  return objects;
}

// The value an object carries, from "value" or, for bytes that are not UTF-8, "value_base64".
std::string ValueOf(const json& object, const std::string& name = "value") {
  // The plain member wins when both could be there. With neither, at() below throws, which fails
  // the test.
  if (object.contains(name)) return object[name].get<std::string>();
  const std::optional<std::string> bytes =
      common::Base64Decode(object.at(name + "_base64").get<std::string>());
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

// The store's revision now, as etcdctl reads it.
long long Revision(const EtcdCluster& cluster) {
  // Whether the key "x" exists does not matter: the reply's header carries the store's revision
  // either way, and a read does not advance it. Checks can therefore call this between the tool's
  // runs without disturbing the numbers they compare.
  TempDir dir;
  const RunResult run =
      Run({"/usr/bin/etcdctl", "--endpoints=" + cluster.address(), "get", "x", "--write-out=json"},
          dir.path(), {{"ETCDCTL_API", "3"}});
  return json::parse(run.out)["header"]["revision"].get<long long>();
}

// The tool run under `script`, which gives it a pseudo-terminal for all three streams; what the
// terminal showed comes back (line feeds as "\r\n").
RunResult OnTerminal(const std::string& command, const std::filesystem::path& cwd,
                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
  // -e makes script exit with the command's own status, so `status` is the tool's; -q drops
  // script's start and end messages, and the typescript goes to /dev/null. The command is one
  // string that a shell splits, so an argument with blanks would need its own quotes.
  return Run({"/usr/bin/script", "-q", "-e", "-c", CfgctlBinary() + " " + command, "/dev/null"},
             cwd, env);
}

// Printed raw, this value spreads over two lines; as JSON it has to stay on one, escaped.
const std::string kLineFeed = "one\ntwo";
// The bytes 0xff and 0xfe never occur in UTF-8, so no JSON string can hold this value as it is and
// it must take the base64 member.
const std::string kNotUtf8 = "\xff\xfe bytes";

// The parameter is the etcd_api setting. Both runs share one store, so the project name carries
// the parameter: v3 works below /pv3/prod/config and v3-gateway below /pv3-gateway/prod/config.
// Revisions belong to the whole store, though, so the second run starts at a higher number than
// the first.
class Json : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { etcd_ = new EtcdCluster(EtcdOptions{.enable_v2 = false}); }
  static void TearDownTestSuite() {
    delete etcd_;
    etcd_ = nullptr;
  }
  void SetUp() override {
    base_ = "/p" + GetParam() + "/prod/config";
    dir_.Write("app.conf", "etcd_addrs = " + etcd_->address() +
                               "\nrunmode = prod\nproject_name = p" + GetParam() +
                               "\netcd_api = " + GetParam() + "\n");
  }
  RunResult Cfgctl(const std::vector<std::string>& args) { return RunCfgctl(args, dir_.path()); }

  // Shared by the suite's tests, because starting a cluster for each would be slow; it is set
  // before the first SetUp, which reads its address.
  static EtcdCluster* etcd_;
  TempDir dir_;
  std::string base_;
};
EtcdCluster* Json::etcd_ = nullptr;

TEST_P(Json, EveryCommandThatTakesItPrintsObjectsAJsonReaderDecodes) {
  ASSERT_EQ(Cfgctl({"set", base_ + "/a b", kLineFeed}).status, 0);
  ASSERT_EQ(Cfgctl({"set", base_ + "/bin", kNotUtf8}).status, 0);
  ASSERT_EQ(Cfgctl({"set", base_ + "/gone", "x"}).status, 0);
  // Taken after the third set and before apply: all three keys exist at this revision with their
  // first values. The history check and the restore below both rest on it.
  const long long before = Revision(*etcd_);

  // get: one object per key, nothing refused; without the flag, the lines as ever.
  RunResult run = Cfgctl({"-json", "get", base_});
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<json> got = Objects(run.out);
  ASSERT_EQ(got.size(), 3u) << run.out;
  // The objects come in key order, "/a b", "/bin", "/gone", which is what lets the checks go by
  // index.
  EXPECT_EQ(got[0]["key"], base_ + "/a b");
  EXPECT_EQ(ValueOf(got[0]), kLineFeed);
  EXPECT_EQ(got[1]["key"], base_ + "/bin");
  EXPECT_FALSE(got[1].contains("value"));
  EXPECT_EQ(ValueOf(got[1]), kNotUtf8);
  // Without -json the line feed in the value goes out as it is, so this one key takes two lines.
  EXPECT_EQ(Cfgctl({"get", base_ + "/a b"}).out, base_ + "/a b " + kLineFeed + "\n");

  // diff and apply: one object per planned change, then the summary.
  dir_.Write("doc.json", R"({"a b": "three\nlines\n", "bin": "\u00e9", "new key": "n"})");
  // "a b" and "bin" differ from the tree, "new key" is only in the document and "gone" only in the
  // tree: two changes, one add and one remove, which with the summary make five objects. Status 3
  // stands for changes pending.
  run = Cfgctl({"-json", "diff", "doc.json"});
  EXPECT_EQ(run.status, 3) << run.out;
  std::vector<json> plan = Objects(run.out);
  ASSERT_EQ(plan.size(), 5u) << run.out;
  EXPECT_EQ(plan[0]["op"], "change");
  EXPECT_EQ(plan[0]["key"], base_ + "/a b");
  EXPECT_EQ(ValueOf(plan[0], "old_value"), kLineFeed);
  EXPECT_EQ(plan[0]["value"], "three\nlines\n");
  EXPECT_GT(plan[0]["revision"].get<long long>(), 0);
  EXPECT_EQ(ValueOf(plan[1], "old_value"), kNotUtf8);
  EXPECT_EQ(plan[1]["value"], "\u00e9");
  // Comparing the whole object also proves that an add carries no further member, such as an old
  // value or a revision.
  EXPECT_EQ(plan[2], json({{"op", "add"}, {"key", base_ + "/new key"}, {"value", "n"}}));
  EXPECT_EQ(plan[3]["op"], "remove");
  EXPECT_EQ(plan[3]["key"], base_ + "/gone");
  EXPECT_EQ(plan[4], json({{"summary", "diff " + base_},
                           {"added", 1},
                           {"changed", 2},
                           {"removed", 1},
                           {"unchanged", 0}}));
  run = Cfgctl({"-json", "apply", "doc.json"});
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<json> applied = Objects(run.out);
  ASSERT_EQ(applied.size(), 5u);
  // The planned objects must match those of diff member for member, the revisions of changed keys
  // included, so nothing may write to these keys between the two runs.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(applied[i], plan[i]);
  EXPECT_EQ(applied[4]["summary"], "applied to " + base_);
  EXPECT_FALSE(applied[4].contains("dry_run"));

  // history: the span, then one object per change with its revision.
  run = Cfgctl({"-json", "history", base_});
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<json> changes = Objects(run.out);
  // One span, three sets and the four changes of apply make eight.
  ASSERT_GE(changes.size(), 8u);
  // A copy, not a reference: the erase below shifts the elements, and `find` must search nothing
  // but changes.
  const json span = changes.front();
  changes.erase(changes.begin());
  EXPECT_EQ(span["history"], base_);
  EXPECT_EQ(span["newest"].get<long long>(), Revision(*etcd_));
  const auto find = [&](const std::string& op, const std::string& key) {
    const auto it = std::find_if(changes.begin(), changes.end(), [&](const json& change) {
      return change["op"] == op && change["key"] == base_ + key;
    });
    EXPECT_NE(it, changes.end()) << op << " " << key;
    return it == changes.end() ? json::object() : *it;
  };
  const json added = find("add", "/a b");
  EXPECT_EQ(ValueOf(added), kLineFeed);
  EXPECT_LE(added["revision"].get<long long>(), before);
  const json removed = find("remove", "/gone");
  // Nothing has written since apply, so its removal is expected at the newest revision, while the
  // add checked above dates from `before` or earlier.
  EXPECT_EQ(removed["revision"].get<long long>(), span["newest"].get<long long>());
  EXPECT_EQ(ValueOf(removed, "old_value"), "x");
  EXPECT_FALSE(removed.contains("value"));
  const json changed = find("change", "/bin");
  EXPECT_EQ(ValueOf(changed, "old_value"), kNotUtf8);
  EXPECT_EQ(changed["value"], "\u00e9");

  // restore: the plan back to the revision before apply, and its summary.
  run = Cfgctl({"-json", "restore", std::to_string(before), base_});
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<json> restored = Objects(run.out);
  ASSERT_EQ(restored.size(), 5u) << run.out;
  EXPECT_EQ(restored[1]["op"], "change");
  EXPECT_EQ(ValueOf(restored[1]), kNotUtf8);
  EXPECT_EQ(restored[2], json({{"op", "add"}, {"key", base_ + "/gone"}, {"value", "x"}}));
  EXPECT_EQ(restored[3]["op"], "remove");
  EXPECT_EQ(restored[3]["key"], base_ + "/new key");
  EXPECT_EQ(restored[4]["summary"], "restored " + base_ + " to revision " + std::to_string(before));
  // Read back from the store, since the plan printed by restore does not prove that the values
  // were written.
  got = Objects(Cfgctl({"-json", "get", base_}).out);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(ValueOf(got[1]), kNotUtf8);
}

// Test names may not contain a hyphen, so "v3-gateway" cannot serve as its own suffix and each
// parameter is given a name.
INSTANTIATE_TEST_SUITE_P(Apis, Json, ::testing::Values("v3", "v3-gateway"),
                         [](const auto& info) { return info.param == "v3" ? "Grpc" : "Gateway"; });

TEST(Hints, ARestoreToARevisionStillToComeNamesTheNewest) {
  EtcdCluster cluster(EtcdOptions{.enable_v2 = false});
  TempDir dir;
  for (const std::string api : {"v3", "v3-gateway"}) {
    dir.Write("app.conf", Conf(cluster.address(), "etcd_api = " + api + "\n"));
    // Storing the name of the API gives the key a new value in each round, so the newest revision
    // moves on and the hint has to follow it.
    ASSERT_EQ(RunCfgctl({"set", "/p/prod/config/k", api}, dir.path()).status, 0);
    const RunResult run = RunCfgctl({"restore", "999999"}, dir.path());
    EXPECT_EQ(run.out,
              "restore 999999 failed. error:etcdserver: mvcc: required revision is a future "
              "revision (the newest revision is " +
                  std::to_string(Revision(cluster)) + ")\n");
    EXPECT_EQ(run.status, 1);
  }
}

TEST(Hints, AMemberWithoutTheGatewaySaysToUseGrpc) {
  // The member still answers on its client port, so the tool gets a 404 rather than a refused
  // connection, and that is what the hint is drawn from.
  EtcdCluster cluster(
      EtcdOptions{.enable_v2 = false, .extra_args = {"--enable-grpc-gateway=false"}});
  TempDir dir;
  dir.Write("app.conf", Conf(cluster.address(), "etcd_api = v3-gateway\n"));
  const RunResult run = RunCfgctl({"get", "/x"}, dir.path());
  // The line feed that ends the server's body is shown escaped inside the quotes, which keeps the
  // error on one line and the hint on the next.
  EXPECT_EQ(run.out,
            "get /x failed. error:v3 gateway answered HTTP 404: \"404 page not found\\n\"\n"
            "the member does not serve the v3 JSON gateway: set etcd_api = v3 in app.conf to use "
            "gRPC\n");
  EXPECT_EQ(run.status, 1);
}

// Two members that fail: leaving the first for the second is reported with -v, and a pipe
// without it sees nothing on standard error.
TEST(Failover, IsReportedOnStandardErrorWithV) {
  FakeServer a([](const RecordedRequest&) { return Reply::Json(503, "{}"); });
  FakeServer b([](const RecordedRequest&) { return Reply::Json(503, "{}"); });
  TempDir dir;
  for (const std::string api : {"v2", "v3"}) {
    SCOPED_TRACE(api);
    dir.Write("app.conf", Conf(a.BaseUrl() + "," + b.BaseUrl(), "etcd_api = " + api + "\n"));
    const RunResult quiet = RunCfgctl({"get", "/x"}, dir.path());
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.status, 1);
    const RunResult told = RunCfgctl({"-v", "get", "/x"}, dir.path());
    EXPECT_EQ(told.out.size(), quiet.out.size()) << told.out;  // the members' order varies
    EXPECT_EQ(told.status, 1);
    // Either member may be tried first, so the report itself tells which was left, and the
    // expected line is built from that.
    const bool a_first = told.err.starts_with("left member " + a.BaseUrl());
    const std::string left = a_first ? a.BaseUrl() : b.BaseUrl();
    const std::string next = a_first ? b.BaseUrl() : a.BaseUrl();
    std::string line = "left member " + left;
    line += " for " + next + ": ";
    EXPECT_TRUE(told.err.starts_with(line)) << told.err;
    // Exactly one line: after the second member fails there is no further one to move to, so no
    // second report follows.
    EXPECT_EQ(std::count(told.err.begin(), told.err.end(), '\n'), 1) << told.err;
    if (api == "v3") {
      // An HTTP/1.1 server does not speak gRPC.
      EXPECT_TRUE(told.out.ends_with(
          "\nthe member does not speak gRPC: set etcd_api = v3-gateway in app.conf to use its "
          "JSON gateway\n"))
          << told.out;
    }
  }
  // On a terminal the line comes without -v.
  const RunResult tty = OnTerminal("get /x", dir.path());
  // The terminal takes standard error as well, so the report turns up in `out`. The app.conf in
  // use is the one the loop's last round wrote, with etcd_api = v3.
  EXPECT_NE(tty.out.find("left member "), std::string::npos) << tty.out;
}

TEST(Version, NeedsNoSettingsAndIsThePackagesVersion) {
  TempDir dir;  // no app.conf
  const RunResult run = RunCfgctl({"-version"}, dir.path());
  // The package's version, as the build configured CPack.
  const std::string binary = CfgctlBinary();
  std::ifstream cpack(binary.substr(0, binary.rfind('/')) + "/CPackConfig.cmake");
  std::stringstream config;
  config << cpack.rdbuf();
  const std::string marker = "set(CPACK_PACKAGE_VERSION \"";
  const std::size_t at = config.str().find(marker);
  // A CPackConfig.cmake that could not be opened leaves `config` empty, and the test stops here
  // instead of comparing against a wrong version.
  ASSERT_NE(at, std::string::npos);
  const std::size_t from = at + marker.size();
  // From just behind the opening quote up to the next one: a line ending in "1.2.3") yields 1.2.3.
  const std::string version = config.str().substr(from, config.str().find('"', from) - from);
  EXPECT_EQ(run.out, "cfgctl " + version + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(Terminal, ColourAndProgressOnlyOnATerminalWithoutNoColor) {
  EtcdCluster cluster(EtcdOptions{.enable_v2 = false});
  TempDir dir;
  dir.Write("app.conf", Conf(cluster.address(), "etcd_api = v3\n"));
  // 400 keys, each with `value`.
  const auto write_doc = [&dir](const std::string& value) {
    std::string doc = "{";
    for (int i = 0; i < 400; ++i) {
      // Starting at 1000 gives each key four digits, k1000 to k1399, so byte order and number
      // order agree and the lines can be predicted.
      doc += (i ? ",\"k" : "\"k") + std::to_string(1000 + i) + "\":\"" + value + "\"";
    }
    dir.Write("doc.json", doc + "}");
  };

  write_doc("v");
  RunResult run = OnTerminal("apply doc.json", dir.path());
  EXPECT_EQ(run.status, 0) << run.out;
  // Green for an added key, then the reset, and only then the line end, so the colour does not run
  // into the next line.
  EXPECT_NE(run.out.find("\x1b[32m+ /p/prod/config/k1000 \"v\"\x1b[0m\r\n"), std::string::npos)
      << run.out.substr(0, 200);
  // "\r\x1b[K" goes back to the first column and erases the line, so each progress report replaces
  // the one before it.
  const std::size_t drawn = run.out.find("\r\x1b[Kapply: 400 of 400 keys (100%)");
  ASSERT_NE(drawn, std::string::npos);
  // 126 of 400 is 31.5 percent, shown rounded down.
  EXPECT_NE(run.out.find("\r\x1b[Kapply: 126 of 400 keys (31%)"), std::string::npos);
  // Erased before the summary reaches the terminal.
  EXPECT_TRUE(run.out.substr(drawn).find("(100%)\r\x1b[Kapplied to /p/prod/config: 400 added") !=
              std::string::npos)
      << run.out.substr(drawn);

  // NO_COLOR: plain lines and no progress line, on a terminal too.
  write_doc("w");
  run = OnTerminal("apply doc.json", dir.path(), {{"NO_COLOR", "1"}});
  EXPECT_EQ(run.status, 0);
  // Looking for the escape byte alone covers both colour and the erasing of a progress line.
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out.substr(0, 200);
  EXPECT_NE(run.out.find("~ /p/prod/config/k1000 \"v\" -> \"w\"\r\n"), std::string::npos);

  // In a pipe: the plain bytes, and nothing on standard error.
  write_doc("x");
  run = RunCfgctl({"apply", "doc.json"}, dir.path());
  std::string plain;
  for (int i = 0; i < 400; ++i) {
    plain += "~ /p/prod/config/k" + std::to_string(1000 + i) + " \"w\" -> \"x\"\n";
  }
  // The comparison stops at "(revision " because the number after it depends on the store.
  EXPECT_TRUE(run.out.starts_with(plain +
                                  "applied to /p/prod/config: 0 added, 400 changed, 0 removed, 0 "
                                  "unchanged (revision "))
      << run.out.substr(plain.size());
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace cfgctl::testkit
