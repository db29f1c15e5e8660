// libnghttp2 is loaded by the first HTTP/2 connection, not before: a run that never speaks gRPC
// never maps it. Its own binary, linked without the test kit (whose fake server links nghttp2).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "etcd/v3/grpc/client.h"

namespace cfgctl::etcd::v3::grpc {
namespace {

bool Nghttp2Mapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libnghttp2.so") != std::string::npos;
}

// A loopback port that refuses connections: bound, never listening.
int RefusingPort(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 1;  // a port nothing listens on either
  }
  return ntohs(address.sin_port);
}

TEST(GrpcLazyLoad, Nghttp2IsMappedOnTheFirstCallOnly) {
  int fd = -1;
  const int port = RefusingPort(fd);
  GrpcClient client({*http::ParseUrl("http://127.0.0.1:" + std::to_string(port))}, 0,
                    {.policy = {.header = std::chrono::milliseconds(2000)}});
  EXPECT_FALSE(Nghttp2Mapped());
  const common::Result<GrpcReply> reply = client.Call("/etcdserverpb.KV/Range", "", {});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text.find("connect: connection refused"), std::string::npos)
      << reply.error().text;
  EXPECT_TRUE(Nghttp2Mapped());
  ::close(fd);
}

}  // namespace
}  // namespace cfgctl::etcd::v3::grpc
