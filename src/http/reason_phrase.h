#pragma once
// The standard reason phrases of HTTP statuses, as messages show a status by name.

#include <string_view>

namespace cfgctl::http {

// The standard reason phrase of a server error status ("Bad Gateway"), empty when it has none.
std::string_view ReasonPhrase(int status);

}  // namespace cfgctl::http
