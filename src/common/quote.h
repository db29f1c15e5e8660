#pragma once
// Double-quoted rendering of a text, as "%q" shows it in messages.

#include <string>
#include <string_view>

namespace cfgctl::common {

// Quotes `text` with double quotes. Printable characters (valid UTF-8) stay as they are;
// `"` and `\` get a backslash; \a \b \f \n \r \t \v use their short escapes; other control
// characters, U+007F and invalid UTF-8 bytes become \xHH, other non-printable runes \u/\U.
std::string Quote(std::string_view text);

}  // namespace cfgctl::common
