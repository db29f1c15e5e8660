/*
 * Sorts what etcd answers to a refused request into error kinds, by gRPC status code and by exact
 * message text. V3Refusal builds the error for a known code; WatchCancelRefusal first parses the
 * code out of a status text and then goes through V3Refusal, so both routes yield the same kind.
 * The two hint functions look only at that kind and append a line to the text. No state is kept
 * between calls.
 */
#include "etcd/v3/refusal.h"

#include <array>
#include <utility>

#include "etcd/cluster/auth_hint.h"

namespace cfgctl::etcd::v3 {
namespace {

// gRPC status codes that etcd answers with.
constexpr std::int64_t kDeadlineExceeded = 4;
constexpr std::int64_t kPermissionDenied = 7;
constexpr std::int64_t kResourceExhausted = 8;
constexpr std::int64_t kUnavailable = 14;
constexpr std::int64_t kUnauthenticated = 16;

constexpr std::string_view kAuthNotEnabled = "etcdserver: authentication is not enabled";
// Authentication on, no token sent: the credentials were never presented to this cluster.
constexpr std::string_view kUserNameEmpty = "etcdserver: user name is empty";
constexpr std::string_view kAuthFailed =
    "etcdserver: authentication failed, invalid user ID or password";

// A listed text decides whatever code came with it: code 3 with "etcdserver: user name is empty"
// is kPermission, code 3 with an unlisted text kOther.
common::ErrorKind KindOf(std::int64_t code, std::string_view text) {
  if (code == kPermissionDenied || code == kUnauthenticated || text == kUserNameEmpty ||
      text == kAuthFailed) {
    return common::ErrorKind::kPermission;
  }
  if (code == kResourceExhausted || text == kTooManyOps || text == kTooLarge) {
    return common::ErrorKind::kTooLarge;
  }
  if (code == kUnavailable || code == kDeadlineExceeded) return common::ErrorKind::kUnavailable;
  return common::ErrorKind::kOther;
}

// gRPC's names of the status codes, as its status text spells them, by code.
constexpr std::array<std::string_view, 17> kCodeNames = {
    "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
    "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
    "DataLoss", "Unauthenticated"};

}  // namespace

std::optional<common::Error> WatchCancelRefusal(std::string_view reason) {
  constexpr std::string_view kHead = "rpc error: code = ";
  constexpr std::string_view kDescription = " desc = ";
  if (!reason.starts_with(kHead)) return std::nullopt;
  reason.remove_prefix(kHead.size());
  // The first match ends the name, so a description that itself contains " desc = " stays whole.
  const std::size_t description = reason.find(kDescription);
  if (description == std::string_view::npos) return std::nullopt;
  const std::string_view name = reason.substr(0, description);
  // Starts past "OK", which is no refusal. "PermissionDenied" matches at index 7, the code KindOf
  // maps to kPermission.
  for (std::size_t code = 1; code < kCodeNames.size(); ++code) {
    if (kCodeNames[code] == name) {
      return V3Refusal(static_cast<std::int64_t>(code),
                       std::string(reason.substr(description + kDescription.size())));
    }
  }
  return std::nullopt;
}

common::Error V3Refusal(std::int64_t code, std::string text) {
  // Must come before the move below, which may leave `text` empty.
  const common::ErrorKind kind = KindOf(code, text);
  return common::Error{std::move(text), kind};
}

// Narrower than kPermission: a PermissionDenied is about the user's rights, which a fresh token
// does not change.
bool WantsNewToken(std::int64_t code, std::string_view message) {
  return code == kUnauthenticated || message == kUserNameEmpty;
}

common::Error WithAuthenticationHint(common::Error refusal, bool had_credentials) {
  if (!had_credentials && refusal.kind == common::ErrorKind::kPermission) {
    refusal.text += "\n" + std::string(cluster::kAuthenticationHint);
  }
  return refusal;
}

common::Error WithCertificateUserHint(common::Error refusal) {
  if (refusal.kind == common::ErrorKind::kPermission)
    refusal.text += "\n" + std::string(cluster::kCertificateUserHint);
  return refusal;
}

// Compares the whole message, so one with a hint line appended no longer matches.
bool IsAuthOff(std::string_view message) { return message == kAuthNotEnabled; }

}  // namespace cfgctl::etcd::v3
