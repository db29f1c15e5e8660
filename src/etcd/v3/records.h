#pragma once
// etcd's v3 messages that this client sends and reads (etcdserverpb's Range, Put, DeleteRange,
// Txn, Authenticate and Watch, mvccpb's KeyValue and Event) as plain records, the same for both
// transports: gRPC writes and reads them in their protobuf form (grpc/messages.h), the gateway
// in its JSON form (gateway/request.h, gateway/reply.h). Field names follow etcd's API reference
// (api/etcdserverpb/rpc.proto, api/mvccpb/kv.proto).
//
// Requests own their bytes. Replies are read where they lie: every key, value and token of a
// reply is a view into the storage it was read from, which must outlive it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace cfgctl::etcd::v3 {

// ---- Requests ----------------------------------------------------------------------------

struct RangeRequest {
  std::string key{};
  std::string range_end{};    // empty: the key alone
  std::int64_t limit = 0;     // 0: no limit
  std::int64_t revision = 0;  // 0: the newest
  bool count_only = false;    // the reply holds the range's count and no keys
};

struct PutRequest {
  std::string key{};
  std::string value{};
  bool prev_kv = false;
};

struct DeleteRangeRequest {
  std::string key{};
  std::string range_end{};  // empty: the key alone
  bool prev_kv = false;
};

// One condition of a txn: `target` of `key` stands in `relation` to the operand.
struct Compare {
  enum class Relation : std::uint8_t { kEqual = 0, kGreater = 1, kLess = 2, kNotEqual = 3 };
  enum class Target : std::uint8_t { kVersion = 0, kCreate = 1, kMod = 2, kValue = 3 };
  Relation relation = Relation::kEqual;
  Target target = Target::kVersion;
  std::string key{};
  // The version, create_revision or mod_revision compared with (kVersion, kCreate, kMod).
  std::int64_t number = 0;
  std::string value{};      // kValue
  std::string range_end{};  // empty: the key alone

  // The guards of a write: the key does not exist (its create_revision is 0); the key's last
  // change is still `revision` (its mod_revision).
  static Compare Absent(std::string key);
  static Compare ModRevisionIs(std::string key, std::int64_t revision);
};

using RequestOp = std::variant<RangeRequest, PutRequest, DeleteRangeRequest>;

struct TxnRequest {
  std::vector<Compare> compare{};  // all must hold for `success` to run; else `failure` runs
  std::vector<RequestOp> success{};
  std::vector<RequestOp> failure{};

  // etcd answers each op of the branch it ran with one response: a reply that holds more is no
  // reply to this txn, and is refused before it can cost memory without bound.
  std::size_t MostResponses() const { return std::max(success.size(), failure.size()); }
};

struct AuthenticateRequest {
  std::string name{};
  std::string password{};
};

// A watch of [key, range_end) from start_revision; a WatchRequest holding it as its
// create_request (the only request of the stream this client sends).
struct WatchCreateRequest {
  std::string key{};
  std::string range_end{};          // empty: the key alone
  std::int64_t start_revision = 0;  // 0: from now on
  bool prev_kv = false;             // each event carries the key's value before it
  bool progress_notify = false;     // a quiet watch hears the revision now and then
};

// ---- Replies -----------------------------------------------------------------------------

struct ResponseHeader {
  std::uint64_t cluster_id = 0;
  std::uint64_t member_id = 0;
  std::int64_t revision = 0;
  std::uint64_t raft_term = 0;
};

struct KeyValueView {
  std::string_view key{};
  std::string_view value{};
  std::int64_t create_revision = 0;
  std::int64_t mod_revision = 0;
  std::int64_t version = 0;
  std::int64_t lease = 0;
};

// The key-values of a range reply (or a removal's prev_kvs), read by value. They are kept as views,
// or, by a reader whose records are tiny (a few protobuf bytes each, as a hostile server may send
// millions of them), as each record's place in the reply's body with the function that reads one: a
// view costs more than such a record, a place less.
class KvList {
 public:
  // Reads a record kept in place (checked to read when it was kept).
  using RecordReader = KeyValueView (*)(std::string_view record);

  class Iterator {
   public:
    using value_type = KeyValueView;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const KvList* list, std::size_t i) : list_(list), i_(i) {}
    KeyValueView operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const KvList* list_ = nullptr;
    std::size_t i_ = 0;
  };

  KvList() = default;
  KvList(std::vector<KeyValueView> views) : views_(std::move(views)) {}  // NOLINT: a list
  KvList(std::initializer_list<KeyValueView> views) : views_(views) {}

  std::size_t size() const { return records_.empty() ? views_.size() : records_.size(); }
  bool empty() const { return size() == 0; }
  KeyValueView operator[](std::size_t i) const {
    if (records_.empty()) return views_[i];
    const Place place = records_[i];
    return read_(std::string_view(body_ + place.offset, place.size));
  }
  KeyValueView front() const { return (*this)[0]; }
  KeyValueView back() const { return (*this)[size() - 1]; }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // Empties the list; its storage stays for the next page.
  void clear();
  void reserve(std::size_t n) { views_.reserve(n); }
  void push_back(const KeyValueView& kv) { views_.push_back(kv); }
  KeyValueView& emplace_back() { return views_.emplace_back(); }
  // Room for `n` records kept in place.
  void ReserveRecords(std::size_t n) { records_.reserve(n); }
  // Keeps `record`, bytes of `body` that `read` reads, as its place in `body`. REQUIRES: every
  // record of the list lies in the same body (under 4 GiB) and takes the same reader.
  void AddRecord(std::string_view body, std::string_view record, RecordReader read);

 private:
  std::vector<KeyValueView> views_;
  const char* body_ = nullptr;  // the body the records lie in
  RecordReader read_ = nullptr;
  struct Place {
    std::uint32_t offset;
    std::uint32_t size;
  };
  std::vector<Place> records_;
};

struct RangeResponse {
  ResponseHeader header{};
  KvList kvs{};            // in key order
  bool more = false;       // keys past this page remain in the range
  std::int64_t count = 0;  // keys in the whole range, not the page
};

struct PutResponse {
  ResponseHeader header{};
  std::optional<KeyValueView> prev_kv{};
};

struct DeleteRangeResponse {
  ResponseHeader header{};
  std::int64_t deleted = 0;
  KvList prev_kvs{};
};

// std::monostate: a nested txn's reply, stepped over.
using ResponseOp = std::variant<std::monostate, RangeResponse, PutResponse, DeleteRangeResponse>;

struct TxnResponse {
  ResponseHeader header{};
  bool succeeded = false;
  std::vector<ResponseOp> responses{};
};

struct AuthenticateResponse {
  ResponseHeader header{};
  std::string_view token{};
};

struct Event {
  enum class Type : std::uint8_t { kPut = 0, kDelete = 1 };
  Type type = Type::kPut;
  KeyValueView kv{};  // a delete's holds the key and the revision of the delete
  std::optional<KeyValueView> prev_kv{};
};

// One message of a watch's stream.
struct WatchResponse {
  ResponseHeader header{};
  std::int64_t watch_id = 0;
  bool created = false;
  bool canceled = false;
  std::int64_t compact_revision = 0;  // set when the start revision has been compacted
  std::string_view cancel_reason{};
  std::vector<Event> events{};
};

// A key-value record that holds its own key and value.
struct KvRecord {
  std::string key;
  std::string value;
  std::int64_t create_revision = 0;
  std::int64_t mod_revision = 0;
  std::int64_t version = 0;
};

// One event of a watch: a put or a delete at `kv`'s mod_revision (a delete's kv holds the key
// alone).
struct WatchEvent {
  bool deleted = false;
  KvRecord kv;
  std::optional<std::string> prev_value{};  // the value before it, when the watch asked for it
};

// One record of a watch's stream as the store reads it, holding its own keys and values,
// whichever way the watch came.
struct WatchReply {
  std::uint64_t revision = 0;  // header.revision
  bool created = false;
  bool canceled = false;
  std::int64_t compact_revision = 0;  // set when the start revision has been compacted
  std::string cancel_reason;
  std::vector<WatchEvent> events;
};

}  // namespace cfgctl::etcd::v3
