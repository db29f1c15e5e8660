// The etcd_api setting's values.

#include "cli/etcd_api.h"

#include <gtest/gtest.h>

namespace cfgctl::cli {
namespace {

TEST(ParseEtcdApi, TwoValuesAndTheDefault) {
  EXPECT_EQ(ParseEtcdApi("").value(), EtcdApi::kV2);
  EXPECT_EQ(ParseEtcdApi("v2").value(), EtcdApi::kV2);
  EXPECT_EQ(ParseEtcdApi("v3").value(), EtcdApi::kV3);
  // The refused texts miss an accepted one only by case, a trailing space, the "v" or a line feed,
  // so the match must be exact, without trimming.
  const struct {
    std::string setting, text;
  } refused[] = {
      {"V3", R"(unknown etcd_api "V3": accepted values are "v2" (the default) and "v3")"},
      {"v3 ", R"(unknown etcd_api "v3 ": accepted values are "v2" (the default) and "v3")"},
      {"3", R"(unknown etcd_api "3": accepted values are "v2" (the default) and "v3")"},
      {"v2\n", R"(unknown etcd_api "v2\n": accepted values are "v2" (the default) and "v3")"},
  };
  // The line feed is expected as a visible \n, which keeps the message on one line.
  for (const auto& c : refused) EXPECT_EQ(ParseEtcdApi(c.setting).error().text, c.text);
}

}  // namespace
}  // namespace cfgctl::cli
