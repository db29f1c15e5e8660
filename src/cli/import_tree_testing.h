#pragma once
// For the decoders' tests: a decoded tree as the lines its walk gives.

#include <string>

#include "cli/import_tree.h"

namespace cfgctl::cli {

// The walk under "/b" as lines: "<path> S <text>" for strings, "<path> V <text>" for kept
// values and "<path> -" for the rest.
inline std::string WalkLines(const ImportTree& root) {
  std::string lines;
  WalkImport("/b", root, [&lines](const std::string& path, const ImportMember& member) {
    lines += path;
    switch (member.kind) {
      case ImportMember::Kind::kString:
        lines += " S " + member.text;
        break;
      case ImportMember::Kind::kValue:
        lines += " V " + member.text;
        break;
      default:
        lines += " -";
    }
    lines += '\n';
    return true;
  });
  return lines;
}

}  // namespace cfgctl::cli
