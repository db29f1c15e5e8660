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
class Batches {
 public:
  Batches(std::span<const KeyValue> items, std::size_t size)
      : items_(items), size_(std::max<std::size_t>(1, size)) {}
  std::size_t count() const { return (items_.size() + size_ - 1) / size_; }
  std::span<const KeyValue> operator[](std::size_t i) const {
    return items_.subspan(i * size_, std::min(size_, items_.size() - i * size_));
  }

 private:
  std::span<const KeyValue> items_;
  std::size_t size_;
};

// What the writer threads and the calling thread share, under `mutex`.
struct Progress {
  explicit Progress(std::size_t batches) : results(batches) {}

  std::mutex mutex;
  std::condition_variable finished;                  // a batch has its result
  std::size_t next = 0;                              // the next batch to hand out
  bool failed = false;                               // a batch failed: hand out no more
  std::vector<std::optional<Result<void>>> results;  // per batch, once written or failed
};

// A writer thread: takes the next batch until none is left or one has failed.
void WriteBatches(Store& writer, const Batches& batches, Progress& progress) {
  for (;;) {
    std::size_t i = 0;
    {
      const std::lock_guard lock(progress.mutex);
      if (progress.failed || progress.next == batches.count()) return;
      i = progress.next++;
    }
    Result<void> result = writer.PutMany(batches[i]);
    {
      const std::lock_guard lock(progress.mutex);
      progress.failed = progress.failed || !result;
      progress.results[i] = std::move(result);
    }
    progress.finished.notify_all();
  }
}

Result<void> PutInOrder(Store& writer, const Batches& batches, const BatchWritten& written) {
  for (std::size_t i = 0; i < batches.count(); ++i) {
    if (Result<void> result = writer.PutMany(batches[i]); !result) return result;
    written(batches[i]);
  }
  return {};
}

}  // namespace

Result<void> PutInParallel(std::span<Store* const> writers, std::span<const KeyValue> items,
                           std::size_t batch_size, const BatchWritten& written) {
  const Batches batches(items, batch_size);
  if (writers.size() == 1) return PutInOrder(*writers.front(), batches, written);
  Progress progress(batches.count());
  std::vector<std::jthread> threads;
  threads.reserve(writers.size());
  for (Store* writer : writers) {
    threads.emplace_back(
        [writer, &batches, &progress] { WriteBatches(*writer, batches, progress); });
  }
  // Every batch before a failed one was handed out before it, so each wait below ends.
  for (std::size_t i = 0; i < batches.count(); ++i) {
    std::unique_lock lock(progress.mutex);
    progress.finished.wait(lock, [&] { return progress.results[i].has_value(); });
    Result<void> result = *progress.results[i];
    lock.unlock();
    if (!result) return result;  // the threads finish what they sent and stop
    written(batches[i]);
  }
  return {};
}

}  // namespace cfgctl::etcd
