#pragma once
// fingerprints [KEY]: which keys the values of a tree need, so that an old key is destroyed
// only once no value needs it.

#include <string>

#include "cli/context.h"

namespace cfgctl::cli {

// Reads the tree at `key` and counts its values by the form they are stored in, one line per
// form, "<form>: <n>", in byte order of the forms:
//   ECB: <n>                                values that decrypt as ECB under encrypt_key
//   empty: <n>                              empty values, which need no key
//   gcm1 <fp> (<whose>): <n>                GCM values by the fingerprint they carry; <whose>
//                                           is encrypt_key, decrypt_keys or no configured key
//   plain: <n>                              any other value: plain text, or one that does not
//                                           decrypt under encrypt_key
// then "<n> values under <key>". GCM values are counted by fingerprint, not opened. Errors,
// each "fingerprints <key> failed. error:<reason>" and a line feed: the store's reason.
common::Result<void> Fingerprints(const Context& ctx, const std::string& key);

}  // namespace cfgctl::cli
