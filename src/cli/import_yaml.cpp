/*
 * Decodes a YAML document into an import tree or a typed JSON value. Parse feeds yaml-cpp's events
 * to Builder, which links them into shared nodes and throws a Fault at the first thing the import
 * refuses; Parse turns that, or the parser's own exception, into an error with a position. Both
 * decoders then read the finished nodes: Fill copies them into members, with sequences as JSON
 * text, and Typed builds JSON values. Scalars stay text in the nodes and get their type from
 * KindOf when read, so both results agree on what is a number, a boolean or null.
 */
#include "cli/import_yaml.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/json_text.h"
#include "common/quote.h"
#include "common/utf8.h"

namespace cfgctl::cli {
namespace {

// Aliases may repeat a node many times over; a document that would expand beyond this many
// nodes is refused rather than built ("a billion laughs").
constexpr std::size_t kMaxExpandedNodes = std::size_t{1} << 20;

// A fault found while the events come in; caught at this module's edge.
struct Fault {
  YAML::Mark mark;
  std::string text;
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;

// A node as the parser reported it; aliases share the node of their anchor.
struct Node {
  // kNull comes from OnNull alone; a null word that arrives as a plain scalar stays kScalar until
  // KindOf types it.
  enum class Kind { kNull, kScalar, kSequence, kMapping };
  Kind kind = Kind::kNull;
  bool plain = false;  // a scalar without quotes, typed by the core schema
  std::string text;    // a scalar's value
  YAML::Mark mark;
  std::vector<NodePtr> items;  // a sequence's items; a mapping's keys and values in turn
  // A sequence of three scalars stands for 4 nodes, and a sequence holding that one twice, once by
  // alias, for 1 + 4 + 4 = 9.
  std::size_t expanded = 1;    // the nodes it stands for, aliases expanded
};

// What a plain scalar is under YAML 1.2's core schema.
enum class Scalar { kNull, kBool, kNumber, kString };

// Gives the length of the run that starts at from, 0 when from is already the end.
std::size_t CountWhile(std::string_view text, std::size_t from, bool (*in)(char)) {
  std::size_t end = from;
  while (end < text.size() && in(text[end])) ++end;
  return end - from;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) {
  return common::IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The core schema's integers and floats: [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+,
// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, [-+]?\.inf and \.nan (three spellings).
bool IsNumber(std::string_view text) {
  // At least one digit is required, so a bare 0x is a string.
  auto all = [](std::string_view digits, bool (*in)(char)) {
    return !digits.empty() && CountWhile(digits, 0, in) == digits.size();
  };
  // The prefixes and .nan are tested before a sign is dropped, so -0x1F and -.nan are strings.
  if (text.starts_with("0o")) return all(text.substr(2), IsOctal);
  if (text.starts_with("0x")) return all(text.substr(2), IsHex);
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
  if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
  if (text == ".inf" || text == ".Inf" || text == ".INF") return true;
  std::size_t i = CountWhile(text, 0, cfgctl::common::IsDigit);
  // Digits on both sides of the point are added up, so "1." and ".5" are numbers but "." is not.
  std::size_t digits = i;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction = CountWhile(text, i + 1, common::IsDigit);
    digits += fraction;
    i += 1 + fraction;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t exponent = CountWhile(text, i, common::IsDigit);
    // An exponent needs digits: 1e and 1e+ are strings.
    if (exponent == 0) return false;
    i += exponent;
  }
  // Leftover characters make it a string: 1979-05-27 stops after 4 of its 10 characters.
  return i == text.size();
}

// Meant for plain scalars only. The spellings are exact, so yes, no and tRUE are strings, while an
// empty text is null.
Scalar Resolve(const std::string& text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return Scalar::kNull;
  }
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
      text == "FALSE") {
    return Scalar::kBool;
  }
  return IsNumber(text) ? Scalar::kNumber : Scalar::kString;
}

// A quoted "12" or "null" is a string because plain is false. Callers handle collections first,
// since those would come out as kString here.
Scalar KindOf(const Node& node) {
  if (node.kind == Node::Kind::kNull) return Scalar::kNull;
  return node.plain ? Resolve(node.text) : Scalar::kString;
}

// The first letter is enough because the text has already resolved to kBool.
std::string BoolText(const std::string& text) {
  return text[0] == 't' || text[0] == 'T' ? "true" : "false";
}

using Json = nlohmann::json;

// A core schema number as a JSON value; integers too large for 64 bits become doubles.
Json NumberValue(const std::string& text) {
  const char* digits = text.c_str();
  if (text.starts_with("0o") || text.starts_with("0x")) {
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    // Skips the two-character prefix: 0o17 is read in base 8 as 15, 0x1F in base 16 as 31.
    const unsigned long long value = std::strtoull(digits + 2, nullptr, text[1] == 'o' ? 8 : 16);
    if (errno == 0) return value;
    return std::strtod(text.c_str(), nullptr);
  }
  // Without a point or an exponent it is a decimal integer. 9223372036854775808 is one past the
  // 64-bit range, so errno is set and strtod at the end reads it as a double.
  if (text.find_first_of(".eE") == std::string::npos) {
    errno = 0;
    const long long value = std::strtoll(digits, nullptr, 10);
    if (errno == 0) return value;
  }
  // The comparison counts as 0 or 1, which drops a sign if there is one; text[0] still tells which
  // infinity it is.
  const std::string_view unsigned_text =
      std::string_view(text).substr(text[0] == '-' || text[0] == '+');
  if (unsigned_text.ends_with("inf") || unsigned_text.ends_with("Inf") ||
      unsigned_text.ends_with("INF")) {
    return text[0] == '-' ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
  }
  if (text.starts_with(".n") || text.starts_with(".N"))
    return std::numeric_limits<double>::quiet_NaN();
  return std::strtod(digits, nullptr);
}

// Builds the node tree from the parser's events and refuses what the import does not take.
class Builder : public YAML::EventHandler {
 public:
  // Stays null when the input holds no node. A top-level collection gets here only at its end
  // event.
  NodePtr root;

  void OnDocumentStart(const YAML::Mark& mark) override {
    // The count is 0 at the first document's start, so the second one throws.
    if (documents_++ > 0) throw Fault{mark, "more than one document"};
  }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto node = std::make_shared<Node>();
    node->mark = mark;
    Remember(anchor, node);
    Add(std::move(node));
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) throw Fault{mark, "unknown alias"};
    // For &a [*a] the anchor is known but its node is still open. Linking it would make a cycle,
    // on which the recursive readers would not end.
    if (open_anchors_.contains(anchor)) {
      throw Fault{mark, "the alias *" + names_[anchor] + " refers to a node that contains it"};
    }
    // The node is shared, not copied, but Add counts all the nodes it stands for again.
    Add(found->second);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    CheckTag(mark, tag);
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::kScalar;
    // "?" marks a scalar without quotes; a quoted or block one has "!" and stays a string whatever
    // it spells.
    node->plain = tag == "?";
    node->text = common::ReplaceInvalidUtf8(value);
    node->mark = mark;
    // Must come before Add, which takes the pointer away.
    Remember(anchor, node);
    Add(std::move(node));
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(Node::Kind::kSequence, mark, tag, anchor);
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(Node::Kind::kMapping, mark, tag, anchor);
  }
  void OnMapEnd() override { Close(); }

  // The name arrives ahead of its node's event and waits here until Remember files it under the
  // anchor's number, for the message about an alias inside its own node.
  void OnAnchor(const YAML::Mark&, const std::string& name) override { pending_name_ = name; }

 private:
  struct OpenNode {
    // Not const as in NodePtr, since items are still being appended.
    std::shared_ptr<Node> node;
    YAML::anchor_t anchor;
    std::unordered_set<std::string> keys;  // a mapping's keys so far
  };

  static void CheckTag(const YAML::Mark& mark, const std::string& tag) {
    // "?": no tag (a plain scalar or a collection); "!": a quoted or block scalar.
    if (tag == "?" || tag == "!") return;
    constexpr std::string_view kCore = "tag:yaml.org,2002:";
    // A core tag is shown in its short form, such as !!int.
    const std::string shown = tag.starts_with(kCore) ? "!!" + tag.substr(kCore.size()) : tag;
    throw Fault{mark, "tags are not supported (" + shown + ")"};
  }

  void Remember(YAML::anchor_t anchor, const NodePtr& node) {
    // 0 means that the node has no anchor.
    if (anchor == 0) return;
    anchors_[anchor] = node;
    names_[anchor] = std::move(pending_name_);
  }

  void Open(Node::Kind kind, const YAML::Mark& mark, const std::string& tag,
            YAML::anchor_t anchor) {
    CheckTag(mark, tag);
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->mark = mark;
    // Registered before the contents arrive, so that an alias inside the node is reported as a
    // cycle and not as unknown.
    Remember(anchor, node);
    if (anchor != 0) open_anchors_.insert(anchor);
    open_.push_back({std::move(node), anchor, {}});
  }

  void Close() {
    OpenNode done = std::move(open_.back());
    open_.pop_back();
    // From here on aliases may refer to the node. Anchor 0 was never inserted, so erasing it does
    // nothing.
    open_anchors_.erase(done.anchor);
    // The parent gets the node only now, when its expanded count is final.
    Add(std::move(done.node));
  }

  // Puts a finished node into the collection that is open, or makes it the root.
  void Add(NodePtr node) {
    if (open_.empty()) {
      root = std::move(node);
      return;
    }
    OpenNode& parent = open_.back();
    // Keys and values alternate, so an even number of items means that a key comes next.
    if (parent.node->kind == Node::Kind::kMapping && parent.node->items.size() % 2 == 0) {
      CheckKey(parent, *node);
    }
    // Neither count exceeds the limit before the addition, so the sum cannot overflow. The
    // collection counts itself: 1048575 scalars fit into one sequence, and one more throws.
    parent.node->expanded += node->expanded;
    if (parent.node->expanded > kMaxExpandedNodes) {
      throw Fault{node->mark,
                  "aliases expand to more than " + std::to_string(kMaxExpandedNodes) + " nodes"};
    }
    parent.node->items.push_back(std::move(node));
  }

  static void CheckKey(OpenNode& mapping, const Node& key) {
    if (key.kind != Node::Kind::kScalar) throw Fault{key.mark, "a key must be a scalar"};
    // A quoted "<<" is an ordinary key.
    if (key.plain && key.text == "<<") throw Fault{key.mark, "merge keys (<<) are not supported"};
    // Keys are compared by text alone, as member names are only text: 1 and "1" in one mapping are
    // duplicates.
    if (!mapping.keys.insert(key.text).second) {
      throw Fault{key.mark, "duplicate key " + common::Quote(key.text)};
    }
  }

  int documents_ = 0;
  std::vector<OpenNode> open_;
  std::unordered_map<YAML::anchor_t, NodePtr> anchors_;
  std::unordered_map<YAML::anchor_t, std::string> names_;
  // Anchors of the collections not yet closed; scalars do not enter, as nothing can nest in them.
  std::unordered_set<YAML::anchor_t> open_anchors_;
  std::string pending_name_;
};

common::Error FaultAt(const YAML::Mark& mark, std::string_view text) {
  return common::Error{.text = "parse error at line " + std::to_string(mark.line + 1) +
                               ", column " + std::to_string(mark.column + 1) + ": " +
                               std::string(text)};
}

// The document's root node: null for an empty document. Faults of the parser and of the
// builder become errors here.
common::Result<NodePtr> Parse(std::string_view data) {
  std::istringstream in{std::string(data)};
  Builder builder;
  try {
    YAML::Parser parser(in);
    // Goes on after the first document so that the builder sees, and refuses, a second one.
    while (parser.HandleNextDocument(builder)) {
    }
  } catch (const Fault& fault) {
    return std::unexpected(FaultAt(fault.mark, fault.text));
  } catch (const YAML::Exception& ex) {
    return std::unexpected(FaultAt(ex.mark, ex.msg));
  }
  if (builder.root && builder.root->kind != Node::Kind::kMapping &&
      builder.root->kind != Node::Kind::kNull) {
    return std::unexpected(FaultAt(builder.root->mark, "the top-level value must be an object"));
  }
  return builder.root;
}

// A scalar's text inside a sequence's JSON text.
void AppendScalarJson(std::string& out, const Node& node) {
  switch (KindOf(node)) {
    case Scalar::kNull:
      out += "null";
      return;
    case Scalar::kBool:
      out += BoolText(node.text);
      return;
    case Scalar::kNumber:
      // Numbers that JSON cannot write (0x1F, .inf) go as their text, quoted.
      if (Json::accept(node.text)) {
        out += node.text;
        return;
      }
      break;
    case Scalar::kString:
      break;
  }
  common::AppendJsonString(out, node.text);
}

void AppendJson(std::string& out, const Node& node) {
  if (node.kind == Node::Kind::kNull || node.kind == Node::Kind::kScalar) {
    AppendScalarJson(out, node);
    return;
  }
  const bool mapping = node.kind == Node::Kind::kMapping;
  out += mapping ? '{' : '[';
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    // In a mapping a colon precedes each odd item and a comma each later even one: k, 1, m, 2
    // becomes {"k":1,"m":2}.
    if (i > 0) out += mapping && i % 2 == 1 ? ':' : ',';
    if (mapping && i % 2 == 0) {
      // JSON keys must be strings, so a plain key 1 is quoted too.
      common::AppendJsonString(out, node.items[i]->text);
    } else {
      AppendJson(out, *node.items[i]);
    }
  }
  out += mapping ? '}' : ']';
}

void Fill(ImportTree& tree, const Node& mapping, bool keep_values) {
  tree.members.reserve(mapping.items.size() / 2);
  for (std::size_t i = 0; i + 1 < mapping.items.size(); i += 2) {
    ImportMember& member = tree.members.emplace_back();
    member.name = mapping.items[i]->text;
    const Node& value = *mapping.items[i + 1];
    if (value.kind == Node::Kind::kMapping) {
      member.kind = ImportMember::Kind::kObject;
      member.object = std::make_unique<ImportTree>();
      // A mapping reached through an alias is copied out again at each place; the builder's node
      // limit bounds the total.
      Fill(*member.object, value, keep_values);
      continue;
    }
    const bool sequence = value.kind == Node::Kind::kSequence;
    // kNumber only steers a sequence into the kept-value branch below. A null, or a value that is
    // not kept, matches neither branch and stays kOther with no text.
    const Scalar scalar = sequence ? Scalar::kNumber : KindOf(value);
    if (scalar == Scalar::kString) {
      member.kind = ImportMember::Kind::kString;
      member.text = value.text;
    } else if (scalar != Scalar::kNull && keep_values) {
      member.kind = ImportMember::Kind::kValue;
      if (sequence) {
        AppendJson(member.text, value);
      } else {
        // Booleans are normalized, so TRUE becomes true; numbers keep their spelling, such as
        // 0x1F.
        member.text = scalar == Scalar::kBool ? BoolText(value.text) : value.text;
      }
    }
  }
}

Json Typed(const Node& node) {
  switch (node.kind) {
    case Node::Kind::kNull:
      return nullptr;
    case Node::Kind::kScalar:
      // Scalars go on to the second switch, which types them by their text.
      break;
    case Node::Kind::kSequence: {
      Json array = Json::array();
      for (const NodePtr& item : node.items) array.push_back(Typed(*item));
      return array;
    }
    case Node::Kind::kMapping: {
      Json object = Json::object();
      for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
        object[node.items[i]->text] = Typed(*node.items[i + 1]);
      }
      return object;
    }
  }
  switch (KindOf(node)) {
    case Scalar::kNull:
      return nullptr;
    case Scalar::kBool:
      return BoolText(node.text) == "true";
    case Scalar::kNumber:
      return NumberValue(node.text);
    case Scalar::kString:
      break;
  }
  return node.text;
}

}  // namespace

common::Result<ImportTree> DecodeYaml(std::string_view data, ImportValues values) {
  common::Result<NodePtr> root = Parse(data);
  if (!root) return std::unexpected(std::move(root.error()));
  ImportTree tree;
  // A missing or null root leaves the tree empty, which is not an error.
  if (*root && (*root)->kind == Node::Kind::kMapping) {
    Fill(tree, **root, values == ImportValues::kAll);
  }
  return tree;
}

common::Result<Json> DecodeYamlTyped(std::string_view data) {
  common::Result<NodePtr> root = Parse(data);
  if (!root) return std::unexpected(std::move(root.error()));
  // Input without a node has no root to dereference and reads as null.
  if (!*root) return Json(nullptr);
  return Typed(**root);
}

}  // namespace cfgctl::cli
