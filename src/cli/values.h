#pragma once
// A value on its way into etcd and back: encrypted when an Encryption key is set, and the
// exact messages of the failures on either way.

#include <string>
#include <string_view>

#include "common/error.h"

namespace cfgctl::cli {

// The text that goes to etcd for `value`: the value itself, or its Stored value text.
// Error: "AesEncrypt failed. error:<cause>".
Result<std::string> ValueToSend(std::string_view value, std::string_view encryptKey);

// The plain value of a stored text: as stored when `key` or the text is empty, else decoded and
// decrypted. Errors: "Base64URLDecode(<stored>) failed. error:<cause>" and
// "AesDecrypt failed. error:<cause>".
Result<std::string> PlainValue(std::string_view stored, std::string_view key);

}  // namespace cfgctl::cli
