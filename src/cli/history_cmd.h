#pragma once
// history [KEY]: the changes of a key or tree that etcd still holds (v3).

#include <string>

#include "cli/context.h"

namespace cfgctl::cli {

// Prints a first line
//   history of <key> from revision <oldest> to <newest>
// with " (older revisions are compacted)" after it when the store has compacted, then one line
// per change of `key` and the keys below it after <oldest> (the tree as it was at <oldest> is
// their starting point), oldest first, values decrypted and quoted (and cut with -cut N). With
// -rev N, <oldest> is N (and the first line has no remark): the changes after N.
//   <revision> + <key> "<value>"
//   <revision> ~ <key> "<old>" -> "<new>"
//   <revision> - <key> "<old>"
// With -json: first {"history":"<key>","oldest":A,"newest":B}, then one object per change,
// oldest first, {"revision":R,"op":"add"|"change"|"remove","key":K,"old_value":O,"value":V}
// (old_value and value where the line shows them).
// Errors, each followed by a line feed: "history needs etcd_api = v3: the v2 API keeps no
// history"; "history <key> failed. error:<reason>" (the read, the watch, or a value that cannot
// be decrypted: "<key> at revision <r>: <cause>"; a -rev below the oldest revision held or past
// the newest: etcd's reason and "(the oldest revision held is <o>)" or "(the newest revision
// is <n>)").
common::Result<void> History(const Context& ctx, const std::string& key);

}  // namespace cfgctl::cli
