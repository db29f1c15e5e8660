// history and restore through the built binary, against real etcd 3.4 with authentication on,
// run as a user whose role may use /shop/ alone: the watch and every read stay inside the
// tree's range. Over gRPC and the JSON gateway alike.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/etcd_server.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

const std::string kTree = "/shop/prod/config";

class ShopHistory : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"user", "add", "root:rootpw"},
          {"role", "add", "shop"},
          {"role", "grant-permission", "--prefix=true", "shop", "readwrite", "/shop/"},
          {"user", "add", "shop:shoppw"},
          {"user", "grant-role", "shop", "shop"},
          {"auth", "enable"}}) {
      const RunResult run = Etcdctl(step);
      ASSERT_EQ(run.status, 0) << step[0] << ": " << run.err;
    }
    dir_.Write("app.conf", "etcd_addrs = " + etcd_.address() +
                               "\nrunmode = prod\nproject_name = p\netcd_api = " + GetParam() +
                               "\netcd_user = shop\netcd_password = shoppw\n");
  }
  // etcdctl as root.
  RunResult Etcdctl(std::vector<std::string> args) const {
    args.insert(args.begin(),
                {"/usr/bin/etcdctl", "--endpoints=" + etcd_.address(), "--user=root:rootpw"});
    TempDir dir;
    return testkit::Run(args, dir.path(), {{"ETCDCTL_API", "3"}});
  }
  // Runs each etcdctl step as root; returns the revision of the last.
  long long Write(const std::vector<std::vector<std::string>>& steps) {
    for (const std::vector<std::string>& step : steps) {
      const RunResult run = Etcdctl(step);
      EXPECT_EQ(run.status, 0) << step[0] << ": " << run.err;
    }
    const RunResult read = Etcdctl({"get", "x", "--write-out=fields"});
    const std::size_t at = read.out.find("\"Revision\" : ");
    return at == std::string::npos ? 0 : std::stoll(read.out.substr(at + 13));
  }
  RunResult Cfgctl(const std::vector<std::string>& args) { return RunCfgctl(args, dir_.path()); }

  EtcdCluster etcd_{EtcdOptions{.enable_v2 = false}};
  TempDir dir_;
};

// The tree's last events are removals and keys made and removed again, and another tree has the
// newest revision: history still ends, with every change of the tree and nothing else.
TEST_P(ShopHistory, ARoleForOneTreeListsItsHistoryAndRestoresIt) {
  const long long start = Write({});
  const long long newest = Write({{"put", kTree + "/a", "1"},
                                  {"put", "/other/x", "1"},
                                  {"put", kTree + "/a", "2"},
                                  {"put", kTree + ".sibling", "s"},
                                  {"put", kTree + "/t", "tmp"},
                                  {"del", kTree + "/t"},
                                  {"put", kTree + "/b", "x"},
                                  {"del", kTree + "/b"},
                                  {"put", "/other/x", "2"}});
  ASSERT_EQ(newest, start + 9);
  const auto rev = [start](int step) { return std::to_string(start + step); };
  const std::string changes =
      rev(1) + " + " + kTree + "/a \"1\"\n" + rev(3) + " ~ " + kTree + "/a \"1\" -> \"2\"\n";
  const std::string transients = rev(5) + " + " + kTree + "/t \"tmp\"\n" + rev(6) + " - " + kTree +
                                 "/t \"tmp\"\n" + rev(7) + " + " + kTree + "/b \"x\"\n" + rev(8) +
                                 " - " + kTree + "/b \"x\"\n";
  RunResult run = Cfgctl({"history", kTree});
  EXPECT_EQ(run.out,
            "history of " + kTree + " from revision 1 to " + rev(9) + "\n" + changes + transients);
  EXPECT_EQ(run.status, 0) << run.err;

  // From a revision on: a tree equal then and now still shows what came and went between.
  run = Cfgctl({"-rev", rev(3), "history", kTree});
  EXPECT_EQ(run.out, "history of " + kTree + " from revision " + rev(3) + " to " + rev(9) + "\n" +
                         transients);
  EXPECT_EQ(run.status, 0) << run.err;

  // The compaction point is found within the tree's range too.
  ASSERT_EQ(Etcdctl({"compact", rev(5)}).status, 0);
  run = Cfgctl({"history", kTree});
  EXPECT_EQ(run.out, "history of " + kTree + " from revision " + rev(5) + " to " + rev(9) +
                         " (older revisions are compacted)\n" + rev(6) + " - " + kTree +
                         "/t \"tmp\"\n" + rev(7) + " + " + kTree + "/b \"x\"\n" + rev(8) + " - " +
                         kTree + "/b \"x\"\n");
  EXPECT_EQ(run.status, 0) << run.err;
  for (const auto& [from, reason] :
       {std::pair{rev(4), "required revision has been compacted (the oldest revision held is " +
                              rev(5) + ")"},
        std::pair{rev(10), "required revision is a future revision (the newest revision is " +
                               rev(9) + ")"}}) {
    run = Cfgctl({"-rev", from, "history", kTree});
    std::string expected = "history " + kTree + " failed. error:etcdserver: mvcc: ";
    expected.append(reason).append("\n");
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 1);
  }

  run = Cfgctl({"restore", rev(4), kTree});
  EXPECT_EQ(run.out, "restore " + rev(4) +
                         " failed. error:etcdserver: mvcc: required revision has been compacted "
                         "(the oldest revision held is " +
                         rev(5) + ")\n");
  EXPECT_EQ(run.status, 1);
  run = Cfgctl({"restore", rev(5), kTree});
  EXPECT_EQ(run.out, "+ " + kTree + "/t \"tmp\"\nrestored " + kTree + " to revision " + rev(5) +
                         ": 1 added, 0 changed, 0 removed, 1 unchanged (revision " + rev(10) +
                         ")\n");
  EXPECT_EQ(run.status, 0) << run.err;

  // The whole key space stays out of reach: the role is what limits history, not the tool.
  run = Cfgctl({"history", "/other"});
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "history /other failed. error:etcdserver: permission denied");
  EXPECT_EQ(run.status, 1);
}

// A tree empty at both ends whose key came and went: nothing of the tree is held that a watch
// of its range could start from, so a user who may watch the whole key space learns the pair
// there; the tree's own role is told what its reads can show, and the run still ends.
TEST_P(ShopHistory, AKeyMadeAndRemovedInATreeEmptyAtBothEnds) {
  const std::string tree = kTree + "/gone";
  const long long base = Write({});
  const long long newest =
      Write({{"put", tree + "/k", "v"}, {"del", tree + "/k"}, {"put", "/other/x", "3"}});
  ASSERT_EQ(newest, base + 3);
  const std::string head =
      "history of " + tree + " from revision 1 to " + std::to_string(newest) + "\n";
  RunResult run = Cfgctl({"history", tree});
  EXPECT_EQ(run.out, head);
  EXPECT_EQ(run.status, 0) << run.err;

  dir_.Write("app.conf", "etcd_addrs = " + etcd_.address() +
                             "\nrunmode = prod\nproject_name = p\netcd_api = " + GetParam() +
                             "\netcd_user = root\netcd_password = rootpw\n");
  run = Cfgctl({"history", tree});
  EXPECT_EQ(run.out, head + std::to_string(base + 1) + " + " + tree + "/k \"v\"\n" +
                         std::to_string(base + 2) + " - " + tree + "/k \"v\"\n");
  EXPECT_EQ(run.status, 0) << run.err;
}

// -cut N: a value of more than N bytes shows N of them, fewer where N would split a character.
TEST_P(ShopHistory, CutShowsTheHeadOfLongValuesAndTheirSize) {
  const long long start = Write({{"put", kTree + "/long",
                                  "abcd\xc3\xa9"
                                  "fgh"},
                                 {"put", kTree + "/short", "12345"},
                                 {"put", kTree + "/long", "0123456789"}});
  const auto rev = [start](int step) { return std::to_string(start + step); };
  const RunResult run = Cfgctl({"-cut", "5", "history", kTree});
  EXPECT_EQ(run.out, "history of " + kTree + " from revision 1 to " + rev(0) + "\n" + rev(-2) +
                         " + " + kTree + "/long \"abcd\"... (9 bytes)\n" + rev(-1) + " + " + kTree +
                         "/short \"12345\"\n" + rev(0) + " ~ " + kTree +
                         "/long \"abcd\"... (9 bytes) -> \"01234\"... (10 bytes)\n");
  EXPECT_EQ(run.status, 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Apis, ShopHistory, ::testing::Values("v3", "v3-gateway"),
                         [](const auto& info) {
                           return info.param == "v3" ? std::string("Grpc") : std::string("Gateway");
                         });

}  // namespace
}  // namespace cfgctl::testkit
