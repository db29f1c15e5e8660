#include "common/userinfo.h"

#include <algorithm>

#include "common/ascii.h"

namespace cfgctl::common {
namespace {

// `raw` with every "%40" and "%3A" (any case) decoded to "@" and ":", and for each byte of the
// decoded text the position in `raw` where it starts; one more position, raw's size, closes it.
struct Decoded {
  std::string text;
  std::vector<std::size_t> at;
};

Decoded DecodeAtAndColon(std::string_view raw) {
  Decoded decoded;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    decoded.at.push_back(i);
    const std::string_view escape = raw.substr(i, 3);
    if (escape.size() == 3 && escape[0] == '%' && escape[1] == '4' && escape[2] == '0') {
      decoded.text += '@';
      i += 2;
    } else if (escape.size() == 3 && escape[0] == '%' && escape[1] == '3' &&
               (escape[2] == 'A' || escape[2] == 'a')) {
      decoded.text += ':';
      i += 2;
    } else {
      decoded.text += raw[i];
    }
  }
  decoded.at.push_back(raw.size());
  return decoded;
}

// The rule for an "@": the segment before it, back to the previous "/" or the text's start,
// from its first ":" on.
void AddBeforeAt(std::string_view text, std::vector<TextSpan>& spans) {
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    const std::size_t slash = text.rfind('/', at);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t colon = text.substr(start, at - start).find(':');
    if (colon == std::string_view::npos || start + colon + 1 == at) continue;
    spans.push_back({start + colon + 1, at});
  }
}

// The rule for "scheme://user:secret" with the "@host" left out: in an authority without "@",
// from its first ":" to the authority's end, unless that is a port (digits only) or the
// authority is a bracketed IPv6 host.
void AddWithoutHost(std::string_view text, std::vector<TextSpan>& spans) {
  for (std::size_t mark = text.find("://"); mark != std::string_view::npos;
       mark = text.find("://", mark + 1)) {
    const std::size_t start = mark + 3;
    const std::size_t end = std::min(text.find_first_of("/?#\"' \t,", start), text.size());
    const std::string_view authority = text.substr(start, end - start);
    const std::size_t colon = authority.find(':');
    if (authority.starts_with('[') || authority.find('@') != std::string_view::npos ||
        colon == std::string_view::npos || colon + 1 == authority.size()) {
      continue;
    }
    const std::string_view after = authority.substr(colon + 1);
    if (std::all_of(after.begin(), after.end(), IsDigit)) continue;
    spans.push_back({start + colon + 1, end});
  }
}

bool IsWordByte(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `secret`, found at `at` in `text`, continues a word of `text` at either end. A "%XX"
// escape just before it ("u%3Apw") ends no word: it stands for the ":" or "@" it encodes.
bool InsideWord(std::string_view text, std::size_t at, std::string_view secret) {
  const std::size_t end = at + secret.size();
  const bool escape = at >= 3 && text[at - 3] == '%';
  const bool before = at > 0 && !escape && IsWordByte(text[at - 1]) && IsWordByte(secret.front());
  const bool after = end < text.size() && IsWordByte(text[end]) && IsWordByte(secret.back());
  return before || after;
}

}  // namespace

std::vector<TextSpan> UserInfoPasswords(std::string_view text) {
  const Decoded decoded = DecodeAtAndColon(text);
  std::vector<TextSpan> found;
  AddBeforeAt(decoded.text, found);
  AddWithoutHost(decoded.text, found);
  std::ranges::sort(found, {}, &TextSpan::begin);
  std::vector<TextSpan> spans;
  for (const TextSpan& span : found) {
    const TextSpan raw{decoded.at[span.begin], decoded.at[span.end]};
    // A span that starts inside the last one extends it.
    if (!spans.empty() && raw.begin <= spans.back().end) {
      spans.back().end = std::max(spans.back().end, raw.end);
    } else {
      spans.push_back(raw);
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

std::string MaskSecretText(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (std::size_t at = 0; (at = text.find(secret, at)) != std::string::npos;) {
    if (InsideWord(text, at, secret)) {
      ++at;
      continue;
    }
    text.replace(at, secret.size(), kMasked);
    at += kMasked.size();
  }
  return text;
}

}  // namespace cfgctl::common
