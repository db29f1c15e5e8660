#pragma once
// The -json forms of the tool's output: one JSON object per line, so a script reads each line
// with any JSON reader. Text that is not valid UTF-8 goes as Base64 in a member of its own
// ("value_base64" for "value"), so nothing is refused or altered.

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/plan.h"

namespace cfgctl::cli {

// Builds one object, member by member, in the order added.
class JsonObjectLine {
 public:
  // "name":"text", or "name_base64":"<Base64 of text>" when `text` is not valid UTF-8.
  JsonObjectLine& Text(std::string_view name, std::string_view text);
  JsonObjectLine& Number(std::string_view name, std::int64_t number);
  JsonObjectLine& Bool(std::string_view name, bool value);
  // The object and a line feed.
  std::string Line() const;

 private:
  void Name(std::string_view name);
  std::string body_;
};

// {"key":K,"value":V}
std::string KeyValueJson(std::string_view key, std::string_view value);

// A plan's line: {"op":"add","key":K,"value":V}, {"op":"change","key":K,"old_value":O,
// "value":V,"revision":R} or {"op":"remove","key":K,"old_value":O,"revision":R}.
std::string PlanLineJson(const PlanLine& line);

// A plan's summary: {"summary":S,"added":A,"changed":C,"removed":R,"unchanged":U}, with
// "dry_run":true after it in a dry run.
// `revision`, when not 0, goes in a member of its own ("revision": the one the run produced, or
// the dry run's read).
std::string PlanSummaryJson(std::string_view summary, const Plan& plan, bool dry_run,
                            std::int64_t revision = 0);

}  // namespace cfgctl::cli
