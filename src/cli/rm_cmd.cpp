/*
 * Removes a tree in two passes: a read that prints and remembers each key holding a value, then
 * the store's removal, whose returned keys are compared with that list. A dry run ends between the
 * two. The listing is flushed before the removal is sent, so a failed output leaves the tree
 * untouched.
 */
#include "cli/rm_cmd.h"

#include <unordered_set>
#include <vector>

#include "http/url.h"

namespace cfgctl::cli {

common::Result<void> Remove(const Context& ctx, const std::string& key) {
  auto failed = [&key](std::string_view reason) {
    return common::Fail(FailureLine("rm " + key + " failed. error:", reason));
  };
  if (http::CleanPath("/" + key) == "/") {
    return failed("refusing to remove the root, which holds every key");
  }
  std::unordered_set<std::string> listed;
  // Keeps an output failure apart from a store failure. It is tested before `read`, and returned
  // without the "rm" prefix.
  common::Result<void> printed;
  common::Result<void> read =
      ctx.store.Read(key, [&](const etcd::Entry& entry) -> common::Result<void> {
        // Directories are neither printed nor counted, so the summary counts values only.
        if (entry.dir) return {};
        listed.emplace(entry.key);
        if (printed = ctx.out.Print(entry.key); !printed) return printed;
        return printed = ctx.out.Print("\n");
      });
  if (!printed) return printed;
  if (!read) return failed(read.error().text.empty() ? kAbsent : read.error().text);
  const auto summary = [&key](std::size_t n, bool dry_run) {
    const std::string count = std::to_string(n) + (n == 1 ? " key" : " keys") + " under " + key;
    return dry_run ? "would remove " + count + " (dry run)\n" : "removed " + count + "\n";
  };
  if (ctx.DryRun()) return ctx.out.Print(summary(listed.size(), true));
  if (common::Result<void> r = ctx.out.Flush(); !r) return r;
  common::Result<std::vector<std::string>> removed = ctx.store.Remove(key);
  // Here the store cannot tell whether the removal happened, so the message says that it may have.
  if (!removed && removed.error().kind == common::ErrorKind::kUnknownOutcome) {
    return common::Fail("rm " + key + " failed. error:" +
                        WithOutcome(removed.error(), key + " may have been removed"));
  }
  // A tree that is gone by the time the removal lands, after the listing found it: the
  // removal was sent again after its reply was lost (its first copy removed it), or another
  // writer removed it. Either way the keys listed are removed.
  if (!removed && removed.error().kind == common::ErrorKind::kNotFound && !listed.empty()) {
    // The empty list turns the error into a success: the loop below adds nothing and the count
    // stays at the keys listed.
    removed = std::vector<std::string>{};
  }
  if (!removed) return failed(removed.error().text.empty() ? kAbsent : removed.error().text);
  // With 3 keys listed and 4 returned by the removal, only the fourth is printed here and the
  // count ends at 4.
  std::size_t count = listed.size();
  for (const std::string& gone : *removed) {
    if (listed.contains(gone)) continue;
    ++count;
    if (common::Result<void> r = ctx.out.Print(gone + "\n"); !r) return r;
  }
  std::string done = summary(count, false);
  if (const std::int64_t at = ctx.store.LastRevision(); at > 0) {
    // Inserted before the closing line feed, so "removed 2 keys under /a" gains " (revision 7)" on
    // the same line.
    done.insert(done.size() - 1, " (revision " + std::to_string(at) + ")");
  }
  return ctx.out.Print(done);
}

}  // namespace cfgctl::cli
