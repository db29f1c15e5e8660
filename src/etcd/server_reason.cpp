/*
 * Turns a failed reply's JSON body into one short line of text: ReadRecord picks three string
 * members out of the object, and ServerReason chooses, joins, cuts and quotes them.
 */
#include "etcd/server_reason.h"

#include <simdjson.h>

#include <algorithm>

#include "common/ascii.h"
#include "common/quote.h"

namespace cfgctl::etcd {
namespace {

namespace od = simdjson::ondemand;

constexpr std::size_t kShownReason = 200;

struct Record {
  std::string message;
  std::string short_form;  // the gateway's "error"
  std::string cause;       // v2's "cause"
};

bool ReadRecord(std::string_view body, Record& record) {
  // simdjson reads a little past the end of its input, so the body is copied into a padded buffer.
  simdjson::padded_string padded(body);
  od::parser parser;
  od::document doc;
  od::object object;
  if (parser.iterate(padded).get(doc) || doc.get_object().get(object)) return false;
  for (auto member : object) {
    od::field field;
    std::string_view name;
    if (std::move(member).get(field) || field.unescaped_key().get(name)) return false;
    std::string* into = name == "message" ? &record.message
                        : name == "error" ? &record.short_form
                        : name == "cause" ? &record.cause
                                          : nullptr;
    std::string_view text;
    // A value that is not a string, such as a null, is skipped without failing the record.
    if (into != nullptr && !field.value().get_string().get(text)) into->assign(text);
  }
  return true;
}

}  // namespace

std::string ServerReason(std::string_view body) {
  Record record;
  if (body.empty() || !ReadRecord(body, record)) return {};
  std::string reason = record.message.empty() ? record.short_form : record.message;
  if (reason.empty()) return {};
  if (!record.cause.empty()) reason += " (" + record.cause + ")";
  // Measured before quoting, so escapes don't count: 250 plain bytes become 200 plus the dots,
  // which stay outside any quotes.
  const bool cut = reason.size() > kShownReason;
  if (cut) reason.resize(kShownReason);
  if (std::ranges::any_of(reason, common::IsControl)) reason = common::Quote(reason);
  return cut ? reason + "..." : reason;
}

}  // namespace cfgctl::etcd
