/*
 * Turns the default section of a loaded document into typed Settings. ReadSettings takes
 * etcd_addrs by itself, then walks kReaders, where each row stores one key's text as it is or
 * through a Parse function. The parsers return errors as values, which land in the fields, so one
 * bad setting does not stop the others from being read. CheckClusterAccess then compares fields
 * with each other, so it has to come after the table. HideCutPassword works later, on a message
 * and the finished Settings.
 */
#include "config/settings.h"

#include <charconv>
#include <cstdlib>

#include "common/quote.h"
#include "common/userinfo.h"
#include "config/ini.h"

namespace cfgctl::config {
namespace {

// Keeps empty pieces and returns at least one: "a,,b" gives "a", "" and "b", and the empty text
// gives one empty piece. HideCutPassword relies on this when it takes the last entry.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    pieces.push_back(text.substr(start, comma - start));
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// One key of the default section and where its value goes.
struct Reader {
  std::string_view key;
  // A plain function pointer is enough because the lambdas in the table capture nothing, which
  // also lets the table be constexpr.
  void (*store)(Settings& settings, std::string value);
};

// Every setting but etcd_addrs (which also keeps its cut comment), in the order start-up has
// always read them: the five, then the newer ones.
constexpr Reader kReaders[] = {
    {"runmode", [](Settings& s, std::string v) { s.runmode = std::move(v); }},
    {"encrypt_key", [](Settings& s, std::string v) { s.encrypt_key = std::move(v); }},
    {"project_name", [](Settings& s, std::string v) { s.project_name = std::move(v); }},
    {"set", [](Settings& s, std::string v) { s.dry_run = v == "no"; }},
    {"etcd_api", [](Settings& s, std::string v) { s.etcd_api = ParseEtcdApi(v); }},
    {"etcd_cacert", [](Settings& s, std::string v) { s.etcd_cacert = std::move(v); }},
    {"etcd_cert", [](Settings& s, std::string v) { s.etcd_cert = std::move(v); }},
    {"etcd_key", [](Settings& s, std::string v) { s.etcd_key = std::move(v); }},
    {"etcd_user", [](Settings& s, std::string v) { s.etcd_user = std::move(v); }},
    {"etcd_password", [](Settings& s, std::string v) { s.etcd_password = std::move(v); }},
    {"import_values", [](Settings& s, std::string v) { s.import_values = ParseImportValues(v); }},
    {"encrypt_mode", [](Settings& s, std::string v) { s.encrypt_mode = ParseEncryptMode(v); }},
    {"decrypt_keys",
     [](Settings& s, std::string v) {
       for (std::string& key : SplitAtCommas(v)) {
         // SplitAtCommas keeps empty pieces, so they are dropped here: "a,,b" gives two keys, and
         // an empty setting gives none.
         if (!key.empty()) s.decrypt_keys.push_back(std::move(key));
       }
     }},
    {"encrypt_key_file", [](Settings& s, std::string v) { s.encrypt_key_file = std::move(v); }},
    {"etcd_password_file", [](Settings& s, std::string v) { s.etcd_password_file = std::move(v); }},
    {"migrate_overwrite",
     [](Settings& s, std::string v) { s.migrate_overwrite = ParseMigrateOverwrite(v); }},
    {"schema_file", [](Settings& s, std::string v) { s.schema_file = std::move(v); }},
    {"decrypt_keys_file", [](Settings& s, std::string v) { s.decrypt_keys_file = std::move(v); }},
    {"overwrite_undecryptable",
     [](Settings& s, std::string v) {
       s.overwrite_undecryptable = ParseOverwriteUndecryptable(v);
     }},
    {"apply_max_removals",
     [](Settings& s, std::string v) { s.apply_max_removals = ParseMaxRemovals(v); }},
};

// "no", the empty text -> false; "yes" -> true; else the error naming `setting_name`.
common::Result<bool> ParseNoOrYes(std::string_view setting_name, std::string_view setting) {
  if (setting.empty() || setting == "no") return false;
  if (setting == "yes") return true;
  return common::Fail("unknown " + std::string(setting_name) + " " + common::Quote(setting) +
                      ": accepted values are \"no\" (the default) and \"yes\"\n");
}

}  // namespace

std::string SettingsPath() {
  // Only an unset variable gives the default; one set to the empty text is returned as an empty
  // path.
  const char* path = std::getenv("CFGCTL_CONFIG");
  return path != nullptr ? std::string(path) : std::string("./app.conf");
}

// Returns the first mismatch only. A user without a password passes here, because the password may
// still come from a variable or a file; LoadSettings checks that once those are read.
common::Result<void> CheckClusterAccess(const Settings& s) {
  if (!s.etcd_cert.empty() && s.etcd_key.empty())
    return common::Fail("etcd_cert is set without etcd_key");
  if (s.etcd_cert.empty() && !s.etcd_key.empty())
    return common::Fail("etcd_key is set without etcd_cert");
  if (s.etcd_user.empty() && !s.etcd_password.empty()) {
    return common::Fail("etcd_password is set without etcd_user");
  }
  return {};
}

Settings ReadSettings(IniDocument& doc) {
  Settings settings;
  settings.etcd_addrs = SplitAtCommas(ReadValue(doc, "", "etcd_addrs"));
  // Kept because a "#" or ";" inside a password cuts the value there; HideCutPassword needs the
  // lost part to notice it.
  settings.etcd_addrs_comment = InlineComment(doc, "", "etcd_addrs");
  for (const Reader& reader : kReaders) reader.store(settings, ReadValue(doc, "", reader.key));
  // Judges the file's own values; LoadSettings repeats the check after the secrets' sources have
  // been applied.
  settings.cluster_access = CheckClusterAccess(settings);
  return settings;
}

// The match is exact, so "V3" or "v3 " is an error and does not fall back to the default.
common::Result<EtcdApi> ParseEtcdApi(std::string_view setting) {
  if (setting.empty() || setting == "v2") return EtcdApi::kV2;
  if (setting == "v3") return EtcdApi::kV3;
  if (setting == "v3-gateway") return EtcdApi::kV3Gateway;
  return common::Fail("unknown etcd_api " + common::Quote(setting) +
                      ": accepted values are \"v2\" (the default), \"v3\" and \"v3-gateway\"");
}

common::Result<ImportValues> ParseImportValues(std::string_view setting) {
  if (setting.empty() || setting == "strings") return ImportValues::kStrings;
  if (setting == "all") return ImportValues::kAll;
  return common::Fail("unknown import_values " + common::Quote(setting) +
                      ": accepted values are \"strings\" (the default) and \"all\"\n");
}

common::Result<EncryptMode> ParseEncryptMode(std::string_view setting) {
  if (setting.empty() || setting == "ecb") return EncryptMode::kEcb;
  if (setting == "gcm") return EncryptMode::kGcm;
  return common::Fail("encrypt_mode must be \"ecb\" or \"gcm\", not " + common::Quote(setting) +
                      "\n");
}

common::Result<bool> ParseMigrateOverwrite(std::string_view setting) {
  return ParseNoOrYes("migrate_overwrite", setting);
}

common::Result<bool> ParseOverwriteUndecryptable(std::string_view setting) {
  return ParseNoOrYes("overwrite_undecryptable", setting);
}

common::Result<std::optional<std::size_t>> ParseMaxRemovals(std::string_view setting) {
  // Kept apart from "0", which is a real limit of zero removals.
  if (setting.empty()) return std::nullopt;
  std::size_t limit = 0;
  const auto [end, ec] = std::from_chars(setting.data(), setting.data() + setting.size(), limit);
  // Both tests are needed. from_chars reports "x", "-1" or a number too large for size_t through
  // ec, but accepts the leading digits of "12x" and only shows by `end` that it stopped early.
  if (ec != std::errc() || end != setting.data() + setting.size()) {
    return common::Fail("apply_max_removals must be a whole number, not " + common::Quote(setting) +
                        "\n");
  }
  return limit;
}

std::string HideCutPassword(std::string message, const Settings& settings) {
  // Also guards the back() below: Settings that were never read have no entries, but their comment
  // is empty too, so they return here.
  if (settings.etcd_addrs_comment.find('@') == std::string::npos) return message;
  // The comment was cut from the end of the whole value, so only the last entry can hold the start
  // of the password.
  const std::string_view entry = settings.etcd_addrs.back();
  const std::size_t scheme = entry.find("://");
  const std::size_t colon = entry.find(':', scheme == std::string_view::npos ? 0 : scheme + 3);
  // Without a colon, or with nothing after it, there is no piece of a password to look for.
  if (colon == std::string_view::npos || colon + 1 == entry.size()) return message;
  return common::MaskSecretText(std::move(message), entry.substr(colon + 1));
}

}  // namespace cfgctl::config
