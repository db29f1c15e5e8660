// The keys view: the requests of the v2 keys API, built for each endpoint the client tries.

#include "etcd/v2/keys.h"

#include <string>
#include <utility>
#include <vector>

#include "etcd/auth_hint.h"
#include "etcd/v2/reply.h"

namespace cfgctl::etcd {
namespace {

// Whether the request path of `key` is still under the keys prefix after the path's cleaning.
// A key like ".." leaves it, and the member's 404 then says nothing about its v2 API.
bool StaysUnderPrefix(const KeysAPI& api, std::string_view key) {
  const std::string path = KeyUrl(Url{}, api.prefix, key, {}).path;
  const std::string prefix = KeyUrl(Url{}, api.prefix, "", {}).path;
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// What a member answers when it serves no v2 API (etcd 3.4 without --enable-v2, 3.5+ by
// default): 404 with a text body. The request's error gets one more line saying so, which
// ends with a line feed like every line of ours.
void NoteDisabledV2(const KeysAPI& api, std::string_view key, const HttpResponse& reply,
                    Error& error) {
  if (reply.status != 404 || IsJsonText(reply.body) || !StaysUnderPrefix(api, key)) return;
  const Url member = api.client->Endpoints()[api.client->Pinned()];
  if (api.user == KeysAPI::User::kMigrate) {
    error.text += "\nmigrate reads the v2 API, which member " + Redacted(member) +
                  " does not serve: start etcd with --enable-v2=true to copy from it\n";
    return;
  }
  error.text += "\nthe v2 API looks disabled on etcd member " + Redacted(member) +
                ": set etcd_api = v3 in app.conf, or start etcd with --enable-v2=true\n";
}

// etcd's v2 answer to a request without a user where authentication is on: 401, error 110.
// Without configured credentials, the error gets the line that says how to give them.
void NoteAuthentication(const KeysAPI& api, Error& error) {
  if (api.client->CredentialsFor(api.client->Endpoints()[api.client->Pinned()])) return;
  error.text += "\n" + std::string(kAuthenticationHint);
}

Result<Response> Send(const KeysAPI& api, std::string method, std::string_view key,
                      QueryValues params, std::string body, bool form) {
  Result<HttpResponse> reply = api.client->Do([&](const Url& endpoint) {
    HttpRequest request;
    request.method = method;
    // migrate's messages show the member without user information; set's and get's show it
    // with the password masked, as they always have.
    request.url = KeyUrl(api.user == KeysAPI::User::kMigrate ? WithoutUserInfo(endpoint) : endpoint,
                         api.prefix, key, params);
    if (form) request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.body = body;
    request.member_credentials = true;
    return request;
  });
  if (!reply) return std::unexpected(reply.error());
  if (reply->status == 401) {
    Result<Response> refused = DecodeReply(std::move(*reply));
    if (!refused) NoteAuthentication(api, refused.error());
    return refused;
  }
  if (reply->status != 404) return DecodeReply(std::move(*reply));
  HttpResponse kept = *reply;
  Result<Response> decoded = DecodeReply(std::move(*reply));
  if (!decoded) NoteDisabledV2(api, key, kept, decoded.error());
  return decoded;
}

}  // namespace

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

Result<Response> Delete(const KeysAPI& api, std::string_view key) {
  // etcd reads recursive=true as "directories too": a key, an empty directory and a whole tree
  // all go with it, so no dir=true is needed.
  return Send(api, "DELETE", key, {{"recursive", {"true"}}}, {}, false);
}

Result<Response> SetIfUnchanged(const KeysAPI& api, std::string_view key, std::string_view value,
                                std::uint64_t index) {
  std::string body = "value=" + QueryEscape(value);
  QueryValues guard = index == 0 ? QueryValues{{"prevExist", {"false"}}}
                                 : QueryValues{{"prevIndex", {std::to_string(index)}}};
  return Send(api, "PUT", key, std::move(guard), std::move(body), true);
}

Result<Response> DeleteIfUnchanged(const KeysAPI& api, std::string_view key, std::uint64_t index) {
  return Send(api, "DELETE", key, {{"prevIndex", {std::to_string(index)}}}, {}, false);
}

Result<Response> DeleteEmptyDir(const KeysAPI& api, std::string_view key) {
  return Send(api, "DELETE", key, {{"dir", {"true"}}}, {}, false);
}

}  // namespace cfgctl::etcd
