#pragma once
// The settings of a run: every key of the settings file's default section, read and checked in
// this one place into typed fields with their defaults.
//
// A check that fails is kept in its field as the error, and the field's user reports it at the
// moment the run first needs the setting: an unknown etcd_api just before dispatch, an unknown
// import_values when an import starts, a lone etcd_cert when the client is built. A bare run
// that stops at the usage therefore reports none of them.
//
// A new setting is one field here and one row in the reader table of settings.cpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace cfgctl::config {

class IniDocument;

// Which of etcd's APIs the key commands speak.
enum class EtcdApi { kV2, kV3, kV3Gateway };
// Which values an import writes: strings only, or numbers, booleans and arrays too.
enum class ImportValues { kStrings, kAll };
// The formats of the documents that imports read and export writes.
enum class DocumentFormat { kJson, kYaml, kToml };
// How values are encrypted (crypto/codec.h, crypto/gcm.h).
enum class EncryptMode { kEcb, kGcm };

struct Settings {
  // The five that start-up has always read.
  std::vector<std::string> etcd_addrs;  // etcd_addrs split at every ","
  std::string etcd_addrs_comment;       // the inline comment cut from etcd_addrs, if any
  std::string runmode;
  std::string encrypt_key;  // empty: values are stored as they are
  std::string project_name;
  bool dry_run = false;  // set = "no" (exactly): every write only echoes

  // The newer ones; a missing key is the default.
  common::Result<EtcdApi> etcd_api = EtcdApi::kV2;
  std::string etcd_cacert;    // PEM file of trusted CAs; empty: the system's default paths
  std::string etcd_cert;      // the client certificate, PEM
  std::string etcd_key;       // the client certificate's key, PEM
  std::string etcd_user;      // empty: no authentication
  std::string etcd_password;  // never printed
  common::Result<ImportValues> import_values = ImportValues::kStrings;
  common::Result<EncryptMode> encrypt_mode = EncryptMode::kEcb;
  std::vector<std::string> decrypt_keys;  // older keys, for reading only; never printed
  std::string encrypt_key_file;           // see config/secrets.h; never printed
  std::string decrypt_keys_file;
  std::string etcd_password_file;
  // The name of the source that gave encrypt_key and decrypt_keys: the setting's own, the
  // variable's or the file setting's (config/secrets.h).
  std::string encrypt_key_source = "encrypt_key";
  std::string decrypt_keys_source = "decrypt_keys";
  // LoadSettings takes encrypt_key and etcd_password from the environment and these files
  // (config/secrets.h); a file that cannot be read is kept here and reported before anything
  // is sent.
  common::Result<void> secret_sources;
  // migrate_overwrite: false ("no", the default): v3's own values stay; true ("yes"): v2 is
  // the source. Reported when migrate starts.
  common::Result<bool> migrate_overwrite = false;
  // The JSON Schema that import documents are checked against; empty: none. The -schema flag
  // overrides it.
  std::string schema_file;
  // What export writes; set by the -export-format flag alone (no setting).
  DocumentFormat export_format = DocumentFormat::kJson;
  // overwrite_undecryptable: true ("yes") lets rekey encrypt values that do not decrypt (plain
  // text) and lets apply (and diff's plan) overwrite them; false ("no", the default) keeps them
  // an error. Reported before any command other than set, set-from-file and get sends anything.
  common::Result<bool> overwrite_undecryptable = false;
  // apply_max_removals: how many keys one apply may remove without -allow-removals; nullopt
  // (empty, the default): any number but every key of the tree. Reported when apply starts.
  common::Result<std::optional<std::size_t>> apply_max_removals = std::nullopt;

  // The settings for a secured cluster that cannot stand alone; reported when the client is
  // built. Errors: "etcd_cert is set without etcd_key", "etcd_key is set without etcd_cert",
  // "etcd_password is set without etcd_user", and once the secrets' sources are read, "etcd_user
  // is set without a password: none of CFGCTL_ETCD_PASSWORD, etcd_password_file and
  // etcd_password gives one".
  common::Result<void> cluster_access;
};

// The settings file: $CFGCTL_CONFIG when that variable is set, else "./app.conf".
std::string SettingsPath();

// The checks that take more than one setting, in the order they are reported.
common::Result<void> CheckClusterAccess(const Settings& s);

// Reads every setting from a loaded document. Never fails: a bad value is kept in its field.
Settings ReadSettings(IniDocument& doc);

// "v2", the empty text -> v2; "v3" -> v3 (native gRPC); "v3-gateway" -> v3 over etcd's JSON
// gateway. Error (one line, no line end):
//   unknown etcd_api "v4": accepted values are "v2" (the default), "v3" and "v3-gateway"
common::Result<EtcdApi> ParseEtcdApi(std::string_view setting);

// "strings", the empty text -> kStrings; "all" -> kAll. Error (with its line end):
//   unknown import_values "x": accepted values are "strings" (the default) and "all"
common::Result<ImportValues> ParseImportValues(std::string_view setting);

// "ecb", the empty text -> kEcb; "gcm" -> kGcm. Error (with its line end):
//   encrypt_mode must be "ecb" or "gcm", not "aes"
common::Result<EncryptMode> ParseEncryptMode(std::string_view setting);

// "no", the empty text -> false; "yes" -> true. Error (with its line end):
//   unknown migrate_overwrite "x": accepted values are "no" (the default) and "yes"
common::Result<bool> ParseMigrateOverwrite(std::string_view setting);
// A whole number, or nullopt for an empty setting. Error:
// "apply_max_removals must be a whole number, not "<setting>"" and a line feed.
common::Result<std::optional<std::size_t>> ParseMaxRemovals(std::string_view setting);

// As ParseMigrateOverwrite, for overwrite_undecryptable.
common::Result<bool> ParseOverwriteUndecryptable(std::string_view setting);

// `message` with a password that the settings file's comment rule cut short masked as "xxxxx".
// An unquoted "#" or ";" inside a password ("http://u:s3cr3t#x@h:2379") ends the value there,
// so the URL parser sees "http://u:s3cr3t" and names ":s3cr3t" as a bad port. When the cut
// comment holds an "@" (the rest of the user information), the text after the last entry's
// user name is taken for the start of a password and hidden wherever it appears.
std::string HideCutPassword(std::string message, const Settings& settings);

}  // namespace cfgctl::config
