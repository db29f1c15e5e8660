// watch as the built binary against real etcd 3.4: over gRPC and the gateway (v2 off), over v2,
// and with a role limited to the tree's prefix. Every line is read from the tool's standard
// output as it comes, so each step (a kill, an interrupt, a closed pipe) happens at a known
// point of the output and no step waits on a timer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "crypto/codec.h"
#include "etcd/cluster/auth_hint.h"
#include "testkit/etcd_server.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

constexpr std::string_view kKey = "0123456789abcdef";  // a 16-byte Encryption key

std::string Stored(std::string_view value) {
  return crypto::Base64UrlSafeEncode(*crypto::AesEncrypt(value, kKey));
}

// `scheme` before each member's address: "https://" for a cluster served over TLS.
std::string Conf(const EtcdCluster& etcd, const std::string& extra,
                 const std::string& scheme = "") {
  std::string addrs;
  for (int m = 0; m < etcd.size(); ++m) addrs += (m == 0 ? "" : ",") + scheme + etcd.address(m);
  return "etcd_addrs = " + addrs +
         "\nrunmode = prod\nproject_name = p\nencrypt_key = " + std::string(kKey) + "\n" + extra;
}

// Through the member's plain port, so a cluster served over TLS is set up the same way.
RunResult Etcdctl(const EtcdCluster& etcd, std::vector<std::string> args, int member = 0,
                  const std::string& api = "3") {
  TempDir dir;
  args.insert(args.begin(), {"/usr/bin/etcdctl",
                             "--endpoints=127.0.0.1:" + std::to_string(etcd.plain_port(member))});
  return Run(args, dir.path(), {{"ETCDCTL_API", api}});
}

void Put(const EtcdCluster& etcd, const std::string& key, const std::string& value,
         int member = 0) {
  ASSERT_EQ(Etcdctl(etcd, {"put", key, value}, member).status, 0);
}

long long Revision(const EtcdCluster& etcd, int member = 0) {
  const RunResult run = Etcdctl(etcd, {"get", "/", "--write-out=json"}, member);
  return nlohmann::json::parse(run.out)["header"]["revision"].get<long long>();
}

// The tool as a child whose standard output is read line by line as it writes.
class Watcher {
 public:
  Watcher(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      std::vector<std::string> words{CfgctlBinary()};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Watcher() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    CloseOutput();
  }
  int pid() const { return pid_; }
  // The next line, without its line feed; "" at the end of the output.
  std::string Line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  // Everything left on the output.
  std::string Rest() {
    std::string rest;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) rest.append(buffer, n);
    return rest;
  }
  void CloseOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  // The exit status; 128 + the signal when killed by one.
  int Wait() {
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
};

const std::pair<std::string, std::string> kApis[] = {{"v3", "Grpc"}, {"v3-gateway", "Gateway"}};

class WatchV3 : public ::testing::TestWithParam<std::pair<std::string, std::string>> {
 protected:
  void SetUp() override { dir_.Write("app.conf", Conf(etcd_, "etcd_api = " + GetParam().first)); }
  EtcdCluster etcd_{EtcdOptions{.enable_v2 = false}};
  TempDir dir_;
};

TEST_P(WatchV3, ChangesInOrderDecryptedAndOnlyTheTrees) {
  const long long r = Revision(etcd_) + 1;
  Watcher watch({"-rev", std::to_string(r), "-count", "5", "watch"}, dir_.path());
  Put(etcd_, "/p/prod/config/a", Stored("1"));
  Put(etcd_, "/elsewhere", "x");        // outside the range
  Put(etcd_, "/p/prod/config.x", "y");  // in the range, beside the tree
  Put(etcd_, "/p/prod/config/a", Stored("2 \"q\""));
  Put(etcd_, "/p/prod/config", Stored("root"));  // the tree's own key
  ASSERT_EQ(Etcdctl(etcd_, {"del", "/p/prod/config/a"}).status, 0);
  Put(etcd_, "/p/prod/config/b", Stored("b"));
  const auto rev = [r](int step) { return std::to_string(r + step); };
  EXPECT_EQ(watch.Rest(), rev(0) + " + /p/prod/config/a \"1\"\n" + rev(3) +
                              " ~ /p/prod/config/a \"1\" -> \"2 \\\"q\\\"\"\n" + rev(4) +
                              " + /p/prod/config \"root\"\n" + rev(5) +
                              " - /p/prod/config/a \"2 \\\"q\\\"\"\n" + rev(6) +
                              " + /p/prod/config/b \"b\"\n");
  EXPECT_EQ(watch.Wait(), 0);
}

TEST_P(WatchV3, ACompactedStartEndsWithEtcdsMessageAndTheOldestRevisionHeld) {
  Put(etcd_, "/p/prod/config/a", Stored("1"));
  Put(etcd_, "/p/prod/config/a", Stored("2"));
  const long long compacted = Revision(etcd_);
  ASSERT_EQ(Etcdctl(etcd_, {"compact", std::to_string(compacted)}).status, 0);
  const RunResult run = RunCfgctl({"-rev", "1", "watch", "/p/prod/config/a"}, dir_.path());
  EXPECT_EQ(run.out,
            "watch /p/prod/config/a failed. error:etcdserver: mvcc: required revision has been "
            "compacted (the oldest revision held is " +
                std::to_string(compacted) + ")\n");
  EXPECT_EQ(run.status, 1);
}

TEST_P(WatchV3, AnInterruptOrAClosedPipeEndsWithZeroAfterTheLastLine) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const long long r = Revision(etcd_) + 1;
    Watcher watch({"-rev", std::to_string(r), "watch"}, dir_.path());
    Put(etcd_, "/p/prod/config/s", Stored("v"));
    EXPECT_EQ(watch.Line(), std::to_string(r) + " + /p/prod/config/s \"v\"");
    ::kill(watch.pid(), signal);
    EXPECT_EQ(watch.Wait(), 0);
    EXPECT_EQ(watch.Rest(), "");
    ASSERT_EQ(Etcdctl(etcd_, {"del", "/p/prod/config/s"}).status, 0);
  }
  const long long r = Revision(etcd_) + 1;
  Watcher watch({"-rev", std::to_string(r), "watch"}, dir_.path());
  Put(etcd_, "/p/prod/config/p", Stored("1"));
  EXPECT_EQ(watch.Line(), std::to_string(r) + " + /p/prod/config/p \"1\"");
  watch.CloseOutput();  // the reader goes, as `head -1` does
  Put(etcd_, "/p/prod/config/p", Stored("2"));
  EXPECT_EQ(watch.Wait(), 0);
}

// -cut N: a value of more than N bytes shows N of them, fewer where N would split a character;
// a value of N bytes is whole. The old value of a change is cut as its new one is.
TEST_P(WatchV3, CutShowsTheHeadOfLongValuesAndTheirSize) {
  struct Cut {
    std::string key;
    std::string value;
    std::string shown;
  };
  const Cut cuts[] = {
      {"/p/prod/config/long", "abcdefghi", "\"abcd\"... (9 bytes)"},
      {"/p/prod/config/split", "abc\xc3\xa9z", "\"abc\"... (6 bytes)"},  // 4 splits the é
      {"/p/prod/config/short", "wxyz", "\"wxyz\""},
  };
  const long long r = Revision(etcd_) + 1;
  Watcher watch({"-rev", std::to_string(r), "-count", "4", "-cut", "4", "watch"}, dir_.path());
  std::string want;
  for (const Cut& cut : cuts) {
    Put(etcd_, cut.key, Stored(cut.value));
    want += std::to_string(r + (&cut - cuts)) + " + " + cut.key + " " + cut.shown + "\n";
  }
  Put(etcd_, "/p/prod/config/long", Stored("0123456789"));
  want += std::to_string(r + 3) + " ~ /p/prod/config/long \"abcd\"... (9 bytes) -> \"0123\"... " +
          "(10 bytes)\n";
  EXPECT_EQ(watch.Rest(), want);
  EXPECT_EQ(watch.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Apis, WatchV3, ::testing::ValuesIn(kApis),
                         [](const auto& info) { return info.param.second; });

// The member the watch is on is killed after the second line: the other members take over,
// and the changes made meanwhile come once each.
TEST_P(WatchV3, TheMemberInUseKilledAnotherTakesOverWithNoChangeLostOrRepeated) {
  EtcdCluster etcd(EtcdOptions{.members = 3, .enable_v2 = false});
  TempDir dir;
  dir.Write("app.conf", Conf(etcd, "etcd_api = " + GetParam().first));
  const long long r = Revision(etcd) + 1;
  Watcher watch({"-rev", std::to_string(r), "-count", "4", "watch"}, dir.path());
  Put(etcd, "/p/prod/config/k", Stored("1"));
  Put(etcd, "/p/prod/config/k", Stored("2"));
  EXPECT_EQ(watch.Line(), std::to_string(r) + " + /p/prod/config/k \"1\"");
  EXPECT_EQ(watch.Line(), std::to_string(r + 1) + " ~ /p/prod/config/k \"1\" -> \"2\"");
  const int killed = etcd.KillMemberConnectedTo(watch.pid());
  ASSERT_GE(killed, 0);
  const int alive = (killed + 1) % 3;
  etcd.WaitUntilHealthy(alive);
  Put(etcd, "/p/prod/config/k", Stored("3"), alive);
  Put(etcd, "/p/prod/config/j", Stored("4"), alive);
  EXPECT_EQ(watch.Rest(), std::to_string(r + 2) + " ~ /p/prod/config/k \"2\" -> \"3\"\n" +
                              std::to_string(r + 3) + " + /p/prod/config/j \"4\"\n");
  EXPECT_EQ(watch.Wait(), 0);
}

// Turns authentication on, with the user root (password "pw") and `user`, whose role may read
// the tree's prefix only.
void EnableAuthWithATreeReader(const EtcdCluster& etcd, const std::string& user,
                               const std::string& password) {
  std::string user_and_password = user;
  user_and_password.append(":").append(password);
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"user", "add", "root:pw"},
        {"role", "add", "app"},
        {"role", "grant-permission", "--prefix=true", "app", "read", "/p/prod/config"},
        {"user", "add", user_and_password},
        {"user", "grant-role", user, "app"},
        {"auth", "enable"}}) {
    ASSERT_EQ(Etcdctl(etcd, step).status, 0) << step[0];
  }
}

// A user whose role may read the tree's prefix only: the watch of the tree's range is allowed.
TEST(WatchAuth, ARoleLimitedToThePrefixWatchesTheTree) {
  const EtcdCluster etcd(EtcdOptions{.enable_v2 = false});
  ASSERT_NO_FATAL_FAILURE(EnableAuthWithATreeReader(etcd, "app", "apppw"));
  TempDir dir;
  dir.Write("app.conf", Conf(etcd, "etcd_api = v3\netcd_user = app\netcd_password = apppw\n"));
  const long long r =
      nlohmann::json::parse(Etcdctl(etcd, {"--user=root:pw", "get", "/", "--write-out=json"})
                                .out)["header"]["revision"]
          .get<long long>() +
      1;
  Watcher watch({"-rev", std::to_string(r), "-count", "1", "watch"}, dir.path());
  ASSERT_EQ(Etcdctl(etcd, {"--user=root:pw", "put", "/p/prod/config/x", Stored("x")}).status, 0);
  EXPECT_EQ(watch.Rest(), std::to_string(r) + " + /p/prod/config/x \"x\"\n");
  EXPECT_EQ(watch.Wait(), 0);

  // A tree the role may not read: etcd cancels the watch, and the tool says it as get does.
  for (const auto& [api, name] : kApis) {
    SCOPED_TRACE(name);
    dir.Write("app.conf",
              Conf(etcd, "etcd_api = " + api + "\netcd_user = app\netcd_password = apppw\n"));
    const RunResult refused = RunCfgctl({"watch", "/q"}, dir.path());
    EXPECT_EQ(refused.out, "watch /q failed. error:etcdserver: permission denied\n");
    EXPECT_EQ(refused.status, 1);
  }
}

// ---- v2 -------------------------------------------------------------------------------------

long long V2Index(const EtcdCluster& etcd, int member = 0) {
  const std::string reply = HttpExchange(etcd.plain_port(member), "GET", "/v2/keys/");
  const std::size_t at = reply.find("X-Etcd-Index: ");
  return std::stoll(reply.substr(at + 14));
}

// Writes (PUT) or deletes (DELETE) a v2 key; returns the index the change took (the node's
// modifiedIndex).
long long V2Change(const EtcdCluster& etcd, const std::string& method, const std::string& key,
                   const std::string& body, int member = 0) {
  const std::string reply = HttpRequest(etcd.plain_port(member), method, "/v2/keys" + key, body);
  const std::size_t at = reply.find("\"modifiedIndex\":");
  return at == std::string::npos ? 0 : std::stoll(reply.substr(at + 16));
}

long long V2Put(const EtcdCluster& etcd, const std::string& key, const std::string& value,
                int member = 0) {
  return V2Change(etcd, "PUT", key, "value=" + value, member);
}

TEST(WatchV2, ChangesInOrderAcrossAFailoverAndAClearedIndex) {
  EtcdCluster etcd(3);
  TempDir dir;
  dir.Write("app.conf", Conf(etcd, ""));
  // The members write their own records into the v2 store as they join: the writes' indexes
  // are read from their replies, not counted on from the index before them.
  const long long i = V2Index(etcd) + 1;
  Watcher watch({"-rev", std::to_string(i), "-count", "4", "watch"}, dir.path());
  const long long first = V2Put(etcd, "/p/prod/config/a", Stored("1"));
  V2Put(etcd, "/other", "x");
  const long long second = V2Put(etcd, "/p/prod/config/a", Stored("2"));
  EXPECT_EQ(watch.Line(), std::to_string(first) + " + /p/prod/config/a \"1\"");
  EXPECT_EQ(watch.Line(), std::to_string(second) + " ~ /p/prod/config/a \"1\" -> \"2\"");
  const int killed = etcd.KillMemberConnectedTo(watch.pid());
  ASSERT_GE(killed, 0);
  const int alive = (killed + 1) % 3;
  etcd.WaitUntilHealthy(alive);
  V2Change(etcd, "DELETE", "/p/prod/config/a", "", alive);
  V2Put(etcd, "/p/prod/config/b", Stored("b"), alive);
  const std::string rest = watch.Rest();
  EXPECT_EQ(watch.Wait(), 0);
  // The indexes after the kill are the survivors' (etcd's index moves with cluster changes).
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    for (std::size_t at = 0, end; (end = rest.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(rest.substr(rest.find(' ', at) + 1, end - rest.find(' ', at) - 1));
    return out;
  }();
  EXPECT_EQ(lines,
            (std::vector<std::string>{"- /p/prod/config/a \"2\"", "+ /p/prod/config/b \"b\""}));

  // etcd keeps the last 1000 events: an index older than that is cleared.
  for (int n = 0; n < 1001; ++n) V2Put(etcd, "/p/prod/config/n", std::to_string(n), alive);
  const RunResult run = RunCfgctl({"-rev", std::to_string(i), "watch"}, dir.path());
  EXPECT_TRUE(
      run.out.starts_with("watch /p/prod/config failed. error:401: The event in requested "
                          "index is outdated and cleared (the requested history has been "
                          "cleared ["))
      << run.out;
  EXPECT_NE(run.out.find("\nthe watch asked for index " + std::to_string(i) +
                         "; the oldest index etcd still holds is "),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 1);
}

// ---- TLS with client certificates ------------------------------------------------------------

struct TlsCase {
  std::string api;
  std::string name;
  // Authentication on, the user taken from the client certificate's Common Name ("client"),
  // whose role may read the tree's prefix only (gRPC: the gateway refuses such certificates).
  bool common_name_user = false;
};

const TlsCase kTlsCases[] = {
    {"v3", "Grpc"}, {"v3-gateway", "Gateway"}, {"v2", "V2"}, {"v3", "GrpcCommonNameUser", true}};

// A cluster that serves its clients over TLS only and requires a certificate its CA signed;
// the test sets it up and writes through the fixture's plain port.
class WatchTls : public ::testing::TestWithParam<TlsCase> {
 protected:
  void SetUp() override {
    const std::string api = v2() ? "" : "etcd_api = " + GetParam().api + "\n";
    dir_.Write("app.conf", Conf(etcd_,
                                api + "etcd_cacert = " + d_ + "/ca.pem\netcd_cert = " + d_ +
                                    "/client.pem\netcd_key = " + d_ + "/client.key\n",
                                "https://"));
    if (GetParam().common_name_user) EnableAuthWithATreeReader(etcd_, "client", "unused");
  }
  bool v2() const { return GetParam().api == "v2"; }
  // The revision (v2: the index) a watch from now on starts at.
  long long Next() const { return (v2() ? V2Index(etcd_) : Header({"get", "/"})) + 1; }
  // A put (value) or a delete (nullopt) of `key`; returns the revision or index it took.
  long long Write(const std::string& key, const std::optional<std::string>& value) const {
    if (v2()) return V2Change(etcd_, value ? "PUT" : "DELETE", key, value ? "value=" + *value : "");
    return Header(value ? std::vector<std::string>{"put", key, *value}
                        : std::vector<std::string>{"del", key});
  }

  TempDir certs_;
  std::string d_ = [this] {
    MakeTestCertificates(certs_.path().string());
    return certs_.path().string();
  }();
  EtcdCluster etcd_{
      EtcdOptions{.tls = EtcdTls{d_ + "/server.pem", d_ + "/server.key", d_ + "/ca.pem", true}}};
  TempDir dir_;

 private:
  // Runs etcdctl (as root when authentication is on); returns the revision of its reply.
  long long Header(std::vector<std::string> args) const {
    if (GetParam().common_name_user) args.insert(args.begin(), "--user=root:pw");
    args.push_back("--write-out=json");
    const RunResult run = Etcdctl(etcd_, args);
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out)["header"]["revision"].get<long long>();
  }
};

// The first change may come before the watch is on (it starts at that change's revision); the
// others are made once the first line is out, so they reach a watch that is live.
TEST_P(WatchTls, ChangesInOrderAndTheCountEndsTheRun) {
  const long long start = Next();
  Watcher watch({"-rev", std::to_string(start), "-count", "3", "watch"}, dir_.path());
  const long long first = Write("/p/prod/config/a", Stored("1"));
  EXPECT_EQ(watch.Line(), std::to_string(first) + " + /p/prod/config/a \"1\"");
  Write("/elsewhere", "x");
  const long long second = Write("/p/prod/config/a", Stored("2"));
  const long long third = Write("/p/prod/config/a", std::nullopt);
  EXPECT_EQ(watch.Rest(), std::to_string(second) + " ~ /p/prod/config/a \"1\" -> \"2\"\n" +
                              std::to_string(third) + " - /p/prod/config/a \"2\"\n");
  EXPECT_EQ(watch.Wait(), 0);
  if (GetParam().common_name_user) {
    // Outside the certificate user's role: the refusal names what to change.
    const RunResult refused = RunCfgctl({"watch", "/q"}, dir_.path());
    EXPECT_EQ(refused.out, "watch /q failed. error:etcdserver: permission denied\n" +
                               std::string(etcd::cluster::kCertificateUserHint));
    EXPECT_EQ(refused.status, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Apis, WatchTls, ::testing::ValuesIn(kTlsCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace cfgctl::testkit
