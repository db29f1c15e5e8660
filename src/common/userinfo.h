#pragma once
// The user-information rule for texts that may hold a mistyped endpoint URL: wherever an "@"
// stands, the segment before it, back to the previous "/" or the text's start, is taken for
// user information, and its part from the first ":" to the "@" for a password. A scheme typed
// wrong ("http:/u:pw@h", "ftp://u:pw@h", "h:1/u:pw@x") leaves the password in a host or path
// that no URL parser calls user information; this rule finds it wherever it ended up. Where the
// "@host" was left out ("scheme://user:secret"), an authority without "@" is read from its
// first ":" to its end ("/", "?", "#", a quote, a blank, a "," or the text's end) as a password
// unless that is a port (digits only). "%40" and "%3A" (any case) count as "@" and ":".

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cfgctl::common {

// What a masked secret shows instead.
inline constexpr std::string_view kMasked = "xxxxx";

struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The non-empty password spans of `text`, in order, overlapping ones merged:
// "http:/u:p:w@h" -> the span of "p:w"; "u:a@b:c@h" -> the span of "a@b:c";
// "http://u:pw" and "http://u:pw%40h" -> the span of "pw"; "http://u%3apw@h" -> that of "pw".
std::vector<TextSpan> UserInfoPasswords(std::string_view text);

// `text` with every password span shown as "xxxxx": "http:/u:p:w@h" -> "http:/u:xxxxx@h".
std::string MaskUserInfo(std::string_view text);

// `text` with every occurrence of `secret` shown as "xxxxx", except where the occurrence is part
// of a longer word (a run of ASCII letters and digits): a password "p" hides in "u:p@h" and
// ":p", while "parse" and "http" keep their letters. A short secret cannot be told from the
// words of the message around it, and masking those would spell the secret out besides.
std::string MaskSecretText(std::string text, std::string_view secret);

}  // namespace cfgctl::common
