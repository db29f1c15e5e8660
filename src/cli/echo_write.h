#pragma once
// The step every write of a key starts with, shared by the single write (setKey) and the
// import's batches.

#include <optional>
#include <string>
#include <string_view>

#include "cli/context.h"
#include "common/error.h"

namespace cfgctl::cli {

// Echoes "key    value" and gives the text to store, the value encrypted when encrypt_key is
// set; nothing under dry run, which writes nothing. Errors: the output's, or
// "AesEncrypt failed. error:<cause>".
common::Result<std::optional<std::string>> EchoWrite(const Context& ctx, std::string_view key,
                                                     std::string_view value);

}  // namespace cfgctl::cli
