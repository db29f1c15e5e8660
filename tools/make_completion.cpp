// Writes the bash completion: the template with the subcommand words of the command table in
// place of @SUBCOMMANDS@, and those whose first word is a filename in place of
// @FILE_SUBCOMMANDS@.
//   make_completion TEMPLATE OUTPUT

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "cli/command_table.h"

namespace {

// Whether the usage line ("diff  filename") names a file as the first word after the command.
bool TakesFileFirst(std::string_view usage) {
  const std::size_t gap = usage.find_first_of(' ');
  if (gap == std::string_view::npos) return false;
  const std::size_t word = usage.find_first_not_of(' ', gap);
  return usage.substr(word).starts_with("filename");
}

void Replace(std::string& text, std::string_view marker, const std::string& words) {
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + words.size())) {
    text.replace(at, marker.size(), words);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_completion TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "make_completion: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string all;
  std::string files;
  for (const cfgctl::cli::Command& command : cfgctl::cli::Commands()) {
    all += (all.empty() ? "" : " ") + std::string(command.name);
    if (TakesFileFirst(command.usage))
      files += (files.empty() ? "" : " ") + std::string(command.name);
  }
  Replace(text, "@SUBCOMMANDS@", all);
  Replace(text, "@FILE_SUBCOMMANDS@", files);
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  if (!out.flush()) {
    std::cerr << "make_completion: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
