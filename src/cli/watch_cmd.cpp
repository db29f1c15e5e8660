#include "cli/watch_cmd.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "cli/change_line.h"

namespace cfgctl::cli {
namespace {

// Held while a line is written, and for good once the watch is over: an interrupt waits for
// the line being written, and after the watch leaves the run to end as it does.
std::mutex& LineLock() {
  static std::mutex lock;
  return lock;
}

// SIGINT and SIGTERM go to a thread of their own, which ends the run with status 0 between two
// lines. Blocked here first, so no other thread (and no thread made later) takes them.
void EndOnInterrupt(Printer& out) {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
  std::thread([interrupts, &out] {
    int signal = 0;
    while (sigwait(&interrupts, &signal) != 0) {
    }
    LineLock().lock();
    (void)out.Flush();
    std::_Exit(0);
  }).detach();
}

// Writes one line out at once. A reader that went away ends the run quietly.
common::Result<void> WriteLine(Printer& out, const std::string& line) {
  const std::lock_guard<std::mutex> hold(LineLock());
  common::Result<void> written = out.Print(line);
  if (written) written = out.Flush();
  if (!written && out.WriteErrno() == EPIPE) std::_Exit(0);
  return written;
}

}  // namespace

common::Result<void> Watch(const Context& ctx, const std::string& key, const WatchLimits& limits) {
  etcd::Feed* feed = ctx.store.Live();
  if (feed == nullptr) return common::Fail("watch needs a store that can follow changes\n");
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is an EPIPE from write, seen in WriteLine
  EndOnInterrupt(ctx.out);
  std::optional<common::Error> unprinted;  // a failed write is the command's own error
  std::uint64_t printed = 0;
  common::Result<void> followed =
      feed->Follow(key, limits.from, [&](const etcd::Change& change) -> common::Result<bool> {
        common::Result<std::string> line = ChangeLine(ctx, change);
        if (!line) return std::unexpected(std::move(line.error()));
        if (common::Result<void> written = WriteLine(ctx.out, *line); !written) {
          unprinted = written.error();
          return std::unexpected(std::move(written.error()));
        }
        return limits.count != 0 && ++printed == limits.count;
      });
  LineLock().lock();  // from here on an interrupt waits for the run's own end
  if (unprinted) return std::unexpected(std::move(*unprinted));
  if (!followed)
    return common::Fail(FailureLine("watch " + key + " failed. error:", followed.error().text));
  return {};
}

}  // namespace cfgctl::cli
