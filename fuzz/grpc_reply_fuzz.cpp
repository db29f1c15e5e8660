// Fuzz target: a gRPC call whose server side is the input. The bytes the "server" sends (its
// SETTINGS, HEADERS, DATA, trailers, or anything at all) come from the input, handed over in
// reads of sizes the input's first byte chooses; what the client writes is swallowed. The call,
// unary and streamed, must end, and a success must not invent a message longer than the input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "etcd/v3/grpc/client.h"

namespace {

using namespace cfgctl::etcd::v3;
using namespace cfgctl::etcd::v3::grpc;
using namespace cfgctl::http;

class ScriptedConnection final : public Connection {
 public:
  ScriptedConnection(std::string_view bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  Io Read(std::span<char> out, const Limits&) override {
    if (bytes_.empty()) return Io::Eof();
    const std::size_t n = std::min({out.size(), bytes_.size(), chunk_});
    std::memcpy(out.data(), bytes_.data(), n);
    bytes_.remove_prefix(n);
    return Io::Done(n);
  }
  Io Write(std::string_view bytes, const Limits&) override { return Io::Done(bytes.size()); }
  bool LooksClosed() override { return bytes_.empty(); }
  const std::string& remote() const override { return remote_; }

 private:
  std::string_view bytes_;
  std::size_t chunk_;
  std::string remote_ = "127.0.0.1:2379";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] * 64;
  const std::string_view server(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto client = [&] {
    Options settings;
    settings.max_header_list = 4096;
    settings.h2_open = [&, opened = false](const Route&, const Limits&) mutable
        -> std::expected<std::unique_ptr<Connection>, DialFailure> {
      if (opened) return std::unexpected(DialFailure{.text = "no second connection"});
      opened = true;
      return std::make_unique<ScriptedConnection>(server, chunk);
    };
    return GrpcClient({*ParseUrl("http://127.0.0.1:2379")}, 0,
                      {.http = std::move(settings),
                       .policy = {.header = std::chrono::milliseconds(1000), .max_size = 1 << 16}});
  };
  const cfgctl::common::Result<GrpcReply> reply =
      client().Call("/etcdserverpb.KV/Range", "\x0a\x01k", {});
  if (reply && reply->body.size() > size) std::abort();
  std::size_t streamed = 0;
  const cfgctl::common::Result<GrpcReply> watch =
      client().Stream("/etcdserverpb.Watch/Watch", "\x0a\x00", {},
                      [&](std::string& message) {
                        streamed += message.size();
                        return streamed > 100;
                      },
                      {});
  if (streamed > size) std::abort();
  return 0;
}
