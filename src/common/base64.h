#pragma once
// Standard Base64 (RFC 4648 section 4, with "=" padding): HTTP Basic credentials and the keys
// and values of etcd's v3 JSON gateway. The codec's tolerant URL-safe form lives in
// config/codec; it is a stored-data format of its own.

#include <optional>
#include <string>
#include <string_view>

namespace cfgctl {

// The padded standard Base64 text of `bytes`.
std::string Base64Encode(std::string_view bytes);

// Decodes padded standard Base64 (the form etcd writes); nullopt for any other text.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace cfgctl
