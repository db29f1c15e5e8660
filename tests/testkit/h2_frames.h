#pragma once
// Raw HTTP/2 frames of a scripted gRPC server, for the in-memory peer (memory_peer.h): the
// server's preface, a gRPC reply's headers and trailers on stream 1, DATA and PING frames.

#include <cstdint>
#include <string>
#include <string_view>

#include "testkit/fake_h2_server.h"

namespace cfgctl::testkit {

inline constexpr std::uint8_t kDataFrame = 0, kHeadersFrame = 1, kSettingsFrame = 4, kPingFrame = 6;
inline constexpr std::uint8_t kEndStreamFlag = 0x1, kEndHeadersFlag = 0x4;

// An empty SETTINGS frame: the server's connection preface.
inline std::string SettingsFrame() { return RawFrame(kSettingsFrame, 0, 0, ""); }
inline std::string PingFrame() { return RawFrame(kPingFrame, 0, 0, std::string(8, 'p')); }
// A DATA frame of stream 1.
inline std::string DataFrame(std::string_view payload) {
  return RawFrame(kDataFrame, 0, 1, payload);
}
// ":status: 200" (static table entry 8) and "content-type: application/grpc" (a literal with
// the static table's name 31), HPACK-encoded, on stream 1.
inline std::string GrpcReplyHeaders() {
  return RawFrame(kHeadersFrame, kEndHeadersFlag, 1,
                  "\x88\x0f\x10\x10"
                  "application/grpc");
}
// "grpc-status: 0", a literal with a new name, ending stream 1.
inline std::string GrpcOkTrailers() {
  return RawFrame(kHeadersFrame, kEndHeadersFlag | kEndStreamFlag, 1,
                  std::string("\x00\x0bgrpc-status\x01"
                              "0",
                              15));
}

}  // namespace cfgctl::testkit
