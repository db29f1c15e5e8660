// No run prints the password of an endpoint entry, however the entry is mangled: the binary is
// run with hostile etcd_addrs and everything it writes is searched for the password.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

TEST(EndpointSecrets, HostileEntriesNeverPrintThePassword) {
  const struct {
    std::string addrs, password, out;
  } cases[] = {
      // Back-quoted: an unquoted "#" would start an inline comment in app.conf.
      {"`http://user:s3cr3t#x@127.0.0.1:1`", "s3cr3t",
       "new etcd client failed. error:parse \"http://user:xxxxx@127.0.0.1:1\": invalid port "
       "\":xxxxx\" after host\n"},
      // Unquoted, the comment rule cuts the value at "#" or ";": the parser sees
      // "http://user:s3cr3t", and the start of the password must not show as a bad port.
      {"http://user:s3cr3t#x@127.0.0.1:1", "s3cr3t",
       "new etcd client failed. error:parse \"http://user:xxxxx\": invalid port \":xxxxx\" after "
       "host\n"},
      {"127.0.0.1:1,http://user:s3cr3t;x@127.0.0.1:1", "s3cr3t",
       "new etcd client failed. error:parse \"http://user:xxxxx\": invalid port \":xxxxx\" after "
       "host\n"},
      {"http://a:1, http://root:rootpw@127.0.0.1:1", "rootpw",
       "new etcd client failed. error:parse \"http:// http:xxxxx@127.0.0.1:1\": invalid "
       "character \" \" in host name\n"},
      {"http://root:root pw@127.0.0.1:1", "root pw",
       "new etcd client failed. error:parse \"http://root:xxxxx@127.0.0.1:1\": net/url: "
       "invalid userinfo\n"},
      {"http://root:pw/ro?ot@127.0.0.1:1", "pw/ro?ot",
       "new etcd client failed. error:parse \"http://root:xxxxx@127.0.0.1:1\": invalid port "
       "\":xxxxx\" after host\n"},
      // Parses as host 127.0.0.1:1 with the fragment "1#s3cr3t@h": requests never show it.
      {"http://127.0.0.1:1#s3cr3t@h", "s3cr3t",
       "get k failed. error:client: etcd cluster is unavailable or misconfigured; error #0: Get "
       "\"http://127.0.0.1:1/v2/keys/k?quorum=false&recursive=true&sorted=false\": dial tcp "
       "127.0.0.1:1: connect: connection refused\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addrs);
    TempDir dir;
    dir.Write("app.conf", "etcd_addrs = " + c.addrs + "\n");
    const RunResult r = RunCfgctl({"get", "k"}, dir.path());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find(c.password), std::string::npos);
  }
}

// A short secret is hidden where it stands on its own and leaves the words of the message
// whole: the fixed texts around it ("parse", "http", "failed", "error") keep every letter.
TEST(EndpointSecrets, ShortSecretsLeaveTheMessageWordsWhole) {
  const struct {
    std::string conf;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"etcd_addrs = http://u:p#w@127.0.0.1:1\n",
       {"get", "k"},
       "new etcd client failed. error:parse \"http://u:xxxxx\": invalid port \":xxxxx\" after "
       "host\n"},
      {"etcd_addrs = u:p@h ost\n",
       {"get", "k"},
       "new etcd client failed. error:parse \"http://u:xxxxx@h ost\": invalid character \" \" "
       "in host name\n"},
      {"etcd_addrs = 127.0.0.1:1\nencrypt_key = a\n",
       {"set", "k", "v"},
       "k    v\nAesEncrypt failed. error:crypto/aes: invalid key size 1"},
      {"etcd_addrs = http://u:t@127.0.0.1:1\nencrypt_key = e\n",
       {"get", "/nokey"},
       "get /nokey failed. error:client: etcd cluster is unavailable or misconfigured; error #0: "
       "Get \"http://u:xxxxx@127.0.0.1:1/v2/keys/nokey?quorum=false&recursive=true&sorted=false\": "
       "dial tcp 127.0.0.1:1: connect: connection refused\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    TempDir dir;
    dir.Write("app.conf", c.conf);
    const RunResult r = RunCfgctl(c.args, dir.path());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

// A comment without user information in it leaves the message as it always was. (A bad port
// itself is hidden: "http://b:x" cannot be told from "http://user:secret" with the "@host" left
// out.)
TEST(EndpointSecrets, AnOrdinaryCommentKeepsTheParserMessage) {
  TempDir dir;
  dir.Write("app.conf", "etcd_addrs = http://b c # the old member\n");
  RunResult r = RunCfgctl({"get", "k"}, dir.path());
  EXPECT_EQ(r.out,
            "new etcd client failed. error:parse \"http://b c\": invalid character \" \" in host "
            "name\n");
  EXPECT_EQ(r.status, 1);
  dir.Write("app.conf", "etcd_addrs = http://b:x # the old member\n");
  r = RunCfgctl({"get", "k"}, dir.path());
  EXPECT_EQ(r.out,
            "new etcd client failed. error:parse \"http://b:xxxxx\": invalid port \":xxxxx\" "
            "after host\n");
}

}  // namespace
}  // namespace cfgctl::testkit
