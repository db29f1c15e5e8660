// The keys view: the requests of the v2 keys API, built for each endpoint the client tries.

#include "etcd/v2/keys.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "etcd/cluster/auth_hint.h"
#include "etcd/v2/reply.h"

namespace cfgctl::etcd::v2 {
namespace {

// Whether the request path of `key` is still under the keys prefix after the path's cleaning.
// A key like ".." leaves it, and the member's 404 then says nothing about its v2 API.
bool StaysUnderPrefix(const KeysAPI& api, std::string_view key) {
  const std::string path = http::KeyUrl(http::Url{}, api.prefix, key, {}).path;
  const std::string prefix = http::KeyUrl(http::Url{}, api.prefix, "", {}).path;
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// What a member answers when it serves no v2 API (etcd 3.4 without --enable-v2, 3.5+ by
// default): 404 with a text body. The request's error gets one more line saying so, which
// ends with a line feed like every line of ours.
void NoteDisabledV2(const KeysAPI& api, std::string_view key, const http::HttpResponse& reply,
                    common::Error& error) {
  if (reply.status != 404 || IsJsonText(reply.body) || !StaysUnderPrefix(api, key)) return;
  const http::Url member = api.client->Endpoints()[api.client->Pinned()];
  if (api.user == KeysAPI::User::kMigrate) {
    error.text += "\nmigrate reads the v2 API, which member " + http::Redacted(member) +
                  " does not serve: start etcd with --enable-v2=true to copy from it\n";
    return;
  }
  error.text += "\nthe v2 API looks disabled on etcd member " + http::Redacted(member) +
                ": set etcd_api = v3 in app.conf, or start etcd with --enable-v2=true\n";
}

// etcd's v2 answer to a request without a user where authentication is on: 401, error 110.
// Without configured credentials, the error gets the line that says how to give them.
void NoteAuthentication(const KeysAPI& api, common::Error& error) {
  if (api.client->CredentialsFor(api.client->Endpoints()[api.client->Pinned()])) return;
  error.text += "\n" + std::string(cluster::kAuthenticationHint);
}

// etcd's answer to a watch for an index it no longer holds: errorCode 401 (HTTP 400), the cause
// "the requested history has been cleared [<oldest held>/<asked>]". The error gets one more
// line with both indexes (without a line end, as the error has none), so the operator knows
// which changes were missed.
void NoteClearedHistory(const http::HttpResponse& reply, common::Error& error) {
  const std::optional<std::string> record_cause = ClearedHistoryCause(reply.body);
  if (!record_cause) return;
  const std::string_view cause = *record_cause;
  const std::size_t open = cause.rfind('[');
  const std::size_t slash = cause.find('/', open);
  if (open == std::string_view::npos || slash == std::string_view::npos || !cause.ends_with(']')) {
    return;
  }
  const std::string_view oldest = cause.substr(open + 1, slash - open - 1);
  const std::string_view asked = cause.substr(slash + 1, cause.size() - slash - 2);
  error.text += "\nthe watch asked for index " + std::string(asked) +
                "; the oldest index etcd still holds is " + std::string(oldest);
}

common::Result<Response> Send(const KeysAPI& api, std::string method, std::string_view key,
                              http::QueryValues params, std::string body, bool form,
                              bool waits = false) {
  common::Result<http::HttpResponse> reply = api.client->Do([&](const http::Url& endpoint) {
    http::HttpRequest request;
    request.method = method;
    // migrate's messages show the member without user information; set's and get's show it
    // with the password masked, as they always have.
    request.url = http::KeyUrl(
        api.user == KeysAPI::User::kMigrate ? http::WithoutUserInfo(endpoint) : endpoint,
        api.prefix, key, params);
    if (form) request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.body = body;
    request.member_credentials = true;
    request.body_paced = !waits;
    return request;
  });
  if (!reply) return std::unexpected(reply.error());
  if (reply->status == 400 && waits) {
    http::HttpResponse kept = *reply;
    common::Result<Response> refused = DecodeReply(std::move(*reply));
    if (!refused) NoteClearedHistory(kept, refused.error());
    return refused;
  }
  if (reply->status == 401) {
    common::Result<Response> refused = DecodeReply(std::move(*reply));
    if (!refused) NoteAuthentication(api, refused.error());
    return refused;
  }
  if (reply->status != 404) return DecodeReply(std::move(*reply));
  http::HttpResponse kept = *reply;
  common::Result<Response> decoded = DecodeReply(std::move(*reply));
  if (!decoded) NoteDisabledV2(api, key, kept, decoded.error());
  return decoded;
}

}  // namespace

common::Result<Response> Set(const KeysAPI& api, std::string_view key, std::string_view value) {
  std::string body = "value=" + http::QueryEscape(value);
  return Send(api, "PUT", key, {}, std::move(body), true);
}

common::Result<Response> Get(const KeysAPI& api, std::string_view key, const GetOptions& options) {
  auto text = [](bool b) { return std::vector<std::string>{b ? "true" : "false"}; };
  http::QueryValues params{{"recursive", text(options.recursive)},
                           {"sorted", text(options.sorted)},
                           {"quorum", text(options.quorum)}};
  return Send(api, "GET", key, std::move(params), {}, false);
}

common::Result<Response> Watch(const KeysAPI& api, std::string_view key, std::uint64_t wait_index) {
  http::QueryValues params{{"wait", {"true"}}, {"recursive", {"true"}}};
  if (wait_index != 0) params["waitIndex"] = {std::to_string(wait_index)};
  return Send(api, "GET", key, std::move(params), {}, false, true);
}

common::Result<std::uint64_t> CurrentIndex(const KeysAPI& api, std::string_view key) {
  common::Result<http::HttpResponse> head = api.client->Do([&](const http::Url& endpoint) {
    http::HttpRequest request;
    request.method = "HEAD";
    request.url = http::KeyUrl(endpoint, api.prefix, key, {});
    request.member_credentials = true;
    return request;
  });
  if (!head) return std::unexpected(head.error());
  std::uint64_t index = 0;
  const std::string_view text = head->Get("X-Etcd-Index");
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) return index;
  // No index: a refusal, or no v2 API. A GET says why, as every other command's does.
  common::Result<Response> got = Get(api, key, {});
  if (!got) return std::unexpected(got.error());
  return got->index;
}

common::Result<Response> Delete(const KeysAPI& api, std::string_view key) {
  // etcd reads recursive=true as "directories too": a key, an empty directory and a whole tree
  // all go with it, so no dir=true is needed.
  return Send(api, "DELETE", key, {{"recursive", {"true"}}}, {}, false);
}

common::Result<Response> SetIfUnchanged(const KeysAPI& api, std::string_view key,
                                        std::string_view value, std::uint64_t index) {
  std::string body = "value=" + http::QueryEscape(value);
  http::QueryValues guard = index == 0 ? http::QueryValues{{"prevExist", {"false"}}}
                                       : http::QueryValues{{"prevIndex", {std::to_string(index)}}};
  return Send(api, "PUT", key, std::move(guard), std::move(body), true);
}

common::Result<Response> DeleteIfUnchanged(const KeysAPI& api, std::string_view key,
                                           std::uint64_t index) {
  return Send(api, "DELETE", key, {{"prevIndex", {std::to_string(index)}}}, {}, false);
}

common::Result<Response> DeleteEmptyDir(const KeysAPI& api, std::string_view key) {
  return Send(api, "DELETE", key, {{"dir", {"true"}}}, {}, false);
}

}  // namespace cfgctl::etcd::v2
