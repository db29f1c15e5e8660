#pragma once
// Batches of puts spread over several views of one store, each on a thread of its own, so that
// as many transactions are in flight as there are views. The server commits concurrent
// transactions together, so a bulk copy goes faster than one request at a time allows.

#include <cstddef>
#include <functional>
#include <span>

#include "common/error.h"
#include "etcd/store.h"

namespace cfgctl::etcd {

// Called on the calling thread with each batch once it and every batch before it are written.
using BatchWritten = std::function<void(std::span<const KeyValue>)>;

// Writes `items` in batches of `batch_size` (at least one key), each through PutMany of one of
// `writers` (one or more), and calls `written` for the batches in the items' order. The error is
// that of the first failed batch in that order; once a failure is seen no batch is started, but
// batches already sent finish, so keys after the failed batch may be written too. One writer does
// everything on the calling thread.
//
// REQUIRES: the keys are distinct (batches in flight have no order among themselves); the
// writers are distinct and each may be used from another thread (see Store::Twin).
common::Result<void> PutInParallel(std::span<Store* const> writers, std::span<const KeyValue> items,
                                   std::size_t batch_size, const BatchWritten& written);

// Called on the calling thread with each guarded batch once it and every batch before it are
// done, and the indexes (into the batch, ascending) of the writes left out because their key
// had changed since it was read.
using GuardedBatchWritten =
    std::function<void(std::span<const GuardedWrite> batch, std::span<const std::size_t> refused)>;

// PutInParallel for guarded writes, each batch through WriteGuarded. A batch refused for a
// changed key or as too large is sent again in halves, down to single writes, so every write
// whose key is unchanged is made and exactly those whose guard fails are left out; such a
// refusal is no error. Other errors are as in PutInParallel.
common::Result<void> WriteGuardedInParallel(std::span<Store* const> writers,
                                            std::span<const GuardedWrite> writes,
                                            std::size_t batch_size,
                                            const GuardedBatchWritten& written);

}  // namespace cfgctl::etcd
