// Keys through their life end to end against real etcd (v3 and v2): an ECB tree becomes GCM
// under key A, then GCM under key B with A kept for reading, read back at every step by cfgctl
// and by Node's crypto module; an edit made between rekey's read and its first write (held there
// by a forwarder in front of the member) is left as it was written. And a
// plain tree walked to ECB, GCM, a new key and the old key's retirement with every key outside
// the settings file, a tampered value healed, and the messages about keys on the way.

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

using Env = std::vector<std::pair<std::string, std::string>>;

// A tree on a real etcd, read and written by cfgctl with the API the parameter names.
class TreeOnEtcd : public ::testing::TestWithParam<std::string> {
 protected:
  bool V3() const { return GetParam() == "v3"; }

  // Runs cfgctl with these settings against `address` (the member's when empty); no stream
  // may hold a key.
  RunResult Cfgctl(const std::vector<std::string>& args, const std::string& settings,
                   const Env& env = {}, const std::string& address = "") {
    dir_.Write("app.conf", "etcd_addrs = " + (address.empty() ? etcd_.address() : address) +
                               "\nrunmode = prod\nproject_name = shop\netcd_api = " + GetParam() +
                               "\n" + settings);
    RunResult run = RunCfgctl(args, dir_.path(), env);
    for (std::string_view secret : secrets_) {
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
        texts[*common::Base64Decode(kv["key"].get<std::string>())] =
            *common::Base64Decode(kv.value("value", std::string()));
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

  void Edit(const std::string& key, const std::string& text) {
    if (!V3()) return etcd_.Write(key, text);
    const RunResult run =
        testkit::Run({"/usr/bin/etcdctl", "--endpoints=" + etcd_.address(), "put", key, "--", text},
                     dir_.path(), {{"ETCDCTL_API", "3"}});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // The tree as `get` prints it with these settings.
  std::map<std::string, std::string> Got(const std::string& settings, const Env& env = {}) {
    const RunResult get = Cfgctl({"get", std::string(kBase)}, settings, env);
    EXPECT_EQ(get.status, 0) << get.out;
    std::map<std::string, std::string> got;
    std::istringstream lines(get.out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t blank = line.find(' ');
      got[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return got;
  }

  EtcdCluster etcd_;
  TempDir dir_;
  std::vector<std::string_view> secrets_ = {kKeyA, kKeyB};
};

class Rotation : public TreeOnEtcd {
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

  // Writes `text` to each of `keys` at once: one txn (v3), or one request after another (v2).
  void EditAll(const std::vector<std::string>& keys, const std::string& text) {
    if (!V3()) {
      for (const std::string& key : keys) etcd_.Write(key, text);
      return;
    }
    nlohmann::json puts = nlohmann::json::array();
    for (const std::string& key : keys) {
      puts.push_back(
          {{"requestPut",
            {{"key", common::Base64Encode(key)}, {"value", common::Base64Encode(text)}}}});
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
      RunResult run = Cfgctl({"rekey"}, settings, {}, proxy.Address());
      EXPECT_TRUE(proxy.fired()) << run.out;
      return run;
    }
    const Forwarder proxy(etcd_.client_port(), "PUT /v2/keys/", edit);
    RunResult run = Cfgctl({"rekey"}, settings, {}, proxy.Address());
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
  const std::string fingerprint_a = "gcm1:" + *crypto::KeyFingerprint(kKeyA);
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

// Changes its guarded writes cannot see, made before its first write: a key added in the old
// form, and a key it leaves alone (an empty value) removed. The tree read back after the writes
// finds both, and the run fails.
TEST_P(Rotation, AKeyAddedInTheOldFormOrALeftKeyRemovedDuringTheRunFailsIt) {
  const std::string ecb_a = "encrypt_key = " + std::string(kKeyA) + "\n";
  ASSERT_EQ(Cfgctl({"set-from-file", "tree.json"}, ecb_a).status, 0);
  const std::string base(kBase);
  Edit(base + "/empty", "");
  const std::string old_form = crypto::Base64UrlSafeEncode(*crypto::AesEncrypt("theirs", kKeyA));
  const RunResult run = RekeyWithAnEditBeforeItsFirstWrite(ecb_a + "encrypt_mode = gcm\n", [&] {
    Edit(base + "/zz/new", old_form);
    if (V3()) {
      HttpRequest(etcd_.client_port(), "POST", "/v3/kv/deleterange",
                  nlohmann::json{{"key", common::Base64Encode(base + "/empty")}}.dump());
    } else {
      HttpRequest(etcd_.client_port(), "DELETE", "/v2/keys" + base + "/empty");
    }
  });
  EXPECT_NE(run.out.find("changed since read, left as it is: " + base + "/zz/new\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("removed since read: " + base + "/empty\n"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("re-encrypted 1000 keys under " + base +
                                " (1 already current, 2 keys changed during the run and left as "
                                "the other writer made them: run rekey again)\n"))
      << run.out;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Stored().at(base + "/zz/new"), old_form);
}

INSTANTIATE_TEST_SUITE_P(Apis, Rotation, ::testing::Values("v3", "v2"));

constexpr std::string_view kWrongKey = "a wrong key 0000";
constexpr std::string_view kOptIn =
    "overwrite_undecryptable = yes makes rekey encrypt such values as plain text; with set = no it "
    "lists them first\n";

std::string Fp(std::string_view key) { return *crypto::KeyFingerprint(key); }

// A small tree walked through every form, with every key outside the settings file.
// `out` without the " (revision R)" that a v3 write adds to its last line.
std::string WithoutRevision(std::string out) {
  const std::size_t at = out.rfind(" (revision ");
  if (at != std::string::npos && out.ends_with(")\n") && out.find('\n', at) == out.size() - 1) {
    out.erase(at, out.size() - 1 - at);
  }
  return out;
}

class Lifecycle : public TreeOnEtcd {
 protected:
  Lifecycle() {
    secrets_.push_back(kWrongKey);
    nlohmann::json document;
    for (int i = 0; i < 12; ++i) {
      const std::string group = "g" + std::to_string(i % 3), name = "k" + std::to_string(i);
      document[group][name] = "value " + std::to_string(i) + " of the tree";
      std::string key(kBase);
      key.append("/").append(group).append("/").append(name);
      values_[key] = document[group][name];
    }
    document["solo"]["token"] = "solo value";
    values_[std::string(kBase) + "/solo/token"] = "solo value";
    dir_.Write("tree.json", document.dump());
    dir_.Write("a.key", std::string(kKeyA) + "\n");
    dir_.Write("b33.key", std::string(kKeyB) + " \n");  // a trailing blank: 33 bytes
  }

  // cfgctl with settings that hold no key.
  RunResult Run(const std::vector<std::string>& args, const std::string& settings,
                const Env& env = {}) {
    for (std::string_view secret : secrets_) {
      EXPECT_EQ(settings.find(secret), std::string::npos) << settings;
    }
    return Cfgctl(args, settings, env);
  }

  // What fingerprints prints for these forms, each with its count.
  static std::string Forms(const std::vector<std::pair<std::string, std::size_t>>& forms) {
    std::string text;
    std::size_t values = 0;
    for (const auto& [form, n] : forms) {
      text += form + ": " + std::to_string(n) + "\n";
      values += n;
    }
    return text + std::to_string(values) + " values under " + std::string(kBase) + "\n";
  }

  // How many lines of `text` start with `line_start`.
  static std::size_t Count(const std::string& text, const std::string& line_start) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(line_start, at)) != std::string::npos; ++at) {
      n += at == 0 || text[at - 1] == '\n' ? 1 : 0;
    }
    return n;
  }

  std::map<std::string, std::string> values_;
};

TEST_P(Lifecycle, PlainToEcbToGcmToANewKeyWithEveryKeyOutsideTheSettingsFile) {
  const std::string base(kBase), fa = Fp(kKeyA), fb = Fp(kKeyB);
  ASSERT_EQ(Run({"set-from-file", "tree.json"}, "").status, 0);
  EXPECT_EQ(Run({"fingerprints"}, "").out, Forms({{"plain", 13}}));

  // Plain -> ECB under A, from the variable: refused unless asked for, then listed, then done.
  const Env a_var = {{"CFGCTL_ENCRYPT_KEY", std::string(kKeyA)}};
  const std::map<std::string, std::string> plain = Stored();
  RunResult run = Run({"rekey"}, "", a_var);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.starts_with("rekey " + base + " failed. error:" + base + "/")) << run.out;
  EXPECT_TRUE(WithoutRevision(run.out).ends_with(
      "\nthe value does not decrypt with encrypt_key (fingerprint " + fa +
      "): wrong key, or not an encrypted value\n" + std::string(kOptIn)))
      << run.out;
  run = Run({"rekey"}, "overwrite_undecryptable = yes\nset = no\n", a_var);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Count(run.out, "would encrypt " + base + "/"), 13u) << run.out;
  EXPECT_TRUE(WithoutRevision(run.out).ends_with(
      "would re-encrypt 13 keys under " + base +
      " (0 already current; 13 of them do not decrypt and are taken as "
      "plain text; dry run, nothing written)\n"))
      << run.out;
  EXPECT_EQ(Stored(), plain);
  run = Run({"rekey"}, "overwrite_undecryptable = yes\n", a_var);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(Count(run.out, "encrypted " + base + "/"), 13u) << run.out;
  EXPECT_TRUE(WithoutRevision(run.out).ends_with(
      "re-encrypted 13 keys under " + base +
      " (0 already current; 13 of them did not decrypt and were taken as "
      "plain text)\n"))
      << run.out;
  EXPECT_EQ(Got("", a_var), values_);
  EXPECT_EQ(Run({"fingerprints"}, "", a_var).out, Forms({{"ECB", 13}}));

  // A wrong ECB key: get keeps its message, the newer commands name the key.
  const Env wrong = {{"CFGCTL_ENCRYPT_KEY", std::string(kWrongKey)}};
  EXPECT_EQ(Run({"get", base + "/solo/token"}, "", wrong).out,
            "AesDecrypt failed. error:pkcs5: invalid padding");
  EXPECT_EQ(Run({"export", base + "/solo"}, "", wrong).out,
            "export " + base + "/solo failed. error:" + base +
                "/solo/token: AesDecrypt failed. error:pkcs5: invalid padding\nthe value does not "
                "decrypt with encrypt_key (fingerprint " +
                Fp(kWrongKey) + "): wrong key, or not an encrypted value\n");

  // ECB -> GCM under A, from encrypt_key_file.
  const std::string gcm = "encrypt_mode = gcm\n", gcm_a = gcm + "encrypt_key_file = a.key\n";
  run = Run({"rekey"}, gcm_a);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(WithoutRevision(run.out).ends_with("re-encrypted 13 keys under " + base +
                                                 " (0 already current)\n"));
  EXPECT_EQ(Run({"fingerprints"}, gcm_a).out, Forms({{"gcm1 " + fa + " (encrypt_key)", 13}}));

  // A -> B: B from the variable, A from decrypt_keys_file (v2) or CFGCTL_DECRYPT_KEYS (v3).
  const Env b_var = {{"CFGCTL_ENCRYPT_KEY", std::string(kKeyB)}};
  std::string rotating = gcm;
  Env rotating_env = b_var;
  if (V3()) {
    rotating_env.push_back(
        {"CFGCTL_DECRYPT_KEYS", std::string(kWrongKey) + "\n" + std::string(kKeyA)});
  } else {
    rotating += "decrypt_keys_file = a.key\n";
  }
  EXPECT_EQ(Run({"get", base + "/solo/token"}, gcm, b_var).out,
            base + "/solo/token: no configured key has fingerprint " + fa + " (encrypt_key: " + fb +
                "; decrypt_keys: none)\n");
  EXPECT_EQ(Run({"fingerprints"}, rotating, rotating_env).out,
            Forms({{"gcm1 " + fa + " (decrypt_keys)", 13}}));
  run = Run({"rekey"}, rotating, rotating_env);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(WithoutRevision(run.out).ends_with("re-encrypted 13 keys under " + base +
                                                 " (0 already current)\n"));
  // No value names A any more: it is retired, and B alone reads the tree.
  EXPECT_EQ(Run({"fingerprints"}, rotating, rotating_env).out,
            Forms({{"gcm1 " + fb + " (encrypt_key)", 13}}));
  EXPECT_EQ(Got(gcm, b_var), values_);

  // A value moved from another key and one written in plain by hand: refused, listed, healed.
  const std::string moved = base + "/solo/token", by_hand = base + "/g1/k1";
  const std::map<std::string, std::string> before = Stored();
  Edit(moved, before.at(base + "/g0/k0"));
  Edit(by_hand, "written by hand");
  EXPECT_EQ(Run({"fingerprints"}, gcm, b_var).out,
            Forms({{"gcm1 " + fb + " (encrypt_key)", 12}, {"plain", 1}}));
  run = Run({"get", moved}, gcm, b_var);
  EXPECT_EQ(run.out, moved +
                         ": authentication failed: the value was changed, moved from another key, "
                         "or the key is wrong (the key tried: encrypt_key, fingerprint " +
                         fb + ")\n");
  EXPECT_EQ(run.status, 1);
  const std::map<std::string, std::string> tampered = Stored();
  run = Run({"apply", "tree.json"}, gcm, b_var);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Stored(), tampered);
  run = Run({"apply", "tree.json"}, gcm + "overwrite_undecryptable = yes\n", b_var);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("does not decrypt, overwritten by the plan: " + moved +
                         ": authentication failed: "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("does not decrypt, overwritten by the plan: " + by_hand +
                         ": Base64URLDecode(written by hand) failed."),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(WithoutRevision(run.out).ends_with("applied to " + base +
                                                 ": 0 added, 2 changed, 0 removed, 11 unchanged\n"))
      << run.out;
  EXPECT_EQ(Got(gcm, b_var), values_);
  EXPECT_EQ(Run({"fingerprints"}, gcm, b_var).out, Forms({{"gcm1 " + fb + " (encrypt_key)", 13}}));
}

// Keys of a size AES refuses stop every newer command before it sends anything, named by where
// they came from; get still reads with them and names them by fingerprint.
TEST_P(Lifecycle, KeysOfASizeAesRefusesAreNamedBySourceAndSize) {
  const std::string base(kBase), gcm = "encrypt_mode = gcm\n";
  const Env b_var = {{"CFGCTL_ENCRYPT_KEY", std::string(kKeyB)}};
  ASSERT_EQ(Run({"set-from-file", "tree.json"}, gcm, b_var).status, 0);
  const std::string bad_file = gcm + "encrypt_key_file = b33.key\n";
  for (const std::string word : {"rekey", "export", "fingerprints", "history"}) {
    const RunResult run = Run({word}, bad_file);
    EXPECT_EQ(run.out,
              "encrypt_key_file: the key is 33 bytes long; AES takes keys of 16, 24 or 32 bytes\n");
    EXPECT_EQ(run.status, 1);
  }
  EXPECT_EQ(Run({"get", base + "/solo/token"}, bad_file).out,
            base + "/solo/token: no configured key has fingerprint " + Fp(kKeyB) +
                " (encrypt_key: " + Fp(std::string(kKeyB) + " ") +
                " [33 bytes, a size AES refuses]; decrypt_keys: none)\n");
  Env short_older = b_var;
  short_older.push_back({"CFGCTL_DECRYPT_KEYS", std::string(kKeyA) + ",short"});
  EXPECT_EQ(Run({"apply", "tree.json"}, gcm, short_older).out,
            "CFGCTL_DECRYPT_KEYS: key 2 is 5 bytes long; AES takes keys of 16, 24 or 32 bytes\n");
  EXPECT_EQ(Run({"get", base + "/solo/token"}, gcm, short_older).out,
            base + "/solo/token solo value\n");
}

INSTANTIATE_TEST_SUITE_P(Apis, Lifecycle, ::testing::Values("v3", "v2"));

}  // namespace
}  // namespace cfgctl::testkit
