#include "cli/commands.h"

#include <sys/stat.h>


#include "cli/import_json.h"
#include "cli/output.h"
#include "common/file.h"
#include "config/codec.h"
#include "etcd/init.h"

namespace cfgctl::cli {

std::string set;
std::string configFile;

namespace {

// What a message shows where a value is absent.
constexpr std::string_view kAbsent = "%!s(<nil>)";

[[noreturn]] void FailWith(std::string_view message) {
  Out(message);
  Exit(1);
}

// Writes every string of the object under basePath, depth first in document order; any other
// value that is not an object gets its ":is not map or string" line.
void setData(const std::string& basePath, const JsonObject& confData, std::string_view encryptKey) {
  WalkImport(basePath, confData, [encryptKey](const std::string& path, const JsonMember& member) {
    if (member.kind == JsonMember::Kind::kString) {
      setKey(path, member.text, encryptKey);
    } else {
      OutLine(path, ":is not map or string");
    }
  });
}

// The text that goes to etcd for `value`: the value itself, or its encrypted form.
std::string ValueToSend(std::string_view value, std::string_view encryptKey) {
  if (encryptKey.empty()) return std::string(value);
  Result<config::Bytes> aesString = config::AesEncrypt(value, encryptKey);
  if (!aesString) FailWith("AesEncrypt failed. error:" + aesString.error().text);
  return config::Base64UrlSafeEncode(*aesString);
}

// The value to print for a leaf: as stored, or decoded and decrypted.
std::string PlainValue(std::string_view stored, std::string_view key) {
  if (key.empty() || stored.empty()) return std::string(stored);
  Result<config::Bytes> decoded = config::Base64URLDecode(stored);
  if (!decoded) {
    FailWith("Base64URLDecode(" + std::string(stored) + ") failed. error:" + decoded.error().text);
  }
  Result<config::Bytes> plain = config::AesDecrypt(*decoded, key);
  if (!plain) FailWith("AesDecrypt failed. error:" + plain.error().text);
  return std::move(*plain);
}

}  // namespace

void setKey(std::string_view key, std::string_view value, std::string_view encryptKey) {
  Out(key);
  Out("    ");
  Out(value);
  Out("\n");
  if (set == "no") return;
  const std::string to_send = ValueToSend(value, encryptKey);
  const etcd::KeysAPI keyApi{etcd::etcdClient.get()};
  Result<etcd::Response> resp = etcd::Set(keyApi, key, to_send);
  if (!resp) {
    FailWith("set etcd failed. response :" + std::string(kAbsent) + " ,error:" + resp.error().text);
  }
}

void SetLineNew(const std::string& basePath, std::string_view data, std::string_view encryptKey) {
  Result<JsonObject> confData = DecodeImport(data);
  if (!confData) FailWith("decode json failed. error:" + confData.error().text);
  setData(basePath, *confData, encryptKey);
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

void ImportFile(const std::string& file_name, std::string_view projectName,
                std::string_view runmode, std::string_view encryptKey) {
  Result<std::string> data = ReadFile(file_name);
  if (!data) FailWith(data.error().text);
  const std::string basePath = "/" + std::string(projectName) + "/" + std::string(runmode) + "/config";
  SetLineNew(basePath, *data, encryptKey);
}

void GetKey(const std::string& path, std::string_view key, etcd::Client* cli) {
  Result<etcd::Response> resp = etcd::Get(etcd::KeysAPI{cli}, path, {.recursive = true});
  if (!resp) FailWith("get " + path + " failed. error:" + resp.error().text);
  if (!resp->node) FailWith("get " + path + " failed. error:" + std::string(kAbsent));
  getNodeData(key, *resp->node);
}

void GetConfig(std::string_view runmode, std::string_view key, etcd::Client* cli) {
  GetKey("/" + std::string(runmode) + "/config", key, cli);
}

void getNodeData(std::string_view key, const etcd::Node& head) {
  if (head.dir) {
    for (const etcd::Node& child : head.nodes) getNodeData(key, child);
    return;
  }
  if (key.empty() || head.value.empty()) return OutLine(head.key, head.value);
  OutLine(head.key, PlainValue(head.value, key));
}

}  // namespace cfgctl::cli
