// Key rotation end to end against real etcd (v3 and v2): an ECB tree becomes GCM under key
// A, then GCM under key B with A kept for reading, read back at every step by cfgctl and by
// Node's crypto module; an edit made while rekey runs is left as it was written.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "common/base64.h"
#include "crypto/gcm.h"
#include "testkit/etcd_server.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

constexpr std::string_view kKeyA = "5d41402abc4b2a76b9719d911017c592";
constexpr std::string_view kKeyB = "7d793037a0760186574b0282f2f435e7";
constexpr std::string_view kBase = "/shop/prod/config";

class Rotation : public ::testing::TestWithParam<std::string> {
 protected:
  // v3 writes 128 keys a transaction: it takes many more keys to give the edit a window.
  Rotation() {
    nlohmann::json document;
    for (int i = 0, n = V3() ? 20000 : 1000; i < n; ++i) {
      const std::string group = "s" + std::to_string(i % 7), name = "k" + std::to_string(i);
      const std::string value = "value " + std::to_string(i) + (i % 3 == 0 ? " caf\xC3\xA9" : "");
      document[group][name] = value;
      std::string key(kBase);
      key.append("/").append(group).append("/").append(name);
      values_[key] = value;
    }
    dir_.Write("tree.json", document.dump());
  }

  bool V3() const { return GetParam() == "v3"; }

  // Runs cfgctl with these settings; no stream may hold a key.
  RunResult Cfgctl(const std::vector<std::string>& args, const std::string& settings) {
    dir_.Write("app.conf", "etcd_addrs = " + etcd_.address() +
                               "\nrunmode = prod\nproject_name = shop\netcd_api = " + GetParam() +
                               "\n" + settings);
    RunResult run = RunCfgctl(args, dir_.path());
    for (std::string_view secret : {kKeyA, kKeyB}) {
      EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
      EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
    }
    return run;
  }

  // Every stored text under the base path, in one read: etcdctl (v3) or the v2 API.
  std::map<std::string, std::string> Stored() {
    std::map<std::string, std::string> texts;
    if (V3()) {
      const RunResult run =
          testkit::Run({"/usr/bin/etcdctl", "--endpoints=" + etcd_.address(), "get", "--prefix",
                        std::string(kBase) + "/", "--write-out=json"},
                       dir_.path(), {{"ETCDCTL_API", "3"}});
      EXPECT_EQ(run.status, 0) << run.err;
      for (const auto& kv : nlohmann::json::parse(run.out).value("kvs", nlohmann::json::array())) {
        texts[*Base64Decode(kv["key"].get<std::string>())] =
            *Base64Decode(kv.value("value", std::string()));
      }
      return texts;
    }
    const std::string reply = HttpRequest(etcd_.client_port(), "GET",
                                          "/v2/keys" + std::string(kBase) + "?recursive=true");
    std::vector<nlohmann::json> nodes = {nlohmann::json::parse(reply)["node"]};
    while (!nodes.empty()) {
      const nlohmann::json node = std::move(nodes.back());
      nodes.pop_back();
      if (node.contains("value")) texts[node["key"]] = node["value"];
      for (const auto& child : node.value("nodes", nlohmann::json::array())) nodes.push_back(child);
    }
    return texts;
  }

  // Whether a stored text starts with `prefix`: a cheap look, without decoding the tree (a
  // slow look lets rekey run far ahead of what it saw). v3 writes in key order, so its first
  // key is the first written.
  bool AnyStoredStartsWith(const std::string& prefix) {
    if (V3()) {
      const RunResult run =
          testkit::Run({"/usr/bin/etcdctl", "--endpoints=" + etcd_.address(), "get", "--prefix",
                        std::string(kBase) + "/", "--limit=1", "--print-value-only"},
                       dir_.path(), {{"ETCDCTL_API", "3"}});
      return run.out.starts_with(prefix);
    }
    const std::string reply = HttpRequest(etcd_.client_port(), "GET",
                                          "/v2/keys" + std::string(kBase) + "?recursive=true");
    return reply.find("\"value\":\"" + prefix) != std::string::npos;
  }

  void Edit(const std::string& key, const std::string& text) {
    if (!V3()) return etcd_.Write(key, text);
    const RunResult run =
        testkit::Run({"/usr/bin/etcdctl", "--endpoints=" + etcd_.address(), "put", key, "--", text},
                     dir_.path(), {{"ETCDCTL_API", "3"}});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // The values as Node decrypts the stored texts with `keys` alone.
  std::map<std::string, std::string> NodeValues(const std::vector<std::string_view>& keys) {
    const std::map<std::string, std::string> texts = Stored();
    nlohmann::json input = nlohmann::json::array();
    for (const auto& [key, text] : texts) input.push_back({{"path", key}, {"stored", text}});
    dir_.Write("in.json", input.dump());
    const RunResult run = testkit::Run(
        {"/bin/sh", "-c",
         "exec /usr/bin/node " CFGCTL_SOURCE_DIR "/tests/crypto/gcm_values.js decrypt < in.json"},
        dir_.path(), {{"GCM_KEYS", nlohmann::json(keys).dump()}});
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> values;
    if (run.status != 0) return values;
    const nlohmann::json plain = nlohmann::json::parse(run.out);
    std::size_t i = 0;
    for (const auto& [key, text] : texts) values[key] = plain[i++];
    return values;
  }

  // The tree as `get` prints it with these settings.
  std::map<std::string, std::string> Got(const std::string& settings) {
    const RunResult get = Cfgctl({"get", std::string(kBase)}, settings);
    EXPECT_EQ(get.status, 0) << get.out;
    std::map<std::string, std::string> got;
    std::istringstream lines(get.out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t blank = line.find(' ');
      got[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return got;
  }

  std::string Summary(std::size_t rekeyed, std::size_t current) {
    return "re-encrypted " + std::to_string(rekeyed) + " keys under " + std::string(kBase) + " (" +
           std::to_string(current) + " already current)\n";
  }

  // Whether `out` ends with the summary; on v3 a run that wrote names the revision it made.
  bool EndsWithSummary(const std::string& out, std::size_t rekeyed, std::size_t current) {
    std::string line = Summary(rekeyed, current);
    if (!V3() || rekeyed == 0) return out.ends_with(line);
    line.pop_back();
    const std::size_t at = out.rfind(line + " (revision ");
    return at != std::string::npos && out.find('\n', at) == out.size() - 1 && out.ends_with(")\n");
  }

  EtcdCluster etcd_;
  TempDir dir_;
  std::map<std::string, std::string> values_;
};

TEST_P(Rotation, EcbToGcmToAnotherKeyWithAConcurrentEdit) {
  const std::string ecb_a = "encrypt_key = " + std::string(kKeyA) + "\n";
  ASSERT_EQ(Cfgctl({"set-from-file", "tree.json"}, ecb_a).status, 0);
  ASSERT_EQ(Got(ecb_a), values_);
  ASSERT_FALSE(Stored().begin()->second.starts_with("gcm"));

  // ECB -> GCM under A.
  const std::string gcm_a = ecb_a + "encrypt_mode = gcm\n";
  RunResult rekey = Cfgctl({"rekey"}, gcm_a);
  ASSERT_EQ(rekey.status, 0) << rekey.out;
  EXPECT_TRUE(EndsWithSummary(rekey.out, values_.size(), 0)) << rekey.out;
  EXPECT_EQ(NodeValues({kKeyA}), values_);
  EXPECT_EQ(Got(gcm_a), values_);
  EXPECT_EQ(Cfgctl({"rekey"}, gcm_a).out, Summary(0, values_.size()));

  // GCM A -> GCM B, A kept for reading; readable before, during and after.
  const std::string gcm_b = "encrypt_key = " + std::string(kKeyB) + "\nencrypt_mode = gcm\n";
  const std::string rotating = gcm_b + "decrypt_keys = " + std::string(kKeyA) + "\n";
  EXPECT_EQ(Got(rotating), values_);
  rekey = Cfgctl({"rekey", std::string(kBase)}, rotating);
  ASSERT_EQ(rekey.status, 0) << rekey.out;
  EXPECT_TRUE(EndsWithSummary(rekey.out, values_.size(), 0)) << rekey.out;
  EXPECT_EQ(NodeValues({kKeyB}), values_);
  EXPECT_EQ(Got(gcm_b), values_);  // A is no longer needed

  // Back to A while another writer edits keys rekey has read but not yet written.
  const std::string back = gcm_a + "decrypt_keys = " + std::string(kKeyB) + "\n";
  dir_.Write("app.conf", "etcd_addrs = " + etcd_.address() +
                             "\nrunmode = prod\nproject_name = shop\netcd_api = " + GetParam() +
                             "\n" + back);
  Child child({CfgctlBinary(), "rekey"}, dir_.path());
  const std::string fingerprint_a = "gcm1:" + *config::KeyFingerprint(kKeyA);
  std::set<std::string> edited;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       edited.empty() && std::chrono::steady_clock::now() < until;) {
    if (!AnyStoredStartsWith(fingerprint_a)) continue;
    // rekey has read the tree and begun to write. v3 writes in key order, so the last keys are
    // the last written; v2 writes in the order its listing came in. Edits of keys rekey has
    // written already stand unopposed; of the 50 edited, some at least come first.
    for (auto it = values_.rbegin(); it != values_.rend() && edited.size() < 50; ++it) {
      Edit(it->first, "edited meanwhile");
      edited.insert(it->first);
    }
  }
  const RunResult run = child.Wait();
  ASSERT_FALSE(edited.empty()) << "rekey finished before any edit";
  std::size_t conflicts = 0;
  const std::map<std::string, std::string> after = Stored();
  for (const std::string& key : edited) {
    if (run.out.find("changed since read, left as it is: " + key + "\n") != std::string::npos) {
      ++conflicts;
    }
    EXPECT_EQ(after.at(key), "edited meanwhile") << key;
  }
  EXPECT_GE(conflicts, 1u) << run.out;
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find(std::to_string(conflicts) + " keys changed during the run"),
            std::string::npos)
      << run.out;
}

INSTANTIATE_TEST_SUITE_P(Apis, Rotation, ::testing::Values("v3", "v2"));

}  // namespace
}  // namespace cfgctl::testkit
