#include "etcd/parallel_put.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cfgctl::etcd {
namespace {

// The batches of `items`: batch i holds items [i * size, (i + 1) * size).
template <class Item>
class Batches {
 public:
  Batches(std::span<const Item> items, std::size_t size)
      : items_(items), size_(std::max<std::size_t>(1, size)) {}
  std::size_t count() const { return (items_.size() + size_ - 1) / size_; }
  std::span<const Item> operator[](std::size_t i) const {
    return items_.subspan(i * size_, std::min(size_, items_.size() - i * size_));
  }

 private:
  std::span<const Item> items_;
  std::size_t size_;
};

// What writing one batch gives besides success: for puts nothing, for guarded writes the
// indexes of the refused writes.
struct Nothing {};
using Refused = std::vector<std::size_t>;

template <class Item, class Outcome>
using WriteBatch = std::function<common::Result<Outcome>(Store&, std::span<const Item>)>;
template <class Item, class Outcome>
using BatchDone = std::function<void(std::span<const Item>, const Outcome&)>;

// What the writer threads and the calling thread share, under `mutex`.
template <class Outcome>
struct Progress {
  explicit Progress(std::size_t batches) : results(batches) {}

  std::mutex mutex;
  std::condition_variable finished;                             // a batch has its result
  std::size_t next = 0;                                         // the next batch to hand out
  bool failed = false;                                          // a batch failed: hand out no more
  std::vector<std::optional<common::Result<Outcome>>> results;  // per batch, once written or failed
};

// A writer thread: takes the next batch until none is left or one has failed.
template <class Item, class Outcome>
void WriteBatches(Store& writer, const Batches<Item>& batches,
                  const WriteBatch<Item, Outcome>& write, Progress<Outcome>& progress) {
  for (;;) {
    std::size_t i = 0;
    {
      const std::lock_guard lock(progress.mutex);
      if (progress.failed || progress.next == batches.count()) return;
      i = progress.next++;
    }
    common::Result<Outcome> result = write(writer, batches[i]);
    {
      const std::lock_guard lock(progress.mutex);
      progress.failed = progress.failed || !result;
      progress.results[i] = std::move(result);
    }
    progress.finished.notify_all();
  }
}

template <class Item, class Outcome>
common::Result<void> WriteInOrder(Store& writer, const Batches<Item>& batches,
                                  const WriteBatch<Item, Outcome>& write,
                                  const BatchDone<Item, Outcome>& done) {
  for (std::size_t i = 0; i < batches.count(); ++i) {
    common::Result<Outcome> result = write(writer, batches[i]);
    if (!result) return std::unexpected(result.error());
    done(batches[i], *result);
  }
  return {};
}

template <class Item, class Outcome>
common::Result<void> WriteInParallel(std::span<Store* const> writers, std::span<const Item> items,
                                     std::size_t batch_size, const WriteBatch<Item, Outcome>& write,
                                     const BatchDone<Item, Outcome>& done) {
  const Batches<Item> batches(items, batch_size);
  if (writers.size() == 1) return WriteInOrder(*writers.front(), batches, write, done);
  Progress<Outcome> progress(batches.count());
  std::vector<std::jthread> threads;
  threads.reserve(writers.size());
  for (Store* writer : writers) {
    threads.emplace_back(
        [writer, &batches, &write, &progress] { WriteBatches(*writer, batches, write, progress); });
  }
  // Every batch before a failed one was handed out before it, so each wait below ends.
  for (std::size_t i = 0; i < batches.count(); ++i) {
    std::unique_lock lock(progress.mutex);
    progress.finished.wait(lock, [&] { return progress.results[i].has_value(); });
    common::Result<Outcome> result = *progress.results[i];
    lock.unlock();
    if (!result) return std::unexpected(result.error());  // the threads finish what they sent
    done(batches[i], *result);
  }
  return {};
}

// Writes `batch` through `writer`, halving it on a refusal for a changed key or for its size;
// the indexes (offset by `first`) of single writes refused for a changed key go to `refused`.
common::Result<void> WriteGuardedHalving(Store& writer, std::span<const GuardedWrite> batch,
                                         std::size_t first, Refused& refused) {
  common::Result<void> result = writer.WriteGuarded(batch);
  if (result) return {};
  const common::ErrorKind kind = result.error().kind;
  if (kind == common::ErrorKind::kConflict && batch.size() == 1) {
    refused.push_back(first);
    return {};
  }
  if ((kind != common::ErrorKind::kConflict && kind != common::ErrorKind::kTooLarge) ||
      batch.size() == 1) {
    return result;
  }
  const std::size_t half = batch.size() / 2;
  if (common::Result<void> front = WriteGuardedHalving(writer, batch.first(half), first, refused);
      !front) {
    return front;
  }
  return WriteGuardedHalving(writer, batch.subspan(half), first + half, refused);
}

}  // namespace

common::Result<void> PutInParallel(std::span<Store* const> writers, std::span<const KeyValue> items,
                                   std::size_t batch_size, const BatchWritten& written) {
  const WriteBatch<KeyValue, Nothing> write =
      [](Store& writer, std::span<const KeyValue> batch) -> common::Result<Nothing> {
    if (common::Result<void> put = writer.PutMany(batch); !put) return std::unexpected(put.error());
    return Nothing{};
  };
  return WriteInParallel<KeyValue, Nothing>(
      writers, items, batch_size, write,
      [&written](std::span<const KeyValue> batch, const Nothing&) { written(batch); });
}

common::Result<void> WriteGuardedInParallel(std::span<Store* const> writers,
                                            std::span<const GuardedWrite> writes,
                                            std::size_t batch_size,
                                            const GuardedBatchWritten& written) {
  const WriteBatch<GuardedWrite, Refused> write =
      [](Store& writer, std::span<const GuardedWrite> batch) -> common::Result<Refused> {
    Refused refused;
    if (common::Result<void> done = WriteGuardedHalving(writer, batch, 0, refused); !done) {
      return std::unexpected(done.error());
    }
    return refused;
  };
  return WriteInParallel<GuardedWrite, Refused>(
      writers, writes, batch_size, write,
      [&written](std::span<const GuardedWrite> batch, const Refused& refused) {
        written(batch, refused);
      });
}

}  // namespace cfgctl::etcd
