#pragma once
// The Store over the v2 keys view: one PUT per key, a recursive GET walked without recursion,
// and a recursive DELETE.

#include <string_view>

#include "etcd/client.h"
#include "etcd/store.h"
#include "etcd/v2/keys.h"

namespace cfgctl::etcd::v2 {

// The error a Read gives when the server answered without a node: its text is empty, since
// there is no reason to show (the command shows its marker for an absent value instead).
inline bool IsNoNode(const common::Error& error) { return error.text.empty(); }

// Visits the leaves and the empty directories below `root` (itself included), depth first in
// the order of the children lists, with an explicit stack: the depth of the tree does not
// reach the call stack. An error from `visit` stops the walk and is returned.
common::Result<void> VisitNodes(const Node& root, const EntryVisitor& visit);

class V2Store final : public Store, public Feed {
 public:
  // REQUIRES: `client` outlives the store.
  explicit V2Store(Client* client, KeysAPI::User user = KeysAPI::User::kCommands)
      : api_{.client = client, .user = user} {}

  std::size_t BatchLimit() const override { return 1; }
  common::Result<void> Put(std::string_view key, std::string_view value) override;
  common::Result<void> PutMany(std::span<const KeyValue> items) override;
  // Visits the leaves and the empty directories of the reply, depth first in the reply's
  // order (etcd does not sort them); a directory with children shows only through them.
  common::Result<void> Read(std::string_view key, const EntryVisitor& visit) override;
  // Lists the tree with a recursive GET, then removes it with one recursive DELETE. A key
  // written between the two is removed without being listed.
  common::Result<std::vector<std::string>> Remove(std::string_view key) override;
  // Errors carry the kind of their errorCode (see DecodeReply in v2/reply.h): 100, "Key not
  // found", is kNotFound.
  // One recursive GET; the revision is the reply's X-Etcd-Index, each key's its modifiedIndex.
  common::Result<std::int64_t> ReadVersioned(std::string_view key,
                                             const VersionedVisitor& visit) override;
  // One request per write, in order: prevIndex / prevExist=false on each; etcd's "Compare
  // failed" (101), "Key already exists" (105) and "Key not found" (100) are the guard failing,
  // which stops the batch there (earlier writes stay). kRemoveEmptyDir removes the directory.
  common::Result<void> WriteGuarded(std::span<const GuardedWrite> batch) override;
  Feed* Live() override { return this; }
  // Long polls (Watch) of the tree, each from the index after the last change seen; from now
  // on: from the index after the cluster's at the start (CurrentIndex). A directory made shows
  // no line (its keys do); a directory removed shows without a value. A long poll has no
  // bound: etcd's v2 API sends nothing while it waits, so a member that hangs without closing
  // the connection holds it.
  common::Result<void> Follow(std::string_view key, std::int64_t from,
                              const LiveVisitor& visit) override;

 private:
  // The outcome of `write`, which failed with `failed`: a lost reply (kUnknownOutcome) or a
  // guard's refusal (which the write's own earlier copy, sent again to the next member, meets)
  // is settled by reading the key back. Holding what the write leaves: a success. Else a lost
  // reply is `failed` as kUnavailable (not written) and a refusal stays the refusal; a read-back
  // that fails leaves `failed` as it is.
  common::Result<void> Settled(const common::Error& failed, const GuardedWrite& write);

  KeysAPI api_;
};

}  // namespace cfgctl::etcd::v2
