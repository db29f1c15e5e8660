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
// overwrite_undecryptable is on.
Result<Tree> ReadPlainTree(const Context& ctx, const std::string& base, const std::string& fail);

// The keys an import of `doc` under `base` writes, as the store will name them (cleaned), each
// with its last value, in the order the import writes them first.
Wanted ImportedKeys(const std::string& base, const ImportTree& doc);

struct PlanLine {
  char mark = '+';  // '+' add, '~' change, '-' remove
  std::string key;
  std::string old_value{};    // '~' and '-'
  std::string new_value{};    // '+' and '~'
  std::int64_t revision = 0;  // the tree's revision of the key; 0 for '+'
};

struct Plan {
  std::vector<PlanLine> lines;  // '+' and '~' in the wanted order, then '-' in key order
  std::size_t added = 0, changed = 0, removed = 0, unchanged = 0;
};

// What turns `tree` into exactly `wanted`. A value that does not decrypt is changed even to a
// wanted value equal to its stored text.
Plan MakePlan(const Wanted& wanted, const Tree& tree);

// One line per entry:  + <key> "<new>"  /  ~ <key> "<old>" -> "<new>"  /  - <key> "<old>",
// each in its mark's colour with style.colour; with style.json, PlanLineJson instead.
Result<void> PrintPlanLines(Printer& out, const Plan& plan, const OutputStyle& style = {});

// "<a> added, <c> changed, <r> removed, <u> unchanged"
std::string PlanCounts(const Plan& plan);

// The first wanted key that lies below a key holding a value in the tree (one not also wanted):
// "the key <key> is below the value <holder>"; empty when there is none.
std::string KeyBelowValue(const Wanted& wanted, const Tree& tree);

// Carries out `plan` with guarded writes in key order, in batches of the store's limit (split
// further when the server refuses a batch as too large), then removes the directories (v2)
// the removals left empty below `base`, each only while it is still empty. Values are
// encrypted by `settings` as for every write. Errors, each `fail` followed by the reason and a line
// feed:
//   key <key> changed since it was read; nothing of this batch was written
// or the store's reason; either followed, once earlier batches wrote something, by
//   " (earlier batches wrote <n> of <m> changes, through <key>)".
// `tree` is the tree the plan was made from.
// `progressed` is told how many of the writes are done after each batch.
Result<void> CarryOut(
    etcd::Store& store, const Plan& plan, const Tree& tree, const std::string& base,
    const config::Settings& settings, const std::string& fail,
    const std::function<void(std::size_t done, std::size_t total)>& progressed = {});

// The last line of a run, before the counts: "applied to /p/r/config" and its dry-run form
// "would apply to /p/r/config".
struct Outcome {
  std::string done;
  std::string would;
};

// Prints the plan's lines and flushes them (they reach the output before any write), then,
// unless the dry run is on, carries the plan out (CarryOut), and ends with
//   <done>: <counts>     or, in the dry run,     <would>: <counts> (dry run)
// (with -json: PlanSummaryJson(<done> or <would>, ...)).
Result<void> CarryOutAndReport(const Context& ctx, const Plan& plan, const Tree& tree,
                               const std::string& base, const std::string& fail,
                               const Outcome& outcome);

}  // namespace cfgctl::cli
