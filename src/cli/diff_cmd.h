#pragma once
// diff FILE: what set-from-file FILE would change in the cluster, without writing.

#include <string>

#include "cli/context.h"

namespace cfgctl::cli {

// Compares the keys the import of `file_name` would write with the tree at the base path
// (values decrypted), and prints one line per difference, keys as the store names them and
// values quoted:
//   + <key> "<new>"                 a key the import would add
//   ~ <key> "<old>" -> "<new>"      a key whose value it would change
//   - <key> "<old>"                 a key of the tree that the file does not hold (the import
//                                   leaves it alone)
// "+" and "~" lines in the file's order, then "-" lines in key order; unchanged keys are not
// listed. Then one summary line:
//   <a> to add, <c> to change, <u> unchanged, <o> only in the tree
// With -json: PlanLineJson per line and PlanSummaryJson("diff <base>", ...) (cli/json_lines.h).
// A base path that does not exist yet counts as an empty tree. Returns whether the import would
// write anything (a "+" or "~" line). The file's errors are the import's (LoadImport); a read
// failure is "diff <base> failed. error:<reason>" and a line feed.
common::Result<bool> Diff(const Context& ctx, const std::string& file_name);

// The exit status of a diff that found keys the import would add or change. Not 1, which every
// failure gives, nor 2 (option errors): a script tells "up to date" (0), "changes pending" (3)
// and "failed" (1) apart, as `terraform plan -detailed-exitcode` does with its own numbers.
// Keys only in the tree do not count: the import never removes them.
inline constexpr int kDiffPending = 3;

}  // namespace cfgctl::cli
