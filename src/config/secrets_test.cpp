// Where the encryption key and the etcd password come from, and in which order.
#include "config/secrets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace cfgctl::config {
namespace {

// Gives each test its own temporary directory, removed with all its files when the test ends.
class SecretsTest : public ::testing::Test {
 protected:
  SecretsTest() {
    // An array, not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char pattern[] = "/tmp/cfgctl-secrets-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  ~SecretsTest() override { std::filesystem::remove_all(dir_); }

  std::string File(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // Binary mode keeps "\r\n" and "\n" exactly as given. The temporary stream closes at the end
    // of the statement, so the content is on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir_;
};

// Each secret is looked up in the same three places; the table runs for both.
TEST_F(SecretsTest, EnvironmentThenFileThenSettingsFile) {
  const std::string file = File("s", "from file\n");
  const struct {
    std::string name;
    bool in_conf;
    std::string file_setting;
    // The only key used is "", standing for whichever variable is under test. No entry means the
    // variable is unset; an entry with an empty value means it is set but empty.
    std::map<std::string, std::string> env;  // the variable's name is filled in per secret
    std::string want;
  } cases[] = {
      {"nothing", false, "", {}, ""},
      {"app.conf", true, "", {}, "from app.conf"},
      {"file over app.conf", true, file, {}, "from file"},
      {"variable over file", true, file, {{"", "from env"}}, "from env"},
      {"variable over app.conf", true, "", {{"", "from env"}}, "from env"},
      {"empty variable does not count", true, file, {{"", ""}}, "from file"},
      {"variable: an unreadable file is not read",
       false,
       dir_ + "/none",
       {{"", "from env"}},
       "from env"},
      {"one line end removed", false, File("crlf", "k\r\n\n"), {}, "k\r\n"},
      {"CRLF removed", false, File("crlf2", "k \r\n"), {}, "k "},
      {"a lone CR stays", false, File("cr", "k\r"), {}, "k\r"},
      {"empty file", true, File("empty", ""), {}, ""},
  };
  // Member pointers let one table drive both secrets. `other` is the secret not under test, which
  // must come through unchanged.
  struct Secret {
    std::string variable;
    std::string Settings::*value;
    std::string Settings::*file;
    std::string Settings::*other;
  };
  for (const Secret& secret : {Secret{"CFGCTL_ENCRYPT_KEY", &Settings::encrypt_key,
                                      &Settings::encrypt_key_file, &Settings::etcd_password},
                               Secret{"CFGCTL_ETCD_PASSWORD", &Settings::etcd_password,
                                      &Settings::etcd_password_file, &Settings::encrypt_key}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(secret.variable + ": " + c.name);
      Settings settings;
      if (c.in_conf) settings.*secret.value = "from app.conf";
      settings.*secret.file = c.file_setting;
      settings.*secret.other = "untouched";
      // Answers only for the variable under test and reports the rest as unset. The pointer it
      // returns points into the case's own map, which outlives the call.
      const auto environment = [&](const char* name) -> const char* {
        const auto it = c.env.find("");
        return name == secret.variable && it != c.env.end() ? it->second.c_str() : nullptr;
      };
      ASSERT_TRUE(ApplySecretSources(settings, environment));
      EXPECT_EQ(settings.*secret.value, c.want);
      EXPECT_EQ(settings.*secret.other, "untouched");
    }
  }
}

// The path is not shown: a secret typed into the file setting would be.
TEST_F(SecretsTest, UnreadableFileNamesTheSettingButNotThePath) {
  const auto no_environment = [](const char*) -> const char* { return nullptr; };
  Settings settings;
  settings.encrypt_key = "kept secret";
  // A relative name with no file behind it, shaped like a key typed into the wrong setting.
  // Comparing the whole message proves that this text does not appear in it.
  settings.encrypt_key_file = "K3yK3yK3yK3yK3yQ";
  EXPECT_EQ(ApplySecretSources(settings, no_environment).error().text,
            "encrypt_key_file: cannot read the file it names: no such file or directory\n");
  settings = Settings{};
  settings.etcd_password = "kept secret";
  // The directory exists, so this reaches a different cause than a missing file, and its path must
  // be left out as well.
  settings.etcd_password_file = dir_;
  EXPECT_EQ(ApplySecretSources(settings, no_environment).error().text,
            "etcd_password_file: cannot read the file it names: is a directory\n");
  // Starting from fresh Settings matters: the key file set earlier would fail first and hide the
  // error expected here.
  settings = Settings{};
  settings.decrypt_keys_file = dir_ + "/none";
  EXPECT_EQ(ApplySecretSources(settings, no_environment).error().text,
            "decrypt_keys_file: cannot read the file it names: no such file or directory\n");
}

// The older keys: the variable over the file over the settings file, each source's keys split
// at commas and line ends, and the winning source named.
TEST_F(SecretsTest, DecryptKeysFromEachSource) {
  // Mixes "\r\n", "," and "\n" in one file. Of the two line ends at the end, Resolve removes one
  // and the other leaves an empty piece, which SplitKeyList drops, so three keys remain.
  const std::string file = File("keys", "file-key-1\r\nfile-key-2,file-key-3\n\n");
  const struct {
    std::string name;
    std::string file_setting;
    // nullptr stands for an unset variable and "" for one that is set but empty; both must fall
    // through to the file.
    const char* variable;
    std::vector<std::string> want;
    std::string source;
  } cases[] = {
      {"app.conf", "", nullptr, {"conf-key"}, "decrypt_keys"},
      {"file", file, nullptr, {"file-key-1", "file-key-2", "file-key-3"}, "decrypt_keys_file"},
      {"variable", file, "env-1,env-2\nenv-3", {"env-1", "env-2", "env-3"}, "CFGCTL_DECRYPT_KEYS"},
      {"empty variable", file, "", {"file-key-1", "file-key-2", "file-key-3"}, "decrypt_keys_file"},
      {"empty file", File("empty", "\n"), nullptr, {}, "decrypt_keys_file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    // Present in every case, so a source that wins must replace this key and not add to it. The
    // file holding only a line end shows this best: it wins with no keys, and the list ends up
    // empty.
    settings.decrypt_keys = {"conf-key"};
    settings.decrypt_keys_file = c.file_setting;
    const auto environment = [&](const char* name) -> const char* {
      // Wrapped in a string_view so that the names' text is compared, not their addresses.
      return std::string_view(name) == "CFGCTL_DECRYPT_KEYS" ? c.variable : nullptr;
    };
    ASSERT_TRUE(ApplySecretSources(settings, environment));
    EXPECT_EQ(settings.decrypt_keys, c.want);
    EXPECT_EQ(settings.decrypt_keys_source, c.source);
    // The older keys' source must not leak into the encryption key's, which no variable or file
    // supplies here.
    EXPECT_EQ(settings.encrypt_key_source, "encrypt_key");
  }
}

}  // namespace
}  // namespace cfgctl::config
