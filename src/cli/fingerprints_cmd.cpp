/*
 * Sorts each stored value under a key into a named form and prints how many there are of each.
 * Fingerprints does the reading and counting, and FormOf decides the form by testing for empty,
 * then GCM, then ECB, with plain as what is left.
 */
#include "cli/fingerprints_cmd.h"

#include <map>

#include "cli/keys.h"
#include "crypto/codec.h"
#include "crypto/gcm.h"

namespace cfgctl::cli {
namespace {

bool IsEcbUnderEncryptKey(std::string_view stored, const Settings& settings) {
  if (settings.encrypt_key.empty()) return false;
  // Text that is not Base64URL stops here; only decoded bytes are tried with the key.
  common::Result<crypto::Bytes> decoded = crypto::Base64URLDecode(stored);
  return decoded && crypto::AesDecrypt(*decoded, settings.encrypt_key).has_value();
}

// The form `stored` is counted under.
common::Result<std::string> FormOf(std::string_view stored, const Settings& settings) {
  if (stored.empty()) return std::string("empty");
  // A value that has the GCM form but does not parse is not an error; it goes on to the ECB and
  // plain test.
  common::Result<crypto::GcmValue> sealed =
      crypto::IsGcmForm(stored) ? crypto::ParseGcm(stored) : common::Fail("not GCM");
  if (sealed) {
    // A fingerprint without a configured key is a result to report, so the failed lookup becomes a
    // label.
    common::Result<ConfiguredKey> key = KeyFor(sealed->fingerprint, settings);
    const std::string_view whose = key ? key->role : "no configured key";
    return std::string(crypto::kGcmVersion) + " " + sealed->fingerprint + " (" +
           std::string(whose) + ")";
  }
  return std::string(IsEcbUnderEncryptKey(stored, settings) ? "ECB" : "plain");
}

}  // namespace

common::Result<void> Fingerprints(const Context& ctx, const std::string& key) {
  auto failed = [&key](std::string_view reason) {
    return common::Fail(FailureLine("fingerprints " + key + " failed. error:", reason));
  };
  std::map<std::string, std::size_t> counts;
  std::size_t values = 0;
  common::Result<void> read =
      ctx.store.Read(key, [&](const etcd::Entry& entry) -> common::Result<void> {
        if (entry.dir) return {};
        common::Result<std::string> form = FormOf(entry.value, ctx.settings);
        if (!form) return std::unexpected(form.error());
        ++counts[*form];
        ++values;
        return {};
      });
  if (!read) return failed(read.error().text.empty() ? kAbsent : read.error().text);
  for (const auto& [form, n] : counts) {
    if (common::Result<void> r = ctx.out.Print(form + ": " + std::to_string(n) + "\n"); !r)
      return r;
  }
  // The total equals the sum of the lines above; a tree of directories alone prints just "0
  // values".
  return ctx.out.Print(std::to_string(values) + " values under " + key + "\n");
}

}  // namespace cfgctl::cli
