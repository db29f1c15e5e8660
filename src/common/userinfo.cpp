/*
 * Finds password-like spans before each "@" and masks them, copying the text between the spans
 * unchanged.
 */
#include "common/userinfo.h"

namespace cfgctl {

std::vector<TextSpan> UserInfoPasswords(std::string_view text) {
  std::vector<TextSpan> spans;
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    const std::size_t slash = text.rfind('/', at);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t colon = text.substr(start, at - start).find(':');
    // Skips a segment without a colon and one whose password is empty, as in "u:@h".
    if (colon == std::string_view::npos || start + colon + 1 == at) continue;
    // For "u:a@b:c@h" the first "@" gives 2 to 3 and the second 2 to 7; both start at 2, so they
    // merge into one span.
    const TextSpan span{start + colon + 1, at};
    // Spans grow in their ends; one that starts inside the last span extends it.
    if (!spans.empty() && span.begin <= spans.back().end) {
      spans.back().end = span.end;
    } else {
      spans.push_back(span);
    }
  }
  return spans;
}

std::string MaskUserInfo(std::string_view text) {
  std::string out;
  std::size_t shown = 0;
  for (const TextSpan& span : UserInfoPasswords(text)) {
    out.append(text.substr(shown, span.begin - shown));
    out.append(kMasked);
    shown = span.end;
  }
  out.append(text.substr(shown));
  return out;
}

}  // namespace cfgctl
