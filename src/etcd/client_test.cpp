/*
 * Exercises Client end to end: how it parses and shuffles endpoints, moves from a failed member to
 * the next, follows redirects, chooses timeouts and attaches credentials. Most tests hand
 * Client::New an in-memory exchanger that writes each request or policy into a vector owned by the
 * test, so assertions can look at exactly what was sent after Do returns. The last group leaves
 * the scripting out and talks to FakeServer instances through a real transport, where header bytes
 * and pauses in the body matter. KeyRequest is the common request builder, and tests that need
 * other fields wrap it in a lambda.
 */
#include "etcd/client.h"

#include <gtest/gtest.h>

#include <set>

#include "http/transport.h"
#include "testkit/fake_server.h"

namespace cfgctl::etcd {
namespace {

using std::chrono::milliseconds;
using testkit::FakeServer;
using testkit::RecordedRequest;
using testkit::Reply;

const char kOk[] = R"({"action":"get"})";

Reply Ok(const RecordedRequest&) { return Reply::Json(200, kOk); }

// A request whose path is the key "k", for whichever endpoint the client picks.
http::HttpRequest KeyRequest(const http::Url& endpoint) {
  // The endpoint's URL is copied whole and only its path extended, so a query written in the
  // endpoint stays on the request. The wait tests depend on that.
  http::HttpRequest request;
  request.method = "PUT";
  request.url = endpoint;
  request.url.path = endpoint.path + "/v2/keys/k";
  request.body = "value=v";
  return request;
}

std::unique_ptr<Client> NewClient(const std::vector<std::string>& endpoints,
                                  milliseconds header_timeout = milliseconds(5000)) {
  // No exchanger is passed, so this client makes its own transport on first use. The fixed seed
  // gives the same member order on each run.
  common::Result<std::unique_ptr<Client>> client =
      Client::New({.endpoints = endpoints, .policy = {.header = header_timeout}}, 7);
  EXPECT_TRUE(client) << client.error().text;
  return std::move(*client);
}

TEST(Client, CreationChecksEveryEndpoint) {
  EXPECT_EQ(Client::New({}, 1).error().text, "client: no endpoints available");
  // The first endpoint parses, so the error must name the second one and quote its bad port.
  EXPECT_EQ(Client::New({.endpoints = {"http://a:1", "http://b:x"}}, 1).error().text,
            "parse \"http://b:x\": invalid port \":x\" after host");
}

TEST(Client, ShuffleKeepsEveryEndpointAndDependsOnTheSeed) {
  // Three members have six possible orders. Forty seeds must produce at least four of them, which
  // a shuffle that ignored its seed could not do.
  const std::vector<std::string> texts = {"http://a:1", "http://b:1", "http://c:1"};
  std::set<std::string> orders;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    const auto client = Client::New({.endpoints = texts}, seed);
    std::string order;
    // The first letter of each host is enough to identify it, so an order reads like "bca".
    // Sorting it back to "abc" proves that no member was lost or doubled.
    for (const http::Url& url : (*client)->Endpoints()) order += url.host.substr(0, 1);
    std::string sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, "abc");
    EXPECT_EQ((*client)->Pinned(), 0u);
    orders.insert(order);
  }
  EXPECT_GT(orders.size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Through an in-memory exchanger: no sockets, no waiting.

// Answers every request with `answer` and keeps a copy of each request.
class ScriptedExchanger final : public http::Exchanger {
 public:
  using Answer = std::function<http::ExchangeResult(const http::HttpRequest&)>;
  // The exchanger only borrows `seen`, so the vector must be declared before the client and
  // outlive its last request.
  ScriptedExchanger(Answer answer, std::vector<http::HttpRequest>& seen)
      : answer_(std::move(answer)), seen_(seen) {}
  http::ExchangeResult RoundTrip(const http::HttpRequest& request,
                                 const http::ExchangePolicy&) override {
    // The request is recorded before the answer is computed. Answer lambdas that read seen.size()
    // therefore count the current request: it is 1 during the first one.
    seen_.push_back(request);
    return answer_(request);
  }

 private:
  Answer answer_;
  std::vector<http::HttpRequest>& seen_;
};

std::unique_ptr<Client> ScriptedClient(const Options& config, ScriptedExchanger::Answer answer,
                                       std::vector<http::HttpRequest>& seen) {
  // Ownership of the exchanger passes to the client, which is why requests are read back through
  // `seen` and not through the exchanger. Seed 7 keeps the order repeatable.
  auto client = Client::New(config, 7, std::make_unique<ScriptedExchanger>(answer, seen));
  EXPECT_TRUE(client) << client.error().text;
  return std::move(*client);
}

// Only the status and headers are filled in. Any status wording in an expected error, such as "Bad
// Gateway", thus comes from the client's side and not from the reply.
http::ExchangeResult Replied(int status, std::vector<http::Header> headers = {}) {
  http::HttpResponse response;
  response.status = status;
  response.headers = std::move(headers);
  return response;
}

// Answers 200 to everything and keeps the policy each request was sent with.
class PolicyRecorder final : public http::Exchanger {
 public:
  explicit PolicyRecorder(std::vector<http::ExchangePolicy>& policies) : policies_(policies) {}
  http::ExchangeResult RoundTrip(const http::HttpRequest&,
                                 const http::ExchangePolicy& policy) override {
    // The policy is copied at the moment of the exchange, after the client has adjusted it for the
    // request, so tests see the final values. An empty vector means that no exchange was started.
    policies_.push_back(policy);
    return Replied(200);
  }

 private:
  std::vector<http::ExchangePolicy>& policies_;
};

TEST(Client, FailedEndpointsMakeTheClusterErrorAndTheAnsweringOneIsPinned) {
  std::vector<http::HttpRequest> seen;
  auto client = ScriptedClient(
      {.endpoints = {"http://broken:1", "http://good:1"}},
      [](const http::HttpRequest& request) {
        return Replied(request.url.host == "good:1" ? 200 : 503);
      },
      seen);
  // The shuffle decides who comes first. With the good member first there are 3 exchanges; with
  // the broken one first they answer 503, 200, 200, 200, which makes 4.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->Do(KeyRequest));
  // The broken member is tried at most once: after that, requests start at the pinned one.
  EXPECT_LE(seen.size(), 4u);
  EXPECT_EQ(seen.back().url.host, "good:1");
  EXPECT_EQ(client->Endpoints()[client->Pinned()].host, "good:1");
}

// Each member left for the next is reported with why; the member that answers ends the loop
// and with it the reports.
TEST(Client, EveryMemberLeftIsReportedWithItsReason) {
  std::vector<http::HttpRequest> seen;
  auto client = ScriptedClient(
      {.endpoints = {"http://u:pw@a:1", "http://b:1", "http://good:1"}},
      [](const http::HttpRequest& request) {
        return Replied(request.url.host == "good:1" ? 200 : 503);
      },
      seen);
  // The notice lambda holds a reference to `lines`, so the client must not run a request after
  // this vector is gone.
  std::vector<std::string> lines;
  client->SetFailoverNotice([&lines](const std::string& line) { lines.push_back(line); });
  ASSERT_TRUE(client->Do(KeyRequest));
  // Rebuilds the redacted form of a member from the host of a recorded request. Only a:1 was
  // configured with a password, which must show as xxxxx.
  const auto shown = [](const http::HttpRequest& request) {
    return request.url.host == "a:1" ? std::string("http://u:xxxxx@a:1")
                                     : "http://" + request.url.host;
  };
  // The order comes from the shuffle, so the expectation is derived from the requests seen: n
  // requests mean n - 1 departures. If the good member happens to be first, both sides are 0.
  ASSERT_EQ(lines.size(), seen.size() - 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "left member " + shown(seen[i]) + " for " + shown(seen[i + 1]) +
                            ": client: etcd member " + shown(seen[i]) + " has no leader\n");
  }
  lines.clear();
  ASSERT_TRUE(client->Do(KeyRequest));  // pinned: nothing left
  EXPECT_TRUE(lines.empty());
}

TEST(Client, EveryKindOfFailedAttemptIsOneItem) {
  // Statuses 500 and 503 share the "no leader" text, while other 5xx codes show their standard
  // reason, which is empty for the unassigned 599. An exchange error passes its own text through,
  // except for a header timeout, where the client words the message and names the endpoint with
  // its password hidden.
  const struct {
    http::ExchangeResult answer;
    std::string item;
  } cases[] = {
      {Replied(500), "client: etcd member http://u:xxxxx@a:1 has no leader"},
      {Replied(503), "client: etcd member http://u:xxxxx@a:1 has no leader"},
      {Replied(502), "client: etcd member http://u:xxxxx@a:1 returns server error [Bad Gateway]"},
      {Replied(599), "client: etcd member http://u:xxxxx@a:1 returns server error []"},
      {std::unexpected(http::ExchangeError{.text = "Put \"http://a:1/v2/keys/k\": EOF"}),
       "Put \"http://a:1/v2/keys/k\": EOF"},
      {std::unexpected(http::ExchangeError{.header_timeout = true}),
       "client: endpoint http://u:xxxxx@a:1 exceeded header timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    std::vector<http::HttpRequest> seen;
    // A single member keeps the error to one item, #0, so each text can be compared whole.
    auto client = ScriptedClient(
        {.endpoints = {"http://u:pw@a:1"}}, [&](const http::HttpRequest&) { return c.answer; },
        seen);
    const common::Result<http::HttpResponse> reply = client->Do(KeyRequest);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text,
              "client: etcd cluster is unavailable or misconfigured; error #0: " + c.item + "\n");
    EXPECT_EQ(reply.error().kind, common::ErrorKind::kUnavailable);
  }
}

TEST(Client, AnyOtherReplyEndsTheLoop) {
  std::vector<http::HttpRequest> seen;
  auto client = ScriptedClient(
      {.endpoints = {"http://a:1", "http://b:1"}},
      [](const http::HttpRequest&) { return Replied(404); }, seen);
  // A 404 lies outside 5xx and so counts as the member's answer: Do succeeds with it, and the
  // second endpoint is never contacted.
  const common::Result<http::HttpResponse> reply = client->Do(KeyRequest);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(seen.size(), 1u);
}

TEST(Client, RedirectsAreFollowedUpToTen) {
  // Ten redirects are the most one attempt may follow, so 10 and 11 test both sides of the limit.
  for (const std::size_t hops : {1u, 10u, 11u}) {
    SCOPED_TRACE(hops);
    std::vector<http::HttpRequest> seen;
    auto client = ScriptedClient(
        {.endpoints = {"http://a:1"}},
        [&](const http::HttpRequest&) {
          // With hops = 1, request 1 is redirected to b:2 and request 2 gets the 201. In general,
          // requests before number `hops` loop on a:1, that one is sent to b:2, and the next is
          // answered.
          if (seen.size() > hops) return Replied(201);
          const std::string next = seen.size() == hops ? "http://b:2/moved?x=1" : "http://a:1/hop";
          return Replied(307, {{"Location", next}});
        },
        seen);
    const common::Result<http::HttpResponse> reply = client->Do(KeyRequest);
    if (hops <= 10) {
      ASSERT_TRUE(reply) << reply.error().text;
      // One original request plus one for each redirect.
      ASSERT_EQ(seen.size(), hops + 1);
      // The redirected request must keep its method and body, or a write would lose its value on
      // the way, and must take the path and query from the Location.
      const http::HttpRequest& last = seen.back();
      EXPECT_EQ(last.method, "PUT");
      EXPECT_EQ(http::Redacted(last.url), "http://b:2/moved?x=1");
      EXPECT_EQ(last.body, "value=v");
      EXPECT_EQ(last.host, "a:1");  // the Host header names the member
    } else {
      ASSERT_FALSE(reply);
      // Running out of redirects fails only this attempt, so it appears as an ordinary item of the
      // cluster error.
      EXPECT_EQ(reply.error().text,
                "client: etcd cluster is unavailable or misconfigured; error #0: "
                "client: too many redirects\n");
      // The eleventh request is still sent, and its reply is the redirect that goes over the
      // limit, so no twelfth follows.
      EXPECT_EQ(seen.size(), 11u);
    }
  }
}

TEST(Client, BadLocationsFailTheAttempt) {
  // A missing Location and an empty one give the same message. One that is present but does not
  // parse, here because of the space in the host, is quoted in the error.
  const struct {
    std::vector<http::Header> headers;
    std::string item;
  } cases[] = {
      {{}, "Location header not set"},
      {{{"Location", ""}}, "Location header not set"},
      {{{"Location", "http://a b/"}}, "Location header not valid URL: http://a b/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    std::vector<http::HttpRequest> seen;
    auto client = ScriptedClient(
        {.endpoints = {"http://a:1"}},
        [&](const http::HttpRequest&) { return Replied(302, c.headers); }, seen);
    const common::Result<http::HttpResponse> reply = client->Do(KeyRequest);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text,
              "client: etcd cluster is unavailable or misconfigured; error #0: " + c.item + "\n");
    // The redirect could not be followed, so nothing was sent after the first request.
    EXPECT_EQ(seen.size(), 1u);
  }
}

TEST(Client, HeaderTimeoutGoesToTheExchangeUnlessTheRequestWaits) {
  // Only a true value lifts the header timeout, since a waiting request may get no headers until a
  // change happens. False and empty values keep the 300 ms limit.
  const struct {
    std::string query;
    std::optional<milliseconds> deadline;
  } cases[] = {
      {"", milliseconds(300)},
      {"?wait=true", std::nullopt},
      {"?wait=0", milliseconds(300)},
      {"?wait=", milliseconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<http::ExchangePolicy> policies;
    // The query sits in the endpoint itself, and KeyRequest carries it over into the request that
    // the client examines.
    auto client = Client::New(
        {.endpoints = {"http://a:1" + c.query}, .policy = {.header = milliseconds(300)}}, 7,
        std::make_unique<PolicyRecorder>(policies));
    ASSERT_TRUE((*client)->Do(KeyRequest));
    ASSERT_EQ(policies.size(), 1u);
    EXPECT_EQ(policies[0].header, c.deadline);
  }
  // A value that is no boolean is an error of the attempt, and its text names the method and the
  // full URL.
  std::vector<http::ExchangePolicy> policies;
  auto client = Client::New({.endpoints = {"http://a:1?wait=yes"}}, 7,
                            std::make_unique<PolicyRecorder>(policies));
  const common::Result<http::HttpResponse> bad = (*client)->Do(KeyRequest);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text,
            "client: etcd cluster is unavailable or misconfigured; error #0: wrong wait value yes "
            "(parsing \"yes\": invalid syntax for PUT http://a:1/v2/keys/k?wait=yes)\n");
  // The value is parsed before the exchange, so the bad request never reached the exchanger.
  EXPECT_TRUE(policies.empty());
}

// A body that waits for news goes out with the pace its request asks for; any other keeps the
// client's default pace.
TEST(Client, TheRequestsPaceGoesToTheExchange) {
  // Setting body_idle replaces the client's 2000 ms and also drops the least rate to 0, because a
  // body allowed to stay quiet for a minute cannot be held to a byte rate. Turning pacing off
  // clears the idle limit but leaves the rate of 100 as it was.
  const struct {
    std::string name;
    bool paced;
    std::optional<milliseconds> idle;
    std::optional<milliseconds> sent_idle;
    std::size_t sent_rate;
  } cases[] = {
      {"the default pace", true, std::nullopt, milliseconds(2000), 100},
      {"quiet for a minute at most", true, milliseconds(60'000), milliseconds(60'000), 0},
      {"unpaced", false, std::nullopt, std::nullopt, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<http::ExchangePolicy> policies;
    auto client = Client::New(
        {.endpoints = {"http://a:1"}, .policy = {.idle = milliseconds(2000), .least_rate = 100}}, 7,
        std::make_unique<PolicyRecorder>(policies));
    ASSERT_TRUE((*client)->Do([&](const http::Url& endpoint) {
      http::HttpRequest request = KeyRequest(endpoint);
      request.body_paced = c.paced;
      request.body_idle = c.idle;
      return request;
    }));
    ASSERT_EQ(policies.size(), 1u);
    EXPECT_EQ(policies[0].idle, c.sent_idle);
    EXPECT_EQ(policies[0].least_rate, c.sent_rate);
  }
}

// The values of every Authorization header of `request`.
std::vector<std::string> Authorizations(const http::HttpRequest& request) {
  std::vector<std::string> values;
  for (const http::Header& header : request.headers) {
    // The name is compared with exact case, so this finds the header as the client spells it and
    // passes over a test's own lower-case "authorization".
    if (header.name == "Authorization") values.push_back(header.value);
  }
  return values;
}

TEST(ClientCredentials, BasicAuthorizationGoesOnlyWhereItBelongs) {
  const cluster::Credentials root{"root", "pw"};
  struct Case {
    std::string name;
    std::string endpoint;
    std::optional<cluster::Credentials> configured;
    bool member_credentials;
    std::vector<http::Header> own_headers;
    std::vector<std::string> sent;
  };
  // The cases cover the order of precedence: a request's own header suppresses the member's
  // credentials whatever its letter case, then user information in the URL beats the configured
  // pair. With neither source, or without member_credentials, no header is added.
  const Case cases[] = {
      {"Configured", "http://a:1", root, true, {}, {"Basic cm9vdDpwdw=="}},
      {"UrlUserInformationWins", "http://u:p%40@a:1", root, true, {}, {"Basic dTpwQA=="}},
      {"NoCredentials", "http://a:1", std::nullopt, true, {}, {}},
      {"RequestDoesNotAskForThem", "http://a:1", root, false, {}, {}},
      {"RequestCarriesItsOwn", "http://a:1", root, true, {{"authorization", "tok"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<http::HttpRequest> seen;
    auto client = ScriptedClient(
        {.endpoints = {c.endpoint}, .credentials = c.configured},
        [](const http::HttpRequest&) { return Replied(200); }, seen);
    ASSERT_TRUE(client->Do([&](const http::Url& endpoint) {
      http::HttpRequest request = KeyRequest(endpoint);
      request.member_credentials = c.member_credentials;
      request.headers = c.own_headers;
      return request;
    }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(Authorizations(seen[0]), c.sent);
    // Counting all headers also catches one added under another spelling, which Authorizations
    // would miss. In the last case that is 1 own + 0 sent = 1.
    EXPECT_EQ(seen[0].headers.size(), c.own_headers.size() + c.sent.size());
  }
}

TEST(ClientCredentials, RedirectKeepsThemOnlyOnTheSameHostAndPort) {
  // Host and port must both match for credentials to survive. A change of port alone, a:1 to a:2,
  // already counts as another host.
  const struct {
    std::string location;
    bool kept;
  } cases[] = {
      {"http://A:1/elsewhere", true},  // host names compare without case
      {"http://a:2/x", false},
      {"http://b:1/x", false},
      {"https://a:443/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    std::vector<http::HttpRequest> seen;
    auto client = ScriptedClient(
        {.endpoints = {"http://a:1"}, .credentials = cluster::Credentials{"root", "pw"}},
        [&](const http::HttpRequest&) {
          // The request is already in `seen` here, so size 1 means the first one, which is
          // redirected; the second gets the 200.
          return seen.size() == 1 ? Replied(307, {{"Location", c.location}}) : Replied(200);
        },
        seen);
    ASSERT_TRUE(client->Do([](const http::Url& endpoint) {
      http::HttpRequest request = KeyRequest(endpoint);
      request.member_credentials = true;
      return request;
    }));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(Authorizations(seen[0]), std::vector<std::string>{"Basic cm9vdDpwdw=="});
    EXPECT_EQ(Authorizations(seen[1]).size(), c.kept ? 1u : 0u);
  }
}

TEST(Client, LocalFailureEndsTheLoopAtOnceWithItsOwnText) {
  std::vector<http::HttpRequest> seen;
  auto client = ScriptedClient(
      {.endpoints = {"https://a:1", "https://b:1", "https://c:1"}},
      [](const http::HttpRequest&) -> http::ExchangeResult {
        // `local` marks a failure on this side, such as an unreadable key file, which would repeat
        // for each member. Trying the others would only bury the cause.
        return std::unexpected(http::ExchangeError{
            .text = "etcd_key \"k\": no such file or directory", .local = true});
      },
      seen);
  const common::Result<http::HttpResponse> reply = client->Do(KeyRequest);
  ASSERT_FALSE(reply);
  // The text stands without the cluster error's prefix and item number, with just a line break
  // added.
  EXPECT_EQ(reply.error().text, "etcd_key \"k\": no such file or directory\n");
  EXPECT_EQ(seen.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Over the wire.

TEST(ClientCredentials, ExactHeaderOnTheWireAndNoneAfterRedirectToAnotherHost) {
  // `other` comes first because the handler of `member` reads its address, and because it is then
  // destroyed last.
  FakeServer other(Ok);
  FakeServer member([&](const RecordedRequest&) {
    return Reply::Raw("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + other.BaseUrl() +
                      "/v2/keys/k\r\nContent-Length: 0\r\n\r\n");
  });
  auto client = Client::New(
      {.endpoints = {member.BaseUrl()}, .credentials = cluster::Credentials{"root", "s3cr3t"}}, 7);
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->Do([](const http::Url& endpoint) {
    http::HttpRequest request = KeyRequest(endpoint);
    request.member_credentials = true;
    return request;
  }));
  ASSERT_EQ(member.Requests().size(), 1u);
  // The whole request head is compared, so a change in the order or spelling of the headers fails
  // here too. Content-Length 7 is the size of "value=v".
  EXPECT_EQ(member.Requests()[0].head,
            "PUT /v2/keys/k HTTP/1.1\r\nHost: " + member.Address() +
                "\r\nUser-Agent: cfgctl/0.1\r\nContent-Length: 7\r\n"
                "Authorization: Basic cm9vdDpzM2NyM3Q=\r\nAccept-Encoding: gzip\r\n\r\n");
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0].Header("Authorization"), "");
}

TEST(Client, MemberWhoseBodyStallsFailsAndTheNextOneAnswers) {
  // The headers arrive at once and promise 100 bytes, but after "{" nothing more comes for a
  // minute. The 5 s header limit cannot catch that; the 200 ms idle limit has to.
  FakeServer stalled([](const RecordedRequest&) {
    Reply reply = Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{");
    reply.trickle = {{milliseconds(60'000), "}"}};
    return reply;
  });
  FakeServer good(Ok);
  // A seed that puts the stalled member first.
  std::unique_ptr<Client> client;
  // The order depends only on the seed, so seeds are tried until the stalled member leads. Clients
  // that are thrown away have contacted no server, which keeps the request counts below exact.
  for (std::uint64_t seed = 0; !client; ++seed) {
    auto made = Client::New({.endpoints = {stalled.BaseUrl(), good.BaseUrl()},
                             .policy = {.header = milliseconds(5000), .idle = milliseconds(200)}},
                            seed, std::make_unique<http::Transport>(http::Options{}));
    if ((*made)->Endpoints()[0].host == stalled.Address()) client = std::move(*made);
  }
  const common::Result<http::HttpResponse> reply = client->Do(KeyRequest);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body, kOk);
  // The status was 200, yet the attempt failed because the body never completed. The member is
  // left after that one request and the pin moves to the good one.
  EXPECT_EQ(stalled.Requests().size(), 1u);
  EXPECT_EQ(client->Endpoints()[client->Pinned()].host, good.Address());
}

TEST(Client, SlowBodyAfterQuickHeadersIsWaitedFor) {
  // Each piece of the body comes after a pause of 250 ms, longer than the 200 ms header timeout.
  // The reply must still arrive whole (10 + 4 = 14 bytes), which shows that the timeout stops
  // counting once the headers are in.
  FakeServer trickle([](const RecordedRequest&) {
    Reply reply = Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n");
    reply.trickle = {{milliseconds(250), R"({"action":)"}, {milliseconds(250), R"("g"})"}};
    return reply;
  });
  const common::Result<http::HttpResponse> reply =
      NewClient({trickle.BaseUrl()}, milliseconds(200))->Do(KeyRequest);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body, R"({"action":"g"})");
}

}  // namespace
}  // namespace cfgctl::etcd
