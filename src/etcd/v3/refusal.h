#pragma once
// What etcd's refusals mean, alike over the JSON gateway and gRPC: the error kind of a refused
// request, and the refusals that authentication answers to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace cfgctl::etcd::v3 {

// What etcd says when a request asks more than its limits allow.
inline constexpr std::string_view kTooManyOps = "etcdserver: too many operations in txn request";
inline constexpr std::string_view kTooLarge = "etcdserver: request is too large";

// The error of a request etcd refused with gRPC status `code` (the gateway's error record
// carries the same code) and the text `text` to show: the text as it is, with the kind that
// the code and etcd's message name (kPermission, kTooLarge, kUnavailable, else kOther).
common::Error V3Refusal(std::int64_t code, std::string text);

// The refusal that a watch's cancel reason words as gRPC's status text ("rpc error: code =
// PermissionDenied desc = etcdserver: permission denied"), as V3Refusal makes it of the code and
// the description; nullopt for a reason of another form (a compaction, a cancel of our own).
std::optional<common::Error> WatchCancelRefusal(std::string_view reason);

// Whether a refusal with this status and message asks for a fresh token: the token expired or
// is unknown to the member (UNAUTHENTICATED), or none was sent while authentication is on.
bool WantsNewToken(std::int64_t code, std::string_view message);
// `refusal` with one more line when no credentials went with the request and etcd refused it
// as a permission matter ("user name is empty", "permission denied"), which without a user can
// only mean that authentication is on: kAuthenticationHint.
common::Error WithAuthenticationHint(common::Error refusal, bool had_credentials);
// `refusal` with one more line when it is a permission matter and the only identity that went
// with the request was a client certificate: kCertificateUserHint.
common::Error WithCertificateUserHint(common::Error refusal);
// Whether an authenticate refusal says that the cluster has authentication off: then no token
// is needed.
bool IsAuthOff(std::string_view message);

}  // namespace cfgctl::etcd::v3
