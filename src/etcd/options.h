#pragma once
// The client's tunables in one record, as the settings fill it once at start-up
// (config/client_options.h): what the HTTP/1.1 member loop (etcd/client.h), the gRPC member
// loop (etcd/v3/grpc/client.h) and the v3 store (etcd/v3/store.h) read. The defaults are the
// tool's own; tests set what they exercise.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "etcd/cluster/credentials.h"
#include "etcd/cluster/failover.h"
#include "http/options.h"
#include "http/policy.h"

namespace cfgctl::etcd {

// The v3 store's txns and range pages.
struct V3Options {
  // Entries per list of a txn: etcd's default --max-txn-ops, which etcd 3.4 holds against each
  // of a txn's compares, success ops and failure ops on its own (the longest counts, not their
  // sum). A server with a lower limit lowers it (down to one) on its "too many operations"
  // answer, for this and every later batch: plain puts to half the batch, guarded batches to
  // the power of two below the refused txn's longest list.
  std::size_t max_txn_ops = 128;
  // Key and value bytes per txn, well under etcd's default --max-request-bytes (1.5 MiB, which
  // counts the protobuf request). One larger item still goes, alone.
  std::size_t max_txn_bytes = std::size_t{1} << 20;
  // Keys per range page. etcd 3.4 walks the rest of the range for every page (to count it), so
  // each page costs the server time in proportion to what is left. Over the JSON gateway, on
  // 100,000 keys, pages of 5,000 took 1.3x as long as pages of 20,000; pages of 50,000 were no
  // faster and need 1.6x the memory (20,000 keys of 32-byte values: 3 MB of JSON, a peak of
  // 1.4x the whole reply). gRPC's pages are leaner: see grpc_page_size.
  std::int64_t page_size = 20000;
  // Keys per range page over gRPC, the page_size of the gRPC store. A page costs its protobuf
  // message and one view per key (about 64 bytes), so on 100,000 keys of 32-byte values pages
  // of 50,000 peak at 1.7x the whole reply, and with half the server's walks of pages of 20,000
  // the read takes about a fifth less time.
  std::int64_t grpc_page_size = 50000;
};

struct Options {
  std::vector<std::string> endpoints{};               // URL texts, already normalised
  std::optional<cluster::Credentials> credentials{};  // etcd_user / etcd_password, for every member
  // The way to the members over HTTP/1.1 and HTTP/2: etcd_cacert / etcd_cert / etcd_key in
  // http.tls, the proxies of the environment in http.proxy.
  http::Options http{};
  // The default policy of a call (http/policy.h). Its header bound is the header timeout,
  // lifted over HTTP/1.1 for a request with a true "wait" query parameter.
  http::ExchangePolicy policy{.header = std::chrono::milliseconds(5000)};
  int max_redirects = 10;                 // HTTP/1.1
  cluster::FailoverNotice on_failover{};  // none: failovers go unreported
  V3Options v3{};
};

}  // namespace cfgctl::etcd
