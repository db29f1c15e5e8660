// What an operator is told when the setup is wrong in a way the tool can recognise, and what a
// v3 import that fails part way says, against real etcd (TLS, authentication, roles, v2 off).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/etcd_server.h"
#include "testkit/fake_server.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

// Compared as literal text, the %!s(<nil>) included, since nothing formats it here. It has no line
// break at its end because the error text follows on the same line.
const std::string kSetFailed = "set etcd failed. response :%!s(<nil>) ,error:";
const std::string kNoCredentials =
    "authentication is on for this cluster: set etcd_user and etcd_password, or use a client "
    "certificate whose CN is an etcd user\n";

// Every line in extra must bring its own line break. With runmode prod and project_name p, the
// base path the tests below expect is /p/prod/config; a key given with a leading slash, such as
// /x, is used as it stands.
std::string Conf(const std::string& addrs, const std::string& extra = "") {
  return "etcd_addrs = " + addrs + "\nrunmode = prod\nproject_name = p\n" + extra;
}

// Returns void because ASSERT_EQ needs that. A failed command ends only this helper, so the caller
// carries on with its next step.
void Etcdctl(const EtcdCluster& cluster, std::vector<std::string> args) {
  TempDir dir;
  args.insert(args.begin(), {"/usr/bin/etcdctl", "--endpoints=" + cluster.address()});
  const RunResult run = Run(args, dir.path(), {{"ETCDCTL_API", "3"}});
  ASSERT_EQ(run.status, 0) << run.err;
}

TEST(Hints, APlainEntryForATlsMemberSaysToWriteHttps) {
  TempDir certs;
  MakeTestCertificates(certs.path().string());
  const std::string d = certs.path().string();
  EtcdOptions options;
  options.tls = EtcdTls{d + "/server.pem", d + "/server.key", d + "/ca.pem", false};
  EtcdCluster cluster(options);
  // A server that hangs up without speaking TLS gets no hint.
  FakeServer silent([](const RecordedRequest&) { return Reply::Hangup(); });
  TempDir dir;
  for (const std::string api : {"v2", "v3"}) {
    SCOPED_TRACE(api);
    // The entry carries a password so that the hint can be seen to mask it: pw must come out as
    // xxxxx in both URLs. Listing both members in one run checks the hint and its absence
    // together.
    dir.Write("app.conf", Conf("http://u:pw@" + cluster.address() + "," + silent.Address(),
                               "etcd_api = " + api + "\n"));
    const RunResult run = RunCfgctl({"get", "/x"}, dir.path());
    // (Over gRPC the member may hang up while the preface is being written: a broken pipe.)
    EXPECT_TRUE(run.out.ends_with("\nmember http://u:xxxxx@" + cluster.address() +
                                  " seems to speak TLS: write its entry as https://u:xxxxx@" +
                                  cluster.address() + "\n"))
        << run.out;
    EXPECT_EQ(run.out.find("member http://" + silent.Address()), std::string::npos);
    EXPECT_EQ(run.status, 1);
  }
}

// One member serves the whole suite, so keys outlive the test that wrote them. The import test
// counts everything under /p/prod/config, so no other test may leave a key there.
class AuthOn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    etcd_ = new EtcdCluster(EtcdOptions{.enable_v2 = false});
    // etcd refuses to turn authentication on while there is no root user.
    Etcdctl(*etcd_, {"user", "add", "root:rootpw"});
    // "half" may write the keys under /p/prod/config/a only.
    Etcdctl(*etcd_, {"user", "add", "half:halfpw"});
    Etcdctl(*etcd_, {"role", "add", "half"});
    Etcdctl(*etcd_,
            {"role", "grant-permission", "half", "readwrite", "--prefix=true", "/p/prod/config/a"});
    Etcdctl(*etcd_, {"user", "grant-role", "half", "half"});
    // This has to come last: the helper passes no credentials, so once authentication is on its
    // commands would be refused.
    Etcdctl(*etcd_, {"auth", "enable"});
  }
  static void TearDownTestSuite() {
    delete etcd_;
    etcd_ = nullptr;
  }
  // Rewrites app.conf on each call, so credentials from an earlier run in the same test don't
  // carry over.
  RunResult Cfgctl(const std::string& extra, const std::vector<std::string>& args) {
    dir_.Write("app.conf", Conf(etcd_->address(), "etcd_api = v3\n" + extra));
    return RunCfgctl(args, dir_.path());
  }

  // googletest builds a new fixture object for each test, so this directory starts empty every
  // time, unlike the static member below.
  TempDir dir_;
  static EtcdCluster* etcd_;
};
EtcdCluster* AuthOn::etcd_ = nullptr;

TEST_F(AuthOn, WithoutCredentialsTheMessageSaysHowToGiveThem) {
  RunResult run = Cfgctl("", {"get", "/x"});
  EXPECT_EQ(run.out, "get /x failed. error:etcdserver: user name is empty\n" + kNoCredentials);
  run = Cfgctl("", {"set", "/x", "v"});
  EXPECT_EQ(run.out,
            "/x    v\n" + kSetFailed + "etcdserver: user name is empty\n" + kNoCredentials);
  EXPECT_EQ(run.status, 1);
  // A user the cluster refuses is no case for it.
  run = Cfgctl("etcd_user = half\netcd_password = halfpw\n", {"set", "/x", "v"});
  // No line break closes the expected text: the output stops right after the server's message when
  // no hint follows.
  EXPECT_EQ(run.out, "/x    v\n" + kSetFailed + "etcdserver: permission denied");
}

TEST_F(AuthOn, AWrongPasswordFailsBeforeTheFirstEcho) {
  // Unlike a refused permission, which shows up after the key's echo, this error must be the very
  // first output, for a single set and for an import alike.
  const std::string refused =
      "authentication as user \"half\" failed: etcdserver: authentication failed, invalid user ID "
      "or password";
  dir_.Write("doc.json", R"({"a": {"k": "v"}})");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", "/p/prod/config/a/k", "v"},
        {"set-from-file", "doc.json"}}) {
    const RunResult run = Cfgctl("etcd_user = half\netcd_password = wrong\n", args);
    EXPECT_EQ(run.out, kSetFailed + refused);
    EXPECT_EQ(run.status, 1);
  }
}

// 256 keys, the first 128 under the part the role may write: the second batch is refused, and
// the message says which of the echoed keys were not written.
TEST_F(AuthOn, AnImportRefusedPartWaySaysWhichKeysWereNotWritten) {
  std::string doc = R"({"a": {)";
  // Counting from 100 keeps every name at three digits, k100 to k227, so name order matches number
  // order. The comma goes before each entry but the first.
  for (int i = 0; i < 128; ++i) doc += (i ? ",\"k" : "\"k") + std::to_string(100 + i) + "\":\"v\"";
  doc += R"(}, "b": {)";
  for (int i = 0; i < 128; ++i) doc += (i ? ",\"k" : "\"k") + std::to_string(100 + i) + "\":\"v\"";
  dir_.Write("doc.json", doc + "}}");
  const RunResult run =
      Cfgctl("etcd_user = half\netcd_password = halfpw\n", {"set-from-file", "doc.json"});
  EXPECT_TRUE(run.out.ends_with("/p/prod/config/b/k227    v\n" + kSetFailed +
                                "etcdserver: permission denied\nthe last 128 keys echoed above "
                                "were not written, from /p/prod/config/b/k100 on\n"))
      << run.out.substr(run.out.size() - 300);
  EXPECT_EQ(run.status, 1);
  // Read as root, because the role of half doesn't cover the whole base path.
  const RunResult a =
      Cfgctl("etcd_user = root\netcd_password = rootpw\n", {"get", "/p/prod/config"});
  // A get prints one line per key, so 128 line breaks mean the first batch was stored whole.
  EXPECT_EQ(std::count(a.out.begin(), a.out.end(), '\n'), 128);
  EXPECT_EQ(a.out.find("/config/b/"), std::string::npos);
}

TEST(Hints, MigrateFromAMemberWithoutV2SaysToEnableIt) {
  EtcdCluster cluster(EtcdOptions{.enable_v2 = false});
  TempDir dir;
  // The message is the same for both settings, as migrate reads the v2 API whichever etcd_api is
  // chosen.
  for (const std::string api : {"v2", "v3"}) {
    dir.Write("app.conf", Conf(cluster.address(), "etcd_api = " + api + "\n"));
    const RunResult run = RunCfgctl({"migrate"}, dir.path());
    EXPECT_EQ(run.out,
              "migrate /p/prod/config failed. error:client: response is invalid json. The "
              "endpoint is probably not valid etcd cluster endpoint.\nmigrate reads the v2 API, "
              "which member http://" +
                  cluster.address() +
                  " does not serve: start etcd with --enable-v2=true to copy from it\n");
    EXPECT_EQ(run.status, 1);
  }
}

}  // namespace
}  // namespace cfgctl::testkit
