// No mistyped settings file or endpoint entry makes the binary print a password or the
// encryption key: each case is run, and every stream it writes is searched for both. A mangled
// entry makes the tool look up names like "http" or "ftp", so every run happens in a network
// namespace of its own, with only a loopback device: no lookup or connection leaves the machine.

#include <gtest/gtest.h>

#include <string>

#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

constexpr std::string_view kPassword = "SeCrEt77";
constexpr std::string_view kKey = "K3yOfSixteen0000";

constexpr std::string_view kLoopbackUp = "PATH=/usr/sbin:/sbin:$PATH; ip link set lo up";

// Runs the binary with `args` inside a fresh network namespace whose loopback is up.
RunResult RunIsolated(const std::vector<std::string>& args, const TempDir& dir) {
  std::vector<std::string> argv = {"/usr/bin/unshare",
                                   "-n",
                                   "/bin/sh",
                                   "-c",
                                   std::string(kLoopbackUp) + " && exec \"$0\" \"$@\"",
                                   CfgctlBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, dir.path());
}

bool CanIsolate() {
  TempDir dir;
  return Run({"/usr/bin/unshare", "-n", "/bin/sh", "-c", std::string(kLoopbackUp)}, dir.path())
             .status == 0;
}

class SecretTypos : public testing::Test {
 protected:
  void SetUp() override {
    if (!CanIsolate()) {
      GTEST_SKIP() << "unshare -n is not permitted here (needs root or user namespaces): the "
                      "mangled entries would make real name lookups, so they are not run";
    }
  }
};

struct Typo {
  std::string conf;  // app.conf; "PW" and "KEY" stand for the password and the key
  std::string out;   // the expected standard output, empty: only searched
};

std::string Filled(std::string text) {
  for (const auto& [mark, secret] : {std::pair{"PW", kPassword}, std::pair{"KEY", kKey}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, std::string_view(mark).size(), secret);
    }
  }
  return text;
}

void RunTable(const std::vector<Typo>& typos, const std::vector<std::string>& args) {
  for (const Typo& typo : typos) {
    SCOPED_TRACE(typo.conf);
    TempDir dir;
    dir.Write("app.conf", Filled(typo.conf));
    const RunResult r = RunIsolated(args, dir);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const std::string_view secret : {kPassword, kKey}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
    if (!typo.out.empty()) {
      EXPECT_EQ(r.out, typo.out);
    }
  }
}

TEST_F(SecretTypos, SettingsFileErrorsKeepTheirFormAndHideTheSecret) {
  RunTable(
      {
          {"etcd_addrs = 127.0.0.1:1\netcd_password PW\n",
           "Fail to read file: key-value delimiter not found: etcd_password xxxxx\n\n\n"},
          {"encrypt_key\tKEY\n",
           "Fail to read file: key-value delimiter not found: "
           "encrypt_key\txxxxx\n\n\n"},
          {"etcd_password = `PW\nmore of PW",
           "Fail to read file: missing closing key quote from '`xxxxx\n' to 'xxxxx'\n\n"},
          {"encrypt_key = \"\"\"KEY\n", ""},
          {"\"etcd_password = PW\n",
           "Fail to read file: missing closing key quote: \"etcd_password xxxxx\n\n\n"},
          {"[etcd_addrs = http://u:PW@127.0.0.1:1\n",
           "Fail to read file: unclosed section: [etcd_addrs = http://u:xxxxx@127.0.0.1:1\n\n\n"},
          {"etcd_addrs u:PW@127.0.0.1:1\n", ""},
      },
      {"get", "k"});
}

TEST_F(SecretTypos, MangledEndpointEntriesHideThePassword) {
  const std::vector<std::string> entries = {
      "\"http://u:PW@127.0.0.1:1",
      "'http://u:PW@127.0.0.1:1",
      "http:/u:PW@127.0.0.1:1",
      "http//u:PW@127.0.0.1:1",
      "127.0.0.1:1/u:PW@x",
      "HTTP://u:PW@127.0.0.1:1",
      "ftp://u:PW@127.0.0.1:1",
      "//u:PW@127.0.0.1:1",
      "///u:PW@127.0.0.1:1",
      "http:///u:PW@127.0.0.1:1",
      "http://u:PW@127.0.0.1:1http://v:PW@127.0.0.1:2",
      "http:/u:p:PW@127.0.0.1:1",
      "http://u:p%41PW@127.0.0.1:1",
  };
  std::vector<Typo> typos;
  for (const std::string& entry : entries) {
    typos.push_back({"etcd_addrs = " + entry + "\nencrypt_key = KEY\n", ""});
  }
  RunTable(typos, {"get", "k"});
  RunTable(typos, {"set", "k", "v"});
}

// The forms that printed a secret: the "@host" left out, "@" or ":" typed percent-encoded, a
// secret typed into the setting that names its file. Every API, and commands of each kind:
// the original ones, and newer ones on HTTP/1.1 (export on the gateway, migrate's v2 side).
TEST_F(SecretTypos, SecretsTypedInTheWrongFormOrSettingAreHidden) {
  const std::vector<std::string> entries = {
      "http://u:PW",
      "http://u:PW/",
      "http://u:PW%40127.0.0.1:1",
      "http://u:PW%40127.0.0.1:x",
      "http://u%3APW@127.0.0.1:1",
      "http://u%3aPW@127.0.0.1:1",
      "http://u%3APW%40127.0.0.1:1",
  };
  for (const std::string api : {"v2", "v3", "v3-gateway"}) {
    SCOPED_TRACE(api);
    std::vector<Typo> typos;
    for (const std::string& entry : entries) {
      std::string conf = "etcd_addrs = " + entry;
      conf.append("\netcd_api = ").append(api).append("\nencrypt_key = KEY\n");
      typos.push_back({conf, ""});
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"get", "k"}, {"set", "k", "v"}, {"export", "/k"}, {"migrate", "/k"}}) {
      RunTable(typos, args);
    }
  }
  const std::vector<Typo> files = {
      {"etcd_addrs = 127.0.0.1:1\nencrypt_key_file = KEY\n",
       "encrypt_key_file: cannot read the file it names: no such file or directory\n"},
      {"etcd_addrs = 127.0.0.1:1\netcd_user = u\netcd_password_file = PW\n",
       "etcd_password_file: cannot read the file it names: no such file or directory\n"},
      {"etcd_addrs = 127.0.0.1:1\ndecrypt_keys_file = KEY\n",
       "decrypt_keys_file: cannot read the file it names: no such file or directory\n"},
  };
  RunTable(files, {"get", "k"});
  RunTable(files, {"rekey", "/k"});
}

// The gateway and migrate's v2 side show a member without its user information, as gRPC does;
// a user without a password is refused before anything is sent.
TEST_F(SecretTypos, NewerCommandsShowMembersWithoutUserInformation) {
  const std::string refused =
      " failed. error:client: etcd cluster is unavailable or misconfigured; error #0: ";
  RunTable({{"etcd_addrs = http://u%3APW@127.0.0.1:1\netcd_api = v3-gateway\n",
             "export /k" + refused +
                 "Post \"http://127.0.0.1:1/v3/auth/authenticate\": dial tcp 127.0.0.1:1: connect: "
                 "connection refused\n"}},
           {"export", "/k"});
  RunTable({{"etcd_addrs = http://u:PW@127.0.0.1:1\n",
             "migrate /k" + refused +
                 "Get \"http://127.0.0.1:1/v2/keys/k?quorum=false&recursive=true&sorted=false\": "
                 "dial tcp 127.0.0.1:1: connect: connection refused\n"}},
           {"migrate", "/k"});
  RunTable({{"etcd_addrs = 127.0.0.1:1\netcd_user = u\n",
             "new etcd client failed. error:etcd_user is set without a password: none of "
             "CFGCTL_ETCD_PASSWORD, etcd_password_file and etcd_password gives one\n"}},
           {"get", "k"});
}

// The exact text of a configured password or key is hidden wherever a diagnostic would show
// it, here in the key asked for, which the failed request's URL repeats.
TEST_F(SecretTypos, ConfiguredSecretsAreHiddenInEveryDiagnostic) {
  const std::string conf =
      "etcd_addrs = 127.0.0.1:1\netcd_user = u\netcd_password = PW\nencrypt_key = KEY\n";
  const std::string out =
      "get /xxxxx failed. error:client: etcd cluster is unavailable or misconfigured; error #0: "
      "Get \"http://127.0.0.1:1/v2/keys/xxxxx?quorum=false&recursive=true&sorted=false\": dial "
      "tcp 127.0.0.1:1: connect: connection refused\n";
  RunTable({{conf, out}}, {"get", Filled("/PW")});
  RunTable({{conf, out}}, {"get", Filled("/KEY")});
}

}  // namespace
}  // namespace cfgctl::testkit
