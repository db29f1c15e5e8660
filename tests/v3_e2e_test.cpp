// The built binary with etcd_api = v3 (gRPC) and v3-gateway (the JSON gateway) against real
// etcd without the v2 API (the form etcd 3.5+ runs by default), every v3 command against a
// member that serves gRPC only, and migrate from v2 into v3; what is stored is checked with etcdctl
// (ETCDCTL_API=3), a client we did not write.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "common/base64.h"
#include "crypto/codec.h"
#include "testkit/etcd_server.h"
#include "testkit/fake_server.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

// Starts real etcd members, writes an app.conf with Conf, runs cfgctl as a child process, and
// compares its output, its exit status and the resulting store with exact expectations. Stored
// data is read around the tool, through etcdctl in V3Keys and plain HTTP in V2Keys, so a mistake
// shared by the tool's own write and read paths still shows. The V3Commands cases share one member
// and are kept apart by key prefixes and by differences in the store's revision. Other etcd tests
// start clusters of their own, for server flags, a v2 API or several members. Steps inside a test
// depend on their order, since later counts and revisions build on earlier writes.
constexpr std::string_view kKey = "0123456789abcdef";  // a 16-byte Encryption key

// With v2 off, a command that fell back to the v2 API would fail here instead of passing
// unnoticed. `extra` goes to etcd's command line.
EtcdOptions V3Only(std::vector<std::string> extra = {}) {
  return EtcdOptions{.enable_v2 = false, .extra_args = std::move(extra)};
}

// Two addresses a and b give "etcd_addrs = a,b". `extra` comes last on purpose: a project_name in
// it replaces the "p" set here, which the tests use to move an import from /p/prod/config to, say,
// /big/prod/config.
std::string Conf(const std::vector<std::string>& addresses, const std::string& extra) {
  std::string joined;
  for (const std::string& a : addresses) joined += (joined.empty() ? "" : ",") + a;
  return "etcd_addrs = " + joined + "\nrunmode = prod\nproject_name = p\n" + extra;
}

// etcdctl (v3) against one member.
RunResult Etcdctl(const EtcdCluster& cluster, std::vector<std::string> args, int member = 0) {
  TempDir dir;
  // Run takes argv[0] as the program, so the binary and its endpoint go in front of the caller's
  // subcommand.
  args.insert(args.begin(), {"/usr/bin/etcdctl", "--endpoints=" + cluster.address(member)});
  return Run(args, dir.path(), {{"ETCDCTL_API", "3"}});
}

// Every v3 key with `prefix` and its value, and the store's revision.
struct V3Tree {
  std::map<std::string, std::string> keys;
  // Belongs to the whole store, not to the prefix asked for: a write to an unrelated key raises it
  // too.
  long long revision = 0;
};
// Decodes etcdctl's JSON, where keys and values are base64, into plain text. A failed etcdctl run
// is reported with its standard error before the parse.
V3Tree V3Keys(const EtcdCluster& cluster, const std::string& prefix, int member = 0) {
  const RunResult run = Etcdctl(cluster, {"get", "--prefix", prefix, "--write-out=json"}, member);
  EXPECT_EQ(run.status, 0) << run.err;
  const nlohmann::json reply = nlohmann::json::parse(run.out);
  V3Tree tree;
  tree.revision = reply["header"]["revision"].get<long long>();
  // A prefix with no keys gives a reply without "kvs"; the default array turns that into an empty
  // map while the revision is still filled in.
  for (const auto& kv : reply.value("kvs", nlohmann::json::array())) {
    // An empty value is left out of the JSON, so a missing "value" means "" and the key still
    // counts as present.
    tree.keys[*common::Base64Decode(kv["key"].get<std::string>())] =
        *common::Base64Decode(kv.value("value", std::string()));
  }
  return tree;
}

// The text an encrypted import should leave in the store for a plain `value`. Comparing it for
// equality works because the same value and key give the same cipher text each time.
std::string Stored(std::string_view value) {
  return crypto::Base64UrlSafeEncode(*crypto::AesEncrypt(value, kKey));
}

// The two ways to etcd's v3 API, as test names.
const std::pair<std::string, std::string> kApis[] = {{"v3", "Grpc"}, {"v3-gateway", "Gateway"}};

// Runs every case over gRPC and over the gateway, against one member serving both.
class V3Commands : public ::testing::TestWithParam<std::pair<std::string, std::string>> {
 protected:
  // gtest treats both parameters as one suite, so the member starts once and a case's second run
  // finds the keys its first run left. Cases must stand that: they write the same keys again and
  // compare revisions with one read just before.
  static void SetUpTestSuite() { etcd_ = new EtcdCluster(V3Only()); }
  static void TearDownTestSuite() {
    delete etcd_;
    etcd_ = nullptr;
  }
  // Replaces app.conf as a whole, so settings from an earlier call are gone, while the etcd_api
  // under test is put back in each time.
  void Configure(const std::string& extra) {
    dir_.Write("app.conf",
               Conf({etcd_->address()}, "etcd_api = " + GetParam().first + "\n" + extra));
  }
  // gtest builds a new fixture object for each test, so a case that needs no extra settings starts
  // with a working app.conf in a fresh directory.
  V3Commands() { Configure(""); }
  RunResult Cfgctl(const std::vector<std::string>& args) { return RunCfgctl(args, dir_.path()); }
  // Asks for a prefix no test writes, because only the reply's header is wanted; the read itself
  // leaves the revision as it was.
  static long long Revision() { return V3Keys(*etcd_, "/nothing/").revision; }

  TempDir dir_;
  static EtcdCluster* etcd_;
};

EtcdCluster* V3Commands::etcd_ = nullptr;

INSTANTIATE_TEST_SUITE_P(BothApis, V3Commands, ::testing::ValuesIn(kApis),
                         [](const auto& info) { return info.param.second; });

// Path spelling and tree boundaries. The key "s//a/b/" is echoed as typed but stored as /s/a/b,
// and a key may hold a value of its own and have keys below it at the same time.
TEST_P(V3Commands, SetAndGet) {
  RunResult run = Cfgctl({"set", "s//a/b/", "1"});
  EXPECT_EQ(run.out, "s//a/b/    1\n");
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(Cfgctl({"set", "/s/a", "own"}).status, 0);
  ASSERT_EQ(Cfgctl({"set", "/s/a/c", ""}).status, 0);
  // '0' is the character right after '/', so /s/a0 sorts directly behind the keys below /s/a. A
  // read of /s/a that used a bare string prefix, or a range end one step too far, would return it
  // by mistake.
  ASSERT_EQ(Cfgctl({"set", "/s/a0", "sibling"}).status, 0);
  EXPECT_EQ(V3Keys(*etcd_, "/s/").keys,
            (std::map<std::string, std::string>{
                {"/s/a", "own"}, {"/s/a/b", "1"}, {"/s/a/c", ""}, {"/s/a0", "sibling"}}));

  // The trailing space after /s/a/c is the separator before its empty value; /s/a0 must not
  // appear.
  EXPECT_EQ(Cfgctl({"get", "/s/a"}).out, "/s/a own\n/s/a/b 1\n/s/a/c \n");  // key with children
  EXPECT_EQ(Cfgctl({"get", "s/a/b"}).out, "/s/a/b 1\n");                    // single key
  run = Cfgctl({"get", "/s"});                                              // tree
  EXPECT_EQ(run.out, "/s/a own\n/s/a/b 1\n/s/a/c \n/s/a0 sibling\n");
  EXPECT_EQ(run.status, 0);

  // The error text ends with the store's revision. It can be read beforehand because the failing
  // get writes nothing.
  const long long revision = Revision();
  run = Cfgctl({"get", "/s/nope"});
  EXPECT_EQ(run.out, "get /s/nope failed. error:100: Key not found (/s/nope) [" +
                         std::to_string(revision) + "]");
  EXPECT_EQ(run.status, 1);

  // The root holds every key and is refused as v2 refuses it, whatever spells it.
  for (const std::string root : {"/", "", "//"}) {
    // The echo line comes before the refusal and shows the root as it was typed, while the error
    // text names the cleaned "/" for all three spellings.
    run = Cfgctl({"set", root, "x"});
    EXPECT_EQ(run.out, root +
                           "    x\nset etcd failed. response :%!s(<nil>) ,error:107: Root is "
                           "read only (/) [" +
                           std::to_string(Revision()) + "]");
    EXPECT_EQ(run.status, 1);
  }
  EXPECT_EQ(Etcdctl(*etcd_, {"get", "/"}).out, "");

  // get without a key reads the run mode's directory, as in v2.
  ASSERT_EQ(Cfgctl({"set", "/prod/config/x", "y"}).status, 0);
  EXPECT_EQ(Cfgctl({"get"}).out, "/prod/config/x y\n");
}

// Nested objects become paths, a value that is neither a map nor a string is reported and skipped
// without failing the run, and the echo shows plain text although cipher text is stored.
TEST_P(V3Commands, ImportNestedEncryptedInOneTxnPerBatch) {
  Configure("encrypt_key = " + std::string(kKey) + "\n");
  // "db/host" names the same key as the nested host, so the document holds five writes for four
  // distinct keys, plus the number 5 that is skipped.
  dir_.Write("doc.json", R"({"db": {"host": "h", "port": "5432", "n": 5}, "db/host": "again",
                             "empty": "", "x": {"y": {"z": "é\n"}}})");
  const long long before = Revision();
  const RunResult run = Cfgctl({"set-from-file", "doc.json"});
  EXPECT_EQ(run.out,
            "/p/prod/config/db/host    h\n"
            "/p/prod/config/db/port    5432\n"
            "/p/prod/config/db/n :is not map or string\n"
            "/p/prod/config/db/host    again\n"
            "/p/prod/config/empty    \n"
            "/p/prod/config/x/y/z    é\n\n");
  EXPECT_EQ(run.status, 0);
  // etcd refuses a txn that puts one key twice, so a rise of exactly 1 shows that the duplicate
  // was merged before sending and not moved to a second txn.
  EXPECT_EQ(Revision(), before + 1);  // one txn, the key given twice included
  // The later value "again" wins, and the empty string is encrypted like other values instead of
  // being stored as an empty text.
  EXPECT_EQ(V3Keys(*etcd_, "/p/prod/config/").keys,
            (std::map<std::string, std::string>{{"/p/prod/config/db/host", Stored("again")},
                                                {"/p/prod/config/db/port", Stored("5432")},
                                                {"/p/prod/config/empty", Stored("")},
                                                {"/p/prod/config/x/y/z", Stored("é\n")}}));
  // The trailing blank line comes from the newline inside z's own value, followed by the one that
  // ends the output line.
  EXPECT_EQ(Cfgctl({"get", "/p/prod/config"}).out,
            "/p/prod/config/db/host again\n/p/prod/config/db/port 5432\n"
            "/p/prod/config/empty \n/p/prod/config/x/y/z é\n\n");
}

TEST_P(V3Commands, ALargeImportGoesInTxnsOf128) {
  std::string doc = "{";
  // Starting at 1000 gives all names four digits, k1000 to k1299, so their text order matches
  // their number order.
  for (int i = 0; i < 300; ++i) doc += (i ? ",\"k" : "\"k") + std::to_string(1000 + i) + "\":\"v\"";
  dir_.Write("doc.json", doc + "}");
  Configure("project_name = big\n");
  const long long before = Revision();
  const RunResult run = Cfgctl({"set-from-file", "doc.json"});
  ASSERT_EQ(run.status, 0) << run.out.substr(run.out.size() - 300);
  // Each writing txn raises the revision by 1 however many keys it holds, so the difference counts
  // the txns.
  EXPECT_EQ(Revision(), before + 3);  // 128 + 128 + 44
  EXPECT_EQ(V3Keys(*etcd_, "/big/prod/config/").keys.size(), 300u);
}

// `set = no` and the -dry-run flag alike: the writes are echoed or listed, nothing is written,
// and the status is 0 (these commands have no "changes pending" status).
TEST_P(V3Commands, DryRunWritesNothing) {
  ASSERT_EQ(Cfgctl({"set", "/dry/kept", "k"}).status, 0);
  // Read after the set above, which is a real write and would otherwise be counted against the dry
  // runs.
  const long long before = Revision();
  dir_.Write("doc.json", R"({"a": "1"})");
  struct DryCase {
    std::vector<std::string> args;
    std::string out;
  };
  const DryCase cases[] = {
      {{"set-from-file", "doc.json"}, "/dry/prod/config/a    1\n"},
      {{"set", "/dry/x", "2"}, "/dry/x    2\n"},
      {{"rm", "/dry"}, "/dry/kept\nwould remove 1 key under /dry (dry run)\n"},
  };
  // The first round uses `set = no` without the flag, the second the flag without the setting, so
  // each way is shown to work alone.
  for (const bool flag : {false, true}) {
    Configure(flag ? "project_name = dry\n" : "project_name = dry\nset = no\n");
    for (const DryCase& c : cases) {
      std::vector<std::string> args = c.args;
      // The flag stands before the subcommand, which moves the command name to args[1] in the
      // trace.
      if (flag) args.insert(args.begin(), "-dry-run");
      SCOPED_TRACE(args.front() + " " + args[1]);
      const RunResult run = Cfgctl(args);
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.status, 0);
    }
  }
  EXPECT_EQ(V3Keys(*etcd_, "/dry/").keys, (std::map<std::string, std::string>{{"/dry/kept", "k"}}));
  // The key comparison would miss a write that stored the same value again or one outside /dry/;
  // the unchanged revision rules out both.
  EXPECT_EQ(Revision(), before);
}

// Batches already applied are not rolled back. The output has to tell which keys are missing,
// because the echo runs ahead of the writes.
TEST_P(V3Commands, AFailedBatchStopsTheImportAndEarlierBatchesStay) {
  std::string doc = "{";
  // The trailing comma is wanted: the "huge" and "after" members are appended behind these 130
  // keys.
  for (int i = 0; i < 130; ++i) doc += "\"k" + std::to_string(1000 + i) + "\":\"v\",";
  // Over the server's 1.5 MiB request limit: a txn of its own after the first 128 keys and a txn
  // of the two keys the byte budget leaves before it.
  doc += "\"huge\":\"" + std::string(1600 << 10, 'x') + "\",\"after\":\"v\"}";
  dir_.Write("doc.json", doc);
  Configure("project_name = fail\n");
  const RunResult run = Cfgctl({"set-from-file", "doc.json"});
  EXPECT_EQ(run.status, 1);
  // The two unwritten keys are "huge" and "after": they share the refused request, so the count
  // starts at the first key of that batch, not at the end of what was echoed.
  EXPECT_TRUE(
      run.out.ends_with("\nset etcd failed. response :%!s(<nil>) ,error:etcdserver: "
                        "request is too large\nthe last 2 keys echoed above were not written, "
                        "from /fail/prod/config/huge on\n"))
      << run.out.substr(run.out.size() - 200);
  // "after" shares the failed batch: echoed before it was sent, never written.
  EXPECT_NE(run.out.find("/fail/prod/config/after    v\n"), std::string::npos);
  const std::map<std::string, std::string> stored = V3Keys(*etcd_, "/fail/").keys;
  // 128 keys from the first txn and 2 from the second. A lower count would mean that a batch
  // before the refused one was lost.
  EXPECT_EQ(stored.size(), 130u);
  EXPECT_FALSE(stored.contains("/fail/prod/config/huge"));
  EXPECT_FALSE(stored.contains("/fail/prod/config/after"));
}

// The member accepts 4 operations per txn, so a batch of 128 is refused and has to be cut down.
// 150 keys then need at least 38 txns, and none of the keys may be dropped on the way.
TEST(V3CommandsLowTxnLimit, TheBatchShrinksOverBothApis) {
  EtcdCluster cluster(V3Only({"--max-txn-ops=4"}));
  TempDir dir;
  std::string doc = "{";
  for (int i = 0; i < 150; ++i) doc += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  dir.Write("doc.json", doc + "}");
  for (const auto& [api, name] : kApis) {
    std::string settings = "etcd_api = " + api;
    // Each API imports under its own project name, /Grpc/ or /Gateway/; with a shared one the
    // second count of 150 could be met by the first run's keys.
    settings += "\nproject_name = " + name + "\n";
    dir.Write("app.conf", Conf({cluster.address()}, settings));
    const RunResult run = RunCfgctl({"set-from-file", "doc.json"}, dir.path());
    EXPECT_EQ(run.status, 0) << name << run.out.substr(run.out.size() - 300);
    EXPECT_EQ(V3Keys(cluster, "/" + name + "/").keys.size(), 150u) << name;
  }
}

TEST_P(V3Commands, InV2ModeAMemberWithoutV2GetsOneMoreLine) {
  // Written directly, not through Configure, so that no etcd_api line is present and the default
  // v2 applies for both parameters.
  dir_.Write("app.conf", Conf({"http://u:secret@" + etcd_->address()}, ""));
  // The password from the address must come out as xxxxx, while the user name and the member's
  // address stay readable.
  const std::string hint = "\nthe v2 API looks disabled on etcd member http://u:xxxxx@" +
                           etcd_->address() +
                           ": set etcd_api = v3 in app.conf, or start etcd with --enable-v2=true\n";
  const std::string invalid =
      "client: response is invalid json. The endpoint is probably not valid etcd cluster "
      "endpoint.";
  RunResult run = Cfgctl({"get", "/x"});
  EXPECT_EQ(run.out, "get /x failed. error:" + invalid + hint);
  EXPECT_EQ(run.status, 1);
  run = Cfgctl({"set", "/x", "v"});
  EXPECT_EQ(run.out, "/x    v\nset etcd failed. response :%!s(<nil>) ,error:" + invalid + hint);
  EXPECT_EQ(run.status, 1);
}

TEST(EtcdApiSetting, AnUnknownValueStopsBeforeAnyRequest) {
  // The server would drop a request without an answer, but it is here for its connection counter:
  // zero at the end shows that the setting is checked before the tool connects.
  FakeServer server([](const RecordedRequest&) { return Reply::Hangup(); });
  TempDir dir;
  dir.Write("app.conf", Conf({server.Address()}, "etcd_api = v4\n"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", "k", "v"}, {"get"}, {"migrate"}}) {
    const RunResult run = RunCfgctl(args, dir.path());
    EXPECT_EQ(run.out,
              "unknown etcd_api \"v4\": accepted values are \"v2\" (the default), \"v3\" and "
              "\"v3-gateway\"\n");
    EXPECT_EQ(run.status, 1);
  }
  EXPECT_EQ(server.Connections(), 0);
}

// Every v2 key below `dir` with its value, straight from the v2 API.
std::map<std::string, std::string> V2Keys(const EtcdCluster& cluster, const std::string& dir) {
  // Uses the test's own HTTP request, so the v2 side is checked without the tool's client.
  const std::string body =
      HttpRequest(cluster.client_port(), "GET", "/v2/keys" + dir + "?recursive=true");
  std::map<std::string, std::string> keys;
  // With exceptions off a body that is not JSON comes back as discarded; that and an error reply
  // without "node" both give an empty map, which callers catch by checking the size.
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded() || !reply.contains("node")) return keys;
  std::vector<nlohmann::json> stack{reply["node"]};
  while (!stack.empty()) {
    // Taken out of the vector before pop_back destroys the element and push_back may move the
    // storage; a reference to back() would dangle.
    const nlohmann::json node = std::move(stack.back());
    stack.pop_back();
    // v2 marks directories with "dir" and leaves the field out for values. An empty directory has
    // no "nodes", so it adds nothing to the map.
    if (node.value("dir", false)) {
      for (const auto& child : node.value("nodes", nlohmann::json::array())) stack.push_back(child);
    } else {
      keys[node["key"]] = node.value("value", "");
    }
  }
  return keys;
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> LinesStarting(const std::string& text, std::string_view prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The whole prefix has to match, so "differs in v3: " does not pick up lines that begin
    // "differs in v3, left as it is: ".
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

// One tree is taken through a dry run, a first copy, a repeat, edits made in v3, an overwrite and
// refused input. Each stage starts from the store and the app.conf the one before left, so stages
// cannot be reordered freely.
TEST(Migrate, AnEncryptedTreeTwiceWithAKeyChangedInV3Between) {
  EtcdCluster cluster(EtcdOptions{.enable_v2 = true});
  TempDir dir;
  const std::string conf = Conf({cluster.address()}, "encrypt_key = " + std::string(kKey) + "\n");
  dir.Write("app.conf", conf);
  nlohmann::json doc;
  for (int i = 0; i < 3000; ++i) {
    // The number i alone makes a leaf unique, giving 3000 keys. i = 3 lands at s3/g3/k3 with
    // "value 3 é&=+%", because each third value carries characters that need escaping in a
    // form-encoded request.
    doc["s" + std::to_string(i % 7)]["g" + std::to_string(i % 50)]["k" + std::to_string(i)] =
        "value " + std::to_string(i) + (i % 3 ? "" : " é&=+%");
  }
  dir.Write("doc.json", doc.dump());
  ASSERT_EQ(RunCfgctl({"set-from-file", "doc.json"}, dir.path()).status, 0);  // into v2
  // v3 has no directories, so this one cannot be copied; it accounts for the "1 empty v2
  // directories" in the summaries below.
  cluster.MakeDir("/p/prod/config/empty");
  // The reference for the rest of the test: v3 must equal this map after the first copy and again
  // after the overwrite.
  const std::map<std::string, std::string> v2 = V2Keys(cluster, "/p/prod/config");
  ASSERT_EQ(v2.size(), 3000u);
  ASSERT_EQ(v2.at("/p/prod/config/s3/g3/k3"), Stored("value 3 é&=+%"));

  // Dry run first: lists, writes nothing.
  dir.Write("app.conf", conf + "set = no\n");
  RunResult run = RunCfgctl({"migrate"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(LinesStarting(run.out, "would copy ").size(), 3000u);
  EXPECT_TRUE(
      run.out.ends_with("migrate /p/prod/config (dry run, nothing written): 3000 to copy, "
                        "0 already equal, 0 differ in v3, 1 empty v2 directories\n"));
  // Checked before the real run, which would hide keys that the dry run had written.
  EXPECT_TRUE(V3Keys(cluster, "/p/").keys.empty());

  // Each run names the revision its writes produced (the one it read when it wrote nothing).
  const auto revision = [&] {
    // Reads the store at the moment of the call, so it has to be called after the run it describes
    // and before the next write.
    return " (revision " + std::to_string(V3Keys(cluster, "/p/").revision) + ")";
  };
  dir.Write("app.conf", conf);
  run = RunCfgctl({"migrate"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out.substr(run.out.size() - 300);
  EXPECT_EQ(LinesStarting(run.out, "copied ").size(), 3000u);
  EXPECT_TRUE(
      run.out.ends_with("migrate /p/prod/config: 3000 copied, 0 already equal, 0 differ "
                        "in v3, 1 empty v2 directories" +
                        revision() + "\nverified 3000 keys in v3: all match\n"))
      << run.out.substr(run.out.size() - 300);
  EXPECT_EQ(V3Keys(cluster, "/p/").keys, v2);  // cipher text byte for byte

  // Read back through the v3 API: the same plain values as the v2 get.
  const RunResult v2_get = RunCfgctl({"get", "/p/prod/config/s1"}, dir.path());
  dir.Write("app.conf", conf + "etcd_api = v3\n");
  const RunResult v3_get = RunCfgctl({"get", "/p/prod/config/s1"}, dir.path());
  std::vector<std::string> v2_lines = LinesStarting(v2_get.out, "/");
  // The v2 output is sorted here to compare it. The v3 lines are left as printed, so this also
  // checks that the v3 get returns keys in order.
  std::sort(v2_lines.begin(), v2_lines.end());
  EXPECT_EQ(LinesStarting(v3_get.out, "/"), v2_lines);

  // Twice: nothing to copy (here under etcd_api = v3: migrate works whatever it says).
  run = RunCfgctl({"migrate", "/p/prod/config"}, dir.path());
  EXPECT_EQ(run.out,
            "migrate /p/prod/config: 0 copied, 3000 already equal, 0 differ in v3, 1 "
            "empty v2 directories" +
                revision() + "\nverified 3000 keys in v3: all match\n");
  EXPECT_EQ(run.status, 0);
  // The dry runs' statuses under `settings`: -dry-run's is the real run's, set = no's is 0.
  const auto dry_statuses = [&](const std::string& settings) {
    dir.Write("app.conf", settings);
    const int flag = RunCfgctl({"-dry-run", "migrate", "/p/prod/config"}, dir.path()).status;
    dir.Write("app.conf", settings + "set = no\n");
    const int set_no = RunCfgctl({"migrate", "/p/prod/config"}, dir.path()).status;
    // Puts the plain settings back, which means that app.conf still holds `settings` after the
    // call; the runs that follow rely on this.
    dir.Write("app.conf", settings);
    return std::pair{flag, set_no};
  };
  const std::string v3_conf = conf + "etcd_api = v3\n";
  EXPECT_EQ(dry_statuses(v3_conf), std::pair(0, 0));

  const std::string hint =
      "to make v2's values replace those that differ in v3, set migrate_overwrite = yes in "
      "app.conf (it also removes the keys only in v3)\n";
  // One edited and one deleted key separate the two cases: a key missing in v3 is copied again, a
  // key with another value is kept. That leaves 3000 - 2 = 2998 equal.
  ASSERT_EQ(Etcdctl(cluster, {"put", "/p/prod/config/s1/g1/k1", "edited"}).status, 0);
  ASSERT_EQ(Etcdctl(cluster, {"del", "/p/prod/config/s2/g2/k2"}).status, 0);
  EXPECT_EQ(dry_statuses(v3_conf), std::pair(1, 0));  // the real run keeps k1's v3 value: 1
  run = RunCfgctl({"migrate", "/p/prod/config"}, dir.path());
  EXPECT_EQ(run.out,
            "differs in v3, left as it is: /p/prod/config/s1/g1/k1\n"
            "copied /p/prod/config/s2/g2/k2\n"
            "migrate /p/prod/config: 1 copied, 2998 already equal, 1 differ in v3, 1 empty v2 "
            "directories" +
                revision() + "\n" + hint +
                "differs in v3: /p/prod/config/s1/g1/k1\n"
                "verified 3000 keys in v3: 1 differ\n");
  EXPECT_EQ(run.status, 1);
  // The prefix also matches k1051, k1401 and k1751 in the same group, but the shorter k1 sorts
  // first, so begin() is the edited key.
  EXPECT_EQ(V3Keys(cluster, "/p/prod/config/s1/g1/k1").keys.begin()->second, "edited");

  // A key v2 does not hold fails the run; with migrate_overwrite v2 is the source.
  ASSERT_EQ(Etcdctl(cluster, {"put", "/p/prod/config/zz/left", "x"}).status, 0);
  run = RunCfgctl({"migrate", "/p/prod/config"}, dir.path());
  // The extra key is absent from the summary's counts, which go by v2's 3000 keys: 2999 equal and
  // 1 different. It shows up in the verification and fails the run there.
  EXPECT_EQ(run.out,
            "differs in v3, left as it is: /p/prod/config/s1/g1/k1\n"
            "migrate /p/prod/config: 0 copied, 2999 already equal, 1 differ in v3, 1 empty v2 "
            "directories" +
                revision() + "\n" + hint +
                "differs in v3: /p/prod/config/s1/g1/k1\n"
                "only in v3: /p/prod/config/zz/left\n"
                "verified 3000 keys in v3: 1 differ, 1 only in v3\n");
  EXPECT_EQ(run.status, 1);
  // Both are 0 now, since a real run would replace k1 and remove zz/left and so end with no
  // difference. The call also leaves migrate_overwrite = yes in app.conf for the next run.
  EXPECT_EQ(dry_statuses(conf + "migrate_overwrite = yes\n"), std::pair(0, 0));
  run = RunCfgctl({"migrate", "/p/prod/config"}, dir.path());
  EXPECT_EQ(run.out,
            "overwritten in v3: /p/prod/config/s1/g1/k1\n"
            "removed from v3: /p/prod/config/zz/left\n"
            "migrate /p/prod/config: 0 copied, 1 overwritten, 1 removed, 2999 already equal, 0 "
            "differ in v3, 1 empty v2 directories" +
                revision() +
                "\n"
                "verified 3000 keys in v3: all match\n");
  EXPECT_EQ(run.status, 0);
  // Equality of the whole maps covers both repairs: k1 has v2's cipher text again and zz/left is
  // gone.
  EXPECT_EQ(V3Keys(cluster, "/p/").keys, v2);
  dir.Write("app.conf", conf + "migrate_overwrite = true\n");
  run = RunCfgctl({"migrate", "/p/prod/config"}, dir.path());
  EXPECT_EQ(run.out,
            "unknown migrate_overwrite \"true\": accepted values are \"no\" (the default) and "
            "\"yes\"\n");
  EXPECT_EQ(run.status, 1);
  // The refused value has to go first, or the next run would stop at the setting and not reach the
  // missing path.
  dir.Write("app.conf", conf);

  run = RunCfgctl({"migrate", "/p/nope"}, dir.path());
  EXPECT_TRUE(run.out.starts_with("migrate /p/nope failed. error:100: Key not found (/p/nope) ["))
      << run.out;
  EXPECT_EQ(run.status, 1);
}

// Every command that writes or reads v3, through the binary, against a member whose JSON
// gateway is off: only gRPC reaches it. What is stored is read back with etcdctl.
TEST(GrpcOnlyMember, EveryV3CommandEndToEnd) {
  EtcdCluster cluster(EtcdOptions{.extra_args = {"--enable-grpc-gateway=false"}});
  TempDir dir;
  // A project name of its own keeps the v2 tree for migrate under /old, apart from the /p keys
  // whose exact contents are checked before it.
  const std::string v2_conf = Conf({cluster.address()}, "project_name = old\n");
  dir.Write("v2.conf", v2_conf);
  dir.Write("app.conf", Conf({cluster.address()}, "etcd_api = v3\n"));
  dir.Write("gateway.conf", Conf({cluster.address()}, "etcd_api = v3-gateway\n"));
  dir.Write("doc.json", R"({"a": "1", "b": {"c": "2"}})");
  dir.Write("changed.json", R"({"a": "1", "b": {"c": "3"}, "n": "x"})");
  // Three configurations sit in one directory and CFGCTL_CONFIG picks one per call, with gRPC as
  // the default.
  const auto cfgctl = [&](std::vector<std::string> args, const std::string& conf = "app.conf") {
    return RunCfgctl(args, dir.path(), {{"CFGCTL_CONFIG", conf}});
  };
  const auto stored = [&](const std::string& prefix) { return V3Keys(cluster, prefix).keys; };
  using Keys = std::map<std::string, std::string>;

  // The gateway is off indeed.
  RunResult run = cfgctl({"get", "/p"}, "gateway.conf");
  EXPECT_EQ(run.out,
            "get /p failed. error:v3 gateway answered HTTP 404: \"404 page not found\\n\"\n"
            "the member does not serve the v3 JSON gateway: set etcd_api = v3 in app.conf to use "
            "gRPC\n");
  EXPECT_EQ(run.status, 1);

  run = cfgctl({"set", "/p/prod/config/z", "9"});
  EXPECT_EQ(run.out, "/p/prod/config/z    9\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(stored("/p/"), (Keys{{"/p/prod/config/z", "9"}}));

  run = cfgctl({"set-from-file", "doc.json"});
  EXPECT_EQ(run.out, "/p/prod/config/a    1\n/p/prod/config/b/c    2\n");
  EXPECT_EQ(run.status, 0);
  const Keys imported{
      {"/p/prod/config/a", "1"}, {"/p/prod/config/b/c", "2"}, {"/p/prod/config/z", "9"}};
  EXPECT_EQ(stored("/p/"), imported);

  run = cfgctl({"get", "/p/prod/config"});
  EXPECT_EQ(run.out, "/p/prod/config/a 1\n/p/prod/config/b/c 2\n/p/prod/config/z 9\n");
  EXPECT_EQ(run.status, 0);

  run = cfgctl({"export"});
  // Compared as parsed JSON, so the member order and the white space of the export do not matter.
  EXPECT_EQ(nlohmann::json::parse(run.out),
            nlohmann::json::parse(R"({"a": "1", "b": {"c": "2"}, "z": "9"})"));
  EXPECT_EQ(run.status, 0);

  run = cfgctl({"diff", "changed.json"});
  // a is equal, c goes from 2 to 3, n is new and z is missing from the file: one key for each of
  // the four counts.
  EXPECT_EQ(run.out,
            "~ /p/prod/config/b/c \"2\" -> \"3\"\n+ /p/prod/config/n \"x\"\n"
            "- /p/prod/config/z \"9\"\n1 to add, 1 to change, 1 unchanged, 1 only in the tree\n");
  // A diff only compares, so the tree must still be what the import left.
  EXPECT_EQ(stored("/p/"), imported);

  // A new store begins at revision 1; the set makes 2, the import's txn 3 and this removal 4. A
  // write added above would shift the expected number.
  run = cfgctl({"rm", "/p/prod/config/b"});
  // The revision the removal made: the import's one txn, then this.
  EXPECT_EQ(run.out, "/p/prod/config/b/c\nremoved 1 key under /p/prod/config/b (revision 4)\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(stored("/p/"), (Keys{{"/p/prod/config/a", "1"}, {"/p/prod/config/z", "9"}}));

  // migrate: read from v2, written and verified over gRPC (the default etcd_api included).
  ASSERT_EQ(cfgctl({"set-from-file", "doc.json"}, "v2.conf").status, 0);
  run = cfgctl({"migrate"}, "v2.conf");
  std::vector<std::string> copied = LinesStarting(run.out, "copied ");
  std::sort(copied.begin(), copied.end());  // in no fixed order
  EXPECT_EQ(copied,
            (std::vector<std::string>{"copied /old/prod/config/a", "copied /old/prod/config/b/c"}));
  EXPECT_TRUE(run.out.ends_with(
      "migrate /old/prod/config: 2 copied, 0 already equal, 0 differ in v3, 0 empty v2 "
      "directories (revision " +
      std::to_string(V3Keys(cluster, "/").revision) + ")\nverified 2 keys in v3: all match\n"))
      << run.out;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(stored("/old/"), (Keys{{"/old/prod/config/a", "1"}, {"/old/prod/config/b/c", "2"}}));
}

// libnghttp2 is opened by the first gRPC call only: a v2 run never maps it, a v3 run does
// (both against a port that refuses connections; the dynamic loader's log tells).
TEST(Nghttp2Loading, OnlyARunThatSpeaksGrpcLoadsIt) {
  TempDir dir;
  // Nothing listens on the free port, so the connection is refused at once and no server is
  // needed.
  const std::string refusing = "127.0.0.1:" + std::to_string(FreePort());
  dir.Write("v2.conf", Conf({refusing}, ""));
  dir.Write("v3.conf", Conf({refusing}, "etcd_api = v3\n"));
  const auto loads_nghttp2 = [&](const std::string& conf, std::vector<std::string> args) {
    // LD_DEBUG=libs makes the dynamic loader log its library searches to standard error, including
    // those for libraries opened while the program runs.
    const RunResult run =
        RunCfgctl(args, dir.path(), {{"CFGCTL_CONFIG", conf}, {"LD_DEBUG", "libs"}});
    EXPECT_EQ(run.status, 1) << run.out;
    // Shows that the run got as far as connecting. Without it, a run that stopped early would pass
    // as one that does not load the library.
    EXPECT_NE(run.out.find("connection refused"), std::string::npos) << run.out;
    return run.err.find("libnghttp2") != std::string::npos;
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"get", "/k"}, {"set", "/k", "v"}}) {
    EXPECT_FALSE(loads_nghttp2("v2.conf", args)) << args[0];
    EXPECT_TRUE(loads_nghttp2("v3.conf", args)) << args[0];
  }
}

// An application writes v3 keys while migrate copies the tree: whenever its put lands, the
// application's value is what v3 keeps, and migrate says so for every key it did not write.
TEST(Migrate, AnApplicationWritingV3DuringTheRunKeepsItsValues) {
  EtcdCluster cluster(EtcdOptions{.enable_v2 = true});
  TempDir dir;
  dir.Write("app.conf", Conf({cluster.address()}, ""));
  // A large tree keeps migrate busy long enough for puts to land while it runs. The checks below
  // hold wherever they land, since the timing differs from run to run.
  constexpr int kKeys = 20000;
  nlohmann::json doc;
  for (int i = 0; i < kKeys; ++i) doc["g" + std::to_string(i % 20)]["k" + std::to_string(i)] = "v2";
  dir.Write("doc.json", doc.dump());
  ASSERT_EQ(RunCfgctl({"set-from-file", "doc.json"}, dir.path()).status, 0);

  // Starts without waiting, so the puts below overlap with the copy.
  Child migrate({CfgctlBinary(), "migrate"}, dir.path());
  std::set<std::string> touched;
  for (int i = 0; i < 20; ++i) {  // keys spread over the tree, the last groups first
    // i = 0 gives 19999 in g19, i = 1 gives 19002 in g2 and i = 19 gives 1056 in g16. Since 997
    // and 20 share no factor, the 20 puts hit 20 different groups.
    const int n = kKeys - 1 - i * 997;
    const std::string key = "/p/prod/config/g" + std::to_string(n % 20) + "/k" + std::to_string(n);
    ASSERT_EQ(Etcdctl(cluster, {"put", key, "the app's"}).status, 0);
    touched.insert(key);
  }
  const RunResult run = migrate.Wait();
  ASSERT_TRUE(run.out.find("verified 20000 keys in v3: ") != std::string::npos) << run.err;
  const std::map<std::string, std::string> v3 = V3Keys(cluster, "/p/").keys;
  // The application writes keys that v2 holds as well, so its puts add nothing to the count.
  ASSERT_EQ(v3.size(), static_cast<std::size_t>(kKeys));
  for (const auto& [key, value] : v3) {
    SCOPED_TRACE(key);
    EXPECT_EQ(value, touched.contains(key) ? "the app's" : "v2");
  }
  // Every key migrate did not copy, and every key that differs after it, is one the app wrote.
  std::vector<std::string> reported = LinesStarting(run.out, "differs in v3, left as it is: ");
  // These lines come from the verification, the other kind from the copy. A key the application
  // changed after it was copied can appear only here.
  const std::vector<std::string> differ = LinesStarting(run.out, "differs in v3: ");
  reported.insert(reported.end(), differ.begin(), differ.end());
  for (const std::string& line : reported) {
    EXPECT_TRUE(touched.contains(line.substr(line.find(": ") + 2))) << line;
  }
  // The copy step settles each key once, as copied or as left alone. A value replaced later still
  // counts as copied.
  EXPECT_EQ(LinesStarting(run.out, "copied ").size() +
                LinesStarting(run.out, "differs in v3, left as it is: ").size(),
            static_cast<std::size_t>(kKeys));
  // The status follows the verification: a put that lands after the verifying read leaves no
  // difference to report, and the run ends with 0.
  EXPECT_EQ(run.status, differ.empty() ? 0 : 1);
}

// Two of three members still form a quorum, so the cluster goes on accepting writes, and the tool
// has to move to another address from its list.
TEST(V3Cluster, ImportSurvivesTheMemberItTalksToBeingKilled) {
  EtcdOptions options = V3Only();
  options.members = 3;
  EtcdCluster cluster(options);
  TempDir dir;
  dir.Write("app.conf",
            Conf({cluster.address(0), cluster.address(1), cluster.address(2)}, "etcd_api = v3\n"));
  nlohmann::json doc;
  for (int i = 0; i < 20000; ++i)
    doc["g" + std::to_string(i % 20)]["k" + std::to_string(i)] = "v" + std::to_string(i);
  dir.Write("s.json", doc.dump());
  Child import({CfgctlBinary(), "set-from-file", "s.json"}, dir.path());
  // Once the tool holds its connection, the member at the other end is killed.
  const int killed = cluster.KillMemberConnectedTo(import.pid());
  // A negative number means that no connection was seen, in which case no member was killed and
  // the rest would prove nothing.
  ASSERT_GE(killed, 0) << "the tool never connected";
  const RunResult run = import.Wait();
  EXPECT_EQ(run.status, 0) << run.out.substr(run.out.size() > 500 ? run.out.size() - 500 : 0);
  // Reads from a member that is still up: with member 2 killed, (2 + 1) % 3 picks member 0.
  const std::map<std::string, std::string> stored =
      V3Keys(cluster, "/p/prod/config/", (killed + 1) % cluster.size()).keys;
  std::size_t echoed = 0, found = 0;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    // Four spaces separate key and value in an echo line, as in "/p/prod/config/g7/k7    v7";
    // lines without them are messages and are skipped.
    const std::size_t gap = line.find("    ");
    if (gap == std::string::npos) continue;
    ++echoed;
    const auto it = stored.find(line.substr(0, gap));
    // A key that was echoed but lost, or stored with another value, stays out of `found` and makes
    // the two counts differ.
    if (it != stored.end() && it->second == line.substr(gap + 4)) ++found;
  }
  std::printf("keys echoed: %zu, found with their value: %zu (member %d killed)\n", echoed, found,
              killed);
  EXPECT_EQ(echoed, 20000u);
  // With the exit status 0 above, this means that the tool did not claim success for a write that
  // went down with the member.
  EXPECT_EQ(found, echoed);
}

}  // namespace
}  // namespace cfgctl::testkit
