/*
 * Picks a document's decoder by its file name. FormatOfFile yields the format, and the other
 * functions switch on it to reach the matching JSON, YAML or TOML code. In each switch kJson
 * breaks out to the final return, so JSON is also the fallback for a value outside the three.
 */
#include "cli/import_format.h"

#include <nlohmann/json.hpp>

#include "cli/import_json.h"
#include "cli/import_toml.h"
#include "cli/import_yaml.h"
#include "common/ascii.h"

namespace cfgctl::cli {

DocumentFormat FormatOfFile(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  const std::size_t slash = file_name.rfind('/');
  // A dot in a directory's name starts no extension: conf.d/app has its last dot at 4 and its last
  // slash at 6, so it is JSON.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return DocumentFormat::kJson;
  }
  // Just the last extension counts: app.yaml.bak is JSON, and so is a name that ends in a dot,
  // whose extension is empty.
  const std::string_view extension = file_name.substr(dot + 1);
  if (common::EqualFoldAscii(extension, "yaml") || common::EqualFoldAscii(extension, "yml")) {
    return DocumentFormat::kYaml;
  }
  if (common::EqualFoldAscii(extension, "toml")) return DocumentFormat::kToml;
  return DocumentFormat::kJson;
}

std::string_view FormatName(DocumentFormat format) {
  switch (format) {
    case DocumentFormat::kYaml:
      return "yaml";
    case DocumentFormat::kToml:
      return "toml";
    case DocumentFormat::kJson:
      break;
  }
  return "json";
}

common::Result<ImportTree> DecodeDocument(DocumentFormat format, std::string_view data,
                                          ImportValues values) {
  switch (format) {
    case DocumentFormat::kYaml:
      return DecodeYaml(data, values);
    case DocumentFormat::kToml:
      return DecodeToml(data, values);
    case DocumentFormat::kJson:
      break;
  }
  return DecodeJson(data, values);
}

common::Result<nlohmann::json> DecodeTypedDocument(DocumentFormat format, std::string_view data) {
  switch (format) {
    case DocumentFormat::kYaml:
      return DecodeYamlTyped(data);
    case DocumentFormat::kToml:
      return DecodeTomlTyped(data);
    case DocumentFormat::kJson:
      break;
  }
  return DecodeJsonTyped(data);
}

}  // namespace cfgctl::cli
