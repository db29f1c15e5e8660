// Batches spread over several writers: each key written once, lines in order, concurrency real,
// and the first failure in the items' order reported.

#include "etcd/parallel_put.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/memory_store.h"

namespace cfgctl::etcd {
namespace {

using namespace std::chrono_literals;

std::vector<KeyValue> Items(int n) {
  std::vector<KeyValue> items;
  for (int i = 0; i < n; ++i) items.push_back({"k" + std::to_string(i), "v" + std::to_string(i)});
  return items;
}

// Shared by the writers of one test: what they wrote, and a way to wait for each other.
struct Board {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> written;  // every key any writer was given
  int in_flight = 0;
  int most_in_flight = 0;
  std::vector<std::string> failed;  // first keys of the batches that failed

  // Waits until `ready` holds (or 10 s pass: the test then fails on what it checks).
  void WaitFor(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready) {
    changed.wait_for(lock, 10s, ready);
  }
};

// A memory store that records its batches on the board; `hook` runs inside each PutMany and
// may fail it.
struct Writer {
  using Hook = std::function<common::Result<void>(std::span<const KeyValue>, Board&,
                                                  std::unique_lock<std::mutex>&)>;
  Writer(Board& board, Hook hook) {
    store.batch_limit = 3;
    store.on_batch = [this, &board, hook = std::move(hook)](
                         std::span<const KeyValue> items) -> common::Result<void> {
      std::unique_lock lock(board.mutex);
      threads.push_back(std::this_thread::get_id());
      board.most_in_flight = std::max(board.most_in_flight, ++board.in_flight);
      board.changed.notify_all();
      common::Result<void> result = hook ? hook(items, board, lock) : common::Result<void>{};
      --board.in_flight;
      if (result) {
        for (const KeyValue& item : items) board.written.push_back(item.key);
      } else {
        board.failed.push_back(items.front().key);
      }
      board.changed.notify_all();
      return result;
    };
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  testkit::MemoryStore store;
  std::vector<std::thread::id> threads;  // the thread of every PutMany
};

// The keys of the batches `written` saw, in the order it saw them.
struct Seen {
  std::vector<std::string> keys;
  std::vector<std::size_t> sizes;
  BatchWritten Sink() {
    return [this](std::span<const KeyValue> batch) {
      sizes.push_back(batch.size());
      for (const KeyValue& item : batch) keys.push_back(item.key);
    };
  }
};

std::vector<std::string> KeysOf(const std::vector<KeyValue>& items) {
  std::vector<std::string> keys;
  for (const KeyValue& item : items) keys.push_back(item.key);
  return keys;
}

TEST(PutInParallel, WritesEveryKeyOnceWithBatchesInFlightTogether) {
  Board board;
  // No batch finishes until a second one is in flight, so writers taking turns would stall.
  const Writer::Hook overlap = [](std::span<const KeyValue>, Board& b,
                                  std::unique_lock<std::mutex>& lock) -> common::Result<void> {
    b.WaitFor(lock, [&] { return b.most_in_flight >= 2; });
    return {};
  };
  Writer a(board, overlap), b(board, overlap), c(board, overlap);
  Store* writers[] = {&a.store, &b.store, &c.store};
  const std::vector<KeyValue> items = Items(11);
  Seen seen;
  ASSERT_TRUE(PutInParallel(writers, items, 3, seen.Sink()));

  EXPECT_EQ(seen.keys, KeysOf(items));
  EXPECT_EQ(seen.sizes, (std::vector<std::size_t>{3, 3, 3, 2}));
  std::vector<std::string> written = board.written;
  std::sort(written.begin(), written.end());
  std::vector<std::string> expected = KeysOf(items);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);
  EXPECT_GE(board.most_in_flight, 2);
  for (const Writer* w : {&a, &b, &c}) {
    for (std::thread::id id : w->threads) EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(PutInParallel, ReportsTheFirstFailureInTheItemsOrderNotInTime) {
  Board board;
  // Batch 1 (k3..k5) fails only after batch 2 (k6..k8) has failed; batch 0 succeeds.
  const Writer::Hook hook = [](std::span<const KeyValue> batch, Board& b,
                               std::unique_lock<std::mutex>& lock) -> common::Result<void> {
    if (batch.front().key == "k3") {
      b.WaitFor(lock, [&] { return !b.failed.empty(); });
      return common::Fail("batch 1 failed");
    }
    if (batch.front().key == "k6") return common::Fail("batch 2 failed");
    return {};
  };
  Writer a(board, hook), b(board, hook);
  Store* writers[] = {&a.store, &b.store};
  Seen seen;
  common::Result<void> result = PutInParallel(writers, Items(30), 3, seen.Sink());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "batch 1 failed");
  EXPECT_EQ(seen.keys, (std::vector<std::string>{"k0", "k1", "k2"}));
  EXPECT_EQ(board.failed, (std::vector<std::string>{"k6", "k3"}));
  // Both writers were busy until the failures, and no batch is handed out after one.
  EXPECT_EQ(board.written, seen.keys);
}

TEST(PutInParallel, OneWriterWorksOnTheCallingThreadAndStopsAtTheFailure) {
  Board board;
  Writer only(board,
              [](std::span<const KeyValue> batch, Board&,
                 std::unique_lock<std::mutex>&) -> common::Result<void> {
                if (batch.front().key == "k4") return common::Fail("etcdserver: request timed out");
                return {};
              });
  Store* writers[] = {&only.store};
  Seen seen;
  common::Result<void> result = PutInParallel(writers, Items(10), 2, seen.Sink());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "etcdserver: request timed out");
  EXPECT_EQ(seen.keys, (std::vector<std::string>{"k0", "k1", "k2", "k3"}));
  EXPECT_EQ(board.written, seen.keys);
  for (std::thread::id id : only.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace cfgctl::etcd
