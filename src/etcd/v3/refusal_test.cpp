/*
 * Feeds a table of cancel reasons to WatchCancelRefusal and checks the text and kind of each
 * refusal, or that there is none. The reasons without a refusal fail at different steps: an
 * unknown code name, a missing description, and a missing status head.
 */
#include "etcd/v3/refusal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cfgctl::etcd::v3 {
namespace {

// A watch etcd cancels carries gRPC's status as text; it is read back into the refusal a unary
// call with that status would give.
TEST(WatchCancelRefusal, TheStatusTextBecomesTheRefusal) {
  const struct {
    std::string reason;
    // nullopt marks a reason that must give no refusal; its `kind` is then never compared, hence
    // the default.
    std::optional<std::string> text;
    common::ErrorKind kind = common::ErrorKind::kOther;
  } cases[] = {
      {"rpc error: code = PermissionDenied desc = etcdserver: permission denied",
       "etcdserver: permission denied", common::ErrorKind::kPermission},
      {"rpc error: code = Unauthenticated desc = etcdserver: invalid auth token",
       "etcdserver: invalid auth token", common::ErrorKind::kPermission},
      {"rpc error: code = Unavailable desc = etcdserver: no leader", "etcdserver: no leader",
       common::ErrorKind::kUnavailable},
      {"rpc error: code = InvalidArgument desc = etcdserver: key is not provided",
       "etcdserver: key is not provided", common::ErrorKind::kOther},
      {"rpc error: code = NoSuchCode desc = x", std::nullopt},
      {"rpc error: code = PermissionDenied", std::nullopt},
      {"mvcc: required revision has been compacted", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::optional<common::Error> refusal = WatchCancelRefusal(c.reason);
    // Ends the test on a mismatch, so past the `continue` both optionals hold a value and may be
    // dereferenced.
    ASSERT_EQ(refusal.has_value(), c.text.has_value());
    if (!refusal) continue;
    EXPECT_EQ(refusal->text, *c.text);
    EXPECT_EQ(refusal->kind, c.kind);
  }
}

}  // namespace
}  // namespace cfgctl::etcd::v3
