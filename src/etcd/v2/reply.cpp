// Reply decoding for the v2 keys API. The reply is read where it lies, token by token, with
// simdjson's on-demand parser; node levels are walked with an explicit stack of open objects
// and arrays, so each level costs a small heap record instead of native stack frames.

#include "etcd/v2/reply.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <memory_resource>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/json_text.h"
#include "common/quote.h"
#include "common/utf8.h"

namespace cfgctl::etcd::v2 {
namespace {

namespace od = simdjson::ondemand;

constexpr std::string_view kInvalidJson =
    "client: response is invalid json. The endpoint is probably not valid etcd cluster endpoint.";

// One open object or array of the node walk (see DecodeTree).
struct Frame {
  bool array = false;
  bool advance = false;   // the current member or element is done: step past it first
  std::size_t depth = 0;  // levels above this container's members or elements
  // An object: the node its fields go to.
  simdjson::simdjson_result<od::object_iterator> field{}, fields_end{};
  Node* node = nullptr;
  // An array: the children collected so far, and where the finished list goes.
  simdjson::simdjson_result<od::array_iterator> element{}, elements_end{};
  std::vector<Node>* collected = nullptr;
  std::span<const Node>* out = nullptr;
};

// A reply being decoded, and then the storage its decoded texts point into. A string without
// escapes is a view of the reply text itself, an escaped one is unescaped into the parser's
// string buffer. Every value is checked as strictly as a full parse would, before anything
// is returned.
struct Document {
  std::string text;  // the body, with room for the parser's padding after its end
  od::parser parser;
  od::document root;
  std::optional<simdjson::dom::parser> checker;  // checks the values that no field takes
  // Children being collected, one list per array level, so that each node ends up with a
  // list of exactly its children's size.
  std::deque<std::vector<Node>> pending;
  std::vector<Frame> walk;  // the open containers of the node walk; reused between replies
  // The finished children lists, one after another in a few large blocks: a reply of 100,000
  // keys then costs a few fresh huge pages instead of 100,000 allocations.
  std::optional<std::pmr::monotonic_buffer_resource> lists;
};

// Nodes live in `lists` and are dropped with it, never one by one.
static_assert(std::is_trivially_destructible_v<Node>);

void Pad(std::string& text) {
  if (text.capacity() - text.size() < simdjson::SIMDJSON_PADDING) {
    text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  }
}

// Takes the reply text, checks its encoding and finds its tokens. Text that is not valid UTF-8
// has the bad bytes replaced and is read again.
std::shared_ptr<Document> Start(std::string body) {
  // The document of a small reply is kept for the next one, for when nothing refers to it any
  // more: an import decodes thousands of small replies, and one parser's buffers serve them all.
  constexpr std::size_t kKeptCapacity = std::size_t{1} << 16;
  thread_local std::shared_ptr<Document> kept;
  std::shared_ptr<Document> doc;
  if (kept && kept.use_count() == 1) {
    doc = std::move(kept);
    doc->checker.reset();
  } else {
    doc = std::make_shared<Document>();
    // The walk below checks the nesting itself; the parser is told the same bound (with room
    // for the levels it counts around the walk's) so that its own checks never come first.
    if (doc->parser.allocate(body.size(), kMaxReplyDepth + 8)) return nullptr;
  }
  if (body.size() <= kKeptCapacity) kept = doc;
  // The lists take about half the size of the reply; room that is never used is never touched.
  doc->lists.emplace(std::max<std::size_t>(body.size(), 256));
  doc->text = std::move(body);
  Pad(doc->text);
  simdjson::error_code error = doc->parser.iterate(doc->text).get(doc->root);
  if (error == simdjson::UTF8_ERROR) {
    doc->text = common::ReplaceInvalidUtf8(doc->text);
    Pad(doc->text);
    error = doc->parser.iterate(doc->text).get(doc->root);
  }
  if (error) return nullptr;
  return doc;
}

// Runs `decode` over the document. The parser rejects lone surrogate escapes; when `decode`
// fails on a reply that holds some, they are rewritten to U+FFFD (keeping the text's length)
// and `decode` runs once more from the start. Replies without them pay nothing.
template <class Decode>
bool DecodeRepairingSurrogates(Document& doc, Decode&& decode) {
  if (decode()) return true;
  if (common::ReplaceLoneSurrogateEscapes(doc.text) == 0) return false;
  if (doc.parser.iterate(doc.text).get(doc.root)) return false;
  return decode();
}

int DaysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "2006-01-02T15:04:05[.frac](Z|+07:00)", with field ranges and the day of the month checked.
bool IsRfc3339(std::string_view t) {
  auto digits = [&t](std::size_t at, std::size_t n, int lo, int hi) {
    if (at + n > t.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!common::IsDigit(t[i])) return false;
      v = v * 10 + (t[i] - '0');
    }
    return v >= lo && v <= hi;
  };
  auto at = [&t](std::size_t i, char c) { return i < t.size() && t[i] == c; };
  if (!(digits(0, 4, 0, 9999) && at(4, '-') && digits(5, 2, 1, 12) && at(7, '-') &&
        digits(8, 2, 1, 31) && at(10, 'T') && digits(11, 2, 0, 23) && at(13, ':') &&
        digits(14, 2, 0, 59) && at(16, ':') && digits(17, 2, 0, 59))) {
    return false;
  }
  auto number = [&t](std::size_t from, std::size_t n) {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  if (number(8, 2) > DaysInMonth(number(0, 4), number(5, 2))) return false;
  std::size_t i = 19;
  if (at(i, '.')) {
    const std::size_t start = ++i;
    while (i < t.size() && common::IsDigit(t[i])) ++i;
    if (i == start) return false;
  }
  if (at(i, 'Z')) return i + 1 == t.size();
  if (!at(i, '+') && !at(i, '-')) return false;
  return digits(i + 1, 2, 0, 23) && at(i + 3, ':') && digits(i + 4, 2, 0, 59) && i + 6 == t.size();
}

// A JSON string's content, from just past its opening quote to its closing quote, and whether
// it has escapes (then only `escaped` is meaningful). The tokenizer has checked that the
// string is closed before `end`.
std::string_view StringContent(const char* start, const char* end, bool& escaped) {
  const auto* quote = static_cast<const char*>(std::memchr(start, '"', end - start));
  if (quote == nullptr) quote = end;
  escaped = std::memchr(start, '\\', quote - start) != nullptr;
  return {start, static_cast<std::size_t>(quote - start)};
}

// A field's name, unescaped.
bool FieldName(const Document& doc, od::field& field, std::string_view& name) {
  const char* start = field.key().raw();
  bool escaped = false;
  name = StringContent(start, doc.text.data() + doc.text.size(), escaped);
  return !escaped || field.unescaped_key().get(name) == simdjson::SUCCESS;
}

// Whether the value is null: a null is consumed, anything else is left as it is. A token that
// starts like null but is not one fails.
enum class Null { kYes, kNo, kBad };
Null CheckNull(od::value& value) {
  bool null = false;
  if (value.is_null().get(null)) return Null::kBad;
  return null ? Null::kYes : Null::kNo;
}

// Null, or what `read(value)` accepts.
template <class Read>
bool NullOr(od::value& value, Read&& read) {
  switch (CheckNull(value)) {
    case Null::kYes:
      return true;
    case Null::kBad:
      return false;
    case Null::kNo:
      break;
  }
  return read(value);
}

// A string value: a view of the reply when it has no escapes, unescaped otherwise. Every value
// the walk meets is consumed, never skipped: skipping a value only counts brackets, and would
// let a misplaced token through.
bool ReadString(od::value& value, std::string_view& out) {
  const std::string_view token = value.raw_json_token();
  if (token.empty() || token.front() != '"') return false;
  bool escaped = false;
  const std::string_view content =
      StringContent(token.data() + 1, token.data() + token.size(), escaped);
  if (escaped) return value.get_string().get(out) == simdjson::SUCCESS;
  od::raw_json_string consumed;
  if (value.get_raw_json_string().get(consumed)) return false;
  out = content;
  return true;
}

// A string or null; null leaves `out` as it is.
bool ReadText(od::value& value, std::string_view& out) {
  return NullOr(value, [&out](od::value& v) { return ReadString(v, out); });
}

// An integer from 0 to 2^64-1.
bool ReadUnsigned(od::value& value, std::uint64_t& out) {
  od::number number;
  if (value.get_number().get(number)) return false;
  if (number.get_number_type() == od::number_type::unsigned_integer) {
    out = number.get_uint64();
    return true;
  }
  if (number.get_number_type() != od::number_type::signed_integer) return false;
  if (number.get_int64() < 0) return false;
  out = static_cast<std::uint64_t>(number.get_int64());
  return true;
}

// An integer from -2^63 to 2^63-1.
bool ReadSigned(od::value& value, std::int64_t& out) {
  od::number number;
  if (value.get_number().get(number)) return false;
  if (number.get_number_type() != od::number_type::signed_integer) return false;
  out = number.get_int64();
  return true;
}

// Steps over a scalar value of the given type.
bool Consume(od::value& value, od::json_type type) {
  switch (type) {
    case od::json_type::string: {
      od::raw_json_string ignored;
      return !value.get_raw_json_string().get(ignored);
    }
    case od::json_type::number: {
      od::number ignored;
      return !value.get_number().get(ignored);
    }
    case od::json_type::boolean: {
      bool ignored;
      return !value.get_bool().get(ignored);
    }
    case od::json_type::null:
      return CheckNull(value) == Null::kYes;
    default:
      return false;
  }
}

// A value that no field takes, below `depth` levels: checked by a full parse of its text,
// with the nesting that is left at that depth. (The full parser walks without recursion.)
bool CheckOther(Document& doc, od::value& value, std::size_t depth) {
  od::json_type type;
  if (value.type().get(type)) return false;
  std::string_view text;
  if (type == od::json_type::object) {
    od::object object;
    if (value.get_object().get(object) || object.raw_json().get(text)) return false;
  } else if (type == od::json_type::array) {
    od::array array;
    if (value.get_array().get(array) || array.raw_json().get(text)) return false;
  } else {
    text = value.raw_json_token();
    if (!Consume(value, type)) return false;
  }
  if (!doc.checker) doc.checker.emplace();
  const simdjson::padded_string copy(text);
  if (doc.checker->allocate(copy.size(), kMaxReplyDepth - depth)) return false;
  simdjson::dom::element ignored;
  return doc.checker->parse(copy).get(ignored) == simdjson::SUCCESS;
}

// One node field other than "nodes", matched by its exact name; any other field is checked and
// skipped.
bool DecodeNodeField(Document& doc, std::string_view name, od::value& value, Node& node,
                     std::size_t depth) {
  if (name == "key") return ReadText(value, node.key);
  if (name == "value") return ReadText(value, node.value);
  if (name == "dir") {
    return NullOr(value, [&node](od::value& v) { return !v.get_bool().get(node.dir); });
  }
  if (name == "createdIndex" || name == "modifiedIndex") {
    std::uint64_t created = 0;
    std::uint64_t& index = name == "modifiedIndex" ? node.modified_index : created;
    return NullOr(value, [&index](od::value& v) { return ReadUnsigned(v, index); });
  }
  if (name == "ttl") {
    std::int64_t ttl = 0;
    return NullOr(value, [&ttl](od::value& v) { return ReadSigned(v, ttl); });
  }
  if (name == "expiration") {
    return NullOr(value, [](od::value& v) {
      std::string_view text;
      return ReadString(v, text) && IsRfc3339(text);
    });
  }
  return CheckOther(doc, value, depth);
}

// Opens the node object `value`, whose fields go to `node`, below `depth` levels.
bool OpenObject(Document& doc, od::value& value, Node& node, std::size_t depth) {
  od::object object;
  if (value.get_object().get(object)) return false;
  Frame& frame = doc.walk.emplace_back();
  frame.depth = depth;
  frame.field = object.begin();
  frame.fields_end = object.end();
  frame.node = &node;
  return true;
}

// Opens the array of nodes `value`, whose list goes to `out`, below `depth` levels. Each array
// level collects into its own list in `pending`; sibling arrays at one level take turns.
bool OpenArray(Document& doc, od::value& value, std::span<const Node>& out, std::size_t depth) {
  od::array children;
  if (value.get_array().get(children)) return false;
  if (doc.pending.size() <= depth) doc.pending.resize(depth + 1);
  std::vector<Node>& collected = doc.pending[depth];
  collected.clear();
  Frame& frame = doc.walk.emplace_back();
  frame.array = true;
  frame.depth = depth;
  frame.element = children.begin();
  frame.elements_end = children.end();
  frame.collected = &collected;
  frame.out = &out;
  return true;
}

// The array's children, copied into one list of exactly their number.
void CloseArray(Document& doc, Frame& frame) {
  std::vector<Node>& collected = *frame.collected;
  *frame.out = {};
  if (collected.empty()) return;
  auto* list =
      static_cast<Node*>(doc.lists->allocate(collected.size() * sizeof(Node), alignof(Node)));
  std::uninitialized_copy(collected.begin(), collected.end(), list);
  *frame.out = {list, collected.size()};
  collected.clear();
}

// The next field of the open object `frame`: a "nodes" array opens a frame of its own, any
// other field is decoded at once. False when the reply is not what a node may be.
bool StepObject(Document& doc, Frame& frame) {
  if (frame.depth + 1 >= kMaxReplyDepth) return false;
  od::field field;
  std::string_view name;
  if ((*frame.field).get(field) || !FieldName(doc, field, name)) return false;
  Node& node = *frame.node;
  const std::size_t depth = frame.depth + 1;  // `frame` may move once a frame is pushed
  if (name != "nodes") return DecodeNodeField(doc, name, field.value(), node, depth);
  node.nodes = {};
  return NullOr(field.value(),
                [&](od::value& nodes) { return OpenArray(doc, nodes, node.nodes, depth); });
}

// The next element of the open array `frame`: a null stands for no node, anything else must be
// a node object, which opens a frame of its own.
bool StepArray(Document& doc, Frame& frame) {
  if (frame.depth + 1 >= kMaxReplyDepth) return false;
  od::value child;
  if ((*frame.element).get(child)) return false;
  const std::size_t depth = frame.depth + 1;
  std::vector<Node>& siblings = *frame.collected;  // `frame` may move once a frame is pushed
  return NullOr(child, [&](od::value& object) {
    return OpenObject(doc, object, siblings.emplace_back(), depth);
  });
}

// The node object `value` and everything below it into `node`, `depth` levels down. The walk
// keeps the order the parser needs: a container's next member is read only once the member
// before it, and all it holds, has been read.
bool DecodeTree(Document& doc, od::value& value, Node& node, std::size_t depth) {
  doc.walk.clear();
  if (!OpenObject(doc, value, node, depth)) return false;
  while (!doc.walk.empty()) {
    Frame& frame = doc.walk.back();
    if (frame.array) {
      if (frame.advance) ++frame.element;
      if (!(frame.element != frame.elements_end)) {
        CloseArray(doc, frame);
        doc.walk.pop_back();
        continue;
      }
      frame.advance = true;
      if (!StepArray(doc, frame)) return false;
    } else {
      if (frame.advance) ++frame.field;
      if (!(frame.field != frame.fields_end)) {
        doc.walk.pop_back();
        continue;
      }
      frame.advance = true;
      if (!StepObject(doc, frame)) return false;
    }
  }
  return true;
}

// A null or a node object, below `depth` levels; null leaves `out` as it is.
bool DecodeNode(Document& doc, od::value& value, std::optional<Node>& out, std::size_t depth) {
  return NullOr(value, [&](od::value& v) {
    Node node;
    if (!DecodeTree(doc, v, node, depth)) return false;
    out = node;
    return true;
  });
}

// Walks the reply: a null, or an object whose fields `take(name, value)` decodes, with nothing
// after it. False when the reply is not valid JSON or a field is not of its type.
template <class Take>
bool DecodeRoot(Document& doc, Take&& take) {
  od::json_type type;
  if (doc.root.type().get(type)) return false;
  if (type == od::json_type::null) {
    // Only a reply of a single null (blanks around it allowed) stands for no record.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    return parser.parse(doc.text).get(root) == simdjson::SUCCESS && root.is_null();
  }
  od::object object;
  if (doc.root.get_object().get(object)) return false;
  for (auto member : object) {
    od::field field;
    std::string_view name;
    if (std::move(member).get(field) || !FieldName(doc, field, name)) return false;
    if (!take(name, field.value())) return false;
  }
  // Nothing may follow the object.
  return doc.root.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

common::Result<Response> DecodeSuccess(http::HttpResponse& reply) {
  if (reply.body.empty()) return common::Fail("client: response body is empty");
  std::shared_ptr<Document> doc = Start(std::move(reply.body));
  if (!doc) return common::Fail(std::string(kInvalidJson));
  Response response;
  const bool ok = DecodeRepairingSurrogates(*doc, [&] {
    response = Response{};
    return DecodeRoot(*doc, [&](std::string_view name, od::value& value) {
      if (name == "action") return ReadText(value, response.action);
      if (name == "node") return DecodeNode(*doc, value, response.node, 1);
      if (name == "prevNode") return DecodeNode(*doc, value, response.prevNode, 1);
      return CheckOther(*doc, value, 1);
    });
  });
  if (!ok) return common::Fail(std::string(kInvalidJson));
  const std::string_view index = reply.Get("X-Etcd-Index");
  if (!index.empty()) {
    const auto [end, ec] =
        std::from_chars(index.data(), index.data() + index.size(), response.index);
    if (ec == std::errc::result_out_of_range && end == index.data() + index.size()) {
      return common::Fail("strconv.ParseUint: parsing " + common::Quote(index) +
                          ": value out of range");
    }
    if (ec != std::errc() || end != index.data() + index.size()) {
      return common::Fail("strconv.ParseUint: parsing " + common::Quote(index) +
                          ": invalid syntax");
    }
  }
  response.cluster_id = std::string(reply.Get("X-Etcd-Cluster-ID"));
  response.storage = std::move(doc);
  return response;
}

struct EtcdError {
  std::int64_t code = 0;
  std::string_view message;
  std::string_view cause;
  std::uint64_t index = 0;
};

// What an etcd errorCode means to the callers.
common::ErrorKind KindOfCode(std::int64_t code) {
  switch (code) {
    case 100:  // Key not found
      return common::ErrorKind::kNotFound;
    case 104:  // Not a directory
      return common::ErrorKind::kNotDirectory;
    case 110:  // The request requires user authentication
      return common::ErrorKind::kPermission;
    default:
      return common::ErrorKind::kOther;
  }
}

// One error field, matched without regard to letter case; any other field is checked and
// skipped.
bool DecodeErrorField(Document& doc, std::string_view name, od::value& value, EtcdError& error) {
  if (common::EqualFoldAscii(name, "errorCode")) {
    return NullOr(value, [&error](od::value& v) { return ReadSigned(v, error.code); });
  }
  if (common::EqualFoldAscii(name, "message")) return ReadText(value, error.message);
  if (common::EqualFoldAscii(name, "cause")) return ReadText(value, error.cause);
  if (common::EqualFoldAscii(name, "index")) {
    return NullOr(value, [&error](od::value& v) { return ReadUnsigned(v, error.index); });
  }
  return CheckOther(doc, value, 1);
}

// Any other status: the body is an etcd error record, and the request fails with its text.
common::Error DecodeFailure(http::HttpResponse& reply) {
  std::shared_ptr<Document> doc = Start(std::move(reply.body));
  if (!doc) return common::Error{std::string(kInvalidJson)};
  EtcdError error;
  const bool ok = DecodeRepairingSurrogates(*doc, [&] {
    error = EtcdError{};
    return DecodeRoot(*doc, [&](std::string_view name, od::value& value) {
      return DecodeErrorField(*doc, name, value, error);
    });
  });
  if (!ok) return common::Error{std::string(kInvalidJson)};
  return common::Error{std::to_string(error.code) + ": " + std::string(error.message) + " (" +
                           std::string(error.cause) + ") [" + std::to_string(error.index) + "]",
                       KindOfCode(error.code)};
}

}  // namespace

common::Result<Response> DecodeReply(http::HttpResponse reply) {
  if (reply.status == 200 || reply.status == 201) return DecodeSuccess(reply);
  return std::unexpected(DecodeFailure(reply));
}

bool IsJsonText(std::string_view body) {
  simdjson::dom::parser parser;
  simdjson::dom::element ignored;
  return parser.parse(simdjson::padded_string(body)).get(ignored) == simdjson::SUCCESS;
}

std::optional<std::string> ClearedHistoryCause(std::string_view body) {
  simdjson::dom::parser parser;
  simdjson::dom::element record;
  if (parser.parse(simdjson::padded_string(body)).get(record) != simdjson::SUCCESS) return {};
  std::int64_t code = 0;
  std::string_view cause;
  if (record["errorCode"].get(code) != simdjson::SUCCESS || code != 401) return {};
  if (record["cause"].get(cause) != simdjson::SUCCESS) return {};
  return std::string(cause);
}

}  // namespace cfgctl::etcd::v2
