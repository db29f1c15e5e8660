// Key rotation end to end against real etcd (v3 and v2): an ECB tree becomes GCM under key
// A, then GCM under key B with A kept for reading, read back at every step by cfgctl and by
// Node's crypto module; an edit made between rekey's read and its first write (held there by a
// forwarder in front of the member) is left as it was written.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/base64.h"
#include "crypto/gcm.h"
#include "testkit/etcd_server.h"
#include "testkit/forwarder.h"
#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

constexpr std::string_view kKeyA = "5d41402abc4b2a76b9719d911017c592";
constexpr std::string_view kKeyB = "7d793037a0760186574b0282f2f435e7";
constexpr std::string_view kBase = "/shop/prod/config";

class Rotation : public ::testing::TestWithParam<std::string> {
 protected:
  // v3 writes 128 keys a transaction, in key order: 1000 keys make eight.
  Rotation() {
    nlohmann::json document;
    for (int i = 0; i < 1000; ++i) {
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

  // Runs cfgctl with these settings against `address` (the member's when empty); no stream
  // may hold a key.
  RunResult Cfgctl(const std::vector<std::string>& args, const std::string& settings,
                   const std::string& address = "") {
    dir_.Write("app.conf", "etcd_addrs = " + (address.empty() ? etcd_.address() : address) +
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

  // Writes `text` to each of `keys` at once: one txn (v3), or one request after another (v2).
  void EditAll(const std::vector<std::string>& keys, const std::string& text) {
    if (!V3()) {
      for (const std::string& key : keys) etcd_.Write(key, text);
      return;
    }
    nlohmann::json puts = nlohmann::json::array();
    for (const std::string& key : keys) {
      puts.push_back({{"requestPut", {{"key", Base64Encode(key)}, {"value", Base64Encode(text)}}}});
    }
    const std::string reply = HttpRequest(etcd_.client_port(), "POST", "/v3/kv/txn",
                                          nlohmann::json{{"success", puts}}.dump());
    ASSERT_NE(reply.find("\"succeeded\":true"), std::string::npos) << reply;
  }

  // Runs rekey with these settings through a forwarder that holds its first write until `edit`
  // is done: gRPC's first Txn (v3), the first PUT (v2).
  RunResult RekeyWithAnEditBeforeItsFirstWrite(const std::string& settings,
                                               const std::function<void()>& edit) {
    if (V3()) {
      const H2Forwarder proxy(etcd_.client_port(), "/etcdserverpb.KV/Txn", edit);
      RunResult run = Cfgctl({"rekey"}, settings, proxy.Address());
      EXPECT_TRUE(proxy.fired()) << run.out;
      return run;
    }
    const Forwarder proxy(etcd_.client_port(), "PUT /v2/keys/", edit);
    RunResult run = Cfgctl({"rekey"}, settings, proxy.Address());
    EXPECT_TRUE(proxy.fired()) << run.out;
    return run;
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
  EXPECT_TRUE(rekey.out.ends_with(Summary(values_.size(), 0))) << rekey.out;
  EXPECT_EQ(NodeValues({kKeyA}), values_);
  EXPECT_EQ(Got(gcm_a), values_);
  EXPECT_EQ(Cfgctl({"rekey"}, gcm_a).out, Summary(0, values_.size()));

  // GCM A -> GCM B, A kept for reading; readable before, during and after.
  const std::string gcm_b = "encrypt_key = " + std::string(kKeyB) + "\nencrypt_mode = gcm\n";
  const std::string rotating = gcm_b + "decrypt_keys = " + std::string(kKeyA) + "\n";
  EXPECT_EQ(Got(rotating), values_);
  rekey = Cfgctl({"rekey", std::string(kBase)}, rotating);
  ASSERT_EQ(rekey.status, 0) << rekey.out;
  EXPECT_TRUE(rekey.out.ends_with(Summary(values_.size(), 0))) << rekey.out;
  EXPECT_EQ(NodeValues({kKeyB}), values_);
  EXPECT_EQ(Got(gcm_b), values_);  // A is no longer needed

  // Back to A while another writer edits keys rekey has read but not yet written: the first
  // and the last 25 (v3: in its first and its last txn).
  std::vector<std::string> edited;
  for (auto it = values_.begin(); edited.size() < 25; ++it) edited.push_back(it->first);
  for (auto it = values_.rbegin(); edited.size() < 50; ++it) edited.push_back(it->first);
  const std::string back = gcm_a + "decrypt_keys = " + std::string(kKeyB) + "\n";
  const RunResult run =
      RekeyWithAnEditBeforeItsFirstWrite(back, [&] { EditAll(edited, "edited meanwhile"); });
  EXPECT_TRUE(run.out.ends_with("re-encrypted 950 keys under " + std::string(kBase) +
                                " (0 already current, 50 keys changed during the run and left as "
                                "the other writer made them: run rekey again)\n"))
      << run.out;
  EXPECT_EQ(run.status, 1);
  const std::map<std::string, std::string> after = Stored();
  ASSERT_EQ(after.size(), values_.size());
  const std::string fingerprint_a = "gcm1:" + *config::KeyFingerprint(kKeyA);
  for (const auto& [key, text] : after) {
    if (std::ranges::find(edited, key) == edited.end()) {
      EXPECT_TRUE(text.starts_with(fingerprint_a)) << key << " " << text;
      continue;
    }
    EXPECT_EQ(text, "edited meanwhile") << key;
    EXPECT_NE(run.out.find("changed since read, left as it is: " + key + "\n"), std::string::npos)
        << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Apis, Rotation, ::testing::Values("v3", "v2"));

}  // namespace
}  // namespace cfgctl::testkit
