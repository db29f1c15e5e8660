#pragma once
// protoc as an independent oracle for protobuf bytes: tests/proto/etcd.proto, typed from etcd's
// API reference, and `protoc --encode` / `protoc --decode` over it.

#include <string>
#include <string_view>

namespace cfgctl::testkit {

// The bytes of the message `type` ("RangeResponse", in package etcdserverpb) written in text
// format; a test failure when protoc refuses the text.
std::string ProtocEncode(std::string_view type, std::string_view text);
// The text format of `bytes` as the message `type`; a test failure when protoc refuses them.
std::string ProtocDecode(std::string_view type, std::string_view bytes);

}  // namespace cfgctl::testkit
