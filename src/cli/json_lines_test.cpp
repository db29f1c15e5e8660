// The -json forms: exact bytes, and what a JSON reader makes of them.

#include "cli/json_lines.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace cfgctl::cli {
namespace {

// Each row holds a finished line beside its exact bytes, so member order, escaping and the final
// line feed are all pinned. Keys and values switch to Base64 independently: "/k" plus byte FF is
// 2F 6B FF, which encodes to "L2v/".
TEST(JsonLines, EveryTextComesBackAsItWasOrAsBase64) {
  const struct {
    std::string line;
    std::string want;
  } cases[] = {
      {KeyValueJson("/a b", "one\ntwo\t\"q\" \\"),
       "{\"key\":\"/a b\",\"value\":\"one\\u000atwo\\u0009\\\"q\\\" \\\\\"}\n"},
      {KeyValueJson("/k", ""), "{\"key\":\"/k\",\"value\":\"\"}\n"},
      {KeyValueJson("/k", "caf\xc3\xa9"), "{\"key\":\"/k\",\"value\":\"caf\xc3\xa9\"}\n"},
      // Not UTF-8: a stray byte, a cut-short sequence, an encoded surrogate.
      {KeyValueJson("/k\xff", "\xe2\x82"), "{\"key_base64\":\"L2v/\",\"value_base64\":\"4oI=\"}\n"},
      {KeyValueJson("/k", "\xed\xa0\x80"), "{\"key\":\"/k\",\"value_base64\":\"7aCA\"}\n"},
      {PlanLineJson({.mark = '+', .key = "/a", .new_value = "1"}),
       "{\"op\":\"add\",\"key\":\"/a\",\"value\":\"1\"}\n"},
      {PlanLineJson(
           {.mark = '~', .key = "/a", .old_value = "\xff", .new_value = "2", .revision = 7}),
       "{\"op\":\"change\",\"key\":\"/a\",\"old_value_base64\":\"/w==\",\"value\":\"2\","
       "\"revision\":7}\n"},
      {PlanLineJson({.mark = '-', .key = "/a", .old_value = "3", .revision = 9}),
       "{\"op\":\"remove\",\"key\":\"/a\",\"old_value\":\"3\",\"revision\":9}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.line, c.want);
    // The byte comparison alone would pass if the expected text were itself malformed; this has a
    // separate JSON parser confirm it, the trailing line feed counting as whitespace.
    EXPECT_TRUE(nlohmann::json::accept(c.line)) << c.line;
  }
  EXPECT_EQ(nlohmann::json::parse(cases[0].line)["value"], "one\ntwo\t\"q\" \\");
}

TEST(JsonLines, ThePlanSummarySaysADryRun) {
  Plan plan;
  plan.added = 1;
  plan.changed = 2;
  plan.removed = 3;
  plan.unchanged = 4;
  // No revision is passed and plan.skipped is empty, so neither "revision" nor "not_map_or_string"
  // may appear.
  EXPECT_EQ(PlanSummaryJson("applied to /b", plan, false),
            "{\"summary\":\"applied to /b\",\"added\":1,\"changed\":2,\"removed\":3,"
            "\"unchanged\":4}\n");
  // The same counts with dry_run set: only the summary text and the last member differ.
  EXPECT_EQ(PlanSummaryJson("would apply to /b", plan, true),
            "{\"summary\":\"would apply to /b\",\"added\":1,\"changed\":2,\"removed\":3,"
            "\"unchanged\":4,\"dry_run\":true}\n");
}

}  // namespace
}  // namespace cfgctl::cli
