#include "etcd/v3/gateway/reply.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/ascii.h"
#include "common/base64.h"

namespace cfgctl::etcd::v3::gateway {
namespace {

namespace od = simdjson::ondemand;

// One parser per thread, reused: its buffers grow to the largest page once and then serve every
// later reply without fresh memory.
od::parser& Parser() {
  thread_local od::parser parser;
  return parser;
}

// Starts the walk of `body`, padding it in place when the transport left too little room.
bool Start(std::string& body, od::document& doc) {
  if (body.capacity() - body.size() < simdjson::SIMDJSON_PADDING) {
    body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  }
  return Parser().iterate(body.data(), body.size(), body.capacity()).get(doc) == simdjson::SUCCESS;
}

// Calls `take(name, value)` for every field of an object; false when the object or a field is
// malformed or `take` refuses it. A value `take` leaves alone is stepped over.
template <class Take>
bool Fields(od::object object, Take&& take) {
  for (auto member : object) {
    od::field field;
    std::string_view name;
    if (std::move(member).get(field) || field.unescaped_key().get(name)) return false;
    if (!take(name, field.value())) return false;
  }
  return true;
}

template <class Take>
bool ObjectFields(od::value value, Take&& take) {
  od::object object;
  if (value.get_object().get(object)) return false;
  return Fields(object, std::forward<Take>(take));
}

// Calls `each(element)` for every element of an array.
template <class Each>
bool Elements(od::value value, Each&& each) {
  od::array array;
  if (value.get_array().get(array)) return false;
  for (auto element : array) {
    od::value item;
    if (element.get(item) || !each(item)) return false;
  }
  return true;
}

// The whole reply: an object whose fields `take` decodes, with nothing after it.
template <class Take>
bool Root(std::string& body, Take&& take) {
  od::document doc;
  if (!Start(body, doc)) return false;
  od::object object;
  if (doc.get_object().get(object) || !Fields(object, std::forward<Take>(take))) return false;
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

// A null is taken as the field's default, as the gateway omits defaults.
bool IsNull(od::value& value) {
  bool null = false;
  return !value.is_null().get(null) && null;
}

// A 64-bit number: a JSON string of digits (the gateway's form) or a plain number.
template <class Int>
bool ReadInteger(od::value value, Int& out) {
  static_assert(std::is_same_v<Int, std::uint64_t> || std::is_same_v<Int, std::int64_t>);
  od::json_type type;
  if (value.type().get(type)) return false;
  if (type == od::json_type::null) return IsNull(value);
  if (type == od::json_type::number) {
    if constexpr (std::is_same_v<Int, std::uint64_t>) {
      return value.get_uint64().get(out) == simdjson::SUCCESS;
    } else {
      return value.get_int64().get(out) == simdjson::SUCCESS;
    }
  }
  std::string_view text;
  if (type != od::json_type::string || value.get_string().get(text) || text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ReadBool(od::value value, bool& out) {
  if (IsNull(value)) return true;
  return value.get_bool().get(out) == simdjson::SUCCESS;
}

bool ReadText(od::value value, std::string& out) {
  if (IsNull(value)) return true;
  std::string_view text;
  if (value.get_string().get(text)) return false;
  out.assign(text);
  return true;
}

// A Base64 key or value, decoded.
bool ReadBytes(od::value value, std::string& out) {
  if (IsNull(value)) return true;
  std::string_view text;
  if (value.get_string().get(text)) return false;
  std::optional<std::string> bytes = common::Base64Decode(text);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

bool ReadHeader(od::value value, std::uint64_t& revision) {
  return ObjectFields(value, [&](std::string_view name, od::value field) {
    return name == "revision" ? ReadInteger(field, revision) : true;
  });
}

// A key-value record; the lease is stepped over.
bool ReadKv(od::value value, KvRecord& kv) {
  kv.key.clear();
  kv.value.clear();
  kv.create_revision = kv.mod_revision = kv.version = 0;
  return ObjectFields(value, [&](std::string_view name, od::value field) {
    if (name == "key") return ReadBytes(field, kv.key);
    if (name == "value") return ReadBytes(field, kv.value);
    if (name == "create_revision") return ReadInteger(field, kv.create_revision);
    if (name == "mod_revision") return ReadInteger(field, kv.mod_revision);
    if (name == "version") return ReadInteger(field, kv.version);
    return true;
  });
}

bool ReadKvs(od::value value, std::vector<KvRecord>& out) {
  if (IsNull(value)) return true;
  return Elements(value, [&out](od::value item) {
    KvRecord kv;
    if (!ReadKv(item, kv)) return false;
    out.push_back(std::move(kv));
    return true;
  });
}

// The fields of a range's or a delete's reply inside a txn's.
bool ReadOpFields(od::value value, TxnOpReply& op) {
  return ObjectFields(value, [&op](std::string_view name, od::value field) {
    if (name == "kvs" || name == "prev_kvs") return ReadKvs(field, op.kvs);
    if (name == "more") return ReadBool(field, op.more);
    if (name == "count" || name == "deleted") return ReadInteger(field, op.count);
    return true;
  });
}

// One element of a txn's responses: {"response_put": {...}} and the like.
bool ReadTxnResponse(od::value value, TxnReply& out) {
  TxnOpReply& op = out.responses.emplace_back();
  return ObjectFields(value, [&op](std::string_view name, od::value field) {
    if (name == "response_put") op.kind = TxnOpReply::Kind::kPut;
    if (name == "response_range") {
      op.kind = TxnOpReply::Kind::kRange;
      return ReadOpFields(field, op);
    }
    if (name == "response_delete_range") {
      op.kind = TxnOpReply::Kind::kDeleteRange;
      return ReadOpFields(field, op);
    }
    return true;
  });
}

bool ReadEvent(od::value value, WatchEvent& event) {
  return ObjectFields(value, [&event](std::string_view name, od::value field) {
    if (name == "type") {
      std::string type;
      if (!ReadText(field, type)) return false;
      event.deleted = type == "DELETE";
      return true;
    }
    if (name == "kv") return ReadKv(field, event.kv);
    if (name == "prev_kv") {
      KvRecord prev;
      if (!ReadKv(field, prev)) return false;
      event.prev_value = std::move(prev.value);
    }
    return true;
  });
}

bool ReadWatchResult(od::value value, WatchReply& out) {
  return ObjectFields(value, [&out](std::string_view name, od::value field) {
    if (name == "header") return ReadHeader(field, out.revision);
    if (name == "created") return ReadBool(field, out.created);
    if (name == "canceled") return ReadBool(field, out.canceled);
    if (name == "compact_revision") return ReadInteger(field, out.compact_revision);
    if (name == "cancel_reason") return ReadText(field, out.cancel_reason);
    if (name == "events") {
      if (IsNull(field)) return true;
      return Elements(field, [&out](od::value item) {
        out.events.emplace_back();
        return ReadEvent(item, out.events.back());
      });
    }
    return true;
  });
}

common::Error Invalid() { return common::Error{std::string(kInvalidV3Reply)}; }

// The fields of the gateway's error record, gathered as they come by.
struct ErrorFields {
  GatewayError error;
  std::string short_form;  // "error": the same text as "message" in the servers seen so far
  bool has_code = false;

  // Reads `name` when it is one of the record's fields; nullopt for any other name.
  std::optional<bool> Take(std::string_view name, od::value value) {
    if (name == "code") {
      has_code = true;
      return ReadInteger(value, error.code);
    }
    if (name == "message") return ReadText(value, error.message);
    if (name == "error") return ReadText(value, short_form);
    return std::nullopt;
  }
  GatewayError Record() {
    if (error.message.empty()) error.message = std::move(short_form);
    return std::move(error);
  }
};

// Root for a reply that answers a request: one that carries the gateway's error record (a
// server or proxy that sends it with status 200) is that error, never an empty success.
template <class Take>
common::Result<void> Answer(std::string& body, Take&& take) {
  ErrorFields record;
  const bool ok = Root(body, [&](std::string_view name, od::value value) {
    if (std::optional<bool> read = record.Take(name, value)) return *read;
    return take(name, value);
  });
  if (!ok) return std::unexpected(Invalid());
  if (!record.has_code) return {};
  GatewayError error = record.Record();
  if (!error.message.empty()) return common::Fail(std::move(error.message));
  return common::Fail("v3 gateway error code " + std::to_string(error.code));
}

}  // namespace

common::Result<std::uint64_t> DecodeHeaderRevision(std::string& body) {
  std::uint64_t revision = 0;
  const common::Result<void> ok = Answer(body, [&](std::string_view name, od::value value) {
    return name == "header" ? ReadHeader(value, revision) : true;
  });
  if (!ok) return std::unexpected(ok.error());
  return revision;
}

common::Result<void> DecodeRange(std::string& body, RangeReply& out) {
  out.revision = 0;
  out.more = false;
  out.count = 0;
  out.kvs.clear();
  return Answer(body, [&](std::string_view name, od::value value) {
    if (name == "header") return ReadHeader(value, out.revision);
    if (name == "kvs") return ReadKvs(value, out.kvs);
    if (name == "more") return ReadBool(value, out.more);
    if (name == "count") return ReadInteger(value, out.count);
    return true;
  });
}

common::Result<TxnReply> DecodeTxn(std::string& body, std::size_t most_responses) {
  TxnReply reply;
  const common::Result<void> ok = Answer(body, [&](std::string_view name, od::value value) {
    if (name == "header") return ReadHeader(value, reply.revision);
    if (name == "succeeded") return ReadBool(value, reply.succeeded);
    if (name == "responses") {
      if (IsNull(value)) return true;
      return Elements(value, [&reply, most_responses](od::value item) {
        return reply.responses.size() < most_responses && ReadTxnResponse(item, reply);
      });
    }
    return true;
  });
  if (!ok) return std::unexpected(ok.error());
  return reply;
}

common::Result<WatchReply> DecodeWatchRecord(std::string& record) {
  WatchReply reply;
  std::string message;
  bool failed = false;
  const bool ok = Root(record, [&](std::string_view name, od::value value) {
    if (name == "result") return ReadWatchResult(value, reply);
    if (name == "error") {
      failed = true;
      return ObjectFields(value, [&message](std::string_view inner, od::value v) {
        return inner == "message" ? ReadText(v, message) : true;
      });
    }
    return true;
  });
  if (!ok) return std::unexpected(Invalid());
  if (failed) return common::Fail(message.empty() ? std::string(kInvalidV3Reply) : message);
  return reply;
}

common::Result<std::string> DecodeToken(std::string& body) {
  std::string token;
  const common::Result<void> ok = Answer(body, [&](std::string_view name, od::value value) {
    return name == "token" ? ReadText(value, token) : true;
  });
  if (!ok) return std::unexpected(ok.error());
  // The token goes back in a header line: a control character would end that line early and
  // let the server's bytes write headers of their own.
  if (token.empty() || std::ranges::any_of(token, common::IsControl))
    return std::unexpected(Invalid());
  return token;
}

std::optional<GatewayError> DecodeGatewayError(std::string& body) {
  ErrorFields record;
  const bool ok = Root(body, [&](std::string_view name, od::value value) {
    return record.Take(name, value).value_or(true);
  });
  if (!ok || !record.has_code) return std::nullopt;
  return record.Record();
}

}  // namespace cfgctl::etcd::v3::gateway
