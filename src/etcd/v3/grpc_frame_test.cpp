// gRPC framing without I/O: the message prefix both ways, grpc-message's escapes, and how a
// whole reply becomes the call's outcome.
#include "etcd/v3/grpc_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace cfgctl::etcd {
namespace {

using namespace std::string_literals;

// The s suffix on the expected strings keeps their zero bytes; as plain C strings they would end
// at the first one.
TEST(GrpcFrameTest, PrefixIsFlagAndBigEndianLength) {
  EXPECT_EQ(GrpcFrame(""), "\0\0\0\0\0"s);
  // 0x010203 is 66051 bytes. Its three low length bytes all differ, so a swapped byte order would
  // show.
  const std::string big(0x010203, 'x');
  EXPECT_EQ(GrpcFrame(big).substr(0, 5), "\0\0\x01\x02\x03"s);
  ASSERT_TRUE(GrpcMessage(GrpcFrame(big)));
  EXPECT_EQ(*GrpcMessage(GrpcFrame(big)), big);
}

TEST(GrpcFrameTest, MalformedBodiesAreRefused) {
  // The literal with \x0a is split because the hex escape would otherwise take in the letters
  // "abc". That body announces 10 bytes and brings 3. Four \xff bytes must read as 4294967295, an
  // unsigned length, and a second frame "b" leaves 5 + 1 = 6 bytes over.
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {"", "grpc: the reply has no message"},
      {"\0\0\0"s, "grpc: the reply ends inside the message prefix"},
      {"\1\0\0\0\2ab"s, "grpc: compressed message, but no compression was offered"},
      {"\0\0\0\0\x0a"
       "abc"s,
       "grpc: the message announces 10 bytes, the reply brings 3"},
      {"\0\xff\xff\xff\xff"s, "grpc: the message announces 4294967295 bytes, the reply brings 0"},
      {"\0\0\0\0\1"
       "abc"s,
       "grpc: 2 bytes after the message"},
      {GrpcFrame("a") + GrpcFrame("b"), "grpc: 6 bytes after the message"},
  };
  for (const auto& c : cases) {
    const Result<std::string_view> message = GrpcMessage(c.body);
    ASSERT_FALSE(message) << c.error;
    EXPECT_EQ(message.error().text, c.error);
  }
}

TEST(GrpcFrameTest, PercentDecodingLeavesBrokenEscapesAlone) {
  // %20 is a space, %25 a percent sign, and the last three escapes, in lowercase hex, give the
  // three UTF-8 bytes of one character.
  EXPECT_EQ(PercentDecode("etcdserver: key not found%20%25%e2%82%ac"),
            "etcdserver: key not found %\xe2\x82\xac");
  // Three ways to be no escape: a space after the percent sign, letters that are not hex digits,
  // and text that ends after one digit.
  EXPECT_EQ(PercentDecode("100% %zz %4"), "100% %zz %4");
}

// Puts the content type first, ahead of the given headers; the test of refused replies relies on
// that position to overwrite it.
H2Response GrpcResponse(std::vector<Header> headers, std::string body,
                        std::vector<Header> trailers) {
  headers.insert(headers.begin(), {"content-type", "application/grpc"});
  return H2Response{.status = 200, .headers = headers, .body = body, .trailers = trailers};
}

// A message is required only with status 0: status 5 with an empty body is a valid outcome. The
// 503 and 404 replies carry no content type, so the HTTP status has to be judged before it.
TEST(GrpcFrameTest, RepliesGiveStatusMessageAndBody) {
  const struct {
    H2Response response;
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
      {H2Response{.status = 503}, kGrpcUnavailable, "HTTP status 503", ""},
      {H2Response{.status = 404}, 12, "HTTP status 404", ""},
  };
  for (const auto& c : cases) {
    // The cases are const, so the by-value parameter gets a copy and the case stays whole for the
    // checks below.
    const Result<GrpcReply> reply = ReadGrpcReply(c.response);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->message, c.message);
    EXPECT_EQ(reply->body, c.body);
  }
}

TEST(GrpcFrameTest, RepliesThatAreNoGrpcAreRefused) {
  H2Response html = GrpcResponse({}, "<html>", {});
  // Index 0 is the content type GrpcResponse inserted.
  html.headers[0].value = "text/html";
  // Each reply has HTTP status 200 and breaks one rule. A whole message without trailers is still
  // refused, as the outcome is unknown without a status, and "kv" plus "!" leaves 1 byte after the
  // message.
  const struct {
    H2Response response;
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
    const Result<GrpcReply> reply = ReadGrpcReply(c.response);
    ASSERT_FALSE(reply) << c.error;
    EXPECT_EQ(reply.error().text, c.error);
  }
}

}  // namespace
}  // namespace cfgctl::etcd
