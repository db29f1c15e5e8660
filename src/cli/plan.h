#pragma once
// What it takes to make a tree equal to a set of wanted values: the tree read with each key's
// revision (values decrypted), the plan's lines in diff's forms, and the guarded writes that
// carry it out. Shared by diff, apply and restore.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/context.h"
#include "cli/import_tree.h"
#include "etcd/store.h"

namespace cfgctl::cli {

// A key of the tree: its plain value and the revision of its last change. With
// overwrite_undecryptable, a value that does not decrypt is kept as stored, with the reason.
struct TreeValue {
  std::string value;
  std::int64_t revision = 0;
  std::string undecryptable{};  // why the value does not decrypt; empty when it does
};
using Tree = std::map<std::string, TreeValue>;  // keys as the store names them, in key order

// Wanted values in the order they were given; a key appears once, with its last value.
using Wanted = std::vector<std::pair<std::string, std::string>>;

// Reads the tree at `base` with each key's revision, values decrypted. A base that does not
// exist is an empty tree. Errors, each `fail` followed by the reason and a line feed: the read's
// reason (an absent one shown as %!s(<nil>)), or "<key>: <decryption failure>" unless
// overwrite_undecryptable is on. `revision`, when given, receives the store's revision the read
// saw (0 for a tree that does not exist).
common::Result<Tree> ReadPlainTree(const Context& ctx, const std::string& base,
                                   const std::string& fail, std::int64_t* revision = nullptr);

// The keys an import of `doc` under `base` writes, as the store will name them (cleaned), each
// with its last value, in the order the import writes them first. `skipped`, when given,
// receives the members the import skips (":is not map or string": a number, boolean, array or
// null under import_values = strings, null always), cleaned, in document order.
Wanted ImportedKeys(const std::string& base, const ImportTree& doc,
                    std::vector<std::string>* skipped = nullptr);

struct PlanLine {
  char mark = '+';  // '+' add, '~' change, '-' remove
  std::string key;
  std::string old_value{};    // '~' and '-'
  std::string new_value{};    // '+' and '~'
  std::int64_t revision = 0;  // the tree's revision of the key; 0 for '+'
};

struct Plan {
  std::vector<PlanLine> lines;       // '+' and '~' in the wanted order, then '-' in key order
  std::vector<std::string> skipped;  // members the file holds but the import skips
  std::size_t added = 0, changed = 0, removed = 0, unchanged = 0;
};

// What turns `tree` into exactly `wanted`, leaving the keys in `skipped` (members of the file
// the import skips) as they are: the file holds them, so they are never removed. A value that
// does not decrypt is changed even to a wanted value equal to its stored text.
Plan MakePlan(const Wanted& wanted, const Tree& tree, std::vector<std::string> skipped = {});

// "<key> :is not map or string" for each skipped member, as set-from-file says it, then one
// line per entry:  + <key> "<new>"  /  ~ <key> "<old>" -> "<new>"  /  - <key> "<old>",
// each in its mark's colour with style.colour; with style.json, PlanLineJson instead.
common::Result<void> PrintPlanLines(Printer& out, const Plan& plan, const OutputStyle& style = {});

// "<a> added, <c> changed, <r> removed, <u> unchanged", then ", <s> not map or string" when
// the file has members the import skips.
std::string PlanCounts(const Plan& plan);

// ", <s> not map or string" when the plan skipped members, else nothing.
std::string SkippedCount(const Plan& plan);

// The first wanted key that lies below a key holding a value in the tree (one not also wanted):
// "the key <key> is below the value <holder>"; empty when there is none.
std::string KeyBelowValue(const Wanted& wanted, const Tree& tree);

// The tree a plan starts from: its keys and the store's revision they were read at.
struct ReadTree {
  const Tree& keys;
  std::int64_t revision = 0;
};

// Carries out `plan` with guarded writes in key order, in batches of the store's limit (split
// further when the server refuses a batch as too large), then removes the directories (v2)
// the removals left empty below `base`, each only while it is still empty. Every batch is also
// guarded by the whole tree (Store::GuardTree): nothing under `base` may have changed since
// `guard_revision`, and no key of `tree` may have been removed. Values
// are encrypted by `settings` as for every write. Errors, each `fail` followed by the reason and
// a line feed:
//   key <key> changed since it was read; nothing of this batch was written
//   a key under <base> changed since it was read; nothing of this batch was written
//   the batch from <key> may have been written, its reply lost: its guards found only some
//   keys as it leaves them; not as written: <key>, ...
//   <the store's reason>the batch from <key> may have been written: the reply was lost and
//   reading back failed
// or the store's reason; each followed, once earlier batches wrote something, by
// " (earlier batches wrote <n> of <m> changes, through <key>)".
// `progressed` is told how many of the writes are done after each batch.
common::Result<void> CarryOut(
    etcd::Store& store, const Plan& plan, const ReadTree& tree, const std::string& base,
    const config::Settings& settings, const std::string& fail, std::int64_t guard_revision,
    const std::function<void(std::size_t done, std::size_t total)>& progressed = {});

// The last line of a run, before the counts: "applied to /p/r/config" and its dry-run form
// "would apply to /p/r/config".
struct Outcome {
  std::string done;
  std::string would;
};

// Prints the plan's lines and flushes them (they reach the output before any write), then,
// unless the dry run is on, carries the plan out (CarryOut), and ends with
//   <done>: <counts>[ (revision R)]   or, in the dry run,   <would> at revision R: <counts> (dry
//   run)
// (with -json: PlanSummaryJson(...) of those words). Where the store did not see in its requests
// that the writes left the tree as planned (Store::TreeKept: v2 always; v3 after a removal by
// another writer that its txn could not compare, or a lost reply), the tree is read back, and a
// key that differs from the plan's end state fails the run (CarryOut's "written, but keys
// under ..."). R after the writes is the revision they
// produced (the read's when there was nothing to write), named where the store keeps revisions
// (v3); in the dry run, the revision the tree was read at. With -if-revision R the plan is
// refused, nothing written, when anything under `base` changed after R:
//   the tree under <base> changed after revision R; nothing was written
// `pending`, when given, is set when a dry run found something to write.
common::Result<void> CarryOutAndReport(const Context& ctx, const Plan& plan, const ReadTree& tree,
                                       const std::string& base, const std::string& fail,
                                       const Outcome& outcome, bool* pending = nullptr);

}  // namespace cfgctl::cli
