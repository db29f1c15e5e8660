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
Result<void> PutInParallel(std::span<Store* const> writers, std::span<const KeyValue> items,
                           std::size_t batch_size, const BatchWritten& written);

}  // namespace cfgctl::etcd
