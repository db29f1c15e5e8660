// Secured clusters through the built binary against real etcd: TLS with client certificates,
// the v2 API's own authentication, and v3 authentication by the client certificate's Common
// Name.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testkit/etcd_server.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

// The text is compared character by character: %!s(<nil>) is what Go's fmt prints for a nil value
// under %s, and here it is plain output, not a directive to fill in.
const std::string kSetFailed = "set etcd failed. response :%!s(<nil>) ,error:";
// Each of these hints ends with its own newline, and the expectations put it straight after an
// error line that has ended, so a hint takes a line of its own.
const std::string kWantsCertificate =
    "the member wants a client certificate that its CA signed: set etcd_cert and etcd_key in "
    "app.conf\n";
const std::string kUntrustedMember =
    "the member's certificate is not signed by a CA this host trusts: set etcd_cacert in "
    "app.conf to the CA that signed it\n";
const std::string kCertificateUser =
    "the cluster takes the user from the client certificate's CN: use a certificate whose CN is "
    "an etcd user whose role grants this key, or set etcd_user and etcd_password\n";
constexpr std::string_view kNoCredentials =
    "authentication is on for this cluster: set etcd_user and etcd_password, or use a client "
    "certificate whose CN is an etcd user\n";

// Writes three fixed settings first, then each extra one on its own line. The run mode r and the
// project p give imported keys the prefix /p/r/config, which the last test relies on. addrs may be
// a comma-separated list.
std::string Conf(const std::string& addrs, const std::vector<std::string>& lines) {
  std::string conf = "etcd_addrs = " + addrs + "\nrunmode = r\nproject_name = p\n";
  for (const std::string& line : lines) conf += line + "\n";
  return conf;
}

// One `cfgctl set /k v` run: out is the whole expected standard output, compared for equality, and
// status is the exit code, which also tells whether the key must exist afterwards.
struct Case {
  std::string name;
  std::vector<std::string> settings;  // "%D" stands for the certificates' directory
  std::string out;                    // "%U" stands for the member's URL
  int status;
};

// Each hit is cut as exactly two characters, so from has to be a two-character mark such as "%D".
// The search starts again at the front after each replacement, so to must not contain from, or the
// loop would not end. For example, "%D/ca.pem" with "/tmp/x" becomes "/tmp/x/ca.pem".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, 2, to);
  return text;
}

// The member here accepts only clients with a certificate from its CA. Each case breaks one part
// of the TLS settings and checks the output, the exit code and the stored data. Then two of the
// mistakes are repeated over gRPC, and a plain get reads back what the one good case stored.
TEST(Secured, ClientCertificatesAgainstEtcdThatRequiresThem) {
  TempDir certs;
  MakeTestCertificates(certs.path().string());
  const std::string d = certs.path().string();
  EtcdOptions options;
  // In order: the server's certificate, its key, the CA that client certificates must come from,
  // and true to make etcd demand such a certificate.
  options.tls = EtcdTls{d + "/server.pem", d + "/server.key", d + "/ca.pem", true};
  EtcdCluster cluster(options);
  const std::string url = "https://" + cluster.address();
  // Both entries name the one member: a member failure is listed for each entry, a fault of
  // the settings once.
  const auto cluster_error = [&](const std::string& detail) {
    // The newline belongs to the item, so a two-entry failure reads "error #0: Put ... detail", a
    // line break, and then "; error #1: Put ... detail" with a line break of its own.
    const std::string item = "Put \"" + url + "/v2/keys/k\": " + detail + "\n";
    return kSetFailed + "client: etcd cluster is unavailable or misconfigured; error #0: " + item +
           "; error #1: " + item;
  };

  // All cases echo "/k    v" first except the two where only one of etcd_cert and etcd_key is set:
  // that is refused while the client is being created, before the key is echoed. A file that is
  // missing, unreadable or mismatched is noticed later, so its error follows the echo and the set
  // prefix.
  const Case cases[] = {
      {"WrongCa",
       {"etcd_cacert = %D/other-ca.pem", "etcd_cert = %D/client.pem", "etcd_key = %D/client.key"},
       "/k    v\n" +
           cluster_error(
               "tls: failed to verify certificate: unable to get local issuer certificate") +
           kUntrustedMember,
       1},
      {"CertificateOfAnotherCa",
       {"etcd_cacert = %D/ca.pem", "etcd_cert = %D/stranger.pem", "etcd_key = %D/stranger.key"},
       "/k    v\n" + cluster_error("tls: sslv3 alert bad certificate") + kWantsCertificate,
       1},
      {"NoClientCertificate",
       {"etcd_cacert = %D/ca.pem"},
       "/k    v\n" + cluster_error("tls: sslv3 alert bad certificate") + kWantsCertificate,
       1},
      {"MissingKeyFile",
       {"etcd_cacert = %D/ca.pem", "etcd_cert = %D/client.pem", "etcd_key = %D/none.key"},
       "/k    v\n" + kSetFailed + "etcd_key \"%D/none.key\": no such file or directory\n",
       1},
      {"KeyOfAnotherCertificate",
       {"etcd_cacert = %D/ca.pem", "etcd_cert = %D/client.pem", "etcd_key = %D/stranger.key"},
       "/k    v\n" + kSetFailed +
           "etcd_key \"%D/stranger.key\": the key does not match the certificate in etcd_cert\n",
       1},
      {"KeyUnderAPassphrase",
       {"etcd_cacert = %D/ca.pem", "etcd_cert = %D/client.pem", "etcd_key = %D/locked.key"},
       "/k    v\n" + kSetFailed +
           "etcd_key \"%D/locked.key\": cannot read the private key: bad decrypt\n",
       1},
      {"CertificateFileHoldsNoCertificate",
       {"etcd_cacert = %D/ca.pem", "etcd_cert = %D/client.key", "etcd_key = %D/client.key"},
       "/k    v\n" + kSetFailed +
           "etcd_cert \"%D/client.key\": cannot read the certificate: no start line\n",
       1},
      {"CertificateWithoutKey",
       {"etcd_cacert = %D/ca.pem", "etcd_cert = %D/client.pem"},
       "new etcd client failed. error:etcd_cert is set without etcd_key\n",
       1},
      {"KeyWithoutCertificate",
       {"etcd_key = %D/client.key"},
       "new etcd client failed. error:etcd_key is set without etcd_cert\n",
       1},
      {"RightFiles",
       {"etcd_cacert = %D/ca.pem", "etcd_cert = %D/client.pem", "etcd_key = %D/client.key"},
       "/k    v\n",
       0},
  };
  const std::string both = url + "," + url;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> settings;
    for (const std::string& s : c.settings) settings.push_back(Replace(s, "%D", d));
    // A new directory for each case, so no case can see the app.conf of the one before it.
    TempDir dir;
    dir.Write("app.conf", Conf(both, settings));
    const RunResult run = RunCfgctl({"set", "/k", "v"}, dir.path());
    EXPECT_EQ(run.out, Replace(c.out, "%D", d));
    EXPECT_EQ(run.status, c.status);
    // With a null value pointer, Read only tells whether the key exists. Nothing removes /k
    // between cases, so the case that succeeds has to stay last: a failing case placed after it
    // would find the key and break this check. Read uses the member's port without TLS, so it
    // works whatever the case did to the certificates.
    EXPECT_EQ(cluster.Read("/k", nullptr), c.status == 0);  // nothing written by a failed run
  }
  TempDir dir;
  // Over gRPC the same mistakes get the same lines.
  for (const auto& [setting, hint] :
       {std::pair{"etcd_cacert = " + d + "/ca.pem", kWantsCertificate},
        std::pair{"etcd_cacert = " + d + "/other-ca.pem", kUntrustedMember}}) {
    // Neither configuration names a client certificate. With the wrong CA the expected hint is
    // still the one about the member's certificate, since the client gives up on the server before
    // its own missing certificate matters.
    dir.Write("app.conf", Conf(both, {setting, "etcd_api = v3"}));
    const RunResult run = RunCfgctl({"get", "/k"}, dir.path());
    // Only the start and the end are fixed; the gRPC library's own wording in between is left
    // open.
    EXPECT_TRUE(run.out.starts_with("get /k failed. error:client: etcd cluster is unavailable"))
        << run.out;
    // The newline in front makes sure the hint starts a line and is not glued to the error text.
    EXPECT_TRUE(run.out.ends_with("\n" + hint)) << run.out;
    EXPECT_EQ(run.status, 1);
  }
  // No etcd_api is set, so this read goes the same way as the set cases above. It needs the value
  // that the RightFiles case stored.
  dir.Write("app.conf",
            Conf(url, {"etcd_cacert = " + d + "/ca.pem", "etcd_cert = " + d + "/client.pem",
                       "etcd_key = " + d + "/client.key"}));
  const RunResult get = RunCfgctl({"get", "/k"}, dir.path());
  // get prints one blank between key and value, while the echo of set prints four.
  EXPECT_EQ(get.out, "/k v\n");
  EXPECT_EQ(get.status, 0);
}

// Runs `ETCDCTL_API=2 etcdctl` against `port`.
void Etcdctl(int port, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/etcdctl", "--endpoints",
                                   "http://127.0.0.1:" + std::to_string(port)};
  // The caller's words go after the endpoint option, so they may begin with further global options
  // such as --username.
  argv.insert(argv.end(), args.begin(), args.end());
  TempDir dir;
  const RunResult run = Run(argv, dir.path(), {{"ETCDCTL_API", "2"}});
  // A fatal gtest assertion returns only from the function it stands in, which must return void. A
  // failed step is therefore recorded, but the calling test goes on.
  ASSERT_EQ(run.status, 0) << run.err;
}

// The same login has to work for a write and a read, and a refusal must show etcd's own message.
TEST(Secured, UserAndPasswordAgainstEtcdWithV2Authentication) {
  EtcdCluster cluster;
  const int port = cluster.client_port();
  // etcd turns authentication on only when a root user exists, so the user comes first. From then
  // on administration needs a login, which is why the last step carries --username.
  Etcdctl(port, {"user", "add", "root:pw"});
  Etcdctl(port, {"auth", "enable"});
  // Without this, etcd's guest role may still read and write everything.
  Etcdctl(port,
          {"--username", "root:pw", "role", "revoke", "guest", "--path", "/*", "--readwrite"});
  // The parts are the error code, the message, the cause in parentheses and the index in brackets.
  // There is no newline at the end, so with a wrong password the output stops right after "[0]".
  const std::string refused =
      "110: The request requires user authentication (Insufficient "
      "credentials) [0]";
  const std::string set_refused = kSetFailed + refused;
  const std::string get_refused = "get /k failed. error:" + refused;
  const std::string plain = cluster.address();
  // works decides the expected output and exit code of both the set and the get.
  struct Login {
    std::string name;
    std::string addrs;
    std::vector<std::string> settings;
    bool works;
  };
  // The last row gives the right password in the address and a wrong one in the settings. Its
  // success shows that the address takes precedence.
  const Login logins[] = {
      {"WrongPassword", plain, {"etcd_user = root", "etcd_password = nope"}, false},
      {"NoCredentials", plain, {}, false},
      {"RightPassword", plain, {"etcd_user = root", "etcd_password = pw"}, true},
      {"UrlUserInformationWins",
       "http://root:pw@" + plain,
       {"etcd_user = root", "etcd_password = nope"},
       true},
  };
  for (const Login& login : logins) {
    SCOPED_TRACE(login.name);
    TempDir dir;
    dir.Write("app.conf", Conf(login.addrs, login.settings));
    // The value is the case's own name, so the get proves that this set wrote it: the last case
    // must read back "UrlUserInformationWins", not the "RightPassword" left by the case before.
    const RunResult set = RunCfgctl({"set", "/k", login.name}, dir.path());
    const RunResult get = RunCfgctl({"get", "/k"}, dir.path());
    if (login.works) {
      EXPECT_EQ(set.out, "/k    " + login.name + "\n");
      EXPECT_EQ(get.out, "/k " + login.name + "\n");
    } else {
      // Only a run without credentials is told how to give them.
      const std::string hint = login.settings.empty() ? "\n" + std::string(kNoCredentials) : "";
      EXPECT_EQ(set.out, ("/k    " + login.name + "\n").append(set_refused).append(hint));
      EXPECT_EQ(get.out, get_refused + hint);
    }
    EXPECT_EQ(set.status, login.works ? 0 : 1);
    EXPECT_EQ(get.status, login.works ? 0 : 1);
  }
}

// etcdctl (v3) over TLS with the test client certificate (Common Name "client").
RunResult EtcdctlV3(const std::string& url, const std::string& certs,
                    const std::vector<std::string>& args) {
  // The certificate options come first and the caller's words last, so a call may add --user to
  // act as someone other than the certificate's user. The result is handed back unchecked: the
  // set-up steps test its status, stored() takes its output.
  std::vector<std::string> argv = {
      "/usr/bin/etcdctl", "--endpoints=" + url, "--cacert=" + certs + "/ca.pem",
      "--cert=" + certs + "/client.pem", "--key=" + certs + "/client.key"};
  argv.insert(argv.end(), args.begin(), args.end());
  TempDir dir;
  return Run(argv, dir.path(), {{"ETCDCTL_API", "3"}});
}

// With client certificates required and authentication on, etcd takes the certificate's Common
// Name as the user when no user is given: "client", whose role may use the keys that start with
// /app only (a tree's read ranges over its own key and the keys below it).
TEST(Secured, CommonNameUserOverGrpcAndTheGateway) {
  TempDir certs;
  MakeTestCertificates(certs.path().string());
  const std::string d = certs.path().string();
  // EtcdCluster::Read asks /v2/keys, which is switched off here, so stored() below looks at the
  // data through etcdctl instead.
  EtcdOptions options{.enable_v2 = false};
  options.tls = EtcdTls{d + "/server.pem", d + "/server.key", d + "/ca.pem", true};
  EtcdCluster cluster(options);
  const std::string url = "https://" + cluster.address();
  // The order matters: the role must exist before it is granted a permission or given to a user,
  // and root before authentication is enabled. Enabling comes last because these calls name no
  // user, so afterwards they would run as "client", which may not administer the cluster. The
  // client's password is never used, as its certificate is the login.
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"user", "add", "root:rootpw"},
        {"role", "add", "app"},
        {"role", "grant-permission", "--prefix=true", "app", "readwrite", "/app"},
        {"user", "add", "client:unused"},
        {"user", "grant-role", "client", "app"},
        {"auth", "enable"}}) {
    const RunResult run = EtcdctlV3(url, d, step);
    ASSERT_EQ(run.status, 0) << step[0] << ": " << run.err;
  }
  // Reads as root, so the limits of the client's role cannot hide a key. etcdctl prints key and
  // value on separate lines, and empty output stands for no keys under the prefix.
  const auto stored = [&](const std::string& prefix) {
    return EtcdctlV3(url, d, {"--user=root:rootpw", "get", "--prefix", prefix}).out;
  };
  const std::vector<std::string> tls = {"etcd_cacert = " + d + "/ca.pem",
                                        "etcd_cert = " + d + "/client.pem",
                                        "etcd_key = " + d + "/client.key"};
  TempDir dir;
  std::vector<std::string> settings = tls;
  settings.push_back("etcd_api = v3");
  dir.Write("app.conf", Conf(url, settings));
  dir.Write("outside.json", R"({"a": "1", "b": "2"})");

  RunResult run = RunCfgctl({"set", "/app/k", "v"}, dir.path());
  EXPECT_EQ(run.out, "/app/k    v\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(stored("/app/"), "/app/k\nv\n");
  run = RunCfgctl({"get", "/app"}, dir.path());
  EXPECT_EQ(run.out, "/app/k v\n");
  EXPECT_EQ(run.status, 0);

  const std::string denied = "etcdserver: permission denied";
  // The keys are echoed before the write is tried, so the echo appears even though etcd refuses. A
  // refusal by etcd has no "error #0" list, unlike a failure to reach a member.
  run = RunCfgctl({"set", "/other/k", "v"}, dir.path());
  EXPECT_EQ(run.out, "/other/k    v\n" + kSetFailed + denied + "\n" + kCertificateUser);
  EXPECT_EQ(run.status, 1);
  run = RunCfgctl({"set-from-file", "outside.json"}, dir.path());  // under /p/r/config
  // Both keys are echoed, neither is written, so the closing line counts 2 and names the first one
  // left out, /p/r/config/a.
  EXPECT_EQ(run.out, "/p/r/config/a    1\n/p/r/config/b    2\n" + kSetFailed + denied + "\n" +
                         kCertificateUser +
                         "the last 2 keys echoed above were not written, from /p/r/config/a on\n");
  EXPECT_EQ(run.status, 1);
  run = RunCfgctl({"get", "/other"}, dir.path());
  EXPECT_EQ(run.out, "get /other failed. error:" + denied + "\n" + kCertificateUser);
  EXPECT_EQ(run.status, 1);
  // Both reads must be empty: the refused set and the refused import left nothing behind.
  EXPECT_EQ(stored("/other/") + stored("/p/"), "");

  // The gateway refuses the same certificate, and says what to do.
  settings = tls;
  settings.push_back("etcd_api = v3-gateway");
  dir.Write("app.conf", Conf(url, settings));
  run = RunCfgctl({"get", "/app"}, dir.path());
  // The gateway's answer is shown in quotes with its final newline escaped, so the output holds a
  // backslash and an n before the closing quote, and the real line break comes after it.
  EXPECT_EQ(run.out,
            "get /app failed. error:v3 gateway answered HTTP 400: \"CommonName of client sending "
            "a request against gateway will be ignored and not used as expected\\n\"\n"
            "the v3 gateway refuses client certificates with a Common Name when authentication "
            "is on: set etcd_api = v3 in app.conf, or use a certificate without a Common Name\n");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace cfgctl::testkit
