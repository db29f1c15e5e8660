// Failover against a real three-member etcd cluster on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "testkit/etcd_server.h"
#include "testkit/fake_server.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

// Runs the built tool against a three-member cluster whose members are dead or die under it.
// Document makes an import file, Conf the settings that list the members, and Echoed turns the
// tool's output back into pairs to compare with what a member has stored. The first test kills a
// member during an import, the second puts a server that hangs up into the address list, and the
// third stops the whole cluster before the run.
std::string Document(int keys) {
  std::string json = "{";
  for (int i = 0; i < keys; ++i) {
    // Keys spread over at most twenty directories: i = 47 gives "g7/k47" with the value "v47".
    json += (i ? ",\"g" : "\"g") + std::to_string(i % 20) + "/k" + std::to_string(i) + "\":\"v" +
            std::to_string(i) + "\"";
  }
  return json + "}";
}

// The keys of the echo lines "key    value" in `out`.
std::vector<std::pair<std::string, std::string>> Echoed(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t gap = line.find("    ");
    // Splits at the first gap, so later blanks stay in the value; lines without a gap, such as a
    // closing error, are skipped.
    if (gap != std::string::npos) pairs.emplace_back(line.substr(0, gap), line.substr(gap + 4));
  }
  return pairs;
}

std::string Conf(const std::vector<std::string>& addresses) {
  std::string joined;
  for (const std::string& a : addresses) joined += (joined.empty() ? "" : ",") + a;
  return "etcd_addrs = " + joined + "\nrunmode = r\nproject_name = p\n";
}

TEST(Cluster, ImportSurvivesTheMemberItTalksToBeingKilled) {
  EtcdCluster cluster(3);
  TempDir dir;
  dir.Write("app.conf", Conf({cluster.address(0), cluster.address(1), cluster.address(2)}));
  dir.Write("s.json", Document(2000));
  Child import({CfgctlBinary(), "set-from-file", "s.json"}, dir.path());

  // Once the tool holds its connection, the member at the other end is killed.
  const int killed = cluster.KillMemberConnectedTo(import.pid());
  ASSERT_GE(killed, 0) << "the tool never connected";
  const RunResult run = import.Wait();
  EXPECT_EQ(run.status, 0) << run.out.substr(run.out.size() > 500 ? run.out.size() - 500 : 0);

  // The next member, wrapping round: with three members, killed = 2 gives 0.
  const int survivor = (killed + 1) % cluster.size();
  const auto echoed = Echoed(run.out);
  int found = 0;
  for (const auto& [key, value] : echoed) {
    std::string stored;
    // A key counts only if the survivor holds the very value that was echoed, so an echoed but
    // lost write shows up here.
    if (cluster.Read(key, &stored, survivor) && stored == value) ++found;
  }
  std::printf("keys echoed: %zu, found with their value: %d, lost: %zu (member %d killed)\n",
              echoed.size(), found, echoed.size() - found, killed);
  EXPECT_EQ(echoed.size(), 2000u);
  EXPECT_EQ(found, static_cast<int>(echoed.size()));
}

TEST(Cluster, AfterAFailedMemberRequestsStartAtTheOneThatAnswered) {
  EtcdCluster cluster(3);
  // Two of three members remain, still the majority that etcd needs to accept writes.
  cluster.Kill(2);
  // A member that accepts and hangs up at once stands in for a dead one whose attempts count.
  FakeServer dead([](const RecordedRequest&) { return Reply::Hangup(); });
  TempDir dir;
  dir.Write("app.conf", Conf({cluster.address(0), dead.Address(), cluster.address(1)}));
  dir.Write("s.json", Document(50));
  for (int run_number = 0; run_number < 6; ++run_number) {
    const int before = dead.Connections();
    const RunResult run = RunCfgctl({"set-from-file", "s.json"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    // Counted per run: one attempt may meet the dead address, but a second would mean the 50
    // writes do not stay with a member that answered.
    EXPECT_LE(dead.Connections() - before, 1) << "a request went back to the failed member";
  }
  std::string value;
  EXPECT_TRUE(cluster.Read("/p/r/config/g7/k47", &value, 1));
  EXPECT_EQ(value, "v47");
}

TEST(Cluster, AllMembersStoppedGivesTheClusterErrorWithThreeItems) {
  EtcdCluster cluster(3);
  for (int m = 0; m < 3; ++m) cluster.Kill(m);
  TempDir dir;
  dir.Write("app.conf", Conf({cluster.address(0), cluster.address(1), cluster.address(2)}));
  dir.Write("s.json", R"({"a": "1", "b": "2"})");
  const RunResult run = RunCfgctl({"set-from-file", "s.json"}, dir.path());
  EXPECT_EQ(run.status, 1);
  const std::string prefix =
      "/p/r/config/a    1\nset etcd failed. response :%!s(<nil>) ,error:client: etcd cluster is "
      "unavailable or misconfigured; error #0: ";
  EXPECT_TRUE(run.out.starts_with(prefix)) << run.out;
  // Items count from 0, so three members give #0 to #2 and no #3.
  EXPECT_NE(run.out.find("; error #2: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("; error #3: "), std::string::npos) << run.out;
  // The first failed write ends the import, so b is not even echoed.
  EXPECT_EQ(run.out.find("/p/r/config/b"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace cfgctl::testkit
