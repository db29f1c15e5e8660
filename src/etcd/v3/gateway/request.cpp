/*
 * Turns request records into JSON text by appending to a single string, with no JSON library or
 * tree in between. A txn is written from the outside in: its compares, then each list of ops,
 * where every op is wrapped in an object naming its kind. Puts and ranges use the same writers
 * inside a txn as on their own, so a change to one shows in both places. Optional fields at their
 * defaults are mostly left out.
 */
#include "etcd/v3/gateway/request.h"

#include <variant>

#include "common/base64.h"
#include "common/json_text.h"
#include "etcd/v3/keys.h"

namespace cfgctl::etcd::v3::gateway {
namespace {

// No escaping is needed between the quotes, as the Base64 alphabet has neither quotes nor
// backslashes.
void AppendBase64(std::string& out, std::string_view bytes) {
  out += '"';
  out += common::Base64Encode(bytes);
  out += '"';
}

void AppendPut(std::string& out, const PutRequest& put) {
  out += "{\"key\":";
  AppendBase64(out, put.key);
  out += ",\"value\":";
  AppendBase64(out, put.value);
  if (put.prev_kv) out += ",\"prev_kv\":true";
  out += '}';
}

void AppendDelete(std::string& out, const DeleteRangeRequest& del) {
  out += "{\"key\":";
  AppendBase64(out, del.key);
  // Without a range_end etcd deletes the single key, so the field is written only for a real
  // range.
  if (!del.range_end.empty()) {
    out += ",\"range_end\":";
    AppendBase64(out, del.range_end);
  }
  if (del.prev_kv) out += ",\"prev_kv\":true";
  out += '}';
}

void AppendOp(std::string& out, const RequestOp& op) {
  if (const auto* put = std::get_if<PutRequest>(&op)) {
    out += "{\"request_put\":";
    AppendPut(out, *put);
  } else if (const auto* del = std::get_if<DeleteRangeRequest>(&op)) {
    out += "{\"request_delete_range\":";
    AppendDelete(out, *del);
  } else {
    // The last branch expects a RangeRequest: std::get throws on any other alternative, so a new
    // kind of op needs its own branch above.
    out += "{\"request_range\":";
    out += RangeBody(std::get<RangeRequest>(op));
  }
  out += '}';
}

void AppendOps(std::string& out, std::string_view name, std::span<const RequestOp> ops) {
  out += '"';
  out += name;
  out += "\":[";
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (i > 0) out += ',';
    AppendOp(out, ops[i]);
  }
  out += ']';
}

// The tables are indexed by the enums' numeric values, so their order must match the declarations
// of Relation and Target. Target index 2 with number 5 gives "target":"MOD" and
// "mod_revision":"5". kOperands has no fourth entry, so a value compare must take its own branch.
void AppendCompare(std::string& out, const Compare& c) {
  static constexpr std::string_view kRelations[] = {"EQUAL", "GREATER", "LESS", "NOT_EQUAL"};
  static constexpr std::string_view kTargets[] = {"VERSION", "CREATE", "MOD", "VALUE"};
  static constexpr std::string_view kOperands[] = {"version", "create_revision", "mod_revision"};
  const auto target = static_cast<std::size_t>(c.target);
  out += "{\"result\":\"";
  out += kRelations[static_cast<std::size_t>(c.relation)];
  out += "\",\"target\":\"";
  out += kTargets[target];
  out += "\",\"key\":";
  AppendBase64(out, c.key);
  if (c.target == Compare::Target::kValue) {
    out += ",\"value\":";
    AppendBase64(out, c.value);
  } else {
    out += ",\"";
    out += kOperands[target];
    out += "\":\"" + std::to_string(c.number) + "\"";
  }
  if (!c.range_end.empty()) {
    out += ",\"range_end\":";
    AppendBase64(out, c.range_end);
  }
  out += '}';
}

// Room for the body of `txn`: Base64 grows keys and values by a third.
std::size_t TxnBodySize(const TxnRequest& txn) {
  // An estimate for reserve: compare keys are not measured, and a low figure costs only a
  // reallocation.
  std::size_t size = 32 + txn.compare.size() * 96;
  for (const auto* ops : {&txn.success, &txn.failure}) {
    for (const RequestOp& op : *ops) {
      const auto* put = std::get_if<PutRequest>(&op);
      // Multiplying before dividing keeps the precision. A one-byte key and value count as 2 * 4 /
      // 3 = 2 but encode to 8 characters; the added 8 covers that gap of 6.
      size += kTxnPutOverhead + 8 + (put ? (put->key.size() + put->value.size()) * 4 / 3 : 64);
    }
  }
  return size;
}

}  // namespace

std::string RangeBody(const RangeRequest& range) {
  std::string out = "{\"key\":";
  AppendBase64(out, range.key);
  if (!range.range_end.empty()) {
    out += ",\"range_end\":";
    AppendBase64(out, range.range_end);
  }
  if (range.limit > 0) out += ",\"limit\":\"" + std::to_string(range.limit) + "\"";
  // Revision 0 means the latest one to etcd, so it is left out.
  if (range.revision > 0) out += ",\"revision\":\"" + std::to_string(range.revision) + "\"";
  if (range.count_only) out += ",\"count_only\":true";
  out += '}';
  return out;
}

std::string PutBody(const PutRequest& put) {
  std::string out;
  AppendPut(out, put);
  return out;
}

std::string TxnBody(const TxnRequest& txn) {
  std::string out;
  out.reserve(TxnBodySize(txn));
  out += '{';
  if (!txn.compare.empty()) {
    out += "\"compare\":[";
    for (std::size_t i = 0; i < txn.compare.size(); ++i) {
      if (i > 0) out += ',';
      AppendCompare(out, txn.compare[i]);
    }
    // The comma can be written here because "success" always follows, even as an empty list.
    out += "],";
  }
  AppendOps(out, "success", txn.success);
  if (!txn.failure.empty()) {
    out += ',';
    AppendOps(out, "failure", txn.failure);
  }
  out += '}';
  return out;
}

std::string WatchBody(const WatchCreateRequest& watch) {
  std::string out = R"({"create_request":{"key":")" + common::Base64Encode(watch.key) + '"';
  if (!watch.range_end.empty())
    out += R"(,"range_end":")" + common::Base64Encode(watch.range_end) + '"';
  // Without a start_revision the watch begins at the present.
  if (watch.start_revision != 0) {
    out += R"(,"start_revision":")" + std::to_string(watch.start_revision) + '"';
  }
  if (watch.progress_notify) out += R"(,"progress_notify":true)";
  if (watch.prev_kv) out += R"(,"prev_kv":true)";
  // Closes both create_request and the outer object.
  return out + "}}";
}

}  // namespace cfgctl::etcd::v3::gateway
