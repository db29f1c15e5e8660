#pragma once
// migrate: copies the leaves of a v2 tree into the v3 key space under the same keys, the
// stored texts byte for byte (cipher text stays cipher text), then reads the v3 side back and
// compares. Written against two stores and a line sink, so it runs the same over real clusters
// and over in-memory stores.
//
// Every write to v3 is guarded: it happens only while the key is as migrate read it (absent
// for a copy; the same mod_revision for an overwrite or a removal). A key written in v3 by
// someone else between migrate's read and its write is left as v3 has it and reported as
// differing in v3, never overwritten.
//
// Lines (each ends with "\n"; KEY is the key as the server names it):
//   copied KEY                             a key written to v3, after its txn committed
//   would copy KEY                         the same, in a dry run (nothing is written)
//   differs in v3, left as it is: KEY      v3 holds another value (without overwrite, or written
//                                          in v3 during the run): never overwritten
//   overwritten in v3: KEY                 (overwrite) v3 held another value; v2's was written
//   would overwrite KEY                    the same, in a dry run
//   removed from v3: KEY                   (overwrite) a key v2 does not hold, removed from v3
//   would remove KEY                       the same, in a dry run
//   only in v3: KEY                        (without overwrite) a key under the tree that v2
//                                          does not hold: after the read-back, or in a dry run
//                                          after the first read
//   migrate ROOT: C copied, E already equal, X differ in v3, D empty v2 directories (revision N)
//       (N: the revision the writes produced, or the one read when nothing was written;
//       without " (revision N)" where the v3 store names no revisions)
//   migrate ROOT (dry run, nothing written): C to copy, E already equal, X differ in v3,
//       D empty v2 directories[, V only in v3]                (one line; V when not 0)
//   with overwrite: migrate ROOT: C copied, O overwritten, R removed, E already equal, ...
//       and in a dry run: C to copy, O to overwrite, R to remove, E already equal, ...
//   (without overwrite, when X is not 0, after the summary)
//   to make v2's values replace those that differ in v3, set migrate_overwrite = yes in app.conf
//       (it also removes the keys only in v3)                 (one line)
//   differs in v3: KEY                     read back, v3 holds another value or none
//   verified N keys in v3: all match       or: verified N keys in v3: M differ[, V only in v3]

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "etcd/store.h"

namespace cfgctl::cli {

struct MigrateOptions {
  bool dry_run = false;    // read both sides and report; write nothing
  bool overwrite = false;  // v2 is the source: differing v3 values and v3-only keys give way
  // Told how many of the writes are done after each batch (for a progress line).
  std::function<void(std::size_t done, std::size_t total)> progressed{};
};

struct MigrateCounts {
  std::size_t copied = 0;       // written to v3 (to be written, in a dry run)
  std::size_t overwritten = 0;  // overwrite: differing values replaced by v2's
  std::size_t removed = 0;      // overwrite: keys only in v3, removed
  std::size_t equal = 0;        // already in v3 with the same value: not written again
  std::size_t changed = 0;      // in v3 with another value: left as v3 has it
  std::size_t empty_dirs = 0;   // empty v2 directories, which have no v3 form
  std::size_t differ = 0;       // after writing, read back from v3 with another value or none
  std::size_t only_in_v3 = 0;   // keys under the tree v2 does not hold, as last read from v3
  std::int64_t revision = 0;    // v3's revision after the writes (see the summary line)
};

// Receives each output line, "\n" included.
using LineSink = std::function<void(std::string_view)>;

// Copies the tree at `root` (read from `v2`) into `v3`, in guarded batches of v3.BatchLimit(),
// two at a time when v3 has a Twin to write beside it. The error is the first failed read (a
// v2 key that does not exist included) or write; keys whose line was printed stay written, and
// so may those of a batch sent beside the failed one.
common::Result<MigrateCounts> Migrate(etcd::Store& v2, etcd::Store& v3, std::string_view root,
                                      const MigrateOptions& options, const LineSink& out);

// The exit status of a finished migrate: 0 when every v2 key matched in v3 and v3 held no other
// key under the tree (a dry run: always), else 1.
int MigrateStatus(const MigrateCounts& counts, bool dry_run);

}  // namespace cfgctl::cli
