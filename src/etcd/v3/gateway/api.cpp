#include "etcd/v3/gateway/api.h"

#include <optional>
#include <utility>

#include "etcd/v3/gateway/reply.h"
#include "etcd/v3/gateway/request.h"
#include "etcd/v3/refusal.h"

namespace cfgctl::etcd::v3::gateway {
namespace {

KeyValueView View(const KvRecord& kv) {
  return KeyValueView{.key = kv.key,
                      .value = kv.value,
                      .create_revision = kv.create_revision,
                      .mod_revision = kv.mod_revision,
                      .version = kv.version};
}

template <class List>
void ViewAll(const std::vector<KvRecord>& kvs, List& out) {
  out.clear();
  out.reserve(kvs.size());
  for (const KvRecord& kv : kvs) out.push_back(View(kv));
}

ResponseHeader RevisionHeader(std::uint64_t revision) {
  return ResponseHeader{.revision = static_cast<std::int64_t>(revision)};
}

ResponseOp ViewOp(const TxnOpReply& op) {
  switch (op.kind) {
    case TxnOpReply::Kind::kPut:
      return PutResponse{};
    case TxnOpReply::Kind::kRange: {
      RangeResponse range{.more = op.more, .count = static_cast<std::int64_t>(op.count)};
      ViewAll(op.kvs, range.kvs);
      return range;
    }
    case TxnOpReply::Kind::kDeleteRange: {
      DeleteRangeResponse del{.deleted = static_cast<std::int64_t>(op.count)};
      ViewAll(op.kvs, del.prev_kvs);
      return del;
    }
    case TxnOpReply::Kind::kOther:
      break;
  }
  return std::monostate{};
}

// A write's reply that came and could not be read: the member may have carried it out.
common::Error Unreadable(common::Error error) {
  if (error.text == kInvalidV3Reply) error.kind = common::ErrorKind::kUnknownOutcome;
  return error;
}

}  // namespace

common::Result<ResponseHeader> GatewayApi::Put(const PutRequest& request) {
  common::Result<http::HttpResponse> reply = gateway_.Call(kV3Put, PutBody(request));
  if (!reply) return std::unexpected(reply.error());
  common::Result<std::uint64_t> revision = DecodeHeaderRevision(reply->body);
  if (!revision) return std::unexpected(Unreadable(std::move(revision.error())));
  return RevisionHeader(*revision);
}

common::Result<void> GatewayApi::Range(const RangeRequest& request, RangeResponse& out) {
  common::Result<http::HttpResponse> reply = gateway_.Call(kV3Range, RangeBody(request));
  if (!reply) return std::unexpected(reply.error());
  if (common::Result<void> decoded = DecodeRange(reply->body, page_); !decoded) return decoded;
  out.header = RevisionHeader(page_.revision);
  out.more = page_.more;
  out.count = static_cast<std::int64_t>(page_.count);
  ViewAll(page_.kvs, out.kvs);
  return {};
}

common::Result<TxnResponse> GatewayApi::Txn(const TxnRequest& request) {
  common::Result<http::HttpResponse> reply = gateway_.Call(kV3Txn, TxnBody(request));
  if (!reply) return std::unexpected(reply.error());
  common::Result<TxnReply> txn = DecodeTxn(reply->body, request.MostResponses());
  if (!txn) return std::unexpected(Unreadable(std::move(txn.error())));
  txn_ = std::move(*txn);
  TxnResponse out{.header = RevisionHeader(txn_.revision), .succeeded = txn_.succeeded};
  out.responses.reserve(txn_.responses.size());
  for (const TxnOpReply& op : txn_.responses) out.responses.push_back(ViewOp(op));
  return out;
}

std::unique_ptr<V3Api> GatewayApi::Twin() const {
  return std::unique_ptr<V3Api>(new GatewayApi(client_.Twin(), *this));
}

common::Result<void> GatewayApi::WatchRange(const WatchCreateRequest& request,
                                            const std::function<bool(const WatchReply&)>& record) {
  return StreamWatch(WatchBody(request), std::nullopt, record);
}

common::Result<void> GatewayApi::Watch(const WatchCreateRequest& request,
                                       const std::function<bool(const WatchReply&)>& record) {
  return StreamWatch(WatchBody(request), kWatchQuietBound, record);
}

common::Result<void> GatewayApi::StreamWatch(const std::string& body,
                                             std::optional<std::chrono::milliseconds> body_idle,
                                             const std::function<bool(const WatchReply&)>& record) {
  common::Result<void> failed;
  // Each whole line is read and erased, so the body holds at most one record and a part.
  auto complete = [&](std::string& received) {
    std::size_t offset = 0;
    bool done = false;
    for (std::size_t end; !done && (end = received.find('\n', offset)) != std::string::npos;) {
      std::string line = received.substr(offset, end - offset);
      offset = end + 1;
      common::Result<WatchReply> decoded = DecodeWatchRecord(line);
      if (!decoded) failed = std::unexpected(std::move(decoded.error()));
      std::optional<common::Error> refused;  // a watch etcd canceled as a refusal
      if (decoded && decoded->canceled) refused = WatchCancelRefusal(decoded->cancel_reason);
      if (refused) failed = std::unexpected(gateway_.Hinted(std::move(*refused)));
      done = !decoded || refused || record(*decoded);
    }
    received.erase(0, offset);
    return done;
  };
  common::Result<http::HttpResponse> reply = gateway_.Call(kV3Watch, body, complete, body_idle);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return failed;
}

}  // namespace cfgctl::etcd::v3::gateway
