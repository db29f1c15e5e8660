// Fuzz target: reading a gRPC reply. The input is cut at 0xff bytes into a grpc-status text, a
// grpc-message text and a body; its first byte says whether the status comes in trailers or in
// the headers (a trailers-only reply), which HTTP status the reply has and in pieces of what
// size the message reader gets the body. The messages read from a body, unary or streamed,
// must give that body back when framed again, and a decoded grpc-message is never longer than
// its text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "etcd/v3/grpc/frame.h"

namespace {

using namespace cfgctl::etcd::v3;
using namespace cfgctl::etcd::v3::grpc;
using namespace cfgctl::http;

// The next part of `rest` up to a 0xff byte (or the end).
std::string_view Next(std::string_view& rest) {
  const std::size_t cut = rest.find('\xff');
  const std::string_view part = rest.substr(0, cut);
  rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view status = Next(rest);
  const std::string_view message = Next(rest);
  const std::string_view body = rest;

  const std::size_t piece = 1 + (flags >> 4) * 7;
  for (const bool single : {true, false}) {
    GrpcMessageReader reader(single, 1 << 16);
    std::string framed;
    const GrpcMessageSink take = [&](std::string& message) {
      framed += GrpcFrame(message);
      return false;
    };
    bool failed = false;
    for (std::size_t at = 0; at < body.size() && !failed; at += piece) {
      failed = !reader.Feed(body.substr(at, piece), take);
    }
    if (!failed && reader.Finish() && framed != body) std::abort();
  }
  const std::string decoded = PercentDecode(message);
  if (decoded.size() > message.size()) std::abort();

  H2Response response{.status = (flags & 2) != 0 ? 200 : 500 + (flags >> 4),
                      .headers = {{"content-type", "application/grpc"}},
                      .body = std::string(body),
                      .trailers = {}};
  auto& fields = (flags & 1) != 0 ? response.headers : response.trailers;
  if ((flags & 4) == 0) fields.push_back({"grpc-status", std::string(status)});
  if ((flags & 8) == 0) fields.push_back({"grpc-message", std::string(message)});
  const cfgctl::common::Result<GrpcReply> reply = ReadGrpcReply(response);
  if (reply && response.status == 200) {
    if (reply->message != decoded && (flags & 8) == 0) std::abort();
    if (reply->status == 0 && GrpcFrame(reply->body) != body) std::abort();
  }
  return 0;
}
