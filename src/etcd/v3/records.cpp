/*
 * Builds txn guards and maintains KvList's in-place records, whose body_, read_ and records_ work
 * together when an element is read.
 */
#include "etcd/v3/records.h"

namespace cfgctl::etcd::v3 {

Compare Compare::Absent(std::string key) {
  return Compare{.relation = Relation::kEqual, .target = Target::kCreate, .key = std::move(key)};
}

Compare Compare::ModRevisionIs(std::string key, std::int64_t revision) {
  return Compare{.relation = Relation::kEqual,
                 .target = Target::kMod,
                 .key = std::move(key),
                 .number = revision};
}

void KvList::clear() {
  views_.clear();
  // While records_ is nonempty, size and indexing ignore views_.
  records_.clear();
  body_ = nullptr;
  read_ = nullptr;
}

void KvList::AddRecord(std::string_view body, std::string_view record, RecordReader read) {
  body_ = body.data();
  read_ = read;
  // The offset is a pointer difference, so a copied record would not do.
  records_.push_back({static_cast<std::uint32_t>(record.data() - body.data()),
                      static_cast<std::uint32_t>(record.size())});
}

}  // namespace cfgctl::etcd::v3
