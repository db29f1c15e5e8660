/*
 * Checks Transport from the outside: a test scripts a peer, runs an exchange through RoundTrip (or
 * Prepare and then Send), and compares the result or the exact error text with what the peer
 * recorded. Three kinds of peer answer: FakeServer over loopback sockets, MemoryPeer plugged in
 * through Options::open, and TlsServer for real handshakes. MemoryPeer's waits move a ManualClock,
 * so bounds are checked to the millisecond without sleeping; the socket tests use short real waits
 * and poll with Eventually for what the server notices later. Connection counts on the server's
 * side are the evidence for reuse, replacement and resending.
 */
#include "http/transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "testkit/fake_server.h"
#include "testkit/memory_peer.h"
#include "testkit/sanitizers.h"

namespace cfgctl::http {
namespace {

using namespace std::chrono_literals;
using testkit::Chunk;
using testkit::ClosedPort;
using testkit::FakeServer;
using testkit::ManualClock;
using testkit::MemoryPeer;
using testkit::RecordedRequest;
using testkit::Reply;

// A URL that does not parse marks the test failed but does not stop it: the caller goes on with an
// empty Url. A fatal ASSERT is not possible here, since it needs a function returning void.
Url MustParse(const std::string& raw) {
  auto url = ParseUrl(raw);
  EXPECT_TRUE(url.has_value()) << raw;
  return url.value_or(Url{});
}

HttpRequest Get(const std::string& url) { return {"GET", MustParse(url), "", {}, ""}; }

HttpRequest Put(const std::string& url, std::string body) {
  return {"PUT",
          MustParse(url),
          "",
          {{"Content-Type", "application/x-www-form-urlencoded"}},
          std::move(body)};
}

// The default policy, bounded up to the headers by `header`.
ExchangePolicy Within(std::optional<std::chrono::milliseconds> header) {
  // Only the header bound is set; the idle bound and the least rate keep their defaults. Passing
  // nullopt means no header bound at all, which leaves the connect and handshake bounds to act
  // alone.
  return {.header = header};
}

Reply Ok(std::string_view body = "{}") { return Reply::Json(200, body); }

// Compresses in a single deflate call, which works only because the output buffer is sized for the
// worst case beforehand.
std::string Gzip(std::string_view text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // zlib wrapper.
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound must come after deflateInit2, because the bound depends on the settings the
  // stream was opened with.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A body like a large recursive get reply: many small JSON nodes.
std::string BigJson(std::size_t at_least) {
  // Nodes are appended until the text reaches `at_least`, so the result is that long or a little
  // longer. `at_least` has to exceed this opening text, so that at least one node is written.
  std::string body = "{\"action\":\"get\",\"node\":{\"dir\":true,\"nodes\":[";
  for (int i = 0; body.size() < at_least; ++i) {
    body += "{\"key\":\"/app/k" + std::to_string(i) + "\",\"value\":\"v" + std::to_string(i) +
            "\",\"modifiedIndex\":" + std::to_string(i) + "},";
  }
  // Each node ends in a comma; the last one is turned into the bracket that closes the array,
  // which keeps the JSON valid.
  body.back() = ']';
  return body + "}}";
}

// Polls `condition` for up to five seconds; for effects the server sees a little later.
bool Eventually(const std::function<bool()>& condition) {
  // 500 rounds of 10 ms make the five seconds. The condition is evaluated again for the return
  // value, so it must give a sensible answer when called repeatedly.
  for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

// For failure messages and comparisons. A header timeout carries an empty text, so for that error
// this returns an empty string and the header_timeout flag is what tells it apart.
std::string TextOf(const std::expected<HttpResponse, ExchangeError>& result) {
  return result ? "(no error)" : result.error().text;
}

// ---------------------------------------------------------------------------------------------
// The request on the wire.

struct WireCase {
  // Becomes the test's name suffix, so it may hold only letters, digits and underscores.
  std::string name;
  // A function rather than a ready request, because the server's port is known only once the test
  // body has started the server.
  std::function<HttpRequest(const std::string& base)> request;
  std::string expected_head;  // "%A" stands for the server's address
  std::string expected_body;
};

class WireFormTest : public testing::TestWithParam<WireCase> {};

TEST_P(WireFormTest, RequestBytesGoOutExactlyAndInOneWrite) {
  FakeServer server([](const RecordedRequest&) { return Ok(); });
  Transport transport{Options{}};
  const auto result = transport.RoundTrip(GetParam().request(server.BaseUrl()), Within(5s));
  ASSERT_TRUE(result) << TextOf(result);

  std::string head = GetParam().expected_head;
  // Only the first "%A" is replaced, which is enough for the one Host line. A case that sets its
  // own host has no placeholder and passes through unchanged.
  if (const auto at = head.find("%A"); at != std::string::npos) {
    head.replace(at, 2, server.Address());
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head, head);
  EXPECT_EQ(requests[0].body, GetParam().expected_body);
  // Head and body sent in separate writes could reach the server as separate reads; a single read
  // is the sign that they left together.
  EXPECT_EQ(requests[0].reads, 1);
}

// The heads are compared byte for byte, so header order counts: Host, User-Agent, Content-Length,
// the request's own headers, then Accept-Encoding. A PUT always states its length ("value=a+b" is
// 9, an empty body is 0), while a GET without a body has no Content-Length line.
INSTANTIATE_TEST_SUITE_P(
    Transport, WireFormTest,
    testing::Values(
        WireCase{"PutWithFormBody",
                 [](const std::string& base) { return Put(base + "/v2/keys/a", "value=a+b"); },
                 "PUT /v2/keys/a HTTP/1.1\r\nHost: %A\r\nUser-Agent: cfgctl/0.1\r\n"
                 "Content-Length: 9\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Accept-Encoding: gzip\r\n\r\n",
                 "value=a+b"},
        WireCase{"PutWithEmptyBodyStillSendsLength",
                 [](const std::string& base) { return Put(base + "/v2/keys/a", ""); },
                 "PUT /v2/keys/a HTTP/1.1\r\nHost: %A\r\nUser-Agent: cfgctl/0.1\r\n"
                 "Content-Length: 0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Accept-Encoding: gzip\r\n\r\n",
                 ""},
        WireCase{"GetWithQueryAndNoUserInformation",
                 [](const std::string& base) {
                   return Get("http://user:secret@" + base.substr(7) +
                              "/v2/keys/a%20b?quorum=false&recursive=true&sorted=false");
                 },
                 "GET /v2/keys/a%20b?quorum=false&recursive=true&sorted=false HTTP/1.1\r\n"
                 "Host: %A\r\nUser-Agent: cfgctl/0.1\r\nAccept-Encoding: gzip\r\n\r\n",
                 ""},
        WireCase{"GetWithHostOfItsOwn",
                 [](const std::string& base) {
                   // The connection still goes to the server in the URL; only the Host line
                   // changes.
                   HttpRequest request = Get(base + "/v2/keys");
                   request.host = "member.example:2379";
                   return request;
                 },
                 "GET /v2/keys HTTP/1.1\r\nHost: member.example:2379\r\n"
                 "User-Agent: cfgctl/0.1\r\nAccept-Encoding: gzip\r\n\r\n",
                 ""}),
    [](const testing::TestParamInfo<WireCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Connection reuse.

TEST(TransportTest, ManyRequestsShareOneConnection) {
  FakeServer server([](const RecordedRequest&) { return Ok(); });
  Transport transport{Options{}};
  for (int i = 0; i < 200; ++i) {
    const auto result =
        transport.RoundTrip(Put(server.BaseUrl() + "/v2/keys/k", "value=1"), Within(5s));
    ASSERT_TRUE(result) << TextOf(result);
  }
  // Reuse depends on each reply being read to its end, since left-over bytes would be taken for
  // the start of the next reply. With 200 exchanges, one slip would show as a second connection.
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(server.Requests().size(), 200u);
}

TEST(TransportTest, IdleConnectionClosedByServerIsReplaced) {
  FakeServer server([](const RecordedRequest&) {
    Reply reply = Ok();
    reply.close_after = true;  // closes without saying so in the reply
    return reply;
  });
  Transport transport{Options{}};
  ASSERT_TRUE(transport.RoundTrip(Get(server.BaseUrl() + "/a"), Within(5s)));
  // Waits until the close has happened, so the second request is certain to meet a connection that
  // is already gone. Without the wait it might be sent before the close and test a different path.
  ASSERT_TRUE(Eventually([&] { return server.ClosedConnections() == 1; }));

  const auto second = transport.RoundTrip(Get(server.BaseUrl() + "/b"), Within(5s));
  ASSERT_TRUE(second) << TextOf(second);
  EXPECT_EQ(server.Connections(), 2);
}

TEST(TransportTest, RequestOnReusedConnectionIsResentWhenServerHangsUpUnanswered) {
  // Counts requests as the server sees them: 1 is answered and leaves a kept connection, 2 arrives
  // on that connection and is hung up on, 3 is the copy sent again and is answered.
  int seen = 0;
  FakeServer server([&](const RecordedRequest&) { return ++seen == 2 ? Reply::Hangup() : Ok(); });
  Transport transport{Options{}};
  ASSERT_TRUE(transport.RoundTrip(Get(server.BaseUrl() + "/a"), Within(5s)));

  const auto second = transport.RoundTrip(Put(server.BaseUrl() + "/b", "value=2"), Within(5s));
  ASSERT_TRUE(second) << TextOf(second);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The resend must be the same bytes, body included. The connection numbers below show that the
  // first copy went out on the kept connection and the second on a new one.
  EXPECT_EQ(requests[1].Raw(), requests[2].Raw());
  EXPECT_EQ(requests[1].connection, 1);
  EXPECT_EQ(requests[2].connection, 2);
}

// The member takes the request on a kept connection and goes before it answers: the copy sent
// again finds no member, and the failure must still say the first copy may have been taken.
TEST(TransportTest, AResendThatFailsLeavesTheFirstCopyMaybeDelivered) {
  ManualClock clock;
  Options settings;
  settings.now = clock.Now();
  int opened = 0;
  // The first open gives a peer scripted with a single reply, and any later open is refused. The
  // second exchange therefore starts on the kept connection, finds no reply there, and cannot get
  // a new connection for the resend.
  settings.open = [&](const Route&,
                      const Limits&) -> std::expected<std::unique_ptr<Connection>, DialFailure> {
    if (++opened > 1) return std::unexpected(DialFailure{.text = "connect: connection refused"});
    return std::make_unique<MemoryPeer>(
        clock, std::vector<Chunk>{{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}, nullptr);
  };
  Transport transport{settings};
  ASSERT_TRUE(transport.RoundTrip(Get("http://member.test:2379/a"), Within(std::nullopt)));
  const auto second = transport.RoundTrip(Put("http://member.test:2379/v2/keys/b", "value=2"),
                                          Within(std::nullopt));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text,
            "Put \"http://member.test:2379/v2/keys/b\": connect: connection refused");
  // The text describes the refused connect, which alone would mean nothing was sent. The flag has
  // to remember the first copy, because a PUT that may have been carried out must not be reported
  // as undelivered.
  EXPECT_TRUE(second.error().maybe_delivered);
  // One open for the first exchange and one for the resend: the second request did not dial before
  // trying the kept connection.
  EXPECT_EQ(opened, 2);
}

TEST(TransportTest, HangUpOnFreshConnectionIsNotRetried) {
  FakeServer server([](const RecordedRequest&) { return Reply::Hangup(); });
  Transport transport{Options{}};
  const auto result = transport.RoundTrip(Get(server.BaseUrl() + "/x"), Within(5s));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Get \"" + server.BaseUrl() + "/x\": EOF");
  // A hang-up on a connection that has served no earlier reply is not the idle-close case, so the
  // request goes out once and the caller gets "EOF".
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(TransportTest, ReplyWithConnectionCloseIsNotReused) {
  FakeServer server([](const RecordedRequest&) {
    // Here the reply announces the close, unlike the idle connection closed without a word, so the
    // transport knows at once not to keep it.
    Reply reply = Reply::Json(200, "{\"a\":1}", {{"Connection", "close"}});
    reply.close_after = true;
    return reply;
  });
  Transport transport{Options{}};
  for (int i = 0; i < 2; ++i) {
    const auto result = transport.RoundTrip(Get(server.BaseUrl() + "/a"), Within(5s));
    ASSERT_TRUE(result) << TextOf(result);
    EXPECT_EQ(result->body, "{\"a\":1}");
  }
  EXPECT_EQ(server.Connections(), 2);
}

TEST(TransportTest, AStreamedReplyEndsWhereTheRequestSaysAndItsConnectionIsNotKept) {
  // A chunked reply whose last chunk would come a minute later: only body_complete ends it.
  FakeServer server([](const RecordedRequest& request) {
    if (request.target == "/plain") return Ok();
    // The head and the first chunk go out together: chunk size 2, then "a\n". The trickle below
    // adds the second chunk after 10 ms.
    Reply reply =
        Reply::Raw(testkit::StatusLine(200) + "Transfer-Encoding: chunked\r\n\r\n2\r\na\n\r\n");
    reply.trickle = {{10ms, "2\r\nb\n\r\n"}, {60s, "0\r\n\r\n"}};
    return reply;
  });
  Transport transport{Options{}};
  HttpRequest request = Get(server.BaseUrl() + "/stream");
  std::vector<std::string> seen;
  // Called with the whole body so far, not just the new piece, as the two recorded values show:
  // "a\n", then "a\nb\n". Returning true ends the exchange.
  request.body_complete = [&seen](std::string_view body) {
    seen.emplace_back(body);
    return body.ends_with("b\n");
  };
  const auto result = transport.RoundTrip(request, Within(5s));
  ASSERT_TRUE(result) << TextOf(result);
  EXPECT_EQ(result->body, "a\nb\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"a\n", "a\nb\n"}));
  // The streamed reply was left before its last chunk, so the rest of it could still arrive on
  // that connection. Reusing it would mix those bytes into this reply, hence a second connection.
  ASSERT_TRUE(transport.RoundTrip(Get(server.BaseUrl() + "/plain"), Within(5s)));
  EXPECT_EQ(server.Connections(), 2);
}

TEST(TransportTest, ServerAnswersOtherConnectionsWhileOneIsHeld) {
  FakeServer server([](const RecordedRequest& request) {
    return request.target == "/hold" ? Reply::Silence() : Ok();
  });
  // Two transports are needed because one Transport serves one thread and one exchange at a time.
  Transport holder{Options{}};
  std::thread held(
      [&] { EXPECT_FALSE(holder.RoundTrip(Get(server.BaseUrl() + "/hold"), Within(500ms))); });
  // The second exchange starts only once the held request has reached the server, so the two
  // really overlap.
  ASSERT_TRUE(Eventually([&] { return server.Requests().size() == 1; }));

  Transport transport{Options{}};
  const auto result = transport.RoundTrip(Get(server.BaseUrl() + "/a"), Within(1s));
  EXPECT_TRUE(result) << TextOf(result);
  held.join();
  EXPECT_EQ(server.Connections(), 2);
}

// ---------------------------------------------------------------------------------------------
// Failures before any reply.

TEST(TransportTest, FailuresNameMethodAndUrl) {
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  struct Case {
    HttpRequest request;
    std::string text;
  };
  // Covers failures at the dial and failures found before it. An error keeps the user name but
  // prints the password as "xxxxx"; a missing host or a foreign scheme is reported without any
  // "dial tcp" part, since no connection is tried.
  const Case cases[] = {
      {Put("http://" + closed + "/v2/keys/a", "value=1"), "Put \"http://" + closed +
                                                              "/v2/keys/a\": dial tcp " + closed +
                                                              ": connect: connection refused"},
      {Get("http://user:secret@" + closed + "/v2/keys"), "Get \"http://user:xxxxx@" + closed +
                                                             "/v2/keys\": dial tcp " + closed +
                                                             ": connect: connection refused"},
      {Get("http:///v2/keys"), "Get \"http:///v2/keys\": http: no Host in request URL"},
      {Get("ftp://127.0.0.1:1/v2/keys"),
       "Get \"ftp://127.0.0.1:1/v2/keys\": unsupported protocol scheme \"ftp\""},
  };
  Transport transport{Options{}};
  // One Transport runs all the cases, so a failed exchange must also leave it fit for the next.
  for (const Case& c : cases) {
    const auto result = transport.RoundTrip(c.request, Within(5s));
    ASSERT_FALSE(result) << c.text;
    EXPECT_FALSE(result.error().header_timeout);
    EXPECT_EQ(result.error().text, c.text);
  }
}

// Names go to the resolver seam: no test asks the machine's name service.
TEST(TransportTest, UnknownHostNameFailsWithLookupError) {
  std::vector<std::string> asked;
  Options settings;
  settings.resolve = [&](const std::string& host,
                         const std::string& port) -> common::Result<std::vector<Address>> {
    asked.push_back(host + " " + port);
    return common::Fail("no such host");
  };
  Transport transport{settings};
  const auto result = transport.RoundTrip(Get("http://nosuch.invalid/v2/keys"), Within(5s));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "Get \"http://nosuch.invalid/v2/keys\": dial tcp: lookup nosuch.invalid: no such host");
  // The resolver is asked once, with the scheme's default port 80 filled in because the URL names
  // none.
  EXPECT_EQ(asked, std::vector<std::string>{"nosuch.invalid 80"});
}

TEST(TransportTest, NameFoundByResolverIsDialled) {
  FakeServer server([](const RecordedRequest&) { return Ok(); });
  Options settings;
  const int port = server.port();
  settings.resolve = [port](const std::string& host,
                            const std::string& p) -> common::Result<std::vector<Address>> {
    EXPECT_EQ(host, "etcd.test");
    EXPECT_EQ(p, std::to_string(port));
    return SystemResolve("127.0.0.1", p);  // a numeric host: no lookup
  };
  Transport transport{settings};
  const auto result =
      transport.RoundTrip(Get("http://etcd.test:" + std::to_string(port) + "/v2/keys"), Within(5s));
  ASSERT_TRUE(result) << TextOf(result);
  // The Host line keeps the name and port from the URL, not the address the resolver gave for it.
  EXPECT_EQ(server.Requests()[0].Header("Host"), "etcd.test:" + std::to_string(port));
}

TEST(TransportTest, HeaderDeadlineCoversNameLookup) {
  std::promise<void> answer;
  Options settings;
  // The future is shared because std::function needs a callable that can be copied. It is captured
  // by value, so a lookup still running when the test returns touches none of the test's locals.
  settings.resolve = [later = answer.get_future().share()](
                         const std::string&,
                         const std::string&) -> common::Result<std::vector<Address>> {
    later.wait();  // a lookup that hangs until the test is done; then left to finish on its own
    return common::Fail("no such host");
  };
  Transport transport{settings};
  const auto result = transport.RoundTrip(Get("http://slow.test/v2/keys"), Within(200ms));
  // Released only after RoundTrip has returned, which proves that the exchange gave up while the
  // lookup was still hanging.
  answer.set_value();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().header_timeout);
}

// ---------------------------------------------------------------------------------------------
// The header deadline.

TEST(TransportTest, HeaderDeadlineDropsSilentConnection) {
  FakeServer server([](const RecordedRequest&) { return Reply::Silence(); });
  Transport transport{Options{}};
  const auto result = transport.RoundTrip(Get(server.BaseUrl() + "/v2/keys"), Within(300ms));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().header_timeout);
  // A passed header deadline leaves the text empty; the flag alone carries the news.
  EXPECT_EQ(result.error().text, "");
  // The connection has to be dropped, not kept: a late reply on it would otherwise be read as the
  // answer to the next request. The exchange that follows accordingly opens connection number two.
  EXPECT_TRUE(Eventually([&] { return server.ClosedConnections() == 1; }));

  server.SetHandler([](const RecordedRequest&) { return Ok(); });
  const auto next = transport.RoundTrip(Get(server.BaseUrl() + "/v2/keys"), Within(5s));
  ASSERT_TRUE(next) << TextOf(next);
  EXPECT_EQ(server.Connections(), 2);
}

TEST(TransportTest, HeaderDeadlineCoversTlsHandshake) {
  FakeServer server([](const RecordedRequest&) { return Ok(); });  // never sees a whole head
  Transport transport{Options{}};
  // An https request to a plain HTTP server: the server takes the client's first TLS message for
  // the beginning of a request head and waits for the rest, so the handshake never gets an answer.
  const auto result =
      transport.RoundTrip(Get("https://" + server.Address() + "/v2/keys"), Within(300ms));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().header_timeout);
}

TEST(TransportTest, TlsHandshakeHasItsOwnBoundWithoutDeadline) {
  FakeServer server([](const RecordedRequest&) { return Ok(); });  // never sees a whole head
  Options settings;
  settings.tls_handshake_timeout = 200ms;
  Transport transport{settings};
  const std::string url = "https://" + server.Address() + "/v2/keys";
  const auto result = transport.RoundTrip(Get(url), Within(std::nullopt));
  ASSERT_FALSE(result);
  // No header bound was set, so the 200 ms handshake bound ends the exchange, and it reports a
  // text of its own instead of the header_timeout flag.
  EXPECT_FALSE(result.error().header_timeout);
  EXPECT_EQ(result.error().text, "Get \"" + url + "\": net/http: TLS handshake timeout");
}

// A listener whose accept queue is full: further connection attempts get no answer.
class Unanswering {
 public:
  Unanswering() {
    // A backlog of 0 leaves almost no room in the accept queue, and nothing ever calls accept, so
    // a few connections are enough to fill it.
    fd_ = testkit::ListenOnLoopback(0, port_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    for (int i = 0; i < 4; ++i) {  // fill the queue; these never get accepted
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      // Non-blocking: the connect is left in progress (EINPROGRESS) on purpose.
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      // The sockets stay open until the destructor, because closing one early could end an attempt
      // that is still in progress.
      fillers_.push_back(fd);
    }
    // Gives the kernel time to complete the connections that fill the queue, before a test tries
    // to connect.
    std::this_thread::sleep_for(50ms);
  }
  ~Unanswering() {
    for (const int fd : fillers_) ::close(fd);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST(TransportTest, ConnectHasItsOwnBoundWithoutDeadline) {
  Unanswering listener;
  Options settings;
  // With no header bound in the policy, only this bound can end the attempt, and the error reads
  // "i/o timeout" for the dialled address.
  settings.connect_timeout = 300ms;
  Transport transport{settings};
  const std::string address = "127.0.0.1:" + std::to_string(listener.port());
  const auto result =
      transport.RoundTrip(Get("http://" + address + "/v2/keys"), Within(std::nullopt));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "Get \"http://" + address + "/v2/keys\": dial tcp " + address + ": i/o timeout");
}

// The header deadline and the idle bound to the millisecond, against an in-memory peer whose
// waits move a manual clock.
class Timed : public ::testing::Test {
 protected:
  // Every call builds a new Transport and a new scripted peer, so no connection carries over. The
  // clock does carry over and keeps moving, which is why tests measure differences between two
  // readings and not absolute times.
  ExchangeResult Exchange(std::vector<Chunk> chunks,
                          std::optional<std::chrono::milliseconds> deadline) {
    settings_.now = clock_.Now();
    settings_.open = MemoryPeer::Opener(clock_, std::move(chunks));
    Transport transport{settings_};
    ExchangePolicy policy = policy_;
    policy.header = deadline;
    return transport.RoundTrip(Get("http://member.test:2379/v2/keys"), policy);
  }
  // Announces nine bytes, to be followed by "abcdefghi", whole or in pieces.
  static constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n";
  // Declared ahead of settings_, which takes its clock and its opener from here, so that it is
  // also destroyed after it.
  ManualClock clock_;
  Options settings_;
  ExchangePolicy policy_;
};

TEST_F(Timed, HeaderDeadlineEndsTheWaitForTheHeadAtItsInstant) {
  // Three exchanges fix the boundary of a 5 s deadline. Silence ends at exactly 5 s, a head
  // arriving at 5 s is already too late, and one arriving at 4999 ms is accepted.
  const auto start = clock_.now();
  const auto silent = Exchange({}, 5s);
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().header_timeout);
  EXPECT_EQ(clock_.now() - start, 5s);

  const auto late = Exchange({{5s, std::string(kHead) + "abcdefghi"}}, 5s);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().header_timeout);

  const auto in_time = Exchange({{4999ms, std::string(kHead) + "abcdefghi"}}, 5s);
  ASSERT_TRUE(in_time) << TextOf(in_time);
  EXPECT_EQ(in_time->body, "abcdefghi");
}

TEST_F(Timed, HeadersArrivingHalfwayAreStillUnderTheDeadline) {
  // The cut falls in the middle of a field name. The first bytes come at once but do not satisfy
  // the deadline; the rest arrives at 300 ms, the very instant the deadline passes.
  const auto cut =
      Exchange({{0ms, "HTTP/1.1 200 OK\r\nContent-"}, {300ms, "Length: 0\r\n\r\n"}}, 300ms);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().header_timeout);
}

// The deadline measures waiting on the network only: the exchange's own work (planning, the
// request bytes, buffers) happens before its clock starts, however long that takes.
TEST_F(Timed, HeaderDeadlineStartsWhenTheRequestIsSent) {
  settings_.now = clock_.Now();
  // The reply takes 200 ms against a bound of 300 ms. If the 10 s spent between Prepare and Send
  // counted, the exchange would time out.
  settings_.open = MemoryPeer::Opener(clock_, {{200ms, std::string(kHead) + "abcdefghi"}});
  Transport transport{settings_};
  const auto prepared = transport.Prepare(Put("http://member.test:2379/v2/keys/a", "value=1"));
  ASSERT_TRUE(prepared);
  clock_.Advance(10s);  // slow work of our own after preparing
  const auto result = transport.Send(*prepared, Within(300ms));
  ASSERT_TRUE(result) << TextOf(result);
}

// A body that waits for news (a long poll, a watch): its own silence bound and no least rate,
// or no bound at all; the default pace cuts the same body at 30 s.
TEST_F(Timed, ABodyThatWaitsForNewsKeepsThePaceItsPolicySets) {
  // Each delay counts from the piece before it: three bytes at once, three after 20 minutes of
  // silence, and the last three a second later.
  const std::vector<Chunk> quiet = {{0ms, std::string(kHead) + "abc"}, {20min, "def"}, {1s, "ghi"}};
  const struct {
    std::string name;
    bool paced;
    std::optional<std::chrono::milliseconds> idle;
    std::string error;  // empty: the whole body comes
  } cases[] = {
      {"the default pace", true, std::nullopt,
       "Get \"http://member.test:2379/v2/keys\": reading the reply body: no progress for 30s"},
      {"quiet for 21 minutes at most", true, 21min, ""},
      {"quiet for 10 minutes at most", true, 10min,
       "Get \"http://member.test:2379/v2/keys\": reading the reply body: no progress for "
       "600s"},
      {"unpaced", false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock and the script are set up afresh for each case, because an exchange uses up its
    // peer's pieces; `quiet` itself stays untouched.
    settings_.now = clock_.Now();
    settings_.open = MemoryPeer::Opener(clock_, quiet);
    Transport transport{settings_};
    // An idle bound of 21 minutes outlasts the 20-minute gap, while 10 minutes does not and is
    // reported in seconds, as 600s. The 21-minute case also shows that the least rate is off:
    // three bytes in 20 minutes would fall far short of 1 KiB/s.
    const auto result = transport.RoundTrip(Get("http://member.test:2379/v2/keys"),
                                            WaitingPolicy(Within(5s), c.paced, c.idle));
    if (c.error.empty()) {
      ASSERT_TRUE(result) << TextOf(result);
      EXPECT_EQ(result->body, "abcdefghi");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text, c.error);
    }
  }
}

TEST_F(Timed, ASlowBodyAfterQuickHeadersIsWaitedForPastTheDeadline) {
  // The body takes 8 s under a 300 ms header bound, which stops counting once the head is in. Nine
  // bytes are also far below the default rate, but the 30 s window over which the rate is judged
  // has not passed.
  const auto result =
      Exchange({{0ms, std::string(kHead) + "abc"}, {4s, "def"}, {4s, "ghi"}}, 300ms);
  ASSERT_TRUE(result) << TextOf(result);
  EXPECT_EQ(result->body, "abcdefghi");
}

TEST_F(Timed, BodyIdleBoundCutsOnlyABodyThatStalls) {
  policy_.idle = 30s;
  policy_.least_rate = 0;  // stalls only: the trickle has its own test
  // Three gaps of 29 s add up to 87 s, nearly three times the bound, yet the body passes because
  // every arrival starts the idle wait anew.
  const auto moving =
      Exchange({{0ms, std::string(kHead) + "abc"}, {29s, "def"}, {29s, "g"}, {29s, "hi"}}, 5s);
  ASSERT_TRUE(moving) << TextOf(moving);
  EXPECT_EQ(moving->body, "abcdefghi");

  const auto start = clock_.now();
  // A piece due at exactly 30 s comes too late, as with the header deadline: the bound wins a tie.
  const auto stalled = Exchange({{0ms, std::string(kHead) + "abc"}, {30s, "def"}}, 5s);
  ASSERT_FALSE(stalled);
  EXPECT_FALSE(stalled.error().header_timeout);
  EXPECT_EQ(stalled.error().text,
            "Get \"http://member.test:2379/v2/keys\": reading the reply body: no progress for 30s");
  EXPECT_EQ(clock_.now() - start, 30s);
}

// A header value with a control character is refused before anything is sent: a CR LF in it
// would start a header line of the value's own choosing.
TEST(TransportTest, HeaderValuesWithControlCharactersAreNotSent) {
  FakeServer server([](const RecordedRequest&) { return Ok(); });
  Transport transport{Options{}};
  // The explicit length of 3 keeps the NUL inside the second value; without it the string would
  // end at "a". The third value holds DEL, the control character that lies above the printable
  // range.
  for (const std::string& value :
       {std::string("abc\r\nX-Injected: 1"), std::string("a\0b", 3), std::string("a\x7f")}) {
    HttpRequest request = Put(server.BaseUrl() + "/v3/kv/put", "{}");
    request.headers.push_back({"Authorization", value});
    const auto result = transport.RoundTrip(request, Within(5s));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Put \"" + server.BaseUrl() +
                                       "/v3/kv/put\": net/http: invalid header field value for "
                                       "\"Authorization\"");
  }
  // Not even a connection was opened, so the check comes before dialling and no part of a refused
  // request reaches the server.
  EXPECT_EQ(server.Connections(), 0);
}

// A body slower than the least rate over a whole window fails like a stall, though bytes keep
// coming; one that keeps the rate goes on through any number of windows.
TEST(TransportTest, ATrickleFailsAndABodyThatKeepsThePaceGoesOn) {
  Options settings;
  // A window of one second keeps the test short.
  const ExchangePolicy policy{.header = 5s, .idle = 1s};  // the window; 1 KiB/s is the default
  const std::string chunk(4096, 'x');
  FakeServer server([&chunk](const RecordedRequest& request) {
    const bool trickle = request.target == "/trickle";
    Reply reply = Reply::Raw(testkit::StatusLine(200) + "Content-Length: " +
                             std::to_string(trickle ? 1000 : 15 * chunk.size()) + "\r\n\r\n");
    // The pieces add up to the announced lengths: 100 times 10 bytes is 1000, and 15 times 4096 is
    // 61440. Gaps of 100 ms and 200 ms are well inside the one-second idle bound, so the trickle
    // can fail only for its rate and never as a stall.
    for (int i = 0; i < (trickle ? 100 : 15); ++i) {
      // 100 B/s against 1 KiB/s; 20 KiB/s over three windows.
      reply.trickle.push_back(trickle ? testkit::Piece{100ms, "0123456789"}
                                      : testkit::Piece{200ms, chunk});
    }
    return reply;
  });
  Transport transport{settings};
  const auto paced = transport.RoundTrip(Get(server.BaseUrl() + "/paced"), policy);
  ASSERT_TRUE(paced) << TextOf(paced);
  EXPECT_EQ(paced->body.size(), 15 * chunk.size());

  const auto trickle = transport.RoundTrip(Get(server.BaseUrl() + "/trickle"), policy);
  ASSERT_FALSE(trickle);
  EXPECT_FALSE(trickle.error().header_timeout);
  EXPECT_EQ(trickle.error().text,
            "Get \"" + server.BaseUrl() +
                "/trickle\": reading the reply body: slower than 1 KiB/s for 1s");
}

// ---------------------------------------------------------------------------------------------
// Reply bodies.

struct BodyCase {
  std::string name;
  Reply reply;
  std::string body;
};

class BodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(BodyTest, BodyIsReadWholeAndDecoded) {
  FakeServer server([](const RecordedRequest&) { return GetParam().reply; });
  Transport transport{Options{}};
  const auto result = transport.RoundTrip(Get(server.BaseUrl() + "/v2/keys"), Within(5s));
  ASSERT_TRUE(result) << TextOf(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body.size(), GetParam().body.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 12 MiB; the size
  // check before it gives the first hint.
  EXPECT_TRUE(result->body == GetParam().body);
  // The body is handed over decoded, so a Content-Encoding header left in place would mislead the
  // caller into decoding it again.
  EXPECT_EQ(result->Get("Content-Encoding"), "");
  if (!result->body.empty()) {  // room for a parser that reads ahead (simdjson)
    EXPECT_GE(result->body.capacity(), result->body.size() + 64);
  }
}

Reply CloseDelimited(std::string_view body) {
  // With neither a Content-Length nor chunks, the end of the connection is the only thing that
  // ends this body; without close_after the client would go on waiting for more.
  Reply reply =
      Reply::Raw(testkit::StatusLine(200) + "Content-Type: text/plain\r\n\r\n" + std::string(body));
  reply.close_after = true;
  return reply;
}

// At least 12 MiB, thousands of times the 4096-byte chunks used below, so the body has to be put
// together from a great many reads.
const std::string kBig = BigJson(12 << 20);
const std::string kText = "{\"action\":\"get\",\"node\":{\"key\":\"/a\",\"value\":\"x\"}}";

// Covers the ways a body can end (length, last chunk, close), with and without gzip. Two gzip
// members in a row must decode to both texts, "GZIP" in capitals counts as gzip, and an interim
// 100 reply is skipped until the real one comes.
INSTANTIATE_TEST_SUITE_P(
    Transport, BodyTest,
    testing::Values(
        BodyCase{"ContentLength", Reply::Json(200, kText), kText},
        BodyCase{"Empty", Reply::Json(200, ""), ""},
        BodyCase{"Chunked", Reply::Chunked(200, kText, 7), kText},
        BodyCase{"CloseDelimited", CloseDelimited(kText), kText},
        BodyCase{"Gzip", Reply::Json(200, Gzip(kText), {{"Content-Encoding", "gzip"}}), kText},
        BodyCase{"GzipChunked",
                 Reply::Chunked(200, Gzip(kBig), 4096, {{"Content-Encoding", "gzip"}}), kBig},
        BodyCase{"GzipOfTwoMembers",
                 Reply::Json(200, Gzip("abc") + Gzip("def"), {{"Content-Encoding", "GZIP"}}),
                 "abcdef"},
        BodyCase{"LargeChunked", Reply::Chunked(200, kBig, 4096), kBig},
        BodyCase{"LargeCloseDelimited", CloseDelimited(kBig), kBig},
        BodyCase{"InformationalReplySkipped",
                 Reply::Raw(testkit::StatusLine(100) + "\r\n" + Reply::Json(200, kText).bytes),
                 kText}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

TEST(TransportTest, HeadersOverOneMebibyteAreRefused) {
  // 60 KiB per field: Beast keeps a field in at most 64 KiB.
  const auto fields = [](int count) {
    testkit::Headers headers;
    for (int i = 0; i < count; ++i) {
      headers.emplace_back("X-Big-" + std::to_string(i), std::string(60 << 10, 'x'));
    }
    return headers;
  };
  // 15 fields of 60 KiB make 900 KiB, below the limit of 1024 KiB; 18 make 1080 KiB, above it.
  // Each field stays under the limit for a single one, so only the total can be the cause.
  FakeServer server([&](const RecordedRequest& request) {
    return Reply::Json(200, "{}", fields(request.target == "/big" ? 18 : 15));
  });
  Transport transport{Options{}};
  const auto fits = transport.RoundTrip(Get(server.BaseUrl() + "/fits"), Within(5s));  // 900 KiB
  ASSERT_TRUE(fits) << TextOf(fits);
  // The last field is there in full length, so nothing was cut off on the way to the limit.
  EXPECT_EQ(fits->Get("x-big-14").size(), 60u << 10);

  const auto result = transport.RoundTrip(Get(server.BaseUrl() + "/big"), Within(5s));  // 1080 KiB
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "Get \"" + server.BaseUrl() +
                "/big\": net/http: server response headers exceeded 1048576 bytes; aborted");
}

TEST(TransportTest, HeaderFieldOverBeastLimitIsRefused) {
  FakeServer server([](const RecordedRequest&) {
    // 70 KiB in one field is far below the limit for the whole head, so this reaches the limit per
    // field, which has a message of its own.
    return Reply::Json(200, "{}", {{"X-Big", std::string(70 << 10, 'x')}});
  });
  Transport transport{Options{}};
  const auto result = transport.RoundTrip(Get(server.BaseUrl() + "/a"), Within(5s));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Get \"" + server.BaseUrl() +
                                     "/a\": net/http: server response header field exceeds 64 KiB");
  // The refused reply must not spoil the transport: the next exchange succeeds.
  server.SetHandler([](const RecordedRequest&) { return Ok(); });
  EXPECT_TRUE(transport.RoundTrip(Get(server.BaseUrl() + "/a"), Within(5s)));
}

TEST(TransportTest, BrokenBodiesFail) {
  struct Case {
    Reply reply;
    std::string text;
  };
  // Announces 10 bytes, sends 5 and closes.
  Reply truncated = Reply::Raw(testkit::StatusLine(200) + "Content-Length: 10\r\n\r\nabcde");
  truncated.close_after = true;
  // The cut gzip body is complete as far as HTTP goes. Its first 20 bytes hold the whole 10-byte
  // gzip header, so decoding starts well and the compressed data then runs out, which gives
  // "unexpected EOF" and not a header error.
  const Case cases[] = {
      {truncated, "unexpected EOF"},
      {Reply::Json(200, "not gzip at all", {{"Content-Encoding", "gzip"}}),
       "gzip: incorrect header check"},
      {Reply::Json(200, Gzip(kText).substr(0, 20), {{"Content-Encoding", "gzip"}}),
       "unexpected EOF"},
  };
  for (const Case& c : cases) {
    FakeServer server([&](const RecordedRequest&) { return c.reply; });
    Transport transport{Options{}};
    const auto result = transport.RoundTrip(Get(server.BaseUrl() + "/a"), Within(5s));
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().text, "Get \"" + server.BaseUrl() + "/a\": " + c.text);
  }
}

TEST(TransportTest, BodiesBeyondTheirBoundsFailWithoutAborting) {
  const std::string text(2000, 'a');
  struct Case {
    std::string name;
    Reply reply;
    std::string text;  // empty: the body arrives whole
  };
  // The cap is 1000 decoded bytes: exactly 1000 pass, 2000 fail. The last case announces 2^62
  // bytes but sends two and closes; the announced length must not be trusted for an allocation, so
  // the exchange ends like any other truncated body.
  const Case cases[] = {
      {"InflatesToTheCap",
       Reply::Json(200, Gzip(text.substr(0, 1000)), {{"Content-Encoding", "gzip"}}), ""},
      {"InflatesPastTheCap", Reply::Json(200, Gzip(text), {{"Content-Encoding", "gzip"}}),
       "gzip: decoded body exceeds 1000 bytes"},
      {"AnnouncesMoreThanMemoryHolds",
       [] {
         Reply reply =
             Reply::Raw(testkit::StatusLine(200) + "Content-Length: 4611686018427387904\r\n\r\nab");
         reply.close_after = true;
         return reply;
       }(),
       "unexpected EOF"},
  };
  Options settings;
  settings.max_inflated = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server([&](const RecordedRequest&) { return c.reply; });
    Transport transport{settings};
    const auto result = transport.RoundTrip(Get(server.BaseUrl() + "/a"), Within(5s));
    if (c.text.empty()) {
      ASSERT_TRUE(result) << TextOf(result);
      EXPECT_EQ(result->body, text.substr(0, 1000));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text, "Get \"" + server.BaseUrl() + "/a\": " + c.text);
    }
  }
}

// A body the process has no memory for fails the exchange; it does not end the process.
TEST(TransportDeathTest, BodyBeyondTheAddressSpaceLimitIsAnError) {
#if defined(CFGCTL_TEST_ASAN)
  GTEST_SKIP() << "AddressSanitizer's allocator reports the allocation instead of failing it";
#else
  // In this style the child runs the program again up to the death statement, so it has a server
  // of its own on a port of its own. That is why the expected text below matches the port with a
  // pattern.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child runs the test afresh
  FakeServer server([](const RecordedRequest&) {
    // Announces 768 MiB and sends two bytes, so the failure can come only from making room for the
    // announced length, not from data received.
    return Reply::Raw(testkit::StatusLine(200) + "Content-Length: 805306368\r\n\r\nab");
  });
  const std::string url = server.BaseUrl() + "/a";
  // In the child: the address space in use now and 256 MiB more, room for the exchange but not
  // for the body.
  const auto exchange_under_limit = [&] {
    // The first number in statm is the size of the process's address space in pages.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const rlim_t limit = pages * ::sysconf(_SC_PAGESIZE) + (rlim_t{256} << 20);
    const rlimit bound{limit, limit};
    ::setrlimit(RLIMIT_AS, &bound);
    // Created after the limit is in force, so the transport's own buffers have to fit into the
    // spare 256 MiB as well.
    Transport transport{Options{}};
    const auto result = transport.RoundTrip(Get(url), Within(5s));
    std::fputs(TextOf(result).c_str(), stderr);
    // Leaves at once with code 0, without running destructors or exit handlers under the tight
    // limit. The error text is already out, since stderr is not buffered.
    std::_Exit(0);
  };
  EXPECT_EXIT(exchange_under_limit(), testing::ExitedWithCode(0),
              "Get \"http://127\\.0\\.0\\.1:[0-9]+/a\": out of memory reading the reply body");
#endif
}

TEST(TransportTest, ReplyHeadersKeepTheirOrder) {
  FakeServer server([](const RecordedRequest&) {
    return Reply::Json(201, "{}", {{"X-Etcd-Index", "7"}, {"X-Etcd-Cluster-Id", "c1"}});
  });
  Transport transport{Options{}};
  const auto result = transport.RoundTrip(Get(server.BaseUrl() + "/a"), Within(5s));
  ASSERT_TRUE(result) << TextOf(result);
  EXPECT_EQ(result->status, 201);
  // The fake server puts two headers of its own ahead of the two given here, so X-Etcd-Index
  // stands at index 2. Lookup by name ignores case, while the list keeps names as they were sent.
  ASSERT_EQ(result->headers.size(), 4u);
  EXPECT_EQ(result->headers[2].name, "X-Etcd-Index");
  EXPECT_EQ(result->Get("x-etcd-index"), "7");
  EXPECT_EQ(result->Get("X-ETCD-CLUSTER-ID"), "c1");
}

// ---------------------------------------------------------------------------------------------
// Proxies.

TEST(TransportTest, HttpTargetGoesThroughProxyInAbsoluteForm) {
  // The fake server plays the proxy. The target's name is never looked up on this side, because
  // the proxy receives it inside the request line.
  FakeServer proxy([](const RecordedRequest&) { return Ok(); });
  Options settings;
  settings.proxy.http_proxy = "http://ops:pw@" + proxy.Address();
  Transport transport{settings};
  const auto result =
      transport.RoundTrip(Get("http://etcd.example:2379/v2/keys/a?x=1"), Within(5s));
  ASSERT_TRUE(result) << TextOf(result);
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request line carries the whole URL and Host names the target, not the proxy. The
  // credentials in the proxy's URL travel in Proxy-Authorization.
  EXPECT_EQ(requests[0].head,
            "GET http://etcd.example:2379/v2/keys/a?x=1 HTTP/1.1\r\nHost: etcd.example:2379\r\n"
            "User-Agent: cfgctl/0.1\r\nProxy-Authorization: Basic b3BzOnB3\r\n"
            "Accept-Encoding: gzip\r\n\r\n");
}

TEST(TransportTest, HttpsTargetAsksProxyForTunnel) {
  // Refuses the CONNECT with 403, so no TLS is started and no server behind the proxy is needed.
  FakeServer proxy([](const RecordedRequest&) { return Reply::Json(403, ""); });
  Options settings;
  // Given as a bare address without a scheme, which the setting also accepts.
  settings.proxy.https_proxy = proxy.Address();
  Transport transport{settings};
  const auto result = transport.RoundTrip(Get("https://etcd.example:2379/v2/keys"), Within(5s));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "Get \"https://etcd.example:2379/v2/keys\": proxyconnect tcp: proxy refused the "
            "tunnel: 403 Forbidden");
  const auto requests = proxy.Requests();
  // The CONNECT is the only request the proxy sees: after the refusal, the GET itself is not sent
  // to it in the clear.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head,
            "CONNECT etcd.example:2379 HTTP/1.1\r\nHost: etcd.example:2379\r\n"
            "User-Agent: cfgctl/0.1\r\n\r\n");
}

TEST(TransportTest, UnreachableProxyIsNamedInError) {
  Options settings;
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  settings.proxy.http_proxy = "http://" + closed;
  Transport transport{settings};
  const auto result = transport.RoundTrip(Get("http://etcd.example:2379/v2/keys"), Within(5s));
  ASSERT_FALSE(result);
  // The message keeps the target's URL, and "proxyconnect tcp" with the proxy's address tells
  // which hop failed.
  EXPECT_EQ(result.error().text,
            "Get \"http://etcd.example:2379/v2/keys\": proxyconnect tcp: "
            "dial tcp " +
                closed + ": connect: connection refused");
}

// ---------------------------------------------------------------------------------------------
// TLS, against a small OpenSSL server with a self-signed certificate made for the test.

class TlsServer {
 public:
  // A certificate for `names` (e.g. "DNS:localhost,IP:127.0.0.1"), written to a PEM file.
  explicit TlsServer(const std::string& names) {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions
    // such as the subject alternative names.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    // Valid from an hour ago until an hour from now, relative to the moment the server is built.
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("cfgctl test"), -1, -1, 0);
    // Issuer and subject are the same name and the key signs its own certificate, so a client
    // accepts it only when this very certificate is among those it trusts.
    X509_set_issuer_name(cert_, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, names.c_str());
    // X509_add_ext stores a copy, so the original is freed right after.
    X509_add_ext(cert_, san, -1);
    X509_EXTENSION_free(san);
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above; a later change would make it invalid.
    X509_sign(cert_, key_, EVP_sha256());

    // The process id keeps test programs running side by side apart. Within one process the path
    // is always the same, so only one TlsServer may be alive at a time.
    pem_path_ = std::filesystem::temp_directory_path() /
                ("cfgctl-transport-test-" + std::to_string(::getpid()) + ".pem");
    FILE* file = std::fopen(pem_path_.c_str(), "w");
    PEM_write_X509(file, cert_);
    std::fclose(file);

    std::signal(SIGPIPE, SIG_IGN);  // a client that gives up mid-handshake
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);
    listen_fd_ = testkit::ListenOnLoopback(16, port_);
    // Started last, since Serve uses the context and the listening socket from its first moment.
    thread_ = std::thread([this] { Serve(); });
  }

  ~TlsServer() {
    // The order matters. The flag is set first so that Serve leaves its loop once woken; the
    // shutdowns then end a blocking accept or read. Descriptors and OpenSSL objects are released
    // only after the join, because the thread uses them until then.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    const int fd = client_fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
    std::filesystem::remove(pem_path_);
  }

  int port() const { return port_; }
  const std::string& pem_path() const { return pem_path_; }
  int handshakes() const { return handshakes_; }

 private:
  // One connection at a time: handshake, then answer "ok" to every request on it.
  void Serve() {
    while (!stopping_) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      // Published so that the destructor can wake a read on this connection; -1 means there is
      // none.
      client_fd_ = fd;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      // A client that rejects the certificate makes this fail; the connection is then cleaned up
      // and the loop waits for the next one.
      if (SSL_accept(ssl) == 1) {
        ++handshakes_;
        std::string pending;
        char buffer[4096];
        // Runs until the client closes, so a kept connection blocks the next client from being
        // served.
        for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) {
          pending.append(buffer, n);
          // A read may bring part of a head or several heads, so the bytes are gathered and one
          // reply is sent per blank line. This fits requests without a body only.
          for (std::size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
            pending.erase(0, end + 4);
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
          }
        }
      }
      SSL_free(ssl);
      // Cleared before the close, so that the destructor does not pick up a descriptor number that
      // may already belong to something else.
      client_fd_ = -1;
      ::close(fd);
    }
  }

  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  std::string pem_path_;
  int listen_fd_ = -1;
  int port_ = 0;
  // These three are shared between Serve's thread and the test's thread, hence atomic.
  std::atomic<int> client_fd_{-1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
  std::thread thread_;
};

// Points the default verify paths at `pem` while alive.
class TrustedFile {
 public:
  // OpenSSL consults this variable when the default verify paths are loaded, so the object must
  // exist before the transport's first https exchange.
  explicit TrustedFile(const std::string& pem) { ::setenv("SSL_CERT_FILE", pem.c_str(), 1); }
  ~TrustedFile() { ::unsetenv("SSL_CERT_FILE"); }
};

TEST(TransportTlsTest, TrustedCertificateServesRequestsOverOneConnection) {
  TlsServer server("DNS:localhost,IP:127.0.0.1");
  TrustedFile trusted(server.pem_path());
  const std::string port = std::to_string(server.port());
  {
    // The inner scope ends this transport, and with it the kept connection; otherwise the server
    // would still be reading from it and the second transport would wait in vain.
    Transport transport{Options{}};
    for (int i = 0; i < 3; ++i) {
      const auto result =
          transport.RoundTrip(Get("https://localhost:" + port + "/v2/keys"), Within(5s));
      ASSERT_TRUE(result) << TextOf(result);
      EXPECT_EQ(result->body, "ok");
    }
    // Three exchanges but one handshake: TLS connections are kept and reused like plain ones.
    EXPECT_EQ(server.handshakes(), 1);
  }
  Transport transport{Options{}};  // the server takes one connection at a time
  const auto by_address =
      transport.RoundTrip(Get("https://127.0.0.1:" + port + "/v2/keys"), Within(5s));
  ASSERT_TRUE(by_address) << TextOf(by_address);
  EXPECT_EQ(by_address->body, "ok");
}

TEST(TransportTlsTest, CertificateChecksFail) {
  struct Case {
    std::string names;
    bool trusted;
    std::string reason;
  };
  // Each case breaks one condition only: first the right name on a certificate that is not
  // trusted, then a trusted certificate for another name.
  const Case cases[] = {
      {"DNS:localhost", false, "self-signed certificate"},
      {"DNS:other.example", true, "hostname mismatch"},
  };
  for (const Case& c : cases) {
    TlsServer server(c.names);
    // Optional, so that the variable is set just for the case that wants trust and is cleared
    // again before the next round.
    std::optional<TrustedFile> trusted;
    if (c.trusted) trusted.emplace(server.pem_path());
    Transport transport{Options{}};
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/v2/keys";
    const auto result = transport.RoundTrip(Get(url), Within(5s));
    ASSERT_FALSE(result) << c.reason;
    EXPECT_EQ(result.error().text,
              "Get \"" + url + "\": tls: failed to verify certificate: " + c.reason);
  }
}

}  // namespace
}  // namespace cfgctl::http
