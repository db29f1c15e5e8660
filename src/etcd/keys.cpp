#include "etcd/keys.h"

#include <simdjson.h>

#include <cctype>
#include <charconv>
#include <limits>

#include "common/quote.h"
#include "common/utf8.h"

namespace cfgctl::etcd {
namespace {

namespace dom = simdjson::dom;
using simdjson::dom::element_type;

constexpr std::string_view kInvalidJson =
    "client: response is invalid json. The endpoint is probably not valid etcd cluster endpoint.";

// A parsed document and the parser whose buffers its texts point into.
struct Document {
  dom::parser parser;
  dom::element root;
};

// The nesting a reply may have: a directory level takes two (its node and its "nodes" array),
// and keys may be 10000 levels deep.
constexpr std::size_t kMaxReplyDepth = 2 * 10000 + 16;

// Parses `text` into `doc`, again with room for deeper nesting when the usual depth is not enough.
simdjson::error_code ParseInto(Document& doc, const std::string& text) {
  const simdjson::error_code error = doc.parser.parse(text).get(doc.root);
  if (error != simdjson::DEPTH_ERROR) return error;
  if (doc.parser.allocate(text.size(), kMaxReplyDepth) != simdjson::SUCCESS) return error;
  return doc.parser.parse(text).get(doc.root);
}

// Parses `body` as one JSON document; invalid UTF-8 is replaced and the parse tried again.
// A body with spare capacity for the parser's padding is parsed where it lies.
Result<std::shared_ptr<Document>> Parse(const std::string& body) {
  auto doc = std::make_shared<Document>();
  simdjson::error_code error = ParseInto(*doc, body);
  if (error == simdjson::UTF8_ERROR) error = ParseInto(*doc, ReplaceInvalidUtf8(body));
  if (error) return Fail(std::string(kInvalidJson));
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

bool IsNull(dom::element e) { return e.type() == element_type::NULL_VALUE; }

bool ReadText(dom::element e, std::string_view& out) {
  if (IsNull(e)) return true;
  return e.get_string().get(out) == simdjson::SUCCESS;
}

bool IsUnsigned(dom::element e) {
  if (e.type() == element_type::UINT64) return true;
  return e.type() == element_type::INT64 && e.get_int64().value_unsafe() >= 0;
}

bool IsSigned(dom::element e) { return e.type() == element_type::INT64; }

bool DecodeNode(dom::element e, std::optional<Node>& out);

bool DecodeChildren(dom::element e, std::vector<Node>& out) {
  if (IsNull(e)) return true;
  dom::array children;
  if (e.get_array().get(children)) return false;
  out.reserve(children.size());
  for (dom::element child : children) {
    std::optional<Node> node;
    if (!DecodeNode(child, node)) return false;
    if (node) out.push_back(std::move(*node));  // a null child stands for no node
  }
  return true;
}

// One node field, matched by its exact name; unknown fields are skipped.
bool DecodeNodeField(std::string_view name, dom::element value, Node& node) {
  if (name == "key") return ReadText(value, node.key);
  if (name == "value") return ReadText(value, node.value);
  if (name == "dir") return IsNull(value) || value.get_bool().get(node.dir) == simdjson::SUCCESS;
  if (name == "nodes") {
    node.nodes.clear();
    return DecodeChildren(value, node.nodes);
  }
  if (name == "createdIndex" || name == "modifiedIndex") return IsNull(value) || IsUnsigned(value);
  if (name == "ttl") return IsNull(value) || IsSigned(value);
  if (name == "expiration") {
    std::string_view text;
    return IsNull(value) || (value.get_string().get(text) == simdjson::SUCCESS && IsRfc3339(text));
  }
  return true;
}

bool DecodeNode(dom::element e, std::optional<Node>& out) {
  if (IsNull(e)) return true;
  dom::object object;
  if (e.get_object().get(object)) return false;
  Node node;
  for (dom::key_value_pair field : object) {
    if (!DecodeNodeField(field.key, field.value, node)) return false;
  }
  out = std::move(node);
  return true;
}

Result<Response> DecodeSuccess(const HttpResponse& reply) {
  if (reply.body.empty()) return Fail("client: response body is empty");
  Result<std::shared_ptr<Document>> doc = Parse(reply.body);
  if (!doc) return std::unexpected(doc.error());
  Response response;
  dom::element root = (*doc)->root;
  if (!IsNull(root)) {
    dom::object object;
    if (root.get_object().get(object)) return Fail(std::string(kInvalidJson));
    for (dom::key_value_pair field : object) {
      bool ok = true;
      if (field.key == "action") ok = ReadText(field.value, response.action);
      if (field.key == "node") ok = DecodeNode(field.value, response.node);
      if (field.key == "prevNode") ok = DecodeNode(field.value, response.prevNode);
      if (!ok) return Fail(std::string(kInvalidJson));
    }
  }
  const std::string_view index = reply.Get("X-Etcd-Index");
  if (!index.empty()) {
    const auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(),
                                           response.index);
    if (ec == std::errc::result_out_of_range && end == index.data() + index.size()) {
      return Fail("strconv.ParseUint: parsing " + Quote(index) + ": value out of range");
    }
    if (ec != std::errc() || end != index.data() + index.size()) {
      return Fail("strconv.ParseUint: parsing " + Quote(index) + ": invalid syntax");
    }
  }
  response.cluster_id = std::string(reply.Get("X-Etcd-Cluster-ID"));
  response.storage = std::move(*doc);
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

// One error field, matched without regard to letter case; unknown fields are skipped.
bool DecodeErrorField(std::string_view name, dom::element value, EtcdError& error) {
  if (EqualFold(name, "errorCode")) {
    return IsNull(value) || (IsSigned(value) && value.get_int64().get(error.code) == 0);
  }
  if (EqualFold(name, "message")) return ReadText(value, error.message);
  if (EqualFold(name, "cause")) return ReadText(value, error.cause);
  if (EqualFold(name, "index")) {
    return IsNull(value) || (IsUnsigned(value) && value.get_uint64().get(error.index) == 0);
  }
  return true;
}

// Any other status: the body is an etcd error record, and the request fails with its text.
Error DecodeFailure(const HttpResponse& reply) {
  Result<std::shared_ptr<Document>> doc = Parse(reply.body);
  if (!doc) return doc.error();
  EtcdError error;
  dom::element root = (*doc)->root;
  if (!IsNull(root)) {
    dom::object object;
    if (root.get_object().get(object)) return Error{std::string(kInvalidJson)};
    for (dom::key_value_pair field : object) {
      if (!DecodeErrorField(field.key, field.value, error)) return Error{std::string(kInvalidJson)};
    }
  }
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
    return request;
  });
  if (!reply) return std::unexpected(reply.error());
  return DecodeReply(*reply);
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

Result<Response> DecodeReply(const HttpResponse& reply) {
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
