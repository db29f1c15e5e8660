/*
 * Turns etcd's request and reply records into protobuf wire bytes and back. Encode goes through
 * EncodeMessage to the Write overload of the record, and PutMessage and Write call each other for
 * nested messages. Decode resets the record and walks the body, a callback choosing the target by
 * field number; one false from a nested reader ends the whole decoding. Lists of key-value records
 * are counted before they are read: the count decides through KeepingFor how the reply holds them,
 * and lets Reserve make room. Both directions share the field number constants, so a wrong number
 * would still round-trip here and fail only against a real server.
 */
#include "etcd/v3/grpc/messages.h"

#include "common/protobuf.h"

namespace cfgctl::etcd::v3::grpc {
namespace {

using common::proto::Field;
using common::proto::Reader;
using common::proto::WireType;
using common::proto::Writer;

// ---- Field numbers (rpc.proto, kv.proto) --------------------------------------------------

namespace header_field {
constexpr std::uint32_t kClusterId = 1, kMemberId = 2, kRevision = 3, kRaftTerm = 4;
}
namespace kv_field {
constexpr std::uint32_t kKey = 1, kCreateRevision = 2, kModRevision = 3, kVersion = 4, kValue = 5,
                        kLease = 6;
}
namespace range_field {
// Request and response numbers share a namespace but not a meaning: 2 is the range end in a
// request and a record in a response.
constexpr std::uint32_t kKey = 1, kRangeEnd = 2, kLimit = 3, kRevision = 4,
                        kCountOnly = 9;                                // request
constexpr std::uint32_t kHeader = 1, kKvs = 2, kMore = 3, kCount = 4;  // response
}  // namespace range_field
namespace put_field {
constexpr std::uint32_t kKey = 1, kValue = 2, kPrevKv = 4;  // request
// Named apart from kPrevKv, which is the request's flag and has another number.
constexpr std::uint32_t kHeader = 1, kPrevKvReply = 2;      // response
}  // namespace put_field
namespace delete_field {
constexpr std::uint32_t kKey = 1, kRangeEnd = 2, kPrevKv = 3;     // request
constexpr std::uint32_t kHeader = 1, kDeleted = 2, kPrevKvs = 3;  // response
}  // namespace delete_field
namespace op_field {  // RequestOp and ResponseOp
// One set serves both directions: the member's number tells which kind of operation, or of reply,
// the wrapper holds.
constexpr std::uint32_t kRange = 1, kPut = 2, kDeleteRange = 3;
}
namespace compare_field {
constexpr std::uint32_t kResult = 1, kTarget = 2, kKey = 3, kVersion = 4, kCreateRevision = 5,
                        kModRevision = 6, kValue = 7, kRangeEnd = 64;
}
namespace txn_field {
constexpr std::uint32_t kCompare = 1, kSuccess = 2, kFailure = 3;     // request
constexpr std::uint32_t kHeader = 1, kSucceeded = 2, kResponses = 3;  // response
}  // namespace txn_field
namespace auth_field {
constexpr std::uint32_t kName = 1, kPassword = 2;  // request
constexpr std::uint32_t kHeader = 1, kToken = 2;   // response
}  // namespace auth_field
namespace watch_field {
constexpr std::uint32_t kCreateRequest = 1;  // WatchRequest
constexpr std::uint32_t kKey = 1, kRangeEnd = 2, kStartRevision = 3, kProgressNotify = 4,
                        kPrevKv = 6;  // WatchCreateRequest
constexpr std::uint32_t kHeader = 1, kWatchId = 2, kCreated = 3, kCanceled = 4,
                        kCompactRevision = 5, kCancelReason = 6, kEvents = 11;  // WatchResponse
}  // namespace watch_field
namespace event_field {
constexpr std::uint32_t kType = 1, kKv = 2, kPrevKv = 3;
}

// ---- Writing ------------------------------------------------------------------------------

void PutInt(Writer& w, std::uint32_t field, std::int64_t value) {
  // A negative value goes out as its 64-bit two's complement, the way protobuf writes an int64: -1
  // becomes ten bytes, and ReadInt's cast turns it back into -1.
  if (value != 0) w.VarintField(field, static_cast<std::uint64_t>(value));
}
void PutUint(Writer& w, std::uint32_t field, std::uint64_t value) {
  if (value != 0) w.VarintField(field, value);
}
void PutBool(Writer& w, std::uint32_t field, bool value) {
  if (value) w.VarintField(field, 1);
}
void PutBytes(Writer& w, std::uint32_t field, std::string_view bytes) {
  // Since empty bytes are not written, the receiver cannot tell an empty field from an absent one.
  if (!bytes.empty()) w.BytesField(field, bytes);
}

// Writes `message` as the nested message `field`.
template <class Message>
void PutMessage(Writer& w, std::uint32_t field, const Message& message);

void Write(Writer& w, const ResponseHeader& m) {
  PutUint(w, header_field::kClusterId, m.cluster_id);
  PutUint(w, header_field::kMemberId, m.member_id);
  PutInt(w, header_field::kRevision, m.revision);
  PutUint(w, header_field::kRaftTerm, m.raft_term);
}

void Write(Writer& w, const KeyValueView& m) {
  PutBytes(w, kv_field::kKey, m.key);
  PutInt(w, kv_field::kCreateRevision, m.create_revision);
  PutInt(w, kv_field::kModRevision, m.mod_revision);
  PutInt(w, kv_field::kVersion, m.version);
  PutBytes(w, kv_field::kValue, m.value);
  PutInt(w, kv_field::kLease, m.lease);
}

void Write(Writer& w, const RangeRequest& m) {
  PutBytes(w, range_field::kKey, m.key);
  PutBytes(w, range_field::kRangeEnd, m.range_end);
  PutInt(w, range_field::kLimit, m.limit);
  PutInt(w, range_field::kRevision, m.revision);
  PutBool(w, range_field::kCountOnly, m.count_only);
}

void Write(Writer& w, const PutRequest& m) {
  PutBytes(w, put_field::kKey, m.key);
  PutBytes(w, put_field::kValue, m.value);
  PutBool(w, put_field::kPrevKv, m.prev_kv);
}

void Write(Writer& w, const DeleteRangeRequest& m) {
  PutBytes(w, delete_field::kKey, m.key);
  PutBytes(w, delete_field::kRangeEnd, m.range_end);
  PutBool(w, delete_field::kPrevKv, m.prev_kv);
}

void Write(Writer& w, const Compare& m) {
  // The enumerators' own values go on the wire, here and for the target and an event's type, so
  // they must keep etcd's numbers; reordering an enum would silently change what is asked.
  PutInt(w, compare_field::kResult, static_cast<std::int64_t>(m.relation));
  PutInt(w, compare_field::kTarget, static_cast<std::int64_t>(m.target));
  PutBytes(w, compare_field::kKey, m.key);
  // The operands bypass PutInt and PutBytes, which would drop a 0 or an empty value. Comparing a
  // version with 0, the usual test that a key does not exist, would otherwise go out without its
  // operand.
  switch (m.target) {
    case Compare::Target::kVersion:
      w.VarintField(compare_field::kVersion, static_cast<std::uint64_t>(m.number));
      break;
    case Compare::Target::kCreate:
      w.VarintField(compare_field::kCreateRevision, static_cast<std::uint64_t>(m.number));
      break;
    case Compare::Target::kMod:
      w.VarintField(compare_field::kModRevision, static_cast<std::uint64_t>(m.number));
      break;
    case Compare::Target::kValue:
      w.BytesField(compare_field::kValue, m.value);
      break;
  }
  PutBytes(w, compare_field::kRangeEnd, m.range_end);
}

void Write(Writer& w, const RequestOp& m) {
  // At most one of these tests holds for a variant, so the wrapper carries a single member.
  if (const auto* range = std::get_if<RangeRequest>(&m)) PutMessage(w, op_field::kRange, *range);
  if (const auto* put = std::get_if<PutRequest>(&m)) PutMessage(w, op_field::kPut, *put);
  if (const auto* del = std::get_if<DeleteRangeRequest>(&m)) {
    PutMessage(w, op_field::kDeleteRange, *del);
  }
}

void Write(Writer& w, const TxnRequest& m) {
  // PutMessage has no test for emptiness, unlike the helpers for plain fields, so an element with
  // only default fields still counts as one. The order within each list is kept, which matters
  // because etcd answers the operations by position.
  for (const Compare& c : m.compare) PutMessage(w, txn_field::kCompare, c);
  for (const RequestOp& op : m.success) PutMessage(w, txn_field::kSuccess, op);
  for (const RequestOp& op : m.failure) PutMessage(w, txn_field::kFailure, op);
}

void Write(Writer& w, const AuthenticateRequest& m) {
  PutBytes(w, auth_field::kName, m.name);
  PutBytes(w, auth_field::kPassword, m.password);
}

void Write(Writer& w, const WatchCreateRequest& m) {
  PutBytes(w, watch_field::kKey, m.key);
  PutBytes(w, watch_field::kRangeEnd, m.range_end);
  PutInt(w, watch_field::kStartRevision, m.start_revision);
  PutBool(w, watch_field::kProgressNotify, m.progress_notify);
  PutBool(w, watch_field::kPrevKv, m.prev_kv);
}

void Write(Writer& w, const Event& m) {
  PutInt(w, event_field::kType, static_cast<std::int64_t>(m.type));
  PutMessage(w, event_field::kKv, m.kv);
  // Presence is what is tested, not content: a previous record that is there but empty still goes
  // out as a message, and one that is absent stays absent.
  if (m.prev_kv) PutMessage(w, event_field::kPrevKv, *m.prev_kv);
}

void Write(Writer& w, const WatchResponse& m) {
  PutMessage(w, watch_field::kHeader, m.header);
  PutInt(w, watch_field::kWatchId, m.watch_id);
  PutBool(w, watch_field::kCreated, m.created);
  PutBool(w, watch_field::kCanceled, m.canceled);
  PutInt(w, watch_field::kCompactRevision, m.compact_revision);
  PutBytes(w, watch_field::kCancelReason, m.cancel_reason);
  for (const Event& event : m.events) PutMessage(w, watch_field::kEvents, event);
}

void Write(Writer& w, const RangeResponse& m) {
  PutMessage(w, range_field::kHeader, m.header);
  for (const KeyValueView& kv : m.kvs) PutMessage(w, range_field::kKvs, kv);
  PutBool(w, range_field::kMore, m.more);
  PutInt(w, range_field::kCount, m.count);
}

void Write(Writer& w, const PutResponse& m) {
  PutMessage(w, put_field::kHeader, m.header);
  if (m.prev_kv) PutMessage(w, put_field::kPrevKvReply, *m.prev_kv);
}

void Write(Writer& w, const DeleteRangeResponse& m) {
  PutMessage(w, delete_field::kHeader, m.header);
  PutInt(w, delete_field::kDeleted, m.deleted);
  for (const KeyValueView& kv : m.prev_kvs) PutMessage(w, delete_field::kPrevKvs, kv);
}

void Write(Writer& w, const ResponseOp& m) {
  if (const auto* range = std::get_if<RangeResponse>(&m)) PutMessage(w, op_field::kRange, *range);
  if (const auto* put = std::get_if<PutResponse>(&m)) PutMessage(w, op_field::kPut, *put);
  if (const auto* del = std::get_if<DeleteRangeResponse>(&m)) {
    PutMessage(w, op_field::kDeleteRange, *del);
  }
}

void Write(Writer& w, const TxnResponse& m) {
  PutMessage(w, txn_field::kHeader, m.header);
  PutBool(w, txn_field::kSucceeded, m.succeeded);
  for (const ResponseOp& op : m.responses) PutMessage(w, txn_field::kResponses, op);
}

void Write(Writer& w, const AuthenticateResponse& m) {
  PutMessage(w, auth_field::kHeader, m.header);
  PutBytes(w, auth_field::kToken, m.token);
}

// Stands below the Write overloads because ordinary name lookup in a template sees only what is
// declared before it. A new overload belongs above this point, or the call to Write may not find
// it.
template <class Message>
void PutMessage(Writer& w, std::uint32_t field, const Message& message) {
  // A nested message is preceded by its length, known only once its fields are written; the mark
  // tells EndMessage which message to close. Deeper levels are closed first, since Write returns
  // only after its own nested messages have ended.
  const std::size_t mark = w.BeginMessage(field);
  Write(w, message);
  w.EndMessage(mark);
}

template <class Message>
std::string EncodeMessage(const Message& message) {
  // The outermost message gets neither field number nor length around it, as protobuf leaves its
  // bounds to the carrier; here that is the gRPC message prefix.
  std::string out;
  Writer w(out);
  Write(w, message);
  return out;
}

// ---- Reading ------------------------------------------------------------------------------
// Each Read* takes one field's value, false when the field has another wire type. A nested
// message read into a record already holding one merges into it, as protobuf merges a
// non-repeated message field that comes twice.

bool ReadInt(const Field& f, std::int64_t& out) {
  if (f.type != WireType::kVarint) return false;
  out = static_cast<std::int64_t>(f.number_value);
  return true;
}
bool ReadUint(const Field& f, std::uint64_t& out) {
  if (f.type != WireType::kVarint) return false;
  out = f.number_value;
  return true;
}
bool ReadBool(const Field& f, bool& out) {
  if (f.type != WireType::kVarint) return false;
  // Any nonzero varint counts as true, not just 1.
  out = f.number_value != 0;
  return true;
}
bool ReadBytes(const Field& f, std::string_view& out) {
  if (f.type != WireType::kLen) return false;
  out = f.bytes;
  return true;
}

// Hands every field of `body` to `take`; false when the body is malformed or `take` refuses a
// field. Fields `take` does not know it accepts untouched.
template <class Take>
bool Walk(std::string_view body, Take&& take) {
  Reader reader(body);
  Field field;
  // Next gives false both at the end of the body and on malformed bytes, so failed() has to tell
  // them apart afterwards. Fields read before the fault have already reached `take`: a record is
  // left partly filled when its decoding fails, and callers must not use it.
  while (reader.Next(field)) {
    if (!take(field)) return false;
  }
  return !reader.failed();
}

bool ReadMessage(const Field& f, ResponseHeader& out) {
  // The wire type is tested first because only a length-delimited field has its content in
  // `bytes`. Inside, a number that comes twice overwrites the earlier value, so the last one wins,
  // and unknown numbers return true so that a newer server's extra fields do no harm.
  return f.type == WireType::kLen && Walk(f.bytes, [&out](const Field& g) {
           switch (g.number) {
             case header_field::kClusterId:
               return ReadUint(g, out.cluster_id);
             case header_field::kMemberId:
               return ReadUint(g, out.member_id);
             case header_field::kRevision:
               return ReadInt(g, out.revision);
             case header_field::kRaftTerm:
               return ReadUint(g, out.raft_term);
             default:
               return true;
           }
         });
}

bool ReadMessage(const Field& f, KeyValueView& out) {
  return f.type == WireType::kLen && Walk(f.bytes, [&out](const Field& g) {
           switch (g.number) {
             case kv_field::kKey:
               return ReadBytes(g, out.key);
             case kv_field::kCreateRevision:
               return ReadInt(g, out.create_revision);
             case kv_field::kModRevision:
               return ReadInt(g, out.mod_revision);
             case kv_field::kVersion:
               return ReadInt(g, out.version);
             case kv_field::kValue:
               return ReadBytes(g, out.value);
             case kv_field::kLease:
               return ReadInt(g, out.lease);
             default:
               return true;
           }
         });
}

// How a reply's key-value records are held: as views, or, when they are tiny, as their places in
// `base`, the whole message they lie in (see KvList). One reply holds all its lists one way.
struct KvKeeping {
  // This has to be the outermost message, even for a list deep inside a txn, because the lists of
  // one reply share it.
  std::string_view base;
  bool in_place = false;
};

// Views cost sizeof(KeyValueView) a record: a message whose records are smaller than a quarter
// of that on average keeps them in place instead, so that they never cost more than four times
// its bytes.
KvKeeping KeepingFor(std::string_view message, std::size_t records) {
  constexpr std::size_t kMostPerByte = 4;
  // With views of 64 bytes, 100 records cost 6400 bytes. A message of 1600 bytes still gets views,
  // as 6400 is not more than 4 * 1600; one of 1599 bytes, whose bound is 6396, keeps its records
  // in place. No records at all means views.
  return {message, records * sizeof(KeyValueView) > kMostPerByte * message.size()};
}

// The fields numbered `number` of `body`; 0 for a body that does not walk (its reading fails).
std::size_t CountFields(std::string_view body, std::uint32_t number) {
  std::size_t n = 0;
  // The callback accepts everything, so Walk fails here only on malformed bytes. The wire type is
  // not looked at: a field of the wrong type is counted, and then refused when it is read.
  const bool walked = Walk(body, [&n, number](const Field& f) {
    n += f.number == number ? 1 : 0;
    return true;
  });
  return walked ? n : 0;
}

// Room in `list` for `records` more, made before they are read: growing by doubling would hold
// up to twice the list's views or places, and both arrays while it moves them.
void Reserve(KvList& list, std::size_t records, const KvKeeping& keeping) {
  // The present size is added because a range or removal that comes twice in one ResponseOp is
  // merged, so the list may already hold records.
  if (keeping.in_place) {
    list.ReserveRecords(list.size() + records);
  } else {
    list.reserve(list.size() + records);
  }
}

// A KeyValue record kept in place, read as the list is read.
KeyValueView ReadKeptRecord(std::string_view record) {
  // Dresses the bare record up as a length-delimited field so that the same ReadMessage serves
  // both ways of keeping. The field number stays unset, as ReadMessage does not look at it. The
  // bytes are read again here, so the reply's body must still be alive.
  Field f;
  f.type = WireType::kLen;
  f.bytes = record;
  KeyValueView kv;
  ReadMessage(f, kv);  // checked when it was kept
  return kv;
}

// A record of a list, held as `keeping` says; one kept in place is checked to decode now.
bool ReadKv(const Field& f, const KvKeeping& keeping, KvList& out) {
  // The record is added before it is read, so a bad one stays in the list half filled; the false
  // returned makes the whole decoding fail.
  if (!keeping.in_place) return ReadMessage(f, out.emplace_back());
  KeyValueView check;
  // A bad record must be refused now, because ReadKeptRecord ignores the result when it decodes
  // the record later and has no way to report a failure.
  if (!ReadMessage(f, check)) return false;
  // The record lies inside `base`, since each nested body is a view into the one around it. The
  // list gets the decoding function along with the place, to turn the bytes into a record on
  // demand.
  out.AddRecord(keeping.base, f.bytes, ReadKeptRecord);
  return true;
}

// A range's fields, its kvs held as `keeping` says, into room already made for them.
bool ReadRangeFields(std::string_view body, RangeResponse& out, const KvKeeping& keeping) {
  return Walk(body, [&out, &keeping](const Field& f) {
    switch (f.number) {
      case range_field::kHeader:
        return ReadMessage(f, out.header);
      case range_field::kKvs:
        return ReadKv(f, keeping, out.kvs);
      case range_field::kMore:
        return ReadBool(f, out.more);
      case range_field::kCount:
        return ReadInt(f, out.count);
      default:
        return true;
    }
  });
}

bool ReadRange(std::string_view body, RangeResponse& out, const KvKeeping& keeping) {
  // Used for a range inside a txn: the room is counted for this range alone, while `keeping` was
  // settled over the whole txn. A range reply of its own goes from Decode straight to
  // ReadRangeFields, having counted already.
  Reserve(out.kvs, CountFields(body, range_field::kKvs), keeping);
  return ReadRangeFields(body, out, keeping);
}

bool ReadPut(std::string_view body, PutResponse& out) {
  return Walk(body, [&out](const Field& f) {
    switch (f.number) {
      case put_field::kHeader:
        return ReadMessage(f, out.header);
      case put_field::kPrevKvReply:
        // Emplacing again would wipe what an earlier occurrence of the field brought, and the two
        // would no longer merge.
        if (!out.prev_kv) out.prev_kv.emplace();
        return ReadMessage(f, *out.prev_kv);
      default:
        return true;
    }
  });
}

bool ReadDelete(std::string_view body, DeleteRangeResponse& out, const KvKeeping& keeping) {
  // Serves both a removal of its own and one inside a txn, so it makes its own room; only the way
  // of keeping comes from the caller.
  Reserve(out.prev_kvs, CountFields(body, delete_field::kPrevKvs), keeping);
  return Walk(body, [&out, &keeping](const Field& f) {
    switch (f.number) {
      case delete_field::kHeader:
        return ReadMessage(f, out.header);
      case delete_field::kDeleted:
        return ReadInt(f, out.deleted);
      case delete_field::kPrevKvs:
        return ReadKv(f, keeping, out.prev_kvs);
      default:
        return true;
    }
  });
}

// One member of a ResponseOp's oneof: a later one replaces an earlier one of another kind and
// merges into one of the same kind.
template <class Reply, class Read>
bool ReadOneof(const Field& f, ResponseOp& out, Read read) {
  if (f.type != WireType::kLen) return false;
  // After this line the variant holds a Reply for certain, which std::get needs, as it throws on
  // any other alternative. Emplacing without the test would lose the earlier fields of a member
  // that comes twice.
  if (!std::holds_alternative<Reply>(out)) out.emplace<Reply>();
  return read(f.bytes, std::get<Reply>(out));
}

bool ReadResponseOp(const Field& f, ResponseOp& out, const KvKeeping& keeping) {
  // These bind `keeping`, giving ReadRange and ReadDelete the two-argument form that ReadOneof
  // calls. ReadPut fits as it is, having no list to keep.
  const auto range = [&keeping](std::string_view body, RangeResponse& r) {
    return ReadRange(body, r, keeping);
  };
  const auto removal = [&keeping](std::string_view body, DeleteRangeResponse& d) {
    return ReadDelete(body, d, keeping);
  };
  // When every member is stepped over, `out` stays as it was made, holding the variant's first
  // alternative, and still takes its place among the responses.
  return f.type == WireType::kLen && Walk(f.bytes, [&](const Field& g) {
           switch (g.number) {
             case op_field::kRange:
               return ReadOneof<RangeResponse>(g, out, range);
             case op_field::kPut:
               return ReadOneof<PutResponse>(g, out, ReadPut);
             case op_field::kDeleteRange:
               return ReadOneof<DeleteRangeResponse>(g, out, removal);
             default:  // a nested txn's reply among them
               return true;
           }
         });
}

// The key-value records of a txn's reply: its ranges' kvs and its removals' prev_kvs.
std::size_t TxnRecords(std::string_view body) {
  std::size_t records = 0;
  // Follows the path ReadTxn will take, but only to count, so the results of both walks are
  // dropped: a malformed part adds less or nothing here, and the real reading refuses it. A put's
  // previous record is not counted because it is held singly, not in a list.
  Walk(body, [&records](const Field& f) {
    if (f.number != txn_field::kResponses || f.type != WireType::kLen) return true;
    Walk(f.bytes, [&records](const Field& g) {
      if (g.type != WireType::kLen) return true;
      if (g.number == op_field::kRange) records += CountFields(g.bytes, range_field::kKvs);
      if (g.number == op_field::kDeleteRange) {
        records += CountFields(g.bytes, delete_field::kPrevKvs);
      }
      return true;
    });
    return true;
  });
  return records;
}

bool ReadTxn(std::string_view body, TxnResponse& out, std::size_t most_responses) {
  // Settled over the whole txn before any response is read, so that many small lists are weighed
  // together. Deciding list by list would let the lists of one reply be held in different ways.
  const KvKeeping keeping = KeepingFor(body, TxnRecords(body));
  return Walk(body, [&out, most_responses, &keeping](const Field& f) {
    switch (f.number) {
      case txn_field::kHeader:
        return ReadMessage(f, out.header);
      case txn_field::kSucceeded:
        return ReadBool(f, out.succeeded);
      case txn_field::kResponses:
        // The size is tested before emplace_back, so a reply over the limit fails without storing
        // the extra response: with a limit of 2, the third is refused unread.
        return out.responses.size() < most_responses &&
               ReadResponseOp(f, out.responses.emplace_back(), keeping);
      default:
        return true;
    }
  });
}

bool ReadAuthenticate(std::string_view body, AuthenticateResponse& out) {
  return Walk(body, [&out](const Field& f) {
    switch (f.number) {
      case auth_field::kHeader:
        return ReadMessage(f, out.header);
      case auth_field::kToken:
        return ReadBytes(f, out.token);
      default:
        return true;
    }
  });
}

bool ReadMessage(const Field& f, Event& out) {
  return f.type == WireType::kLen && Walk(f.bytes, [&out](const Field& g) {
           std::int64_t type = 0;
           switch (g.number) {
             case event_field::kType:
               // A type this client does not know is neither a put nor a delete: refused.
               if (!ReadInt(g, type) || (type != 0 && type != 1)) return false;
               // The cast relies on the enumerators being 0 and 1, the two values let through
               // above; a negative type has been refused there as well.
               out.type = static_cast<Event::Type>(type);
               return true;
             case event_field::kKv:
               return ReadMessage(g, out.kv);
             case event_field::kPrevKv:
               if (!out.prev_kv) out.prev_kv.emplace();
               return ReadMessage(g, *out.prev_kv);
             default:
               return true;
           }
         });
}

bool ReadWatch(std::string_view body, WatchResponse& out) {
  return Walk(body, [&out](const Field& f) {
    switch (f.number) {
      case watch_field::kHeader:
        return ReadMessage(f, out.header);
      case watch_field::kWatchId:
        return ReadInt(f, out.watch_id);
      case watch_field::kCreated:
        return ReadBool(f, out.created);
      case watch_field::kCanceled:
        return ReadBool(f, out.canceled);
      case watch_field::kCompactRevision:
        return ReadInt(f, out.compact_revision);
      case watch_field::kCancelReason:
        return ReadBytes(f, out.cancel_reason);
      case watch_field::kEvents:
        // An event holds its records directly as views, outside the KvList scheme, so nothing is
        // counted or reserved beforehand and the list grows as the events come.
        return ReadMessage(f, out.events.emplace_back());
      default:
        return true;
    }
  });
}

}  // namespace

std::string Encode(const RangeRequest& message) { return EncodeMessage(message); }
std::string Encode(const PutRequest& message) { return EncodeMessage(message); }
std::string Encode(const DeleteRangeRequest& message) { return EncodeMessage(message); }
std::string Encode(const TxnRequest& message) { return EncodeMessage(message); }
std::string Encode(const AuthenticateRequest& message) { return EncodeMessage(message); }
std::string Encode(const RangeResponse& message) { return EncodeMessage(message); }
std::string Encode(const PutResponse& message) { return EncodeMessage(message); }
std::string Encode(const DeleteRangeResponse& message) { return EncodeMessage(message); }
std::string Encode(const TxnResponse& message) { return EncodeMessage(message); }
std::string Encode(const AuthenticateResponse& message) { return EncodeMessage(message); }
std::string Encode(const WatchResponse& message) { return EncodeMessage(message); }

std::string Encode(const WatchCreateRequest& message) {
  std::string out;
  Writer w(out);
  // A watch stream carries WatchRequest, which wraps the kinds of request it may hold, so the
  // creation goes one level down as a nested field. Through EncodeMessage it would lose that
  // wrapper, and its key would stand where the server expects the create request.
  PutMessage(w, watch_field::kCreateRequest, message);
  return out;
}

bool Decode(std::string_view body, RangeResponse& out) {
  // Reset field by field, because assigning {} would give up the storage of kvs. A field added to
  // RangeResponse has to be reset here too, or it would keep the value of the page before.
  out.header = {};
  out.kvs.clear();  // its storage stays, for the next page
  out.more = false;
  out.count = 0;
  // One count serves both the choice of keeping and the room, which is why ReadRangeFields is
  // called rather than ReadRange, which would count again.
  const std::size_t records = CountFields(body, range_field::kKvs);
  const KvKeeping keeping = KeepingFor(body, records);
  Reserve(out.kvs, records, keeping);
  return ReadRangeFields(body, out, keeping);
}

bool Decode(std::string_view body, PutResponse& out) {
  out = {};
  return ReadPut(body, out);
}

bool Decode(std::string_view body, DeleteRangeResponse& out) {
  out = {};
  // The temporary KvKeeping lives until ReadDelete has returned, which is as long as the callback
  // in there refers to it.
  return ReadDelete(body, out, KeepingFor(body, CountFields(body, delete_field::kPrevKvs)));
}

bool Decode(std::string_view body, TxnResponse& out, std::size_t most_responses) {
  out = {};
  return ReadTxn(body, out, most_responses);
}

bool Decode(std::string_view body, AuthenticateResponse& out) {
  out = {};
  return ReadAuthenticate(body, out);
}

bool Decode(std::string_view body, WatchResponse& out) {
  out = {};
  return ReadWatch(body, out);
}

}  // namespace cfgctl::etcd::v3::grpc
