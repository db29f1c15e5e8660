// Fuzz target: the YAML import decoder and its typed twin (fuzz/document_checks.h).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/import_yaml.h"
#include "document_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  cfgctl::fuzz::CheckDecoder(text, cfgctl::cli::DecodeYaml, cfgctl::cli::DecodeYamlTyped);
  return 0;
}
