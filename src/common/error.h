#pragma once
// The one error type of the program: a text, returned with the result.

#include <expected>
#include <string>
#include <utility>

namespace cfgctl::common {

// What went wrong, for callers that branch on it; the text is what the user sees, exactly.
enum class ErrorKind {
  kOther,
  kNotFound,        // the key (or the tree) does not exist
  kNotDirectory,    // a path goes through a key that holds a value
  kPermission,      // the cluster refused the credentials or the operation
  kTooLarge,        // the server refused a request as too large or with too many operations
  kUnavailable,     // no member could be reached or none answered in time
  kConflict,        // a guarded write found the key changed since it was read
  kUnknownOutcome,  // no member answered a write that one of them may have carried out
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::kOther;
};

template <class T>
using Result = std::expected<T, Error>;

// An error result: `return Fail("...");` from any function returning Result<T>.
inline std::unexpected<Error> Fail(std::string text, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected(Error{std::move(text), kind});
}

}  // namespace cfgctl::common
