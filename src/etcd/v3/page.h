#pragma once
// The checks every range page passes before any of its keys is used, whatever transport brought
// it: a page that strays outside the range asked for, repeats a key, or claims more keys without
// holding any would make a read print foreign keys, or page for ever.

#include "common/error.h"
#include "etcd/v3/records.h"

namespace cfgctl::etcd::v3 {

// Whether `page` answers `range`: every key within [range.key, range.range_end) (the key alone
// for an empty range_end; no upper bound for "\0"), in strictly ascending order, at least one
// key when `more` is set, and no fewer keys than `count` when it is not. Since a next page
// starts just past the last key, a page that passes always moves the read forward. Errors:
//   v3 range reply holds key "/other/x", outside the range read
//   v3 range reply repeats or misorders key "/t/a"
//   v3 range reply is cut short: more keys follow but the page holds none
//   v3 range reply is cut short: 3 of 5 keys
common::Result<void> CheckPage(const RangeRequest& range, const RangeResponse& page);

// What the pages of one paged read may still bring. The first page's count is the number of
// keys in the whole range at the read's revision, and every later page is read at that
// revision: together the pages hold no more keys than that, so a server that ignores the
// revision and brings fresh keys on every page cannot keep a read going for ever.
class PageBudget {
 public:
  // Takes `page` from the budget (the first page sets it). Error:
  //   v3 range reply brings more keys than the range held at revision 42 (20000)
  common::Result<void> Take(const RangeResponse& page, std::int64_t revision);

 private:
  bool started_ = false;
  std::int64_t left_ = 0;
  std::int64_t counted_ = 0;
};

}  // namespace cfgctl::etcd::v3
