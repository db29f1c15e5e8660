// gRPC framing without I/O: the message prefix both ways, grpc-message's escapes, and how a
// whole reply becomes the call's outcome.
#include "etcd/v3/grpc/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cfgctl::etcd::v3::grpc {
namespace {

using namespace std::string_literals;

// The messages a reader takes from `body` fed in pieces of `piece` bytes, and its error (at a
// piece, or at the end) after them.
struct Read {
  // Holds whole messages only, in the order they came; those taken before an error stay, so a test
  // can look at both.
  std::vector<std::string> messages;
  std::string error;
};

// The default limit of 1 << 20 is the 1048576 that the oversize case below expects in its error
// text.
Read ReadAll(std::string_view body, bool single, std::size_t piece, std::size_t max = 1 << 20) {
  GrpcMessageReader reader(single, max);
  Read out;
  // Returning false asks for the next message; true would end the reading, as the stream test's
  // own taker does.
  const GrpcMessageSink take = [&](std::string& message) {
    out.messages.push_back(std::move(message));
    return false;
  };
  // The last piece is whatever is left, since substr clamps its count. An empty body is never fed,
  // so its outcome comes from Finish alone.
  for (std::size_t at = 0; at < body.size(); at += piece) {
    common::Result<bool> fed = reader.Feed(body.substr(at, piece), take);
    // Returning here skips Finish, so the first error is the one reported.
    if (!fed) {
      out.error = fed.error().text;
      return out;
    }
  }
  // Only the end of the body can show that a prefix or a message was cut short.
  if (common::Result<void> end = reader.Finish(); !end) out.error = end.error().text;
  return out;
}

TEST(GrpcFrameTest, PrefixIsFlagAndBigEndianLength) {
  // The s suffix keeps the NUL bytes; a plain literal would be compared as an empty C string.
  EXPECT_EQ(GrpcFrame(""), "\0\0\0\0\0"s);
  // 0x010203 is 66051 bytes: three different length bytes, so a wrong byte order would show, and a
  // body long enough to need five pieces of 16384.
  const std::string big(0x010203, 'x');
  EXPECT_EQ(GrpcFrame(big).substr(0, 5), "\0\0\x01\x02\x03"s);
  // Pieces of 1 and 3 cut the five-byte prefix itself; big.size() leaves the last five bytes of
  // the message for a second piece.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{16384}, big.size()}) {
    const Read read = ReadAll(GrpcFrame(big), true, piece);
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.messages.size(), 1u);
    EXPECT_EQ(read.messages[0], big);
  }
}

// A stream's messages come out whole and in order, however the DATA is cut, empty ones too.
TEST(GrpcFrameTest, StreamsComeOutMessageByMessage) {
  const std::string body = GrpcFrame("one") + GrpcFrame("") + GrpcFrame(std::string(300, 't'));
  // Against the first frame, 4 stops one byte short of the prefix's end and 5 stops exactly on it.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{4}, std::size_t{5}, body.size()}) {
    SCOPED_TRACE(piece);
    const Read read = ReadAll(body, false, piece);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.messages, (std::vector<std::string>{"one", "", std::string(300, 't')}));
  }
  // A taker that is done stops the reading there.
  GrpcMessageReader reader(false, 1 << 20);
  // All three messages arrive in one Feed; the taker returns true at the second, so Feed yields
  // true and the third is never handed over.
  int taken = 0;
  const common::Result<bool> fed = reader.Feed(body, [&](std::string&) { return ++taken == 2; });
  ASSERT_TRUE(fed);
  EXPECT_TRUE(*fed);
  EXPECT_EQ(taken, 2);
}

TEST(GrpcFrameTest, MalformedBodiesAreRefused) {
  const struct {
    // The 10-byte case splits its literal because \x0a would otherwise swallow the hex digits
    // "abc".
    std::string body;
    bool single;
    // Surplus is counted to the end of the body, even byte by byte: a one-byte message followed by
    // "bc" gives 2, and a second frame of "b" gives 5 + 1 = 6.
    std::string error;
  } cases[] = {
      {"", true, "grpc: the reply has no message"},
      {"\0\0\0"s, true, "grpc: the reply ends inside the message prefix"},
      {GrpcFrame("a") + "\0\0"s, false, "grpc: the reply ends inside the message prefix"},
      {"\1\0\0\0\2ab"s, false, "grpc: compressed message, but no compression was offered"},
      {"\0\0\0\0\x0a"
       "abc"s,
       true, "grpc: the message announces 10 bytes, the reply brings 3"},
      {"\0\xff\xff\xff\xff"s, false,
       "grpc: the message announces 4294967295 bytes, more than the limit of 1048576"},
      {"\0\0\0\0\1"
       "abc"s,
       true, "grpc: 2 bytes after the message"},
      {GrpcFrame("a") + GrpcFrame("b"), true, "grpc: 6 bytes after the message"},
  };
  for (const auto& c : cases) {
    // 64 is longer than any body in the table, so that round feeds each one whole.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{64}}) {
      SCOPED_TRACE(c.error + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(ReadAll(c.body, c.single, piece).error, c.error);
    }
  }
}

TEST(GrpcFrameTest, PercentDecodingLeavesBrokenEscapesAlone) {
  EXPECT_EQ(PercentDecode("etcdserver: key not found%20%25%e2%82%ac"),
            "etcdserver: key not found %\xe2\x82\xac");
  // The three escapes fail differently: a space follows the sign, the digits are not hex, the text
  // ends too early.
  EXPECT_EQ(PercentDecode("100% %zz %4"), "100% %zz %4");
}

http::H2Response GrpcResponse(std::vector<http::Header> headers, std::string body,
                              std::vector<http::Header> trailers) {
  // The content type goes in front, so it is at index 0, where the HTML case below overwrites it.
  headers.insert(headers.begin(), {"content-type", "application/grpc"});
  return http::H2Response{.status = 200, .headers = headers, .body = body, .trailers = trailers};
}

TEST(GrpcFrameTest, RepliesGiveStatusMessageAndBody) {
  const struct {
    http::H2Response response;
    // A reply with another HTTP status than 200 still reads as a reply, its gRPC status derived
    // from the HTTP one: 404 gives 12, unimplemented.
    int status;
    std::string message;
    std::string body;
  } cases[] = {
      {GrpcResponse({}, GrpcFrame("kv"), {{"grpc-status", "0"}}), 0, "", "kv"},
      // trailers-only
      {GrpcResponse({{"grpc-status", "9"}, {"grpc-message", "etcdserver:%20permission denied"}}, "",
                    {}),
       9, "etcdserver: permission denied", ""},
      {GrpcResponse({}, "", {{"grpc-status", "5"}}), 5, "", ""},
      {http::H2Response{.status = 503}, kGrpcUnavailable, "HTTP status 503", ""},
      {http::H2Response{.status = 404}, 12, "HTTP status 404", ""},
  };
  for (const auto& c : cases) {
    const common::Result<GrpcReply> reply = ReadGrpcReply(c.response);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->message, c.message);
    EXPECT_EQ(reply->body, c.body);
  }
}

// A refusal here is an error of the Result, unlike a server's own failure, which reads well with a
// nonzero status. An empty body is thus accepted with status 5 above but refused with status 0.
TEST(GrpcFrameTest, RepliesThatAreNoGrpcAreRefused) {
  http::H2Response html = GrpcResponse({}, "<html>", {});
  html.headers[0].value = "text/html";
  const struct {
    http::H2Response response;
    std::string error;
  } cases[] = {
      {html, "grpc: the reply is not gRPC (content-type \"text/html\")"},
      {GrpcResponse({}, GrpcFrame("kv"), {}), "grpc: the reply has no grpc-status (no trailers)"},
      {GrpcResponse({}, "", {{"grpc-status", "-1"}}), "grpc: invalid grpc-status \"-1\""},
      {GrpcResponse({}, "", {{"grpc-status", "0"}}), "grpc: the reply has no message"},
      {GrpcResponse({}, GrpcFrame("kv") + "!", {{"grpc-status", "0"}}),
       "grpc: 1 bytes after the message"},
  };
  for (const auto& c : cases) {
    const common::Result<GrpcReply> reply = ReadGrpcReply(c.response);
    ASSERT_FALSE(reply) << c.error;
    EXPECT_EQ(reply.error().text, c.error);
  }
}

}  // namespace
}  // namespace cfgctl::etcd::v3::grpc
