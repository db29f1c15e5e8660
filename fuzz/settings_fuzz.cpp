// Fuzz target: the settings file. Any bytes are parsed as app.conf; a file that loads is then
// read the way start-up reads it (the five keys of the default section, in start-up's order),
// and the keys of the first named section are read too, so that look-ups through a section
// of their own with DEFAULT behind it are covered.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/ini.h"

namespace {

using namespace cfgctl::config;

// Reads `key` and checks what every read promises: substitution never grows a value past the
// limit, and a stored value longer than the limit is read as stored, never cut.
void CheckedRead(IniDocument& doc, std::string_view section, std::string_view key) {
  const std::string value = ReadValue(doc, section, key);
  if (value.size() > kMaxFinalValueBytes) {
    const IniSection& own =
        doc.sections[doc.index.find(section.empty() ? kDefaultSection : section)->second];
    if (std::string_view(own.keys[own.index.find(key)->second].value) != value) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cfgctl::common::Result<IniDocument> doc =
      ParseIni(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) {
    if (doc.error().text.empty()) std::abort();  // a failed load always says why
    return 0;
  }
  if (doc->sections.empty() || doc->sections[0].name != kDefaultSection) std::abort();

  for (std::string_view key : {"etcd_addrs", "runmode", "encrypt_key", "project_name", "set"}) {
    CheckedRead(*doc, "", key);
  }

  if (doc->sections.size() > 1) {
    const std::string section(doc->sections[1].name);
    // A key's name is copied first: a read may add keys and so move the names.
    for (std::size_t i = 0, n = std::min<std::size_t>(doc->sections[1].keys.size(), 8); i < n;
         ++i) {
      const std::string key(doc->sections[1].keys[i].name);
      CheckedRead(*doc, section, key);
    }
  }
  return 0;
}
