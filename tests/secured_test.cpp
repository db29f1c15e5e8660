// Secured clusters through the built binary against real etcd: TLS with client certificates,
// and the v2 API's own authentication.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testkit/etcd_server.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

const std::string kSetFailed = "set etcd failed. response :%!s(<nil>) ,error:";
constexpr std::string_view kNoCredentials =
    "authentication is on for this cluster: set etcd_user and etcd_password, or use a client "
    "certificate whose CN is an etcd user\n";

std::string Conf(const std::string& addrs, const std::vector<std::string>& lines) {
  std::string conf = "etcd_addrs = " + addrs + "\nrunmode = r\nproject_name = p\n";
  for (const std::string& line : lines) conf += line + "\n";
  return conf;
}

struct Case {
  std::string name;
  std::vector<std::string> settings;  // "%D" stands for the certificates' directory
  std::string out;                    // "%U" stands for the member's URL
  int status;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, 2, to);
  return text;
}

TEST(Secured, ClientCertificatesAgainstEtcdThatRequiresThem) {
  TempDir certs;
  MakeTestCertificates(certs.path().string());
  const std::string d = certs.path().string();
  EtcdOptions options;
  options.tls = EtcdTls{d + "/server.pem", d + "/server.key", d + "/ca.pem", true};
  EtcdCluster cluster(options);
  const std::string url = "https://" + cluster.address();
  // Both entries name the one member: a member failure is listed for each entry, a fault of
  // the settings once.
  const auto cluster_error = [&](const std::string& detail) {
    const std::string item = "Put \"" + url + "/v2/keys/k\": " + detail + "\n";
    return kSetFailed + "client: etcd cluster is unavailable or misconfigured; error #0: " + item +
           "; error #1: " + item;
  };

  const Case cases[] = {
      {"WrongCa",
       {"etcd_cacert = %D/other-ca.pem", "etcd_cert = %D/client.pem", "etcd_key = %D/client.key"},
       "/k    v\n" +
           cluster_error(
               "tls: failed to verify certificate: unable to get local issuer certificate"),
       1},
      {"CertificateOfAnotherCa",
       {"etcd_cacert = %D/ca.pem", "etcd_cert = %D/stranger.pem", "etcd_key = %D/stranger.key"},
       "/k    v\n" + cluster_error("tls: sslv3 alert bad certificate"),
       1},
      {"NoClientCertificate",
       {"etcd_cacert = %D/ca.pem"},
       "/k    v\n" + cluster_error("tls: sslv3 alert bad certificate"),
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
    TempDir dir;
    dir.Write("app.conf", Conf(both, settings));
    const RunResult run = RunCfgctl({"set", "/k", "v"}, dir.path());
    EXPECT_EQ(run.out, Replace(c.out, "%D", d));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(cluster.Read("/k", nullptr), c.status == 0);  // nothing written by a failed run
  }
  TempDir dir;
  dir.Write("app.conf",
            Conf(url, {"etcd_cacert = " + d + "/ca.pem", "etcd_cert = " + d + "/client.pem",
                       "etcd_key = " + d + "/client.key"}));
  const RunResult get = RunCfgctl({"get", "/k"}, dir.path());
  EXPECT_EQ(get.out, "/k v\n");
  EXPECT_EQ(get.status, 0);
}

// Runs `ETCDCTL_API=2 etcdctl` against `port`.
void Etcdctl(int port, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/etcdctl", "--endpoints",
                                   "http://127.0.0.1:" + std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  TempDir dir;
  const RunResult run = Run(argv, dir.path(), {{"ETCDCTL_API", "2"}});
  ASSERT_EQ(run.status, 0) << run.err;
}

TEST(Secured, UserAndPasswordAgainstEtcdWithV2Authentication) {
  EtcdCluster cluster;
  const int port = cluster.client_port();
  Etcdctl(port, {"user", "add", "root:pw"});
  Etcdctl(port, {"auth", "enable"});
  // Without this, etcd's guest role may still read and write everything.
  Etcdctl(port,
          {"--username", "root:pw", "role", "revoke", "guest", "--path", "/*", "--readwrite"});
  const std::string refused =
      "110: The request requires user authentication (Insufficient "
      "credentials) [0]";
  const std::string set_refused = kSetFailed + refused;
  const std::string get_refused = "get /k failed. error:" + refused;
  const std::string plain = cluster.address();
  struct Login {
    std::string name;
    std::string addrs;
    std::vector<std::string> settings;
    bool works;
  };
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

}  // namespace
}  // namespace cfgctl::testkit
