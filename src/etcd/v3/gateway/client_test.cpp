// Gateway calls against the scripted fake server: the request's shape, error records and other
// bodies, failover on 5xx, and the token's life (first use, renewal, refusal).

#include "etcd/v3/gateway/client.h"

#include <gtest/gtest.h>

#include "etcd/cluster/auth_hint.h"
#include "testkit/fake_server.h"

namespace cfgctl::etcd::v3::gateway {
namespace {

using testkit::FakeServer;
using testkit::RecordedRequest;
using testkit::Reply;

constexpr std::string_view kOk = R"({"header":{"revision":"5"}})";

std::unique_ptr<Client> NewClient(const std::vector<std::string>& endpoints,
                                  std::optional<cluster::Credentials> credentials = std::nullopt) {
  common::Result<std::unique_ptr<Client>> client =
      Client::New({.endpoints = endpoints, .credentials = std::move(credentials)}, 7);
  EXPECT_TRUE(client) << client.error().text;
  return std::move(*client);
}

std::string GatewayRecord(int code, std::string_view message) {
  return R"({"error":")" + std::string(message) + R"(","message":")" + std::string(message) +
         R"(","code":)" + std::to_string(code) + "}";
}

TEST(Gateway, RequestShape) {
  FakeServer server([](const RecordedRequest&) { return Reply::Json(200, kOk); });
  const auto client = NewClient({server.BaseUrl() + "/etcd/?x=1"});
  Gateway gateway(*client);
  const common::Result<http::HttpResponse> reply = gateway.Call("/v3/kv/put", R"({"key":"L2E="})");
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body, kOk);
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/etcd/v3/kv/put?x=1");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("Authorization"), "");
  EXPECT_EQ(requests[0].body, R"({"key":"L2E="})");
}

TEST(Gateway, ErrorsShowTheServersMessageAndCarryItsKind) {
  const std::string long_page = "<html>" + std::string(300, 'x');
  const struct {
    Reply reply;
    std::string text;
    common::ErrorKind kind = common::ErrorKind::kOther;
  } cases[] = {
      // Without credentials a refusal says how to give them.
      {Reply::Json(403, GatewayRecord(7, "etcdserver: permission denied")),
       "etcdserver: permission denied\n" + std::string(cluster::kAuthenticationHint),
       common::ErrorKind::kPermission},
      {Reply::Json(401, GatewayRecord(16, "etcdserver: invalid auth token")),
       "etcdserver: invalid auth token\n" + std::string(cluster::kAuthenticationHint),
       common::ErrorKind::kPermission},
      {Reply::Json(400, GatewayRecord(11,
                                      "etcdserver: mvcc: required revision is a future "
                                      "revision")),
       "etcdserver: mvcc: required revision is a future revision"},
      {Reply::Chunked(400, GatewayRecord(3, "etcdserver: too many operations in txn request"), 7,
                      {{"Trailer", "Grpc-Trailer-Content-Type"}}),
       "etcdserver: too many operations in txn request", common::ErrorKind::kTooLarge},
      {Reply::Json(400, GatewayRecord(3, "etcdserver: request is too large")),
       "etcdserver: request is too large", common::ErrorKind::kTooLarge},
      {Reply::Json(400, R"({"code":3,"details":[]})"), "v3 gateway error code 3 (HTTP 400)"},
      {Reply::Raw(testkit::StatusLine(404) +
                  "Content-Type: text/plain\r\nContent-Length: 19\r\n\r\n404 page not found\n"),
       R"(v3 gateway answered HTTP 404: "404 page not found\n")"
       "\nthe member does not serve the v3 JSON gateway: set etcd_api = v3 in app.conf to use "
       "gRPC\n"},
      {Reply::Json(402, long_page),
       "v3 gateway answered HTTP 402: \"<html>" + std::string(194, 'x') + "\"..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FakeServer server([&c](const RecordedRequest&) { return c.reply; });
    const auto client = NewClient({server.BaseUrl()});
    Gateway gateway(*client);
    const common::Result<http::HttpResponse> reply = gateway.Call("/v3/kv/range", "{}");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text, c.text);
    EXPECT_EQ(reply.error().kind, c.kind);
    EXPECT_EQ(server.Requests().size(), 1u);  // 4xx is the cluster's answer: no failover
  }
}

TEST(Gateway, A5xxAnswerFailsOverToTheNextMember) {
  FakeServer a([](const RecordedRequest&) { return Reply::Hangup(); });
  FakeServer b([](const RecordedRequest&) { return Reply::Hangup(); });
  const auto client = NewClient({a.BaseUrl(), b.BaseUrl()});
  FakeServer& first = client->Endpoints()[0].host == a.Address() ? a : b;
  FakeServer& second = &first == &a ? b : a;
  first.SetHandler([](const RecordedRequest&) {
    return Reply::Chunked(503, GatewayRecord(14, "etcdserver: request timed out"), 5);
  });
  second.SetHandler([](const RecordedRequest&) { return Reply::Json(200, kOk); });
  Gateway gateway(*client);
  ASSERT_TRUE(gateway.Call("/v3/kv/put", "{}"));
  EXPECT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(second.Requests().size(), 1u);
  EXPECT_EQ(client->Pinned(), 1u);
  ASSERT_TRUE(gateway.Call("/v3/kv/put", "{}"));  // the member that answered stays pinned
  EXPECT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(second.Requests().size(), 2u);
}

// An auth-enabled member: tokens "t1", "t2", ... for root/pw; `expire` makes the next kv
// request with the current token fail as an expired one.
struct AuthServer {
  int issued = 0;
  bool expire = false;
  std::string valid;
  FakeServer server{[this](const RecordedRequest& r) { return Answer(r); }};

  Reply Answer(const RecordedRequest& r) {
    if (r.target == "/v3/auth/authenticate") {
      if (r.body != R"({"name":"root","password":"pw"})") {
        return Reply::Json(400, GatewayRecord(3,
                                              "etcdserver: authentication failed, invalid "
                                              "user ID or password"));
      }
      valid = "t" + std::to_string(++issued);
      return Reply::Json(200, R"({"header":{},"token":")" + valid + R"("})");
    }
    if (r.Header("Authorization").empty()) {
      return Reply::Json(400, GatewayRecord(3, "etcdserver: user name is empty"));
    }
    if (expire || r.Header("Authorization") != valid) {
      expire = false;
      return Reply::Json(401, GatewayRecord(16, "etcdserver: invalid auth token"));
    }
    return Reply::Json(200, kOk);
  }

  // "target Authorization" of every request so far.
  std::vector<std::string> Log() const {
    std::vector<std::string> log;
    for (const RecordedRequest& r : server.Requests()) {
      log.push_back(r.target + " " + r.Header("Authorization"));
    }
    return log;
  }
};

TEST(Gateway, AuthenticatesOnceAndRenewsAnExpiredTokenOnce) {
  AuthServer auth;
  const auto client = NewClient({auth.server.BaseUrl()}, cluster::Credentials{"root", "pw"});
  Gateway gateway(*client);
  ASSERT_TRUE(gateway.Call("/v3/kv/put", "{}"));
  ASSERT_TRUE(gateway.Call("/v3/kv/put", "{}"));
  auth.expire = true;
  ASSERT_TRUE(gateway.Call("/v3/kv/range", "{}"));
  EXPECT_EQ(auth.Log(), (std::vector<std::string>{
                            "/v3/auth/authenticate ",
                            "/v3/kv/put t1",
                            "/v3/kv/put t1",
                            "/v3/kv/range t1",
                            "/v3/auth/authenticate ",
                            "/v3/kv/range t2",
                        }));
  EXPECT_EQ(auth.server.Requests()[0].Header("Content-Type"), "application/json");
}

TEST(Gateway, ATwinStartsWithTheTokensHeld) {
  AuthServer auth;
  const auto client = NewClient({auth.server.BaseUrl()}, cluster::Credentials{"root", "pw"});
  Gateway gateway(*client);
  ASSERT_TRUE(gateway.Call("/v3/kv/put", "{}"));
  const std::unique_ptr<Client> twin_client = client->Twin();
  Gateway twin(*twin_client, gateway);
  ASSERT_TRUE(twin.Call("/v3/kv/txn", "{}"));
  EXPECT_EQ(auth.Log(),
            (std::vector<std::string>{"/v3/auth/authenticate ", "/v3/kv/put t1", "/v3/kv/txn t1"}));
}

TEST(Gateway, ATokenRefusedAfterRenewalIsTheError) {
  AuthServer auth;
  const auto client = NewClient({auth.server.BaseUrl()}, cluster::Credentials{"root", "pw"});
  Gateway gateway(*client);
  auth.server.SetHandler([&auth](const RecordedRequest& r) {
    if (r.target == "/v3/auth/authenticate") return auth.Answer(r);
    return Reply::Json(401, GatewayRecord(16, "etcdserver: invalid auth token"));
  });
  const common::Result<http::HttpResponse> reply = gateway.Call("/v3/kv/put", "{}");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "etcdserver: invalid auth token");
  EXPECT_EQ(auth.Log().size(), 4u);  // authenticate, put, authenticate, put
}

TEST(Gateway, WrongPasswordSendsNothingElse) {
  AuthServer auth;
  const auto client = NewClient({auth.server.BaseUrl()}, cluster::Credentials{"root", "nope"});
  Gateway gateway(*client);
  const common::Result<http::HttpResponse> reply = gateway.Call("/v3/kv/put", "{}");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text,
            "authentication as user \"root\" failed: etcdserver: authentication failed, invalid "
            "user ID or password");
  EXPECT_EQ(auth.Log(), std::vector<std::string>{"/v3/auth/authenticate "});
  EXPECT_EQ(reply.error().text.find("nope"), std::string::npos);
}

TEST(Gateway, TheTokenNeverFollowsARedirectToAnotherHost) {
  FakeServer other([](const RecordedRequest&) { return Reply::Json(200, kOk); });
  AuthServer auth;
  auth.server.SetHandler([&](const RecordedRequest& r) {
    if (r.target == "/v3/auth/authenticate") return auth.Answer(r);
    if (r.target == "/v3/kv/put") {  // to the same member under another path, then elsewhere
      return Reply::Raw(testkit::StatusLine(307) + "Location: " + auth.server.BaseUrl() +
                        "/moved\r\nContent-Length: 0\r\n\r\n");
    }
    return Reply::Raw(testkit::StatusLine(307) + "Location: " + other.BaseUrl() +
                      "/v3/kv/put\r\nContent-Length: 0\r\n\r\n");
  });
  const auto client = NewClient({auth.server.BaseUrl()}, cluster::Credentials{"root", "pw"});
  Gateway gateway(*client);
  ASSERT_TRUE(gateway.Call("/v3/kv/put", "{}"));
  EXPECT_EQ(auth.Log(),
            (std::vector<std::string>{"/v3/auth/authenticate ", "/v3/kv/put t1", "/moved t1"}));
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0].Header("Authorization"), "");
}

TEST(Gateway, TheEndpointsOwnUserWinsAndAClusterWithoutAuthGetsNoToken) {
  AuthServer auth;
  const std::string url = "http://root:pw@" + auth.server.Address();
  const auto client = NewClient({url}, cluster::Credentials{"other", "x"});
  Gateway gateway(*client);
  ASSERT_TRUE(gateway.Call("/v3/kv/put", "{}"));
  EXPECT_EQ(auth.Log().back(), "/v3/kv/put t1");

  FakeServer open([](const RecordedRequest& r) {
    if (r.target == "/v3/auth/authenticate") {
      return Reply::Json(400, GatewayRecord(9, "etcdserver: authentication is not enabled"));
    }
    return Reply::Json(200, kOk);
  });
  const auto open_client = NewClient({open.BaseUrl()}, cluster::Credentials{"root", "pw"});
  Gateway open_gateway(*open_client);
  ASSERT_TRUE(open_gateway.Call("/v3/kv/put", "{}"));
  ASSERT_TRUE(open_gateway.Call("/v3/kv/put", "{}"));
  const std::vector<RecordedRequest> requests = open.Requests();
  ASSERT_EQ(requests.size(), 3u);  // asked once, then never again
  EXPECT_EQ(requests[1].Header("Authorization"), "");
}

}  // namespace
}  // namespace cfgctl::etcd::v3::gateway
