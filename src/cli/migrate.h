#pragma once
// migrate: copies the leaves of a v2 tree into the v3 key space under the same keys, the
// stored texts byte for byte (cipher text stays cipher text), then reads the v3 side back and
// compares. Written against two stores and a line sink, so it runs the same over real clusters
// and over in-memory stores.
//
// Lines (each ends with "\n"; KEY is the key as the v2 server names it):
//   copied KEY                             a key written to v3, after its txn committed
//   would copy KEY                         the same, in a dry run (nothing is written)
//   changed in v3, left as it is: KEY      v3 already holds another value: never overwritten
//   migrate ROOT: C copied, E already equal, X changed in v3, D empty v2 directories
//   migrate ROOT (dry run, nothing written): C to copy, E already equal, X changed in v3,
//       D empty v2 directories                              (one line)
//   differs in v3: KEY                     read back, v3 holds another value or none
//   verified N keys in v3: all match       or: verified N keys in v3: M differ

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "etcd/store.h"

namespace cfgctl::cli {

struct MigrateCounts {
  std::size_t copied = 0;      // written to v3 (to be written, in a dry run)
  std::size_t equal = 0;       // already in v3 with the same value: not written again
  std::size_t changed = 0;     // in v3 with another value: left as v3 has it
  std::size_t empty_dirs = 0;  // empty v2 directories, which have no v3 form
  std::size_t differ = 0;      // after writing, read back from v3 with another value or none
};

// Receives each output line, "\n" included.
using LineSink = std::function<void(std::string_view)>;

// Copies the tree at `root` (read from `v2`) into `v3`, in batches of v3.BatchLimit(), two
// at a time when v3 has a Twin to write beside it. A dry run reads both sides and reports, and
// writes nothing. The error is the first failed read (a v2 key that does not exist included)
// or write; keys whose "copied" line was printed stay written, and so may those of a batch
// sent beside the failed one.
Result<MigrateCounts> Migrate(etcd::Store& v2, etcd::Store& v3, std::string_view root, bool dry_run,
                              const LineSink& out);

// The exit status of a finished migrate: 0 when every key matched in v3 (a dry run: always).
int MigrateStatus(const MigrateCounts& counts, bool dry_run);

}  // namespace cfgctl::cli
