#include "cli/document_writer.h"

#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "common/utf8.h"

namespace cfgctl::cli {
namespace {

using config::DocumentFormat;

// Whether a YAML or TOML double-quoted string writes `rune` as \uXXXX although JSON would not:
// DEL, the C1 controls and the byte-order mark.
bool NeedsYamlOrTomlEscape(char32_t rune) {
  return (rune >= 0x7F && rune <= 0x9F) || rune == 0xFEFF;
}

// `text` as a YAML or TOML double-quoted string: JSON's escapes with the short forms of the
// controls (\" \\ \b \t \n \f \r, \u00XX for the other C0 controls), and \uXXXX for the
// characters NeedsYamlOrTomlEscape names.
void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    const int len = common::DecodeRune(text, i, rune);
    const std::size_t size = len > 0 ? static_cast<std::size_t>(len) : 1;
    if (len > 0 && NeedsYamlOrTomlEscape(rune)) {
      common::AppendJsonEscaped(out, text.substr(plain, i - plain), common::ControlEscapes::kShort);
      common::AppendUnicodeEscape(out, rune);
      plain = i + size;
    }
    i += size;
  }
  common::AppendJsonEscaped(out, text.substr(plain), common::ControlEscapes::kShort);
  out += '"';
}

bool IsBareChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool IsBare(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!IsBareChar(c)) return false;
  }
  return true;
}

// A YAML key that every YAML reader takes for the same string without quotes: letters, digits,
// '_' and '-', starting with a letter or '_', and none of the words that YAML 1.1 or 1.2 read
// as null or a boolean.
bool IsPlainYamlKey(std::string_view name) {
  static constexpr std::string_view kWords[] = {"y",   "n",    "yes",   "no",  "on",
                                                "off", "true", "false", "null"};
  if (!IsBare(name) || !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z') ||
                         name[0] == '_')) {
    return false;
  }
  for (const std::string_view word : kWords) {
    if (name.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      same = same && (name[i] | 0x20) == word[i];
    }
    if (same) return false;
  }
  return true;
}

// A position in a depth-first walk: an object and the member to take next.
struct Frame {
  const ImportTree* tree;
  std::size_t next = 0;
};

std::string WriteJson(const ImportTree& tree) {
  if (tree.members.empty()) return "{}\n";
  std::string text = "{";
  std::vector<Frame> stack{{&tree}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.tree->members.size()) {
      stack.pop_back();
      text += '\n';
      text.append(2 * stack.size(), ' ');
      text += '}';
      continue;
    }
    const ImportMember& member = frame.tree->members[frame.next++];
    text += frame.next == 1 ? "\n" : ",\n";
    text.append(2 * stack.size(), ' ');
    common::AppendJsonString(text, member.name, common::ControlEscapes::kShort);
    if (member.kind == ImportMember::Kind::kObject) {
      text += ": {";
      stack.push_back({member.object.get()});
    } else {
      text += ": ";
      common::AppendJsonString(text, member.text, common::ControlEscapes::kShort);
    }
  }
  text += '\n';
  return text;
}

std::string WriteYaml(const ImportTree& tree) {
  if (tree.members.empty()) return "{}\n";
  std::string text;
  std::vector<Frame> stack{{&tree}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.tree->members.size()) {
      stack.pop_back();
      continue;
    }
    const ImportMember& member = frame.tree->members[frame.next++];
    text.append(2 * (stack.size() - 1), ' ');
    if (IsPlainYamlKey(member.name)) {
      text += member.name;
    } else {
      AppendQuoted(text, member.name);
    }
    if (member.kind == ImportMember::Kind::kObject) {
      text += ":\n";
      stack.push_back({member.object.get()});
    } else {
      text += ": ";
      AppendQuoted(text, member.text);
      text += '\n';
    }
  }
  return text;
}

void AppendTomlKey(std::string& out, std::string_view name) {
  if (IsBare(name)) {
    out += name;
  } else {
    AppendQuoted(out, name);
  }
}

std::string WriteToml(const ImportTree& tree) {
  std::string text;
  // Each table with its dotted header; a table's strings are written before its subtables.
  struct Table {
    const ImportTree* tree;
    std::string header;
  };
  std::vector<Table> pending{{&tree, ""}};
  while (!pending.empty()) {
    const Table table = std::move(pending.back());
    pending.pop_back();
    bool header_written = table.header.empty();
    for (const ImportMember& member : table.tree->members) {
      if (member.kind == ImportMember::Kind::kObject) continue;
      if (!header_written) {
        if (!text.empty()) text += '\n';
        text += "[" + table.header + "]\n";
        header_written = true;
      }
      AppendTomlKey(text, member.name);
      text += " = ";
      AppendQuoted(text, member.text);
      text += '\n';
    }
    // Subtables in reverse onto the stack, so they come out in the tree's order.
    for (auto it = table.tree->members.rbegin(); it != table.tree->members.rend(); ++it) {
      if (it->kind != ImportMember::Kind::kObject) continue;
      std::string header = table.header;
      if (!header.empty()) header += '.';
      AppendTomlKey(header, it->name);
      pending.push_back({it->object.get(), std::move(header)});
    }
  }
  return text;
}

}  // namespace

std::string WriteDocument(DocumentFormat format, const ImportTree& tree) {
  switch (format) {
    case DocumentFormat::kYaml:
      return WriteYaml(tree);
    case DocumentFormat::kToml:
      return WriteToml(tree);
    case DocumentFormat::kJson:
      break;
  }
  return WriteJson(tree);
}

}  // namespace cfgctl::cli
