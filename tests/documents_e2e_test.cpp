// YAML and TOML files and the schema check, run as the built binary against real etcd 3.4 (v3):
// a tree imported from JSON, exported in each format and applied back writes nothing; a YAML or
// TOML file plans nothing against the tree its JSON twin wrote; a file that breaks the schema
// or does not decode is refused before any write; validate runs without etcd or app.conf.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testkit/etcd_server.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

// Checks that the three document formats mean the same tree and that a schema guards imports. The
// Documents tests share one v3 server, and each starts with /p/ emptied and its own directory
// holding app.conf and this schema. They run the tool, compare its exact output, and use the
// store's revision from etcdctl as evidence of whether something was written. The last test starts
// no server, since validate has to work without one. The schema requires db with a host, wants
// strings, and forbids unknown names at the top level but not inside db.
constexpr const char* kSchema = R"({
  "type": "object",
  "required": ["db"],
  "additionalProperties": false,
  "properties": {
    "db": {"type": "object", "required": ["host"],
           "properties": {"host": {"type": "string"}, "port": {"type": "string"}}},
    "name": {"type": "string"}
  }
})";

class Documents : public ::testing::Test {
 protected:
  // With v2 switched off, a request to the old API could not succeed unnoticed.
  static void SetUpTestSuite() { etcd_ = new EtcdCluster(EtcdOptions{.enable_v2 = false}); }
  static void TearDownTestSuite() {
    delete etcd_;
    etcd_ = nullptr;
  }
  void SetUp() override {
    // The server outlives each test, so leftovers under /p/ would spoil the counts of added and
    // unchanged keys; if the deletion fails, the test body does not run.
    ASSERT_EQ(Etcdctl({"del", "--prefix", "/p/"}).status, 0);
    dir_.Write("app.conf", "etcd_addrs = " + etcd_->address() +
                               "\nrunmode = prod\nproject_name = p\netcd_api = v3\n");
    dir_.Write("schema.json", kSchema);
  }
  static RunResult Etcdctl(std::vector<std::string> args) {
    TempDir dir;
    args.insert(args.begin(), {"/usr/bin/etcdctl", "--endpoints=" + etcd_->address()});
    return testkit::Run(args, dir.path(), {{"ETCDCTL_API", "3"}});
  }
  static long long Revision() {
    const RunResult run = Etcdctl({"get", "/", "--write-out=json"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The header carries the revision of the whole store even when the key "/" does not exist.
    // Each change raises it, so an equal number before and after means nothing was written.
    return nlohmann::json::parse(run.out)["header"]["revision"].get<long long>();
  }
  RunResult Cfgctl(const std::vector<std::string>& args) { return RunCfgctl(args, dir_.path()); }

  TempDir dir_;
  static EtcdCluster* etcd_;
};

EtcdCluster* Documents::etcd_ = nullptr;

TEST_F(Documents, ATreeExportedInEachFormatAndAppliedBackWritesNothing) {
  // Ten leaves, hence "10 unchanged" below: three under db and seven beside it. Strings such as
  // "~", "1.0", "yes" and "<<" would turn into a null, a number, a boolean or a merge key if an
  // exporter left them unquoted.
  dir_.Write("tree.json", R"({"db": {"host": "h \"q\"", "port": "5432", "tls": {"on": "yes"}},
    "text": "line1\nline2\n", "null-word": "~", "number-word": "1.0", "empty": "",
    "ctl": "a\u0001\u007f\tb", "utf8 n\u00e4me": "\u20ac \ud83d\ude00", "<<": "merge"})");
  RunResult run = Cfgctl({"set-from-file", "tree.json"});
  ASSERT_EQ(run.status, 0) << run.out;
  const long long revision = Revision();
  for (const std::string format : {"yaml", "toml", "json"}) {
    SCOPED_TRACE(format);
    run = Cfgctl({"-export-format", format, "export"});
    ASSERT_EQ(run.status, 0) << run.out;
    dir_.Write("back." + format, run.out);
    run = Cfgctl({"apply", "back." + format});
    EXPECT_EQ(run.out,
              "applied to /p/prod/config: 0 added, 0 changed, 0 removed, 10 unchanged "
              "(revision " +
                  std::to_string(revision) + ")\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Revision(), revision);
  }
}

TEST_F(Documents, YamlAndTomlFilesPlanNothingAgainstTheTreeTheirJsonTwinWrote) {
  dir_.Write("app.conf", "etcd_addrs = " + etcd_->address() +
                             "\nrunmode = prod\nproject_name = p\netcd_api = v3\n"
                             "import_values = all\n");
  // Eight leaves: the list counts as one and the null z is not written, which leaves the seven
  // unchanged keys in both plans.
  dir_.Write("t.json", R"({"s": "yes", "n": 1.0, "b": true, "z": null, "d": "2024-01-02",
    "l": [1, "a"], "m": "one\ntwo\n", "x": {"y/z": "\u00e9"}})");
  dir_.Write("t.yaml",
             "s: yes\nn: 1.0\nb: True\nz: ~\nd: 2024-01-02\nl: [1, a]\n"
             "m: |\n  one\n  two\nx:\n  y/z: \xC3\xA9\n");
  // TOML drops the newline right after the opening quotes, so m is "one\ntwo\n" as in the JSON.
  // The date is quoted because a bare one would be a TOML date, not a string.
  dir_.Write("t.toml",
             "s = \"yes\"\nn = 1.0\nb = true\nd = \"2024-01-02\"\nl = [1, \"a\"]\n"
             "m = \"\"\"\none\ntwo\n\"\"\"\n[x]\n\"y/z\" = \"\xC3\xA9\"\n");
  RunResult run = Cfgctl({"set-from-file", "t.json"});
  ASSERT_EQ(run.status, 0) << run.out;
  // YAML's ~ is a null, skipped and reported as JSON's is; TOML has no null.
  const std::pair<std::string, std::string> files[] = {
      {"t.yaml",
       "/p/prod/config/z :is not map or string\n"
       "0 to add, 0 to change, 7 unchanged, 0 only in the tree, 1 not map or string\n"},
      {"t.toml", "0 to add, 0 to change, 7 unchanged, 0 only in the tree\n"}};
  for (const auto& [file, plan] : files) {
    SCOPED_TRACE(file);
    run = Cfgctl({"diff", file});
    EXPECT_EQ(run.out, plan);
    EXPECT_EQ(run.status, 0);
  }
}

TEST_F(Documents, AFileThatBreaksTheSchemaOrDoesNotDecodeIsRefusedBeforeAnyWrite) {
  dir_.Write("app.conf", "etcd_addrs = " + etcd_->address() +
                             "\nrunmode = prod\nproject_name = p\netcd_api = v3\n"
                             "schema_file = schema.json\n");
  // Three faults in one file: a misspelt host, a port that is a number, and an unknown top-level
  // name.
  dir_.Write("bad.yaml", "db:\n  hots: h\n  port: 5432\nextra: x\n");
  dir_.Write("bad.toml", "extra = \"x\"\n[db]\nhots = \"h\"\nport = 5432\n");
  const long long revision = Revision();
  for (const std::string file : {"bad.yaml", "bad.toml"}) {
    for (const std::string command : {"set-from-file", "apply"}) {
      SCOPED_TRACE(command);
      SCOPED_TRACE(file);
      const RunResult run = Cfgctl({command, file});
      std::string want;
      // Inner values are reported before the objects that hold them, and checking goes on after
      // the first fault. The misspelt "hots" itself gets no line, as db allows extra names; only
      // the missing host shows.
      for (const char* line :
           {": at /db/port: Value type not permitted by 'type' constraint.",
            ": at /db: Missing required property 'host'.",
            ": at /: Object contains a property that could not be validated using 'properties' "
            "or 'additionalProperties' constraints: 'extra'."}) {
        want.append(file).append(line).append(" (schema schema.json)\n");
      }
      want.append("import refused. error:").append(file);
      want.append(" does not match the schema schema.json; nothing was written\n");
      EXPECT_EQ(run.out, want);
      EXPECT_EQ(run.status, 1);
    }
  }
  dir_.Write("dup.yaml", "name: a\ndb:\n  host: h\nname: b\n");
  RunResult run = Cfgctl({"set-from-file", "dup.yaml"});
  EXPECT_EQ(run.out,
            "decode yaml failed. error:parse error at line 4, column 1: duplicate key "
            "\"name\"");
  EXPECT_EQ(run.status, 1);
  // The flag before the subcommand overrides the setting.
  dir_.Write("loose.json", R"({"type": "object"})");
  run = Cfgctl({"-schema", "loose.json", "set-from-file", "bad.yaml"});
  EXPECT_EQ(run.status, 0) << run.out;
  // The loose schema asks just for an object, so the same file is now imported and the revision
  // rises.
  EXPECT_GT(Revision(), revision);
}

TEST(Validate, NeedsNeitherEtcdNorTheSettingsFile) {
  TempDir dir;
  dir.Write("schema.json", kSchema);
  dir.Write("good.yaml", "db:\n  host: h\n");
  dir.Write("bad.toml", "name = 5\n");
  RunResult run = RunCfgctl({"-schema", "schema.json", "validate", "good.yaml"}, dir.path());
  EXPECT_EQ(run.out, "good.yaml matches the schema schema.json\n");
  EXPECT_EQ(run.status, 0);
  // The flag is also accepted with "=", where the run above passed its value as a separate
  // argument.
  run = RunCfgctl({"-schema=schema.json", "validate", "bad.toml"}, dir.path());
  EXPECT_EQ(run.out,
            "bad.toml: at /name: Value type not permitted by 'type' constraint. (schema "
            "schema.json)\n"
            "bad.toml: at /: Missing required property 'db'. (schema schema.json)\n"
            "bad.toml does not match the schema schema.json\n");
  EXPECT_EQ(run.status, 1);
  run = RunCfgctl({"validate", "good.yaml"}, dir.path());
  EXPECT_EQ(run.out, "good.yaml is well-formed yaml; no schema is set (schema_file, -schema)\n");
  EXPECT_EQ(run.status, 0);
  // An app.conf names the schema; its etcd_addrs lead nowhere, and no client is built.
  dir.Write("app.conf", "etcd_addrs = http://127.0.0.1:1\nschema_file = schema.json\n");
  run = RunCfgctl({"validate", "bad.toml"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.ends_with("bad.toml does not match the schema schema.json\n")) << run.out;
  dir.Write("broken.json", R"({"a": })");
  run = RunCfgctl({"validate", "broken.json"}, dir.path());
  // The stray brace is the seventh character of {"a": }. app.conf still names a schema here, but
  // decoding fails before it can be checked.
  EXPECT_EQ(run.out,
            "decode json failed. error:parse error at line 1, column 7: syntax error "
            "while parsing value - unexpected '}'; expected '[', '{', or a literal\n");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace cfgctl::testkit
