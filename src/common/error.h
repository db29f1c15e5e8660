#pragma once
// The one error type of the program: a text, returned with the result.

#include <expected>
#include <string>
#include <utility>

namespace cfgctl {

struct Error {
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

// An error result: `return Fail("...");` from any function returning Result<T>.
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

}  // namespace cfgctl
