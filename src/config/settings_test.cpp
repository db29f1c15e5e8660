// The settings read from a document: defaults, typed values, and the checks kept for later.

#include "config/settings.h"

#include <gtest/gtest.h>

#include "config/ini.h"

namespace cfgctl::config {
namespace {

// Feeds short INI texts through ParseIni and ReadSettings and compares the resulting Settings with
// expected values, covering defaults, accepted spellings and refusals. A refused value does not
// stop the reading: its error stays in the field's Result, so the tests call value() or error() on
// the field itself. The last two tests also call the parsers directly, which reaches inputs such
// as a trailing line break without going through a document.
Settings Read(std::string_view text) {
  common::Result<IniDocument> doc = ParseIni(text);
  EXPECT_TRUE(doc) << doc.error().text;
  return ReadSettings(*doc);
}

TEST(ReadSettings, MissingKeysAreTheDefaults) {
  const Settings s = Read("");
  // An absent list is one empty address, not an empty vector.
  EXPECT_EQ(s.etcd_addrs, std::vector<std::string>{""});
  EXPECT_FALSE(s.dry_run);
  EXPECT_EQ(s.etcd_api.value(), EtcdApi::kV2);
  EXPECT_EQ(s.import_values.value(), ImportValues::kStrings);
  EXPECT_TRUE(s.cluster_access);
}

TEST(ReadSettings, EveryKeyReachesItsField) {
  const Settings s = Read(
      "etcd_addrs = a:1,,https://b:2 ; old\nrunmode = prod\nencrypt_key = k\nproject_name = p\n"
      "set = no\netcd_api = v3\netcd_cacert = ca\netcd_cert = c\netcd_key = k2\n"
      "etcd_user = u\netcd_password = pw\nimport_values = all\n");
  // The empty piece between the two commas is kept as an address, while the space before ";" is
  // not part of the last one.
  EXPECT_EQ(s.etcd_addrs, (std::vector<std::string>{"a:1", "", "https://b:2"}));
  EXPECT_EQ(s.etcd_addrs_comment, " old");
  EXPECT_EQ(s.runmode + s.encrypt_key + s.project_name, "prodkp");
  // The sense is inverted: set = no turns dry_run on.
  EXPECT_TRUE(s.dry_run);
  EXPECT_EQ(s.etcd_api.value(), EtcdApi::kV3);
  EXPECT_EQ(s.etcd_cacert + s.etcd_cert + s.etcd_key, "cack2");
  EXPECT_EQ(s.etcd_user + s.etcd_password, "upw");
  EXPECT_EQ(s.import_values.value(), ImportValues::kAll);
  EXPECT_TRUE(s.cluster_access);
}

TEST(ReadSettings, OnlyExactlyNoIsTheDryRun) {
  // The quotes carry the trailing space of "no " and the empty value into the setting, so the
  // match is seen to be exact, without trimming or case folding.
  for (const std::string_view set : {"yes", "No", "no ", "", "false"}) {
    EXPECT_FALSE(Read("set = \"" + std::string(set) + "\"\n").dry_run) << set;
  }
  EXPECT_TRUE(Read("set = \"no\"\n").dry_run);
}

TEST(ReadSettings, BadValuesAreKeptAsTheirErrors) {
  const Settings s = Read("etcd_api = v4\nimport_values = numbers\n");
  // Both bad values sit in one document, so neither error hides the other.
  EXPECT_EQ(
      s.etcd_api.error().text,
      R"(unknown etcd_api "v4": accepted values are "v2" (the default), "v3" and "v3-gateway")");
  EXPECT_EQ(s.import_values.error().text,
            "unknown import_values \"numbers\": accepted values are \"strings\" (the default) "
            "and \"all\"\n");
}

TEST(ReadSettings, EncryptionSettings) {
  EXPECT_EQ(Read("").encrypt_mode.value(), EncryptMode::kEcb);
  const Settings s = Read(
      "encrypt_mode = gcm\ndecrypt_keys = ,k1,,k2 x,\nencrypt_key_file = kf\n"
      "etcd_password_file = pf\n");
  EXPECT_EQ(s.encrypt_mode.value(), EncryptMode::kGcm);
  // Unlike etcd_addrs, empty pieces are dropped: ",k1,,k2 x," leaves two keys, and the space
  // inside "k2 x" survives.
  EXPECT_EQ(s.decrypt_keys, (std::vector<std::string>{"k1", "k2 x"}));
  EXPECT_EQ(s.encrypt_key_file + s.etcd_password_file, "kfpf");
  EXPECT_EQ(Read("encrypt_mode = ecb\n").encrypt_mode.value(), EncryptMode::kEcb);
  EXPECT_EQ(Read("encrypt_mode = GCM\n").encrypt_mode.error().text,
            "encrypt_mode must be \"ecb\" or \"gcm\", not \"GCM\"\n");
}

TEST(ReadSettings, SecuredClusterSettingsThatCannotStandAlone) {
  // The last case breaks two rules at once and fixes their order: the certificate pair is reported
  // before the password. A user without a password is accepted.
  const struct {
    std::string text, error;
  } cases[] = {
      {"etcd_cert = c\n", "etcd_cert is set without etcd_key"},
      {"etcd_key = k\n", "etcd_key is set without etcd_cert"},
      {"etcd_password = p\n", "etcd_password is set without etcd_user"},
      {"etcd_key = k\netcd_password = p\n", "etcd_key is set without etcd_cert"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.text).cluster_access.error().text, c.error);
  EXPECT_TRUE(Read("etcd_user = u\n").cluster_access);
}

TEST(ParseEtcdApi, ThreeValuesAndTheDefault) {
  EXPECT_EQ(ParseEtcdApi("").value(), EtcdApi::kV2);
  EXPECT_EQ(ParseEtcdApi("v2").value(), EtcdApi::kV2);
  EXPECT_EQ(ParseEtcdApi("v3").value(), EtcdApi::kV3);
  EXPECT_EQ(ParseEtcdApi("v3-gateway").value(), EtcdApi::kV3Gateway);
  // The quoted form is what the message must show; for "v2\n" that is a backslash and an n, not a
  // real line break.
  const struct {
    std::string setting, quoted;
  } refused[] = {{"V3", R"("V3")"},
                 {"v3 ", R"("v3 ")"},
                 {"3", R"("3")"},
                 {"v3-Gateway", R"("v3-Gateway")"},
                 {"v2\n", R"("v2\n")"}};
  for (const auto& c : refused) {
    EXPECT_EQ(ParseEtcdApi(c.setting).error().text,
              "unknown etcd_api " + c.quoted +
                  R"(: accepted values are "v2" (the default), "v3" and "v3-gateway")");
  }
}

// The two no-or-yes settings, read alike and named in their errors.
TEST(ParseNoOrYes, YesNoAndTheDefault) {
  // Each row ties a key to its parser and its Settings member, so one loop checks both routes.
  const struct {
    std::string name;
    common::Result<bool> (*parse)(std::string_view);
    common::Result<bool> Settings::*field;
  } settings[] = {
      {"migrate_overwrite", ParseMigrateOverwrite, &Settings::migrate_overwrite},
      {"overwrite_undecryptable", ParseOverwriteUndecryptable, &Settings::overwrite_undecryptable},
  };
  for (const auto& s : settings) {
    SCOPED_TRACE(s.name);
    EXPECT_FALSE(s.parse("").value());
    EXPECT_FALSE(s.parse("no").value());
    EXPECT_TRUE(s.parse("yes").value());
    // The parentheses are needed because .* binds more loosely than the call to value().
    EXPECT_TRUE((Read(s.name + " = yes\n").*s.field).value());
    EXPECT_FALSE((Read("").*s.field).value());
    for (const std::string setting : {"Yes", "true", "1"}) {
      EXPECT_EQ(s.parse(setting).error().text,
                "unknown " + s.name + " \"" + setting +
                    "\": accepted values are \"no\" (the default) and \"yes\"\n");
    }
  }
}

}  // namespace
}  // namespace cfgctl::config
