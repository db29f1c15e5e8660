// The operator's round trip end to end, the built binary against a real etcd: export and
// set-from-file, diff, rm, import_values = all, the settings file from CFGCTL_CONFIG, the echo
// record of an interrupted import, and what the tool does when its output or memory fails.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "testkit/etcd_server.h"
#include "testkit/forwarder.h"
#include "testkit/process.h"
#include "testkit/sanitizers.h"

namespace cfgctl::testkit {
namespace {

// One single-member cluster serves the suite. A test gets its own directory and, through its
// project name, its own base path, so tests need not clean up the keys they leave in the store.
class Operator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { etcd_ = new EtcdCluster(1); }
  static void TearDownTestSuite() {
    delete etcd_;
    etcd_ = nullptr;
  }

  // A test starts with a working app.conf and calls Configure again to replace the whole file. The
  // cluster must already run, since its address goes into the file; SetUpTestSuite comes before
  // the first fixture is built.
  Operator() { Configure(""); }

  // app.conf for project `project` (the test's own by default) and run mode `runmode`, plus
  // `extra`, naming `address` (the member's by default).
  void Configure(const std::string& extra, const std::string& project = "",
                 const std::string& runmode = "prod", const std::string& address = "") {
    dir_.Write("app.conf", "etcd_addrs = " + (address.empty() ? etcd_->address() : address) +
                               "\nrunmode = " + runmode + "\nproject_name = " +
                               (project.empty() ? project_ : project) + "\n" + extra);
  }

  RunResult Cfgctl(const std::vector<std::string>& args) { return RunCfgctl(args, dir_.path()); }

  // Runs `script` under sh with $0 set to the binary, in the test's directory.
  RunResult Shell(const std::string& script) {
    // bash passes the word after the script as $0, so scripts reach the binary as "$0" without
    // quoting its path. It has to be bash, because FailedOutputIsAFailure reads PIPESTATUS.
    return testkit::Run({"/bin/bash", "-c", script, CfgctlBinary()}, dir_.path());
  }

  // Every key below `dir` with its value, straight from etcd.
  static std::map<std::string, std::string> Tree(const std::string& dir) {
    // Asks the member's v2 keys API directly, so what the tool stored is checked without the
    // tool's own reading or decryption.
    const std::string body =
        HttpRequest(etcd_->client_port(), "GET", "/v2/keys" + dir + "?recursive=true");
    std::map<std::string, std::string> keys;
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    // An error reply, as for a directory that does not exist, has no "node" and gives an empty
    // map; tests use that to show that nothing was written.
    if (!reply.contains("node")) return keys;
    // Walks the nested nodes with a stack of its own. The order of the visits does not matter
    // because the map sorts the keys, and an empty directory adds nothing.
    std::vector<nlohmann::json> stack{reply["node"]};
    while (!stack.empty()) {
      const nlohmann::json node = std::move(stack.back());
      stack.pop_back();
      if (node.value("dir", false)) {
        for (const auto& child : node.value("nodes", nlohmann::json::array()))
          stack.push_back(child);
      } else {
        keys[node["key"]] = node.value("value", "");
      }
    }
    return keys;
  }

  // A project name of the test's own, so tests never see each other's keys.
  const std::string project_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Built from project_, so it must stay declared after it: members are initialised in the order
  // of their declaration.
  const std::string base_ = "/" + project_ + "/prod/config";
  TempDir dir_;
  static EtcdCluster* etcd_;
};

EtcdCluster* Operator::etcd_ = nullptr;

// Values that JSON text, the echo and the encryption each treat specially.
const std::vector<std::string> kValues = {"",
                                          "plain",
                                          "two  blanks ",
                                          "line\nbreaks\r\n",
                                          "tab\tand \"quotes\" \\ back",
                                          "\x01\x1F",
                                          "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                                          "& < > = + %",
                                          std::string(5000, 'x')};

TEST_F(Operator, ExportThenImportIntoAnotherModeGivesTheSameTree) {
  for (const std::string aes_key :
       {"", "0123456789abcdef", "0123456789abcdef01234567", "0123456789abcdef0123456789abcdef"}) {
    // The key lengths are 0 for no encryption, then 16, 24 and 32 bytes for AES-128, AES-192 and
    // AES-256.
    SCOPED_TRACE(aes_key.size());
    const std::string conf = aes_key.empty() ? "" : "encrypt_key = " + aes_key + "\n";
    // The key length is part of the path, so the rounds do not mix their trees in the shared
    // store: /<test>/k16 for a 16-byte key.
    const std::string from = "/" + project_ + "/k" + std::to_string(aes_key.size());
    Configure(conf);
    const std::string from_config = from + "/from/config/";
    for (std::size_t i = 0; i < kValues.size(); ++i) {
      // Odd indexes go one level down, as "a/b1", and even ones stay at the top under a name with
      // a blank and a non-ASCII letter, as "\xC3\xA9 0". The export thus has to nest objects and
      // to carry awkward names.
      const std::string name = i % 2 ? "a/b" + std::to_string(i) : "\xC3\xA9 " + std::to_string(i);
      ASSERT_EQ(Cfgctl({"set", from_config + name, kValues[i]}).status, 0);
    }
    const RunResult exported = Cfgctl({"export", from + "/from/config"});
    ASSERT_EQ(exported.status, 0) << exported.out;
    dir_.Write("tree.json", exported.out);
    // project k<size>, run mode "to": the import's base path is <from>/to/config.
    Configure(conf, from.substr(1), "to");
    const RunResult imported = Cfgctl({"set-from-file", "tree.json"});
    ASSERT_EQ(imported.status, 0) << imported.out;
    const auto source = Tree(from + "/from/config");
    const auto copy = Tree(from + "/to/config");
    ASSERT_EQ(source.size(), kValues.size());
    // The loop below steps through both maps together and tests just one iterator for the end, so
    // the sizes must be equal first.
    ASSERT_EQ(copy.size(), source.size());
    for (auto s = source.begin(), c = copy.begin(); s != source.end(); ++s, ++c) {
      // The 5 is the length of "/from": cutting it from /<test>/k16/from/config/a/b1 leaves
      // /config/a/b1 behind the prefix, and "/to" takes its place.
      EXPECT_EQ(c->first.substr(from.size()), "/to" + s->first.substr(from.size() + 5));
      EXPECT_EQ(c->second, s->second) << s->first;  // ECB: same plain value, same stored text
    }
    // Exported names are relative to the exported directory, so the differing run mode leaves no
    // trace and the two documents match byte for byte.
    EXPECT_EQ(Cfgctl({"export", from + "/to/config"}).out, exported.out);
  }
}

TEST_F(Operator, ExportWithoutAKeyReadsTheBasePathAndFailsWholeOnAValue) {
  etcd_->Write(base_ + "/b", "2");
  etcd_->Write(base_ + "/a/x", "1");
  const RunResult exported = Cfgctl({"export"});
  // "b" was written first but comes second: the output is sorted by name.
  EXPECT_EQ(exported.out, "{\n  \"a\": {\n    \"x\": \"1\"\n  },\n  \"b\": \"2\"\n}\n");
  EXPECT_EQ(exported.status, 0);
  // Asked for a key that holds a value, export prints the error alone, with no opening brace
  // before it that a reader could take for a document.
  const RunResult value = Cfgctl({"export", base_ + "/b"});
  EXPECT_EQ(value.out,
            "export " + base_ + "/b failed. error:" + base_ + "/b holds a value, not a tree\n");
  EXPECT_EQ(value.status, 1);
}

TEST_F(Operator, DiffShowsEachKindOfChangeAndWritesNothing) {
  etcd_->Write(base_ + "/same", "v");
  etcd_->Write(base_ + "/changed", "old");
  etcd_->Write(base_ + "/extra", "only here");
  // Covers the five outcomes at once: equal, different, missing from the tree, a number that the
  // default import skips, and a key ("extra") that just the tree has.
  dir_.Write("s.json", R"({"same": "v", "changed": "new\nline", "added": "a b", "skip": 1})");
  const RunResult diff = Cfgctl({"diff", "s.json"});
  // The skipped key is reported first, then changes and adds in the document's order, then what
  // only the tree holds. "same" gets no line and shows up in the count alone.
  EXPECT_EQ(diff.out, base_ + "/skip :is not map or string\n~ " + base_ +
                          "/changed \"old\" -> \"new\\nline\"\n+ " + base_ + "/added \"a b\"\n- " +
                          base_ + "/extra \"only here\"\n" +
                          "1 to add, 1 to change, 1 unchanged, 1 only in the tree, 1 not map or "
                          "string\n");
  EXPECT_EQ(diff.status, 3);  // changes pending
  // Still same, changed and extra; a fourth key would mean that diff had written "added".
  EXPECT_EQ(Tree(base_).size(), 3u);

  ASSERT_EQ(Cfgctl({"set-from-file", "s.json"}).status, 0);
  const RunResult applied = Cfgctl({"diff", "s.json"});
  EXPECT_EQ(applied.out, base_ + "/skip :is not map or string\n- " + base_ +
                             "/extra \"only here\"\n" +
                             "0 to add, 0 to change, 3 unchanged, 1 only in the tree, 1 not map or "
                             "string\n");
  EXPECT_EQ(applied.status, 0);  // the import leaves keys only in the tree alone

  dir_.Write("bad.json", "{");
  // Status 1 for a document that cannot be read, so a script can tell it from the 3 that means
  // changes.
  EXPECT_EQ(Cfgctl({"diff", "bad.json"}).status, 1);
}

TEST_F(Operator, RmRemovesAKeyOrATreeAndRefusesTheRoot) {
  etcd_->Write(base_ + "/t/a", "1");
  etcd_->Write(base_ + "/t/s/b", "2");
  etcd_->Write(base_ + "/k", "3");
  // With set = no the command lists what it would remove and leaves the store alone, which the
  // count of three keys below confirms.
  Configure("set = no\n");
  const RunResult dry = Cfgctl({"rm", base_ + "/t"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_TRUE(dry.out.ends_with("would remove 2 keys under " + base_ + "/t (dry run)\n"))
      << dry.out;
  EXPECT_EQ(Tree(base_).size(), 3u);
  Configure("");
  const RunResult tree = Cfgctl({"rm", base_ + "/t"});
  EXPECT_EQ(tree.status, 0);
  // Collected as sets, so the order in which rm lists the keys is left open. The loop further down
  // stops at the summary, which starts with "removed".
  const std::set<std::string> lines = {base_ + "/t/a", base_ + "/t/s/b"};
  std::istringstream listed(tree.out);
  std::set<std::string> got;
  for (std::string line; std::getline(listed, line) && !line.starts_with("removed");)
    got.insert(line);
  EXPECT_EQ(got, lines);
  EXPECT_TRUE(tree.out.ends_with("removed 2 keys under " + base_ + "/t\n")) << tree.out;
  // The same command on a plain key: it lists the key itself, and the summary says "1 key", not "1
  // keys".
  EXPECT_EQ(Cfgctl({"rm", base_ + "/k"}).out, base_ + "/k\nremoved 1 key under " + base_ + "/k\n");
  EXPECT_TRUE(Tree(base_).empty());

  const RunResult missing = Cfgctl({"rm", base_ + "/t"});
  // 100 is etcd's v2 code for a missing key. Only the start is compared, leaving the detail in
  // parentheses open.
  EXPECT_TRUE(missing.out.starts_with("rm " + base_ + "/t failed. error:100: Key not found ("))
      << missing.out;
  EXPECT_EQ(missing.status, 1);
  // "/x/.." resolves to "/", so the refusal must judge the resolved path, while the message
  // repeats the path as typed.
  const RunResult root = Cfgctl({"rm", "/x/.."});
  EXPECT_EQ(root.out,
            "rm /x/.. failed. error:refusing to remove the root, which holds every key\n");
  EXPECT_EQ(root.status, 1);
}

TEST_F(Operator, ImportValuesAllStoresEveryJsonTypeButNull) {
  Configure("import_values = all\n");
  // Numbers must keep the text they have in the document, 1.50 and 1e3 rather than 1.5 and 1000.
  // The list becomes compact JSON text with its inner null kept, whereas the null that stands as a
  // value of its own is reported and skipped.
  dir_.Write("s.json", R"({"port": 5432, "ratio": 1.50, "big": 1e3, "on": true, "off": false,
                           "list": [1, "two", {"three": null}], "none": null, "s": "x"})");
  const RunResult run = Cfgctl({"set-from-file", "s.json"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find(base_ + "/none :is not map or string\n"), std::string::npos) << run.out;
  EXPECT_EQ(Tree(base_),
            (std::map<std::string, std::string>{{base_ + "/big", "1e3"},
                                                {base_ + "/list", "[1,\"two\",{\"three\":null}]"},
                                                {base_ + "/off", "false"},
                                                {base_ + "/on", "true"},
                                                {base_ + "/port", "5432"},
                                                {base_ + "/ratio", "1.50"},
                                                {base_ + "/s", "x"}}));
  EXPECT_EQ(Cfgctl({"get", base_ + "/ratio"}).out, base_ + "/ratio 1.50\n");
  // The types do not come back: the store holds text, so export gives strings for what were
  // numbers, booleans and a list.
  EXPECT_EQ(Cfgctl({"export"}).out,
            "{\n  \"big\": \"1e3\",\n  \"list\": \"[1,\\\"two\\\",{\\\"three\\\":null}]\",\n"
            "  \"off\": \"false\",\n  \"on\": \"true\",\n  \"port\": \"5432\",\n"
            "  \"ratio\": \"1.50\",\n  \"s\": \"x\"\n}\n");
  Configure("import_values = numbers\n");
  const RunResult unknown = Cfgctl({"set-from-file", "s.json"});
  EXPECT_EQ(unknown.out,
            "unknown import_values \"numbers\": accepted values are \"strings\" (the default) and "
            "\"all\"\n");
  EXPECT_EQ(unknown.status, 1);
}

TEST_F(Operator, ImportThatWouldLeaveItsTreeWritesAndEchoesNothing) {
  // Below the base path, "dots/.." leads back to the base path itself, the second ".." up to
  // /<test>/prod, and "up" then lands beside config, outside the tree.
  dir_.Write("s.json", R"({"first": "1", "dots": {"..": {"..": {"up": "x"}}}})");
  const RunResult run = Cfgctl({"set-from-file", "s.json"});
  EXPECT_EQ(run.out, "import refused. error:the key \"" + base_ +
                         "/dots/../../up\" leaves the base path " + base_ + " (it would be /" +
                         project_ + "/prod/up); nothing was written\n");
  EXPECT_EQ(run.status, 1);
  // "first" is a valid key and precedes the bad one, so an empty tree shows that the whole
  // document is checked before the first write.
  EXPECT_TRUE(Tree("/" + project_).empty());
}

TEST_F(Operator, SettingsFileFromCfgctlConfig) {
  TempDir elsewhere;
  // No project_name here, so the base path is /other/config.
  elsewhere.Write("other.conf", "etcd_addrs = " + etcd_->address() + "\nrunmode = other\n");
  etcd_->Write("/other/config/k", "from CFGCTL_CONFIG");
  const std::string path = (elsewhere.path() / "other.conf").string();
  EXPECT_EQ(RunCfgctl({"get"}, dir_.path(), {{"CFGCTL_CONFIG", path}}).out,
            "/other/config/k from CFGCTL_CONFIG\n");
  // The constructor has put a good app.conf in the working directory; a CFGCTL_CONFIG that names a
  // missing file must fail all the same and not fall back to it.
  const RunResult missing = RunCfgctl({"get"}, dir_.path(), {{"CFGCTL_CONFIG", path + ".no"}});
  EXPECT_EQ(missing.out, "Fail to read file: open " + path + ".no: no such file or directory\n\n");
  EXPECT_EQ(missing.status, 1);
  // Unset: ./app.conf, whose run mode is prod.
  etcd_->Write("/prod/config/" + project_, "from app.conf");
  // Although app.conf names a project, get without a key reads /prod/config and not base_. That
  // tree does not belong to this test alone, so the key bears the test's name and its line is
  // searched for instead of comparing the whole output.
  EXPECT_NE(Cfgctl({"get"}).out.find("/prod/config/" + project_ + " from app.conf\n"),
            std::string::npos);
}

// An import stopped part-way has printed exactly the keys it wrote, give or take the last. The
// stop comes as its write of k100200 reaches a forwarder in front of the member.
TEST_F(Operator, InterruptedImportPrintedEveryKeyItWrote) {
  std::string document = "{";
  for (int i = 0; i < 20000; ++i) {
    // Keys k100000 to k119999, all of the same length, so that k100200 is the 201st in the
    // document.
    document += (i ? ",\"k" : "\"k") + std::to_string(100000 + i) + "\":\"v\"";
  }
  dir_.Write("s.json", document + "}");
  // The forwarder must exist before the child, whose app.conf needs its address, yet its callback
  // needs the child's pid. The promise bridges that: a callback that comes early waits in get()
  // until the pid is set.
  std::promise<pid_t> started;
  std::optional<Forwarder> proxy;
  proxy.emplace(
      etcd_->client_port(), "PUT /v2/keys" + base_ + "/k100200",
      [importer = started.get_future().share()] { ASSERT_EQ(::kill(importer.get(), SIGTERM), 0); });
  Configure("", "", "prod", proxy->Address());
  Child child({CfgctlBinary(), "set-from-file", "s.json"}, dir_.path());
  started.set_value(child.pid());
  const RunResult run = child.Wait();
  proxy.reset();  // the write it held reaches the member before the tree is read
  // The shell's way of giving a death by signal: 128 + 15 = 143.
  EXPECT_EQ(run.status, 128 + SIGTERM);
  std::vector<std::string> printed;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(line.ends_with("    v")) << line;
    // Drops the four blanks and the "v" that follow the key.
    printed.push_back(line.substr(0, line.size() - 5));
  }
  const auto stored = Tree(base_);
  // The 200 keys before k100200 plus the held write itself, which the forwarder has passed on by
  // now.
  ASSERT_GT(stored.size(), 200u);
  ASSERT_LT(stored.size(), 20000u) << "the import ended before it was stopped";
  for (const auto& [key, value] : stored) {
    EXPECT_TRUE(std::find(printed.begin(), printed.end(), key) != printed.end()) << key;
  }
  // A key is echoed before it is written, so the stop can leave one printed key that was not
  // stored, but no stored key that was not printed.
  EXPECT_LE(printed.size(), stored.size() + 1);
}

TEST_F(Operator, FailedOutputIsAFailure) {
  etcd_->Write(base_ + "/k", "v");
  // Writes to /dev/full fail with "no space left on device", and >&- starts the tool with standard
  // output closed. The message must go to standard error, the stream that still works.
  const struct {
    std::string script, err;
    int status;
  } cases[] = {
      {"\"$0\" get " + base_ + " > /dev/full",
       "write standard output failed. error:no space left on device\n", 1},
      {"\"$0\" get " + base_ + " >&-", "write standard output failed. error:bad file descriptor\n",
       1},
      {"\"$0\" export >&-", "write standard output failed. error:bad file descriptor\n", 1},
      {"\"$0\" > /dev/full", "write standard output failed. error:no space left on device\n", 1},
      {"\"$0\" set " + base_ + "/never v > /dev/full",
       "write standard output failed. error:no space left on device\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const RunResult r = Shell(c.script);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  // The echo could not be written, so neither was the key.
  EXPECT_FALSE(etcd_->Read(base_ + "/never", nullptr));

  // A reader that goes away ends a large get quietly, as SIGPIPE ends command-line tools.
  std::string document = "{";
  // Over 600 KB, far more than a pipe buffers, so the tool is still writing when head leaves after
  // 10 bytes.
  for (int i = 0; i < 3000; ++i)
    document += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"" + std::string(200, 'v') + "\"";
  dir_.Write("s.json", document + "}");
  ASSERT_EQ(Cfgctl({"set-from-file", "s.json"}).status, 0);
  // With SIGPIPE ignored (inherited), the write fails with EPIPE instead: the same end.
  for (const std::string trap : {"", "trap '' PIPE; "}) {
    SCOPED_TRACE(trap);
    // PIPESTATUS[0] is the status of the tool; $? would give that of head.
    const RunResult piped =
        Shell(trap + "\"$0\" get " + base_ + " | head -c 10 > /dev/null; echo ${PIPESTATUS[0]}");
    // 128 + 13, the number of SIGPIPE. With the signal ignored nothing kills the tool, so it has
    // to come to the same status by itself.
    EXPECT_EQ(piped.out, "141\n");
    EXPECT_EQ(piped.err, "");
  }
}

TEST_F(Operator, OutOfMemoryIsAMessageNotACrash) {
#if defined(CFGCTL_TEST_ASAN)
  GTEST_SKIP()
      << "AddressSanitizer reserves its shadow memory beyond any small address-space limit";
#endif
  // A dry run, so none of the 200000 keys could reach the shared member.
  Configure("set = no\n");
  std::string document = "{";
  for (int i = 0; i < 200000; ++i) {
    document += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"" + std::string(100, 'v') + "\"";
  }
  dir_.Write("s.json", document + "}");
  // About 50 MB of address space: start-up fits (under 20 MB), the 23 MB file read whole and
  // its decoded tree do not.
  const RunResult r = Shell("ulimit -v 50000; exec \"$0\" set-from-file s.json");
  // Takes the last line: the search starts before the final line feed, so it finds the one that
  // ends the previous line. With a single line rfind gives npos, npos + 1 is 0, and the whole
  // output is compared.
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
            "out of memory while importing s.json\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

TEST_F(Operator, ImportReadsOnlyRegularFiles) {
  // Reading /dev/zero would never reach an end, so the kind of file has to be checked before its
  // content is read.
  const RunResult device = Cfgctl({"set-from-file", "/dev/zero"});
  EXPECT_EQ(device.out, "read /dev/zero: is a character device, not a regular file");
  EXPECT_EQ(device.status, 1);
  // Nobody writes to this FIFO, and an ordinary open for reading would wait for a writer, so a
  // tool that opened it that way would hang here instead of reporting.
  ASSERT_EQ(::mkfifo((dir_.path() / "fifo").c_str(), 0600), 0);
  const RunResult fifo = Cfgctl({"set-from-file", "fifo"});
  EXPECT_EQ(fifo.out, "read fifo: is a FIFO, not a regular file");
  EXPECT_EQ(fifo.status, 1);
}

}  // namespace
}  // namespace cfgctl::testkit
