#include "etcd/keys.h"

#include <simdjson.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <memory_resource>
#include <optional>
#include <type_traits>

#include "common/quote.h"
#include "common/utf8.h"

namespace cfgctl::etcd {
namespace {

namespace od = simdjson::ondemand;

constexpr std::string_view kInvalidJson =
    "client: response is invalid json. The endpoint is probably not valid etcd cluster endpoint.";

// The nesting a reply may have: a directory level takes two (its node and its "nodes" array),
// and keys may be 10000 levels deep. Counted as the parser counts: an empty object or array
// adds no level.
constexpr std::size_t kMaxReplyDepth = 2 * 10000 + 16;

// A reply being decoded, and then the storage its decoded texts point into. The reply is read
// where it lies, token by token, without building a document tree first: a string without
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
    doc->text = ReplaceInvalidUtf8(doc->text);
    Pad(doc->text);
    error = doc->parser.iterate(doc->text).get(doc->root);
  }
  if (error) return nullptr;
  return doc;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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
      if (!IsDigit(t[i])) return false;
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
    while (i < t.size() && IsDigit(t[i])) ++i;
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
// with the nesting that is left at that depth.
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

bool DecodeChildren(Document& doc, od::value& value, std::span<const Node>& out, std::size_t depth);

// One node field other than "nodes", matched by its exact name; any other field is checked and
// skipped. Kept out of the recursion through nested nodes, so that each level of a deep reply
// takes little stack.
[[gnu::noinline]] bool DecodeNodeField(Document& doc, std::string_view name, od::value& value,
                                       Node& node, std::size_t depth) {
  if (name == "key") return ReadText(value, node.key);
  if (name == "value") return ReadText(value, node.value);
  if (name == "dir") {
    return NullOr(value, [&node](od::value& v) { return !v.get_bool().get(node.dir); });
  }
  if (name == "createdIndex" || name == "modifiedIndex") {
    std::uint64_t index = 0;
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

// A node object, below `depth` levels.
bool DecodeObject(Document& doc, od::value& value, Node& node, std::size_t depth) {
  od::object object;
  if (value.get_object().get(object)) return false;
  for (auto member : object) {
    if (depth + 1 >= kMaxReplyDepth) return false;
    od::field field;
    std::string_view name;
    if (std::move(member).get(field) || !FieldName(doc, field, name)) return false;
    if (name == "nodes") {
      node.nodes = {};
      if (!DecodeChildren(doc, field.value(), node.nodes, depth + 1)) return false;
    } else if (!DecodeNodeField(doc, name, field.value(), node, depth + 1)) {
      return false;
    }
  }
  return true;
}

// An array of nodes, below `depth` levels.
bool DecodeNodeArray(Document& doc, od::value& value, std::span<const Node>& out,
                     std::size_t depth) {
  od::array children;
  if (value.get_array().get(children)) return false;
  if (doc.pending.size() <= depth) doc.pending.resize(depth + 1);
  std::vector<Node>& collected = doc.pending[depth];
  collected.clear();
  for (auto element : children) {
    if (depth + 1 >= kMaxReplyDepth) return false;
    od::value child;
    if (std::move(element).get(child)) return false;
    switch (CheckNull(child)) {
      case Null::kYes:
        continue;  // a null child stands for no node
      case Null::kBad:
        return false;
      case Null::kNo:
        break;
    }
    if (!DecodeObject(doc, child, collected.emplace_back(), depth + 1)) return false;
  }
  out = {};
  if (!collected.empty()) {
    auto* list =
        static_cast<Node*>(doc.lists->allocate(collected.size() * sizeof(Node), alignof(Node)));
    std::uninitialized_copy(collected.begin(), collected.end(), list);
    out = {list, collected.size()};
    collected.clear();
  }
  return true;
}

// A null or an array of nodes, below `depth` levels.
bool DecodeChildren(Document& doc, od::value& value, std::span<const Node>& out,
                    std::size_t depth) {
  return NullOr(value, [&](od::value& v) { return DecodeNodeArray(doc, v, out, depth); });
}

// A null or a node object, below `depth` levels; null leaves `out` as it is.
bool DecodeNode(Document& doc, od::value& value, std::optional<Node>& out, std::size_t depth) {
  return NullOr(value, [&](od::value& v) {
    Node node;
    if (!DecodeObject(doc, v, node, depth)) return false;
    out = std::move(node);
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

Result<Response> DecodeSuccess(HttpResponse& reply) {
  if (reply.body.empty()) return Fail("client: response body is empty");
  std::shared_ptr<Document> doc = Start(std::move(reply.body));
  if (!doc) return Fail(std::string(kInvalidJson));
  Response response;
  const bool ok = DecodeRoot(*doc, [&](std::string_view name, od::value& value) {
    if (name == "action") return ReadText(value, response.action);
    if (name == "node") return DecodeNode(*doc, value, response.node, 1);
    if (name == "prevNode") return DecodeNode(*doc, value, response.prevNode, 1);
    return CheckOther(*doc, value, 1);
  });
  if (!ok) return Fail(std::string(kInvalidJson));
  const std::string_view index = reply.Get("X-Etcd-Index");
  if (!index.empty()) {
    const auto [end, ec] =
        std::from_chars(index.data(), index.data() + index.size(), response.index);
    if (ec == std::errc::result_out_of_range && end == index.data() + index.size()) {
      return Fail("strconv.ParseUint: parsing " + Quote(index) + ": value out of range");
    }
    if (ec != std::errc() || end != index.data() + index.size()) {
      return Fail("strconv.ParseUint: parsing " + Quote(index) + ": invalid syntax");
    }
  }
  response.cluster_id = std::string(reply.Get("X-Etcd-Cluster-ID"));
  response.storage = std::move(doc);
  return response;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

struct EtcdError {
  std::int64_t code = 0;
  std::string_view message;
  std::string_view cause;
  std::uint64_t index = 0;
};

// One error field, matched without regard to letter case; any other field is checked and
// skipped.
bool DecodeErrorField(Document& doc, std::string_view name, od::value& value, EtcdError& error) {
  if (EqualFold(name, "errorCode")) {
    return NullOr(value, [&error](od::value& v) { return ReadSigned(v, error.code); });
  }
  if (EqualFold(name, "message")) return ReadText(value, error.message);
  if (EqualFold(name, "cause")) return ReadText(value, error.cause);
  if (EqualFold(name, "index")) {
    return NullOr(value, [&error](od::value& v) { return ReadUnsigned(v, error.index); });
  }
  return CheckOther(doc, value, 1);
}

// Any other status: the body is an etcd error record, and the request fails with its text.
Error DecodeFailure(HttpResponse& reply) {
  std::shared_ptr<Document> doc = Start(std::move(reply.body));
  if (!doc) return Error{std::string(kInvalidJson)};
  EtcdError error;
  const bool ok = DecodeRoot(*doc, [&](std::string_view name, od::value& value) {
    return DecodeErrorField(*doc, name, value, error);
  });
  if (!ok) return Error{std::string(kInvalidJson)};
  return Error{std::to_string(error.code) + ": " + std::string(error.message) + " (" +
               std::string(error.cause) + ") [" + std::to_string(error.index) + "]"};
}

Result<Response> Send(const KeysAPI& api, std::string method, std::string_view key,
                      QueryValues params, std::string body, bool form) {
  Result<HttpResponse> reply = api.client->Do([&](const Url& endpoint) {
    HttpRequest request;
    request.method = method;
    request.url = KeyUrl(endpoint, api.prefix, key, params);
    if (form) request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.body = body;
    request.member_credentials = true;
    return request;
  });
  if (!reply) return std::unexpected(reply.error());
  return DecodeReply(std::move(*reply));
}

}  // namespace

Url KeyUrl(const Url& endpoint, std::string_view prefix, std::string_view key,
           const QueryValues& params) {
  Url url = endpoint;
  std::string path = endpoint.path;
  if (!prefix.empty() && prefix.front() != '/') path += '/';
  path += prefix;
  if (!key.empty() && key.front() != '/') path += '/';
  path += key;
  url.path = CanonicalUrlPath(path);
  QueryValues query = ParseQuery(endpoint.raw_query);
  for (const auto& [name, values] : params) query[name] = values;
  url.raw_query = EncodeQuery(query);
  url.fragment.clear();
  return url;
}

Result<Response> DecodeReply(HttpResponse reply) {
  if (reply.status == 200 || reply.status == 201) return DecodeSuccess(reply);
  return std::unexpected(DecodeFailure(reply));
}

Result<Response> Set(const KeysAPI& api, std::string_view key, std::string_view value) {
  std::string body = "value=" + QueryEscape(value);
  return Send(api, "PUT", key, {}, std::move(body), true);
}

Result<Response> Get(const KeysAPI& api, std::string_view key, const GetOptions& options) {
  auto text = [](bool b) { return std::vector<std::string>{b ? "true" : "false"}; };
  QueryValues params{{"recursive", text(options.recursive)},
                     {"sorted", text(options.sorted)},
                     {"quorum", text(options.quorum)}};
  return Send(api, "GET", key, std::move(params), {}, false);
}

}  // namespace cfgctl::etcd
