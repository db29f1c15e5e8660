/*
 * Serializes key/value pairs, plan lines and plan summaries as single-line JSON objects. The free
 * functions chain member calls on a JsonObjectLine, which appends each member to one string, and
 * Line() supplies the closing brace. Call order is therefore output order, and a repeated name
 * would be written twice.
 */
#include "cli/json_lines.h"

#include "common/base64.h"
#include "common/json_text.h"
#include "common/utf8.h"

namespace cfgctl::cli {
namespace {

// Any mark other than '+' or '~' comes out as "remove".
std::string_view OpName(char mark) {
  return mark == '+' ? "add" : mark == '~' ? "change" : "remove";
}

}  // namespace

// An empty body_ means no member has been written yet, so the first name opens the object and
// later ones add a comma. The caller must append exactly one value next.
void JsonObjectLine::Name(std::string_view name) {
  body_ += body_.empty() ? "{" : ",";
  common::AppendJsonString(body_, name);
  body_ += ':';
}

JsonObjectLine& JsonObjectLine::Text(std::string_view name, std::string_view text) {
  if (common::IsValidUtf8(text)) {
    Name(name);
    common::AppendJsonString(body_, text);
  } else {
    // The suffix tells a reader to decode the value: the single byte FF under "value" becomes
    // "value_base64":"/w==".
    Name(std::string(name) + "_base64");
    common::AppendJsonString(body_, common::Base64Encode(text));
  }
  return *this;
}

JsonObjectLine& JsonObjectLine::Number(std::string_view name, std::int64_t number) {
  Name(name);
  body_ += std::to_string(number);
  return *this;
}

JsonObjectLine& JsonObjectLine::Bool(std::string_view name, bool value) {
  Name(name);
  body_ += value ? "true" : "false";
  return *this;
}

// Leaves body_ unclosed, so it can be called again or after more members; with no members it gives
// "{}".
std::string JsonObjectLine::Line() const { return (body_.empty() ? "{" : body_) + "}\n"; }

std::string KeyValueJson(std::string_view key, std::string_view value) {
  return JsonObjectLine().Text("key", key).Text("value", value).Line();
}

std::string PlanLineJson(const PlanLine& line) {
  JsonObjectLine object;
  object.Text("op", OpName(line.mark)).Text("key", line.key);
  if (line.mark != '+') object.Text("old_value", line.old_value);
  if (line.mark != '-') object.Text("value", line.new_value);
  if (line.mark != '+') object.Number("revision", line.revision);
  return object.Line();
}

std::string PlanSummaryJson(std::string_view summary, const Plan& plan, bool dry_run,
                            std::int64_t revision) {
  JsonObjectLine object;
  object.Text("summary", summary)
      .Number("added", static_cast<std::int64_t>(plan.added))
      .Number("changed", static_cast<std::int64_t>(plan.changed))
      .Number("removed", static_cast<std::int64_t>(plan.removed))
      .Number("unchanged", static_cast<std::int64_t>(plan.unchanged));
  // Written only when something was skipped, so a missing member means zero.
  if (!plan.skipped.empty()) {
    object.Number("not_map_or_string", static_cast<std::int64_t>(plan.skipped.size()));
  }
  if (revision != 0) object.Number("revision", revision);
  if (dry_run) object.Bool("dry_run", true);
  return object.Line();
}

}  // namespace cfgctl::cli
