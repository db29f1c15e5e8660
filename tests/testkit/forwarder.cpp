// The forwarders: HTTP/1.1 on the scripted server, one exchange with the member per request;
// HTTP/2 as a byte relay that reads the client's frames (and decodes their header blocks with
// nghttp2's HPACK decoder) only to know where to hold them.
#include "testkit/forwarder.h"

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "testkit/etcd_server.h"

namespace cfgctl::testkit {

Forwarder::Forwarder(int member_port, std::string trigger, std::function<void()> before)
    : server_([this, member_port, trigger = std::move(trigger),
               before = std::move(before)](const RecordedRequest& request) {
        const std::string_view line(request.head.data(), request.head.find("\r\n"));
        if (line.starts_with(trigger) && !fired_.exchange(true)) before();
        Reply reply =
            Reply::Raw(HttpExchange(member_port, request.method, request.target, request.body));
        reply.close_after = true;
        return reply;
      }) {}

namespace {

constexpr std::size_t kPrefaceSize = 24;  // "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
constexpr std::size_t kFrameHeaderSize = 9;
constexpr std::uint8_t kHeaders = 0x1;
constexpr std::uint8_t kContinuation = 0x9;
constexpr std::uint8_t kEndHeaders = 0x4;
constexpr std::uint8_t kPadded = 0x8;
constexpr std::uint8_t kPriority = 0x20;

// The header block fragment a HEADERS or CONTINUATION frame carries.
std::string_view Fragment(std::uint8_t type, std::uint8_t flags, std::string_view payload) {
  if (type != kHeaders) return payload;
  if ((flags & kPadded) != 0 && !payload.empty()) {
    const auto padding = static_cast<unsigned char>(payload.front());
    payload.remove_prefix(1);
    payload.remove_suffix(std::min<std::size_t>(padding, payload.size()));
  }
  if ((flags & kPriority) != 0) payload.remove_prefix(std::min<std::size_t>(5, payload.size()));
  return payload;
}

}  // namespace

// The client's bytes of one connection, cut where they may be forwarded: after the preface,
// after each frame outside a header block, after the last frame of a header block. Each block
// is decoded as it completes, with the connection's own HPACK table (as the member keeps it).
class H2Forwarder::ClientFrames {
 public:
  struct Piece {
    std::string bytes;
    std::string path;  // the :path of the header block that ends the piece, if any
  };

  ClientFrames() { nghttp2_hd_inflate_new(&inflater_); }
  ~ClientFrames() { nghttp2_hd_inflate_del(inflater_); }
  ClientFrames(const ClientFrames&) = delete;
  ClientFrames& operator=(const ClientFrames&) = delete;

  void Add(std::string_view bytes) { pending_.append(bytes); }

  // The next piece that has come whole; nullopt until one has.
  std::optional<Piece> Next() {
    if (!past_preface_) {
      if (pending_.size() < kPrefaceSize) return std::nullopt;
      past_preface_ = true;
      return Take(kPrefaceSize, "");
    }
    while (pending_.size() - scanned_ >= kFrameHeaderSize) {
      const auto* head = reinterpret_cast<const unsigned char*>(pending_.data() + scanned_);
      const std::size_t length = (std::size_t{head[0]} << 16) | (head[1] << 8) | head[2];
      if (pending_.size() - scanned_ < kFrameHeaderSize + length) return std::nullopt;
      const std::uint8_t type = head[3];
      const std::uint8_t flags = head[4];
      const std::string_view payload(pending_.data() + scanned_ + kFrameHeaderSize, length);
      scanned_ += kFrameHeaderSize + length;
      if (type != kHeaders && type != kContinuation) {
        if (block_.empty()) return Take(scanned_, "");
        continue;  // inside a header block: not valid HTTP/2, left for the member to refuse
      }
      block_.append(Fragment(type, flags, payload));
      if ((flags & kEndHeaders) != 0) return Take(scanned_, PathOf(std::exchange(block_, {})));
    }
    return std::nullopt;
  }

 private:
  Piece Take(std::size_t size, std::string path) {
    Piece piece{pending_.substr(0, size), std::move(path)};
    pending_.erase(0, size);
    scanned_ = 0;
    return piece;
  }

  std::string PathOf(std::string_view block) {
    std::string path;
    const auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
    std::size_t left = block.size();
    for (;;) {
      nghttp2_nv field{};
      int flags = 0;
      const ssize_t used = nghttp2_hd_inflate_hd2(inflater_, &field, &flags, in, left, 1);
      if (used < 0) return path;
      in += used;
      left -= static_cast<std::size_t>(used);
      if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0 &&
          std::string_view(reinterpret_cast<const char*>(field.name), field.namelen) == ":path") {
        path.assign(reinterpret_cast<const char*>(field.value), field.valuelen);
      }
      if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) break;
      if ((flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && left == 0) break;
    }
    nghttp2_hd_inflate_end_headers(inflater_);
    return path;
  }

  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ that belong to an unfinished header block
  bool past_preface_ = false;
  std::string block_;  // that block's fragments so far
  nghttp2_hd_inflater* inflater_ = nullptr;
};

H2Forwarder::H2Forwarder(int member_port, std::string path, std::function<void()> before)
    : member_port_(member_port),
      path_(std::move(path)),
      before_(std::move(before)),
      listener_(std::make_unique<Listener>([this](int fd, int) { Relay(fd); })) {}

H2Forwarder::~H2Forwarder() = default;

std::string H2Forwarder::Address() const {
  return "127.0.0.1:" + std::to_string(listener_->port());
}

void H2Forwarder::Relay(int client) {
  const int member = ConnectLoopback(member_port_);
  ClientFrames frames;
  char buffer[16384];
  while (member >= 0 && !listener_->stopping()) {
    pollfd ends[2] = {{client, POLLIN, 0}, {member, POLLIN, 0}};
    if (::poll(ends, 2, Listener::kPollMs) <= 0) continue;
    const int from = ends[0].revents != 0 ? client : member;
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    if (from == member) {
      if (!SendAll(client, bytes)) break;
      continue;
    }
    frames.Add(bytes);
    if (!ForwardFrom(frames, member)) break;
  }
  if (member >= 0) ::close(member);
  ::close(client);
}

bool H2Forwarder::ForwardFrom(ClientFrames& frames, int member) {
  while (std::optional<ClientFrames::Piece> piece = frames.Next()) {
    if (piece->path == path_ && !fired_.exchange(true)) before_();
    if (!SendAll(member, piece->bytes)) return false;
  }
  return true;
}

}  // namespace cfgctl::testkit
