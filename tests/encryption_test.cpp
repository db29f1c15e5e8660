// Value encryption end to end: the built binary against real etcd. GCM texts are checked with
// Node's crypto module (tests/crypto/gcm_values.js) as a reader and writer we did not write;
// secrets come from files and the environment; no run prints a key or a password.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "crypto/codec.h"
#include "crypto/gcm.h"
#include "testkit/etcd_server.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// The secrets the tests use: no output may contain any of them.
constexpr std::string_view kKeyA = "b1946ac92492d2347c6235b4d2611184";  // `openssl rand -hex 16`
constexpr std::string_view kKeyB = "e3b0c44298fc1c149afbf4c8996fb924";
constexpr std::string_view kWrongKey = "0123456789abcdef";
constexpr std::string_view kPassword = "pw-9f2c";
constexpr std::string_view kSecrets[] = {kKeyA, kKeyB, kWrongKey, kPassword};

// Runs cfgctl in `dir` and checks both streams for every secret.
RunResult Cfgctl(const TempDir& dir, const std::vector<std::string>& args, const Env& env = {}) {
  RunResult run = RunCfgctl(args, dir.path(), env);
  for (std::string_view secret : kSecrets) {
    EXPECT_EQ(run.out.find(secret), std::string::npos)
        << "stdout of " << args[0] << ": " << run.out;
    EXPECT_EQ(run.err.find(secret), std::string::npos)
        << "stderr of " << args[0] << ": " << run.err;
  }
  return run;
}

std::string Conf(const EtcdCluster& etcd, const std::string& extra) {
  return "etcd_addrs = " + etcd.address() + "\nrunmode = prod\nproject_name = shop\n" + extra;
}

// Runs tests/crypto/gcm_values.js (`decrypt` or `encrypt`) on `input` with `keys`.
nlohmann::json Node(const std::string& mode, const nlohmann::json& input,
                    const std::vector<std::string_view>& keys) {
  TempDir dir;
  dir.Write("in.json", input.dump());
  const RunResult run =
      Run({"/bin/sh", "-c",
           "exec /usr/bin/node " CFGCTL_SOURCE_DIR "/tests/crypto/gcm_values.js " + mode +
               " < in.json"},
          dir.path(), {{"GCM_KEYS", nlohmann::json(keys).dump()}});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.status == 0 ? nlohmann::json::parse(run.out) : nlohmann::json::array();
}

// A key's stored text as etcdctl (v3) reads it.
std::string StoredV3(const EtcdCluster& etcd, const std::string& key) {
  TempDir dir;
  const RunResult run =
      Run({"/usr/bin/etcdctl", "--endpoints=" + etcd.address(), "get", key, "--print-value-only"},
          dir.path(), {{"ETCDCTL_API", "3"}});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out.ends_with('\n') ? run.out.substr(0, run.out.size() - 1) : run.out;
}

std::string StoredV2(const EtcdCluster& etcd, const std::string& key) {
  std::string value;
  EXPECT_TRUE(etcd.Read(key, &value)) << key;
  return value;
}

class Encryption : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { etcd_ = new EtcdCluster(1); }
  static void TearDownTestSuite() {
    delete etcd_;
    etcd_ = nullptr;
  }
  static EtcdCluster* etcd_;
};
EtcdCluster* Encryption::etcd_ = nullptr;

const std::map<std::string, std::string> kDocument = {
    {"/shop/prod/config/db/password", "s3cr3t"},
    {"/shop/prod/config/db/user", "s3cr3t"},  // equal values give different texts
    {"/shop/prod/config/empty", ""},
    {"/shop/prod/config/text", "caf\xC3\xA9 \"quoted\"\nsecond line"},
};
constexpr char kDocumentJson[] = R"({"db": {"password": "s3cr3t", "user": "s3cr3t"}, "empty": "",)"
                                 R"( "text": "caf\u00e9 \"quoted\"\nsecond line"})";

// The key comes from the environment, over a wrong one in app.conf; both APIs store texts that
// Node decrypts with nothing but the documented format, and cfgctl reads them back.
TEST_F(Encryption, GcmTextsDecryptWithNodesCryptoOnBothApis) {
  for (const std::string api : {"v2", "v3"}) {
    SCOPED_TRACE(api);
    TempDir dir;
    dir.Write("app.conf", Conf(*etcd_, "encrypt_mode = gcm\netcd_api = " + api +
                                           "\nencrypt_key = " + std::string(kWrongKey) + "\n"));
    dir.Write("s.json", kDocumentJson);
    const Env env = {{"CFGCTL_ENCRYPT_KEY", std::string(kKeyA)}};
    ASSERT_EQ(Cfgctl(dir, {"set-from-file", "s.json"}, env).status, 0);
    nlohmann::json input = nlohmann::json::array();
    for (const auto& [key, value] : kDocument) {
      const std::string stored = api == "v2" ? StoredV2(*etcd_, key) : StoredV3(*etcd_, key);
      EXPECT_TRUE(stored.starts_with("gcm1:")) << stored;
      input.push_back({{"path", key}, {"stored", stored}});
    }
    EXPECT_NE(input[0]["stored"], input[1]["stored"]);
    const nlohmann::json plain = Node("decrypt", input, {kKeyB, kKeyA});
    ASSERT_EQ(plain.size(), kDocument.size());
    std::size_t i = 0;
    for (const auto& [key, value] : kDocument) EXPECT_EQ(plain[i++], value) << key;

    const RunResult get = Cfgctl(dir, {"get", "/shop/prod/config/db/password"}, env);
    EXPECT_EQ(get.out, "/shop/prod/config/db/password s3cr3t\n");
    const RunResult wrong = Cfgctl(dir, {"get", "/shop/prod/config/db/password"});
    EXPECT_EQ(wrong.out, "/shop/prod/config/db/password: no configured key has fingerprint " +
                             input[0]["stored"].get<std::string>().substr(5, 16) +
                             " (encrypt_key: " + *crypto::KeyFingerprint(kWrongKey) +
                             "; decrypt_keys: none)\n");
    EXPECT_EQ(wrong.status, 1);
  }
}

// Texts Node wrote, an ECB text and a GCM text under an older key, all read by their own form;
// a text copied to another key is refused there.
TEST_F(Encryption, EachValueIsReadByItsOwnForm) {
  const nlohmann::json written =
      Node("encrypt", {{{"path", "/forms/node"}, {"value", "from node"}}}, {kKeyB});
  ASSERT_EQ(written.size(), 1u);
  etcd_->Write("/forms/node", written[0]);
  etcd_->Write("/forms/ecb", crypto::Base64UrlSafeEncode(*crypto::AesEncrypt("old ecb", kKeyA)));
  etcd_->Write("/forms/moved", written[0]);
  TempDir dir;
  dir.Write("k.txt", std::string(kKeyA) + "\n");
  dir.Write("app.conf",
            Conf(*etcd_, "encrypt_key_file = k.txt\ndecrypt_keys = " + std::string(kKeyB) + "\n"));
  // One key a run: v2 lists a directory's children in a different order every time.
  EXPECT_EQ(Cfgctl(dir, {"get", "/forms/node"}).out, "/forms/node from node\n");
  EXPECT_EQ(Cfgctl(dir, {"get", "/forms/ecb"}).out, "/forms/ecb old ecb\n");
  const RunResult moved = Cfgctl(dir, {"get", "/forms/moved"});
  EXPECT_EQ(moved.out,
            "/forms/moved: authentication failed: the value was changed, moved from another key, "
            "or the key is wrong (the key tried: decrypt_keys, fingerprint " +
                *crypto::KeyFingerprint(kKeyB) + ")\n");
  EXPECT_EQ(moved.status, 1);
  const RunResult exported = Cfgctl(dir, {"export", "/forms"});
  EXPECT_EQ(exported.out,
            "export /forms failed. error:/forms/moved: authentication failed: the value was "
            "changed, moved from another key, or the key is wrong (the key tried: decrypt_keys, "
            "fingerprint " +
                *crypto::KeyFingerprint(kKeyB) + ")\n");
}

// migrate copies stored texts as they are: a GCM text stays bound to its key, which v3 names
// the same way, so it decrypts there.
TEST_F(Encryption, GcmValuesSurviveMigrate) {
  TempDir dir;
  const std::string gcm = "encrypt_mode = gcm\nencrypt_key = " + std::string(kKeyA) + "\n";
  dir.Write("app.conf", Conf(*etcd_, gcm));
  ASSERT_EQ(Cfgctl(dir, {"set", "/mig/db/password", "s3cr3t"}).status, 0);
  const RunResult migrate = Cfgctl(dir, {"migrate", "/mig"});
  ASSERT_EQ(migrate.status, 0) << migrate.out;
  EXPECT_EQ(StoredV3(*etcd_, "/mig/db/password"), StoredV2(*etcd_, "/mig/db/password"));
  dir.Write("app.conf", Conf(*etcd_, gcm + "etcd_api = v3\n"));
  EXPECT_EQ(Cfgctl(dir, {"get", "/mig/db/password"}).out, "/mig/db/password s3cr3t\n");
}

TEST_F(Encryption, UnreadableSecretFilesAndUnknownModesStopTheRun) {
  TempDir dir;
  dir.Write("app.conf", Conf(*etcd_, "encrypt_key_file = /nonexistent/key\n"));
  const RunResult missing = Cfgctl(dir, {"get", "/x"});
  EXPECT_EQ(missing.out,
            "encrypt_key_file: cannot read the file it names: no such file or directory\n");
  EXPECT_EQ(missing.status, 1);
  // The variable wins: the file is never read.
  const RunResult from_env =
      Cfgctl(dir, {"get", "/x"}, {{"CFGCTL_ENCRYPT_KEY", std::string(kKeyA)}});
  EXPECT_TRUE(from_env.out.starts_with("get /x failed. error:100: Key not found (/x)"))
      << from_env.out;
  dir.Write("app.conf", Conf(*etcd_, "etcd_password_file = .\n"));
  EXPECT_EQ(Cfgctl(dir, {"get", "/x"}).out,
            "etcd_password_file: cannot read the file it names: is a directory\n");
  dir.Write("app.conf", Conf(*etcd_, "encrypt_mode = aes\n"));
  const RunResult mode = Cfgctl(dir, {"set", "/x", "v"});
  EXPECT_EQ(mode.out, "encrypt_mode must be \"ecb\" or \"gcm\", not \"aes\"\n");
  EXPECT_EQ(mode.status, 1);
}

// The password from the environment over a file over app.conf, against etcd's v2 authentication.
TEST(EncryptionSecrets, EtcdPasswordSources) {
  EtcdCluster cluster;
  auto etcdctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/etcdctl", "--endpoints", "http://" + cluster.address()});
    TempDir dir;
    ASSERT_EQ(testkit::Run(args, dir.path(), {{"ETCDCTL_API", "2"}}).status, 0);
  };
  const std::string root = "root:" + std::string(kPassword);
  etcdctl({"user", "add", root});
  etcdctl({"auth", "enable"});
  etcdctl({"--username", root, "role", "revoke", "guest", "--path", "/*", "--readwrite"});
  TempDir dir;
  dir.Write("right", std::string(kPassword) + "\r\n");
  dir.Write("wrong", "nope\n");
  const std::string refused =
      "get /k failed. error:110: The request requires user authentication (Insufficient "
      "credentials) [0]";
  const struct {
    std::string name, conf;
    Env env;
    bool works;
  } cases[] = {
      {"app.conf only, wrong", "etcd_password = nope\n", {}, false},
      {"file over app.conf", "etcd_password = nope\netcd_password_file = right\n", {}, true},
      {"variable over file",
       "etcd_password_file = wrong\n",
       {{"CFGCTL_ETCD_PASSWORD", std::string(kPassword)}},
       true},
      {"variable over app.conf",
       "etcd_password = nope\n",
       {{"CFGCTL_ETCD_PASSWORD", std::string(kPassword)}},
       true},
      {"file over app.conf, wrong",
       "etcd_password = " + std::string(kPassword) + "\netcd_password_file = wrong\n",
       {},
       false},
  };
  etcdctl({"--username", root, "set", "/k", "v"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("app.conf", "etcd_addrs = " + cluster.address() + "\netcd_user = root\n" + c.conf);
    const RunResult get = Cfgctl(dir, {"get", "/k"}, c.env);
    EXPECT_EQ(get.out, c.works ? "/k v\n" : refused);
  }
}

}  // namespace
}  // namespace cfgctl::testkit
