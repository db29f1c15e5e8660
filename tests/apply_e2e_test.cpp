// apply, restore and history run as the built binary against real etcd 3.4: v3 with the v2 API
// off (history's watch over gRPC on a member without the JSON gateway), and v2. What is stored is
// read back with etcdctl, a client we did not write. A forwarding server in front of the member
// makes a concurrent edit land exactly between the plan's read and its write.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "common/base64.h"
#include "crypto/codec.h"
#include "crypto/gcm.h"
#include "testkit/etcd_server.h"
#include "testkit/forwarder.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

// Each test seeds a tree in etcd, writes app.conf and c.json into a temporary directory, runs
// cfgctl there, and compares its output and exit status before reading the store again. The v3
// tests also use the store's revision as evidence: an unmoved revision proves that nothing was
// written, and its growth counts the transactions. The two fixtures share one cluster per suite
// and clear the tree before each test, but the revision keeps rising, so expected revisions are
// computed from one read during the test. Tests that need special server flags start a cluster of
// their own.
constexpr std::string_view kKey = "0123456789abcdef";  // a 16-byte Encryption key
// This has to agree with the runmode and project_name that Conf writes, since cfgctl derives the
// base path from the settings. The expected outputs spell the path out, so a change here must be
// made in them too.
constexpr std::string_view kBase = "/p/prod/config";

// Builds the stored form of an encrypted value, AES first and URL-safe base64 around it, so a tree
// can be seeded without running the binary under test.
std::string Stored(std::string_view value) {
  return crypto::Base64UrlSafeEncode(*crypto::AesEncrypt(value, kKey));
}

// Undoes Stored in reverse order. A failure comes back as marker text instead of ending the test,
// so a comparison of whole trees shows which key holds the odd value.
std::string Plain(std::string_view stored) {
  common::Result<crypto::Bytes> bytes = crypto::Base64URLDecode(stored);
  if (!bytes) return "<not base64>";
  common::Result<crypto::Bytes> plain = crypto::AesDecrypt(*bytes, kKey);
  return plain ? std::string(plain->begin(), plain->end()) : "<not decryptable>";
}

// Takes the arguments by value because the program and the endpoint are put in front of them. The
// exit status is left to the caller: a test whose setup depends on the command must check it.
RunResult Etcdctl(const EtcdCluster& cluster, std::vector<std::string> args) {
  TempDir dir;
  args.insert(args.begin(), {"/usr/bin/etcdctl", "--endpoints=" + cluster.address()});
  return Run(args, dir.path(), {{"ETCDCTL_API", "3"}});
}

// ASSERT_EQ returns from this helper only. After a failed put the test is marked failed, but its
// remaining lines still run.
void EtcdctlPut(const EtcdCluster& cluster, const std::string& key, const std::string& value) {
  const RunResult run = Etcdctl(cluster, {"put", key, value});
  ASSERT_EQ(run.status, 0) << run.err;
}

// The v3 keys under the base path with their values, and the store's revision.
struct Snapshot {
  std::map<std::string, std::string> keys;
  long long revision = 0;
};
// The slash after the base path keeps siblings such as /p/prod/config2 out of the prefix. The
// revision comes from the reply's header, so it belongs to the whole store and also moves on
// writes outside this tree. The status is checked with EXPECT because ASSERT cannot be used in a
// function that returns a value.
Snapshot V3Tree(const EtcdCluster& cluster) {
  const RunResult run =
      Etcdctl(cluster, {"get", "--prefix", std::string(kBase) + "/", "--write-out=json"});
  EXPECT_EQ(run.status, 0) << run.err;
  const nlohmann::json reply = nlohmann::json::parse(run.out);
  Snapshot tree;
  tree.revision = reply["header"]["revision"].get<long long>();
  // etcdctl's JSON leaves out empty fields: an empty tree has no "kvs" and an empty value no
  // "value". The defaults turn these into an empty map and an empty string, where a plain lookup
  // would fail.
  for (const auto& kv : reply.value("kvs", nlohmann::json::array())) {
    tree.keys[*common::Base64Decode(kv["key"].get<std::string>())] =
        *common::Base64Decode(kv.value("value", std::string()));
  }
  return tree;
}

// Without an etcd_api or encrypt_key line in extra, the run uses the v2 API and plain values,
// which the v2 fixture relies on. Settings in extra need their own line ends.
std::string Conf(const std::string& address, const std::string& extra) {
  return "etcd_addrs = " + address + "\nrunmode = prod\nproject_name = p\n" + extra;
}

// Starting etcd once per suite keeps the tests quick, at the price of shared state: keys are
// cleared by SetUp, while revisions and old versions of keys stay. The temporary directory is a
// member, so each test gets a new one.
class ApplyV3 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { etcd_ = new EtcdCluster(EtcdOptions{.enable_v2 = false}); }
  static void TearDownTestSuite() {
    delete etcd_;
    etcd_ = nullptr;
  }
  void SetUp() override {
    Etcdctl(*etcd_, {"del", "--prefix", std::string(kBase) + "/"});
    Configure(etcd_->address(), "");
  }
  // Replaces the whole app.conf, so a later call drops whatever an earlier one put in extra. Tests
  // call it again to send cfgctl through a forwarder or to switch the transport.
  void Configure(const std::string& address, const std::string& extra,
                 const std::string& api = "v3") {
    dir_.Write(
        "app.conf",
        Conf(address, "etcd_api = " + api + "\nencrypt_key = " + std::string(kKey) + "\n" + extra));
  }
  RunResult Cfgctl(const std::vector<std::string>& args) { return RunCfgctl(args, dir_.path()); }
  // The file is named relative to the run's directory, which is why the expected error messages
  // say just "c.json".
  RunResult ApplyFile(const std::string& document) {
    dir_.Write("c.json", document);
    return Cfgctl({"apply", "c.json"});
  }
  // The base path's keys, decrypted.
  static std::map<std::string, std::string> PlainTree() {
    // Reads from the member itself even when app.conf points at a forwarder, so checking the
    // result cannot set off the forwarder's edit.
    std::map<std::string, std::string> plain;
    for (const auto& [key, value] : V3Tree(*etcd_).keys) plain[key] = Plain(value);
    return plain;
  }

  TempDir dir_;
  static EtcdCluster* etcd_;
};

EtcdCluster* ApplyV3::etcd_ = nullptr;

// Covers all four outcomes at once: "same" is unchanged, "old" changed, "db/host" added and
// "db/gone" removed. The plan lists changes and additions in the file's order, then removals, and
// quotes inside values are printed escaped. Three writes that move the revision by one show that
// they shared a transaction.
TEST_F(ApplyV3, AnEncryptedTreeBecomesTheFileAndAnEqualFileMovesNoRevision) {
  EtcdctlPut(*etcd_, "/p/prod/config/same", Stored("s"));
  EtcdctlPut(*etcd_, "/p/prod/config/old", Stored("1"));
  EtcdctlPut(*etcd_, "/p/prod/config/db/gone", Stored("g"));
  const long long before = V3Tree(*etcd_).revision;
  RunResult run = ApplyFile(R"({"same": "s", "old": "2", "db": {"host": "h \"q\""}})");
  EXPECT_EQ(run.out,
            "~ /p/prod/config/old \"1\" -> \"2\"\n"
            "+ /p/prod/config/db/host \"h \\\"q\\\"\"\n"
            "- /p/prod/config/db/gone \"g\"\n"
            "applied to /p/prod/config: 1 added, 1 changed, 1 removed, 1 unchanged (revision " +
                std::to_string(before + 1) + ")\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(PlainTree(), (std::map<std::string, std::string>{{"/p/prod/config/db/host", "h \"q\""},
                                                             {"/p/prod/config/old", "2"},
                                                             {"/p/prod/config/same", "s"}}));
  EXPECT_EQ(V3Tree(*etcd_).revision, before + 1);  // one txn

  run = ApplyFile(R"({"same": "s", "old": "2", "db": {"host": "h \"q\""}})");
  // Nothing written: the revision named is the one the tree was read at.
  EXPECT_EQ(run.out,
            "applied to /p/prod/config: 0 added, 0 changed, 0 removed, 3 unchanged "
            "(revision " +
                std::to_string(before + 1) + ")\n");
  EXPECT_EQ(V3Tree(*etcd_).revision, before + 1);
}

// The unreadable key is not in the file, so the plan would only have to remove it, yet the run
// still stops. The decoder's "input byte 3" is the space in "not encrypted", counting from 0. The
// message carries the key's fingerprint, not the key.
TEST_F(ApplyV3, ATreeValueThatCannotBeDecryptedStopsTheRunBeforeAnyWrite) {
  EtcdctlPut(*etcd_, "/p/prod/config/plain", "not encrypted");
  const long long before = V3Tree(*etcd_).revision;
  const RunResult run = ApplyFile(R"({"x": "1"})");
  EXPECT_EQ(run.out,
            "apply c.json failed. error:/p/prod/config/plain: Base64URLDecode(not encrypted) "
            "failed. error:illegal base64 data at input byte 3\nthe value does not decrypt with "
            "encrypt_key (fingerprint " +
                *crypto::KeyFingerprint(kKey) + "): wrong key, or not an encrypted value\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(V3Tree(*etcd_).revision, before);
}

TEST_F(ApplyV3, AnEditBetweenThePlanAndTheTxnIsRefusedAndNothingOfTheTxnIsWritten) {
  EtcdctlPut(*etcd_, "/p/prod/config/a", Stored("1"));
  EtcdctlPut(*etcd_, "/p/prod/config/b", Stored("1"));
  // The callback runs when the transaction request reaches the forwarder, after the plan was read
  // and before the member sees the write. Its own edit goes straight to the member, so it does not
  // pass through the forwarder again.
  const Forwarder proxy(etcd_->client_port(), "POST /v3/kv/txn ",
                        [] { EtcdctlPut(*etcd_, "/p/prod/config/b", Stored("theirs")); });
  Configure(proxy.Address(), "", "v3-gateway");  // the forwarder speaks HTTP/1.1
  const RunResult run = ApplyFile(R"({"a": "2", "b": "2", "c": "2"})");
  EXPECT_EQ(run.out,
            "~ /p/prod/config/a \"1\" -> \"2\"\n"
            "~ /p/prod/config/b \"1\" -> \"2\"\n"
            "+ /p/prod/config/c \"2\"\n"
            "apply c.json failed. error:key /p/prod/config/b changed since it was read; "
            "nothing of this batch was written\n");
  EXPECT_EQ(run.status, 1);
  // Only b was touched by the other writer, but a keeps "1" and c does not exist, because the
  // guards cover the transaction as a whole.
  EXPECT_EQ(PlainTree(), (std::map<std::string, std::string>{{"/p/prod/config/a", "1"},
                                                             {"/p/prod/config/b", "theirs"}}));
}

// Edits the plan does not know of, between its read and its txn: a key it leaves unchanged
// edited or removed, a key new under the tree. The tree's own compares refuse the batch: nothing
// of it is written.
TEST_F(ApplyV3, AnEditOfAnUnchangedOrANewKeyBetweenPlanAndTxnIsRefused) {
  struct EditCase {
    std::string name;
    std::vector<std::string> edit;  // etcdctl's arguments
    std::string refusal;
    std::map<std::string, std::string> after;
  };
  // The message depends on what the guards can tell. An edited or new key that the plan does not
  // write is reported by its tree, whereas a removed key is reported by name.
  const std::string under = "a key under /p/prod/config changed since it was read";
  for (const EditCase& c : {
           EditCase{"an unchanged key edited",
                    {"put", "/p/prod/config/same", Stored("edit")},
                    under,
                    {{"/p/prod/config/a", "1"}, {"/p/prod/config/same", "edit"}}},
           EditCase{"a new key",
                    {"put", "/p/prod/config/theirs", Stored("edit")},
                    under,
                    {{"/p/prod/config/a", "1"},
                     {"/p/prod/config/same", "s"},
                     {"/p/prod/config/theirs", "edit"}}},
           EditCase{"an unchanged key removed",
                    {"del", "/p/prod/config/same"},
                    "key /p/prod/config/same changed since it was read",
                    {{"/p/prod/config/a", "1"}}},
       }) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not once per case, so the loop clears and seeds the tree itself.
    // Otherwise the key left by "a new key" would show up as a removal in the next case's plan.
    Etcdctl(*etcd_, {"del", "--prefix", std::string(kBase) + "/"});
    EtcdctlPut(*etcd_, "/p/prod/config/a", Stored("1"));
    EtcdctlPut(*etcd_, "/p/prod/config/same", Stored("s"));
    const Forwarder proxy(etcd_->client_port(), "POST /v3/kv/txn ",
                          [&] { ASSERT_EQ(Etcdctl(*etcd_, c.edit).status, 0); });
    Configure(proxy.Address(), "", "v3-gateway");
    const RunResult run = ApplyFile(R"({"a": "2", "same": "s"})");
    EXPECT_EQ(run.out, "~ /p/prod/config/a \"1\" -> \"2\"\napply c.json failed. error:" +
                           c.refusal + "; nothing of this batch was written\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(PlainTree(), c.after);
  }
}

// A tree whose other keys do not fit in the batch's txn beside it (etcd's 128 operations): a
// key removed between the plan and the txn is found by the txn's own count of the tree, and the
// tree read back names it. Both transports: the gateway and gRPC.
TEST_F(ApplyV3, ARemovalTheTxnCannotCompareIsCountedAndNamed) {
  // Builds 130 keys, k100 to k229. Changing one leaves 129 others to guard, one more than the 128
  // operations a transaction takes by default.
  std::string document = "{";
  for (int i = 0; i < 130; ++i)
    document += (i ? ",\"k" : "\"k") + std::to_string(100 + i) + "\":\"v\"";
  // Appends a second "k100" before the closing brace is added. The later value wins, so this file
  // differs from the first in that key alone, as the expected plan shows.
  const std::string changed = document + R"(, "k100": "w"})";
  document += "}";
  for (const std::string api : {"v3-gateway", "v3"}) {
    SCOPED_TRACE(api);
    Etcdctl(*etcd_, {"del", "--prefix", std::string(kBase) + "/"});
    // The first apply goes directly to the member. Through the forwarder, its own transaction
    // would set off the removal too early.
    Configure(etcd_->address(), "");
    ASSERT_EQ(ApplyFile(document).status, 0);
    const auto remove = [] {
      ASSERT_EQ(Etcdctl(*etcd_, {"del", "/p/prod/config/k229"}).status, 0);
    };
    // Exactly one of the two is created per pass. Both are declared outside the branch so that the
    // chosen forwarder is still running when cfgctl connects.
    std::unique_ptr<Forwarder> h1;
    std::unique_ptr<H2Forwarder> h2;
    if (api == "v3") {
      h2 = std::make_unique<H2Forwarder>(etcd_->client_port(), "/etcdserverpb.KV/Txn", remove);
    } else {
      h1 = std::make_unique<Forwarder>(etcd_->client_port(), "POST /v3/kv/txn ", remove);
    }
    Configure(h2 ? h2->Address() : h1->Address(), "", api);
    const RunResult run = ApplyFile(changed);
    // Unlike the refusals above, this transaction was committed: k100 holds "w" and 129 of the 130
    // keys remain. The run still ends with 1, because the tree does not match the file.
    EXPECT_EQ(run.out,
              "~ /p/prod/config/k100 \"v\" -> \"w\"\n"
              "apply c.json failed. error:written, but keys under /p/prod/config changed during "
              "the run: /p/prod/config/k229 (the tree is not the file)\n");
    EXPECT_EQ(run.status, 1);
    const std::map<std::string, std::string> after = PlainTree();
    EXPECT_EQ(after.size(), 129u);
    EXPECT_EQ(after.at("/p/prod/config/k100"), "w");
  }
}

// The dry run names the revision it read; -if-revision pins the write to it: any change under
// the tree after it (a removal included) refuses the plan with nothing written. -dry-run ends
// with diff's "changes pending" when the plan would write, 0 when it would not.
TEST_F(ApplyV3, ADryRunNamesItsRevisionAndTheWriteCanBePinnedToIt) {
  // Only a differs from the file, so the dry run counts one change and one unchanged key. The
  // revision is read after both puts and must be the one that the dry run prints.
  EtcdctlPut(*etcd_, "/p/prod/config/a", Stored("1"));
  EtcdctlPut(*etcd_, "/p/prod/config/b", Stored("1"));
  const std::string read = std::to_string(V3Tree(*etcd_).revision);
  dir_.Write("c.json", R"({"a": "2", "b": "1"})");
  RunResult run = Cfgctl({"-dry-run", "apply", "c.json"});
  EXPECT_EQ(run.out,
            "~ /p/prod/config/a \"1\" -> \"2\"\nwould apply to /p/prod/config at revision " + read +
                ": 0 added, 1 changed, 0 removed, 1 unchanged (dry run)\n");
  EXPECT_EQ(run.status, 3);

  ASSERT_EQ(Etcdctl(*etcd_, {"del", "/p/prod/config/b"}).status, 0);  // removed after the review
  // The removed key b is no longer there to show a newer revision of its own, so this checks that
  // the pin notices removals as well as edits.
  run = Cfgctl({"-if-revision", read, "apply", "c.json"});
  EXPECT_TRUE(
      run.out.ends_with("apply c.json failed. error:the tree under /p/prod/config "
                        "changed after revision " +
                        read + "; nothing was written\n"))
      << run.out;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(PlainTree().at("/p/prod/config/a"), "1");

  // A pin equal to the current revision lets the write through. With b gone, the same file now
  // means one addition and one change. The flag is given with "=" here and as a separate word
  // above, so both spellings are covered.
  const std::string now = std::to_string(V3Tree(*etcd_).revision);
  run = Cfgctl({"-if-revision=" + now, "apply", "c.json"});
  EXPECT_TRUE(
      run.out.ends_with("applied to /p/prod/config: 1 added, 1 changed, 0 removed, "
                        "0 unchanged (revision " +
                        std::to_string(std::stoll(now) + 1) + ")\n"))
      << run.out;
  EXPECT_EQ(run.status, 0);
  run = Cfgctl({"-dry-run", "apply", "c.json"});
  EXPECT_EQ(run.status, 0) << run.out;
}

// Needs its own cluster for the lowered limit. The batch size is halved after each refusal, 10 to
// 5 to 2, and ten keys in pairs make five transactions. The revision in the summary is that of the
// last one.
TEST(ApplyV3LowTxnLimit, APlanOfTenGoesInGuardedBatchesUnderTheServersLimit) {
  const EtcdCluster etcd(EtcdOptions{.enable_v2 = false, .extra_args = {"--max-txn-ops=4"}});
  TempDir dir;
  dir.Write("app.conf", Conf(etcd.address(), "etcd_api = v3\n"));
  std::string document = "{";
  for (int i = 0; i < 10; ++i) document += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  dir.Write("c.json", document + "}");
  const long long before = V3Tree(etcd).revision;
  const RunResult run = RunCfgctl({"apply", "c.json"}, dir.path());
  EXPECT_TRUE(
      run.out.ends_with("applied to /p/prod/config: 10 added, 0 changed, 0 removed, "
                        "0 unchanged (revision " +
                        std::to_string(before + 5) + ")\n"))
      << run.out;
  EXPECT_EQ(run.status, 0);
  const Snapshot after = V3Tree(etcd);
  EXPECT_EQ(after.keys.size(), 10u);
  // Refused at 10 and at 5 (nothing written), then five txns of two.
  EXPECT_EQ(after.revision, before + 5);
}

TEST_F(ApplyV3, RestoreMakesTheTreeWhatItWasBeforeAnImport) {
  EtcdctlPut(*etcd_, "/p/prod/config/a", Stored("1"));
  EtcdctlPut(*etcd_, "/p/prod/config/b", Stored("1"));
  // Kept as text because it is passed to restore as an argument. The import then changes a,
  // removes b and adds c, so undoing it needs one change, one addition and one removal.
  const std::string before_import = std::to_string(V3Tree(*etcd_).revision);
  ASSERT_EQ(ApplyFile(R"({"a": "2", "c": "3"})").status, 0);
  const std::string after_import = std::to_string(V3Tree(*etcd_).revision);

  // With "set = no" restore prints its plan and writes nothing, without a -dry-run flag. Configure
  // below rewrites app.conf without that line, so the same command then writes.
  dir_.Write(
      "app.conf",
      Conf(etcd_->address(), "etcd_api = v3\nencrypt_key = " + std::string(kKey) + "\nset = no\n"));
  RunResult run = Cfgctl({"restore", before_import});
  EXPECT_EQ(run.out,
            "~ /p/prod/config/a \"2\" -> \"1\"\n"
            "+ /p/prod/config/b \"1\"\n"
            "- /p/prod/config/c \"3\"\n"
            "would restore /p/prod/config to revision " +
                before_import + " at revision " + after_import +
                ": 1 added, 1 changed, 1 removed, 0 unchanged (dry run)\n");
  EXPECT_EQ(PlainTree().size(), 2u);  // a and c, as the import left them

  Configure(etcd_->address(), "");
  run = Cfgctl({"restore", before_import});
  EXPECT_TRUE(run.out.ends_with("restored /p/prod/config to revision " + before_import +
                                ": 1 added, 1 changed, 1 removed, 0 unchanged (revision " +
                                std::to_string(std::stoll(after_import) + 1) + ")\n"))
      << run.out;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(PlainTree(), (std::map<std::string, std::string>{{"/p/prod/config/a", "1"},
                                                             {"/p/prod/config/b", "1"}}));

  // Zero and negatives are refused, and "12x" is not read as 12. "-3" also shows that a word after
  // the subcommand reaches restore instead of being parsed as a switch.
  for (const char* bad : {"0", "-3", "x", "12x"}) {
    run = Cfgctl({"restore", bad});
    EXPECT_EQ(run.out, std::string("restore ") + bad +
                           " failed. error:the revision must be a positive whole number\n");
    EXPECT_EQ(run.status, 1);
  }
}

// On a member that serves gRPC alone: the watch is gRPC's Watch stream.
TEST(History, ChangesOldestFirstAcrossACompactionAndRestoreBelowItIsRefused) {
  // Gets its own cluster because the gateway is switched off and the history is compacted, which
  // would disturb tests sharing a member.
  const EtcdCluster etcd(
      EtcdOptions{.enable_v2 = false, .extra_args = {"--enable-grpc-gateway=false"}});
  TempDir dir;
  dir.Write("app.conf", Conf(etcd.address(), "etcd_api = v3\n"));
  EtcdctlPut(etcd, "/p/prod/config/h", "v1");
  const long long first = V3Tree(etcd).revision;
  EtcdctlPut(etcd, "/p/prod/config/h", "v2");
  EtcdctlPut(etcd, "/elsewhere", "x");  // outside the tree: not listed
  EtcdctlPut(etcd, "/p/prod/config/h", "v3 \"q\"");
  EtcdctlPut(etcd, "/p/prod/config/g", "g");
  ASSERT_EQ(Etcdctl(etcd, {"del", "/p/prod/config/g"}).status, 0);
  // Names revisions by their distance from the first put: v1 is 0, v2 is 1, the key outside the
  // tree 2, v3 is 3, and g is added at 4 and removed at 5. The listing therefore skips 2.
  // Compaction adds no revision, so v4 becomes 6 and the final restore 7.
  const auto rev = [first](int step) { return std::to_string(first + step); };

  RunResult run = RunCfgctl({"history"}, dir.path());
  EXPECT_EQ(run.out, "history of /p/prod/config from revision 1 to " + rev(5) + "\n" + rev(0) +
                         " + /p/prod/config/h \"v1\"\n" + rev(1) +
                         " ~ /p/prod/config/h \"v1\" -> \"v2\"\n" + rev(3) +
                         " ~ /p/prod/config/h \"v2\" -> \"v3 \\\"q\\\"\"\n" + rev(4) +
                         " + /p/prod/config/g \"g\"\n" + rev(5) + " - /p/prod/config/g \"g\"\n");
  EXPECT_EQ(run.status, 0) << run.err;

  // From the compaction point on: the tree as it was then is where the changes start from.
  ASSERT_EQ(Etcdctl(etcd, {"compact", rev(3)}).status, 0);
  EtcdctlPut(etcd, "/p/prod/config/h", "v4");
  run = RunCfgctl({"history", "/p/prod/config/h"}, dir.path());
  EXPECT_EQ(run.out, "history of /p/prod/config/h from revision " + rev(3) + " to " + rev(6) +
                         " (older revisions are compacted)\n" + rev(6) +
                         " ~ /p/prod/config/h \"v3 \\\"q\\\"\" -> \"v4\"\n");
  EXPECT_EQ(run.status, 0) << run.err;

  // Revision 1 lies below the compaction point and can no longer be read. The compacted revision
  // itself, 3, still can, which is why the next restore succeeds.
  run = RunCfgctl({"restore", rev(1)}, dir.path());
  EXPECT_EQ(run.out, "restore " + rev(1) +
                         " failed. error:etcdserver: mvcc: required revision has been compacted "
                         "(the oldest revision held is " +
                         rev(3) + ")\n");
  EXPECT_EQ(run.status, 1);

  // Back to the oldest revision held: h as it was then, g (added and removed before) absent.
  run = RunCfgctl({"restore", rev(3)}, dir.path());
  EXPECT_EQ(run.out,
            "~ /p/prod/config/h \"v4\" -> \"v3 \\\"q\\\"\"\nrestored /p/prod/config to revision " +
                rev(3) + ": 0 added, 1 changed, 0 removed, 0 unchanged (revision " + rev(7) +
                ")\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(V3Tree(etcd).keys,
            (std::map<std::string, std::string>{{"/p/prod/config/h", "v3 \"q\""}}));
}

// The same arrangement for the v2 API, with values stored unencrypted. That API has no
// transactions, so these tests check single guarded writes and leftover directories instead of
// revisions.
class ApplyV2 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { etcd_ = new EtcdCluster(); }
  static void TearDownTestSuite() {
    delete etcd_;
    etcd_ = nullptr;
  }
  void SetUp() override {
    // Deletes recursively from /p because v2 directories outlive their keys, and one left by an
    // earlier test would spoil the checks on emptied directories. The reply is ignored, since
    // before the first test there may be nothing to delete.
    HttpRequest(etcd_->client_port(), "DELETE", "/v2/keys/p?recursive=true");
    Configure(etcd_->address());
  }
  void Configure(const std::string& address) { dir_.Write("app.conf", Conf(address, "")); }
  RunResult ApplyFile(const std::string& document) {
    dir_.Write("c.json", document);
    return RunCfgctl({"apply", "c.json"}, dir_.path());
  }
  static std::string V2Value(const std::string& key) {
    std::string value;
    return etcd_->Read(key, &value) ? value : "<absent>";
  }
  // Looks for the error field in the reply instead of reading a value, so it answers for
  // directories as well as keys.
  static bool Exists(const std::string& key) {
    return !HttpRequest(etcd_->client_port(), "GET", "/v2/keys" + key).contains("errorCode");
  }

  TempDir dir_;
  static EtcdCluster* etcd_;
};

EtcdCluster* ApplyV2::etcd_ = nullptr;

// Removing db/one/gone empties db/one and then db, so both must go. The directory keep loses one
// key but still holds "stays", so it must remain. The summary names no revision here, unlike the
// v3 one.
TEST_F(ApplyV2, GuardedWritesThenTheDirectoriesTheRemovalsEmptied) {
  etcd_->Write("/p/prod/config/same", "s");
  etcd_->Write("/p/prod/config/old", "1");
  etcd_->Write("/p/prod/config/db/one/gone", "g");
  etcd_->Write("/p/prod/config/keep/gone", "g");
  etcd_->Write("/p/prod/config/keep/stays", "k");
  const RunResult run =
      ApplyFile(R"({"same": "s", "old": "2", "new": "n", "keep": {"stays": "k"}})");
  EXPECT_EQ(run.out,
            "~ /p/prod/config/old \"1\" -> \"2\"\n"
            "+ /p/prod/config/new \"n\"\n"
            "- /p/prod/config/db/one/gone \"g\"\n"
            "- /p/prod/config/keep/gone \"g\"\n"
            "applied to /p/prod/config: 1 added, 1 changed, 2 removed, 2 unchanged\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(V2Value("/p/prod/config/old"), "2");
  EXPECT_EQ(V2Value("/p/prod/config/new"), "n");
  EXPECT_FALSE(Exists("/p/prod/config/db/one/gone"));
  EXPECT_FALSE(Exists("/p/prod/config/db"));  // emptied, so removed with its subdirectory
  EXPECT_TRUE(Exists("/p/prod/config/keep"));
  EXPECT_EQ(V2Value("/p/prod/config/keep/stays"), "k");
}

TEST_F(ApplyV2, AnEditBetweenThePlanAndAWriteStopsTheRunThere) {
  etcd_->Write("/p/prod/config/a", "1");
  etcd_->Write("/p/prod/config/b", "1");
  etcd_->Write("/p/prod/config/c", "1");
  // The question mark ends the key in the pattern, so a longer key starting with b would not
  // match. It also requires the write to carry query parameters.
  const Forwarder proxy(etcd_->client_port(), "PUT /v2/keys/p/prod/config/b?",
                        [] { etcd_->Write("/p/prod/config/b", "theirs"); });
  Configure(proxy.Address());
  const RunResult run = ApplyFile(R"({"a": "2", "b": "2", "c": "2"})");
  EXPECT_TRUE(run.out.ends_with(
      "apply c.json failed. error:key /p/prod/config/b changed since it was read; nothing of "
      "this batch was written (earlier batches wrote 1 of 3 changes, through /p/prod/config/a)\n"))
      << run.out;
  EXPECT_EQ(run.status, 1);
  // Each v2 write stands alone, so a is already stored when b is refused. The run stops there: it
  // neither rolls a back nor tries c, and the message reports 1 of 3 changes written.
  EXPECT_EQ(V2Value("/p/prod/config/a"), "2");
  EXPECT_EQ(V2Value("/p/prod/config/b"), "theirs");
  EXPECT_EQ(V2Value("/p/prod/config/c"), "1");
}

TEST_F(ApplyV2, HistoryAndRestoreNeedV3) {
  // The 5 is a well-formed revision, so the refusal comes from the API in use and not from the
  // argument check.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"history"}, std::vector<std::string>{"restore", "5"}}) {
    const RunResult run = RunCfgctl(args, dir_.path());
    EXPECT_EQ(run.out, args[0] + " needs etcd_api = v3: the v2 API keeps no history\n");
    EXPECT_EQ(run.status, 1);
  }
}

}  // namespace
}  // namespace cfgctl::testkit
