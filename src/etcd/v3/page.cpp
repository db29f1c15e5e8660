/*
 * Vets the pages of a range read in two ways: a stateless check of one page against its request,
 * and a running allowance carried from page to page. Either returns at the first problem found.
 */
#include "etcd/v3/page.h"

#include <optional>
#include <string>

#include "common/quote.h"

namespace cfgctl::etcd::v3 {
namespace {

// Keys compare bytes as unsigned char (char_traits<char>), the order etcd keeps keys in.
bool InRange(const RangeRequest& range, std::string_view key) {
  if (key < range.key) return false;
  if (range.range_end.empty()) return key == range.key;
  // The one-byte "\0" sorts below nearly every key, so it is recognised before the ordinary
  // upper-bound comparison.
  return range.range_end == std::string_view("\0", 1) || key < std::string_view(range.range_end);
}

}  // namespace

common::Result<void> CheckPage(const RangeRequest& range, const RangeResponse& page) {
  std::optional<std::string_view> previous;
  for (const KeyValueView& kv : page.kvs) {
    if (!InRange(range, kv.key)) {
      return common::Fail("v3 range reply holds key " + common::Quote(kv.key) +
                          ", outside the range read");
    }
    if (previous && !(*previous < kv.key)) {
      return common::Fail("v3 range reply repeats or misorders key " + common::Quote(kv.key));
    }
    previous = kv.key;
  }
  if (page.more && page.kvs.empty()) {
    return common::Fail("v3 range reply is cut short: more keys follow but the page holds none");
  }
  // More keys than count pass here: 5 keys with count 3 are left for PageBudget::Take to refuse.
  if (!page.more && page.count > static_cast<std::int64_t>(page.kvs.size())) {
    return common::Fail("v3 range reply is cut short: " + std::to_string(page.kvs.size()) + " of " +
                        std::to_string(page.count) + " keys");
  }
  return {};
}

common::Result<void> PageBudget::Take(const RangeResponse& page, std::int64_t revision) {
  // A flag marks the first page because a count of 0 is a valid budget.
  if (!started_) {
    started_ = true;
    left_ = counted_ = page.count;
  }
  const auto keys = static_cast<std::int64_t>(page.kvs.size());
  // With a count of 5, pages of 3 and 2 keys leave 0, and one further key fails.
  if (keys > left_) {
    return common::Fail("v3 range reply brings more keys than the range held at revision " +
                        std::to_string(revision) + " (" + std::to_string(counted_) + ")");
  }
  left_ -= keys;
  return {};
}

}  // namespace cfgctl::etcd::v3
