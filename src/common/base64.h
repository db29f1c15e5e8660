#pragma once
// Base64 (RFC 4648). The standard padded form (section 4) serves HTTP Basic credentials and the
// keys and values of etcd's v3 JSON gateway. The encoder also writes the codec's URL-safe form
// (section 5, no "="); that form's tolerant decoder lives in crypto/codec, as it is a
// stored-data format of its own.

#include <optional>
#include <string>
#include <string_view>

namespace cfgctl::common {

inline constexpr std::string_view kBase64StandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// `bytes` written with the 64 symbols of `alphabet`; with `padded`, "=" fills the last group
// to four symbols, otherwise a last group of one or two bytes gives two or three symbols.
// REQUIRES: alphabet.size() == 64.
std::string Base64EncodeWith(std::string_view bytes, std::string_view alphabet, bool padded);

// The padded standard Base64 text of `bytes`.
std::string Base64Encode(std::string_view bytes);

// Decodes padded standard Base64 (the form etcd writes); nullopt for any other text.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace cfgctl::common
