#pragma once
// A value on its way into etcd and back: encrypted when an Encryption key is set (in the form
// encrypt_mode names), and the exact messages of the failures on either way. Reading takes each
// stored text by its own form: a GCM text (crypto/gcm.h) with the configured key whose
// fingerprint it carries, anything else as ECB with encrypt_key.

#include <string>
#include <string_view>

#include "common/error.h"
#include "config/settings.h"

namespace cfgctl::cli {

using config::Settings;

// The text that goes to etcd for `value` at `path`: the value itself when no encrypt_key is
// set, else its ECB text or (encrypt_mode = gcm) its GCM text bound to the cleaned path.
// Error: "AesEncrypt failed. error:<cause>"; gcm mode without a key is one (never plain text).
common::Result<std::string> ValueToSend(std::string_view value, std::string_view path,
                                        const Settings& settings);

// Whether PlainValue reads `stored` as a GCM text: it has the form and a key is configured.
bool ReadsAsGcm(std::string_view stored, const Settings& settings);

// The plain value of the text stored at `path`. Empty texts, and any text when no key is set,
// come back as stored. ECB errors: "Base64URLDecode(<stored>) failed. error:<cause>" and
// "AesDecrypt failed. error:<cause>". GCM errors are the reason alone (the caller names the
// key path): the form's faults (crypto/gcm.h ParseGcm), the unknown fingerprint (cli/keys.h
// KeyFor) and the authentication failure followed by
// " (the key tried: <encrypt_key or decrypt_keys>, fingerprint <fp>)".
common::Result<std::string> PlainValue(std::string_view stored, std::string_view path,
                                       const Settings& settings);

// PlainValue for every command but get (whose messages stay as they are): an ECB failure is
// followed by a line naming the key,
//   the value does not decrypt with encrypt_key (fingerprint <fp>): wrong key, or not an
//   encrypted value
// (one line, no line end). With StoredText::kWithheld a Base64 failure shows
// "Base64URLDecode(the stored text)", for output that never shows a value.
enum class StoredText { kShown, kWithheld };
common::Result<std::string> PlainValueNamingKey(std::string_view stored, std::string_view path,
                                                const Settings& settings,
                                                StoredText text = StoredText::kShown);

// Whether `stored` is already in the form the settings write: GCM under encrypt_key's
// fingerprint in gcm mode, any ECB text in ecb mode.
bool IsCurrentForm(std::string_view stored, const Settings& settings);

}  // namespace cfgctl::cli
