#pragma once
// The GrpcCaller over HTTP/2: the cluster's members in the client's order, the pinned member
// first, each member's connection kept for the life of the object. A client serves one call at
// a time and has no locks; work on another thread gets a Twin of its own.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "etcd/client.h"
#include "etcd/cluster/failover.h"
#include "etcd/options.h"
#include "etcd/v3/grpc/call.h"
#include "http/h2.h"
#include "http/url.h"

namespace cfgctl::etcd::v3::grpc {

class GrpcClient final : public GrpcCaller {
 public:
  // Calls go to `endpoints` in this order, starting at `pinned`, over options.http, within
  // options.policy by default; failovers go to options.on_failover. Opens nothing and loads
  // nothing.
  GrpcClient(std::vector<http::Url> endpoints, std::size_t pinned, Options options);

  // The members of `client` in its order, pinned as it is, with its options.
  static std::unique_ptr<GrpcClient> ForClient(const Client& client);

  // Sends the call to the pinned member, then to each other member in turn until one answers
  // with a status other than UNAVAILABLE; that member becomes the pinned one. A member that
  // cannot be reached, times out, breaks the protocol or answers UNAVAILABLE is skipped; when
  // none answered the error (kUnavailable; kUnknownOutcome when one of them may have carried
  // the call out, see ExchangeError::maybe_delivered) is the cluster error, one item per member:
  //   client: etcd cluster is unavailable or misconfigured; error #0: Post
  //   "http://127.0.0.1:1/etcdserverpb.KV/Range": dial tcp 127.0.0.1:1: connect: connection
  //   refused\n
  // with items such as
  //   client: endpoint http://127.0.0.1:2379 exceeded header timeout
  //   client: etcd member http://127.0.0.1:2379 is unavailable: etcdserver: no leader
  //   Post "http://127.0.0.1:2379/etcdserverpb.KV/Range": grpc: compressed message, but no
  //   compression was offered
  // and, after it, a line for each http:// member that hung up (EOF, or a broken pipe or reset
  // while the preface was being written) and speaks TLS (TlsHints), then SetupHints. Each
  // member left for the next one is reported to the failover notice.
  // A local failure (a TLS file, a missing library) ends the loop at once with its own text
  // and a line break, as the HTTP client's does. Metadata names must be in lower case.
  // The reply's one message, as large as the policy's max_size at most, is read into a buffer
  // of the size its prefix announces, straight from the DATA as it arrives. The reply keeps
  // the default policy's pace (see H2Client::Exchange): pings and other frames that bring no
  // byte of it do not keep the call alive.
  common::Result<GrpcReply> Call(std::string_view method, std::string_view request,
                                 const GrpcMetadata& metadata) override;

  // As Call, each message going to `take` as it arrives (see GrpcCaller::Stream): the member
  // loop is Call's until a message has been taken. When `take` needs no more, the stream is
  // reset with CANCEL and the member's connection kept. Each message may be as large as
  // the policy's max_size. The stream keeps the pace `bounds` give: by default the unary one,
  // so a stream that stalls ends with "reading the reply: no progress for 30s".
  common::Result<GrpcReply> Stream(std::string_view method, std::string_view request,
                                   const GrpcMetadata& metadata, const GrpcMessageSink& take,
                                   const StreamBounds& bounds) override;

  // A client over the same members in the same order, pinned to the same one, with
  // connections of its own: for calls beside this client's, on another thread.
  std::unique_ptr<GrpcClient> Twin() const;

  // Reports each member this client and its twins leave for the next one.
  void SetFailoverNotice(cluster::FailoverNotice notice) {
    options_.on_failover = std::move(notice);
  }

  std::size_t Pinned() const { return pinned_; }
  // The member the next call goes to first (for Client::CredentialsFor).
  const http::Url& PinnedEndpoint() const { return endpoints_[pinned_]; }

 private:
  // One member's part of a call.
  struct Attempt {
    std::optional<GrpcReply> reply{};  // the member answered (any status)
    std::string error{};               // else why not, as an item of the cluster error
    bool local = false;                // the error is a local failure
    bool maybe_tls = false;            // see cluster::TlsHints
    std::size_t taken = 0;             // messages handed to the taker
    bool maybe_delivered = false;      // see ExchangeError::maybe_delivered
  };

  // One call as the member loop makes it.
  struct CallParts {
    std::string_view method;
    std::string_view request;
    const GrpcMetadata& metadata;
    bool single;  // a unary reply
    const GrpcMessageSink& take;
    http::ExchangePolicy policy;
  };
  // The member loop.
  common::Result<GrpcReply> Run(const CallParts& call);
  // The call to one member.
  Attempt AskMember(const http::Url& endpoint, const CallParts& parts);

  std::vector<http::Url> endpoints_;
  std::size_t pinned_;
  Options options_;
  http::H2Client h2_;
};

}  // namespace cfgctl::etcd::v3::grpc
