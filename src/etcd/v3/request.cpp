/*
 * Turns key paths into v3 keys and builds the gateway's JSON bodies by appending to strings. V3Key
 * cleans a path, and ChildPrefix and PrefixEnd give the half-open range of the keys below it; the
 * body functions write the keys they get without cleaning them. Keys and values go out through
 * AppendBase64, whose output needs no JSON escaping, while credentials go through AppendString.
 */
#include "etcd/v3/request.h"

#include "common/base64.h"
#include "http/url.h"

namespace cfgctl::etcd {
namespace {

constexpr std::string_view kKeysPrefix = "/v2/keys";

// Appends `text` as a JSON string. Control characters, '"' and '\' are escaped; other bytes go
// as they are.
void AppendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative, pass for a control character
    // and index kHex out of range.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendBase64(std::string& out, std::string_view bytes) {
  out += '"';
  out += Base64Encode(bytes);
  out += '"';
}

void AppendPut(std::string& out, std::string_view key, std::string_view value) {
  out += "{\"key\":";
  AppendBase64(out, key);
  out += ",\"value\":";
  AppendBase64(out, value);
  out += '}';
}

// Appends one complete delete op. An empty `range_end` deletes the single key; prev_kv has the
// reply carry the removed pairs.
void AppendDelete(std::string& out, std::string_view key, std::string_view range_end) {
  out += "{\"request_delete_range\":{\"key\":";
  AppendBase64(out, key);
  if (!range_end.empty()) {
    out += ",\"range_end\":";
    AppendBase64(out, range_end);
  }
  out += ",\"prev_kv\":true}}";
}

}  // namespace

Result<std::string> V3Key(std::string_view path) {
  const std::string cleaned = KeyRequestPath("", kKeysPrefix, path);
  // The prefix must end at a "/" or at the end of the path: "../../v2/keysx" cleans to
  // "/v2/keysx", which starts with the prefix but lies outside it.
  if (!cleaned.starts_with(kKeysPrefix) ||
      (cleaned.size() > kKeysPrefix.size() && cleaned[kKeysPrefix.size()] != '/')) {
    return Fail("key " + std::string(path) + " leaves the key space (cleaned to " + cleaned + ")");
  }
  std::string key = cleaned.substr(kKeysPrefix.size());
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  // A path cleaned to the bare prefix leaves nothing, which stands for the root.
  if (key.empty()) key = "/";
  return key;
}

std::string PrefixEnd(std::string_view prefix) {
  std::string end(prefix);
  while (!end.empty()) {
    // Unsigned, since a signed 0xFF is -1 and would be raised to 0 instead of dropped. "a\xFF"
    // loses its last byte, then 'a' becomes 'b'.
    auto& last = reinterpret_cast<unsigned char&>(end.back());
    if (last < 0xFF) {
      ++last;
      return end;
    }
    end.pop_back();
  }
  // Built by length: the literal "\0" would convert to an empty string, which RangeBody takes for
  // no range end.
  return std::string(1, '\0');
}

std::string ChildPrefix(std::string_view v3key) {
  if (v3key == "/") return "/";
  return std::string(v3key) + "/";
}

std::string RangeBody(const RangeRequest& range) {
  std::string out = "{\"key\":";
  AppendBase64(out, range.key);
  if (!range.range_end.empty()) {
    out += ",\"range_end\":";
    AppendBase64(out, range.range_end);
  }
  if (range.limit > 0) out += ",\"limit\":\"" + std::to_string(range.limit) + "\"";
  if (range.revision > 0) out += ",\"revision\":\"" + std::to_string(range.revision) + "\"";
  out += '}';
  return out;
}

std::string PutBody(std::string_view key, std::string_view value) {
  std::string out;
  AppendPut(out, key, value);
  return out;
}

// `items` must not name a key twice, as etcd refuses a txn that puts one key more than once.
std::string TxnPutBody(std::span<const KeyValue> items) {
  std::size_t size = 32;
  for (const KeyValue& item : items) {
    // Only a reservation, so a wrong estimate costs a reallocation, not correctness. Key "/a" with
    // value "1" counts 48 + 4 + 8 = 60 bytes for an op of 45.
    size += kTxnPutOverhead + (item.key.size() + item.value.size()) * 4 / 3 + 8;
  }
  std::string out;
  out.reserve(size);
  out += "{\"success\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"request_put\":";
    AppendPut(out, items[i].key, items[i].value);
    out += '}';
  }
  out += "]}";
  return out;
}

// Two deletes rather than one range from `key` on: "/a" up to "/a0" would also take the sibling
// "/a-b", as '-' sorts before '/'.
std::string TxnDeleteTreeBody(std::string_view key, std::string_view prefix) {
  std::string out = "{\"success\":[";
  if (key != prefix) {  // the root's range holds the root key itself; no overlapping ranges
    AppendDelete(out, key, "");
    out += ',';
  }
  AppendDelete(out, prefix, PrefixEnd(prefix));
  out += "]}";
  return out;
}

// The i-th compare, success op and failure range belong to the same write, so a failed txn's
// ranges show the current state of each guarded key. Revision 0 requires the key to be absent,
// since etcd compares a missing key's mod_revision as 0.
std::string TxnGuardedBody(std::span<const GuardedWrite> batch) {
  std::string compare, success, failure;
  for (const GuardedWrite& write : batch) {
    if (write.op == GuardedWrite::Op::kRemoveEmptyDir) continue;
    // Taken before `compare` grows, and valid for all three lists because each write adds one
    // entry to each.
    const char* comma = compare.empty() ? "" : ",";
    compare += comma;
    compare += "{\"key\":";
    AppendBase64(compare, write.key);
    compare += ",\"target\":\"MOD\",\"result\":\"EQUAL\",\"mod_revision\":\"" +
               std::to_string(write.revision) + "\"}";
    success += comma;
    if (write.op == GuardedWrite::Op::kPut) {
      success += "{\"request_put\":";
      AppendPut(success, write.key, write.value);
      success += '}';
    } else {
      success += "{\"request_delete_range\":{\"key\":";
      AppendBase64(success, write.key);
      success += "}}";
    }
    failure += comma;
    failure += "{\"request_range\":{\"key\":";
    AppendBase64(failure, write.key);
    failure += ",\"keys_only\":true}}";
  }
  return "{\"compare\":[" + compare + "],\"success\":[" + success + "],\"failure\":[" + failure +
         "]}";
}

std::string WatchAllBody(std::int64_t start_revision) {
  return R"({"create_request":{"key":"AA==","range_end":"AA==","start_revision":")" +
         std::to_string(start_revision) + "\"}}";
}

// Name and password are string fields, not bytes, so they go as escaped text instead of Base64.
std::string AuthenticateBody(const Credentials& credentials) {
  std::string out = "{\"name\":";
  AppendString(out, credentials.user);
  out += ",\"password\":";
  AppendString(out, credentials.password);
  out += '}';
  return out;
}

}  // namespace cfgctl::etcd
