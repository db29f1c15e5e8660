/*
 * Plays a scripted list of chunks as a connection's incoming bytes and moves a manual clock by the
 * time each read would have waited. A read either delivers from the current chunk or stops at the
 * nearer limit, and what is left of the chunk's delay or bytes carries over to the next read.
 */
#include "testkit/memory_peer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace cfgctl::testkit {

using http::Io;

MemoryPeer::MemoryPeer(ManualClock& clock, std::vector<Chunk> chunks,
                       std::shared_ptr<std::string> sent)
    : clock_(clock), chunks_(std::move(chunks)), sent_(std::move(sent)) {}

http::Opener MemoryPeer::Opener(ManualClock& clock, std::vector<Chunk> chunks,
                                std::shared_ptr<std::string> sent) {
  // Each connection gets its own copy of the chunks and so plays them from the start, while `sent`
  // is shared by all of them. The clock is held by reference and must outlive the opener.
  return [&clock, chunks = std::move(chunks), sent = std::move(sent)](const http::Route&,
                                                                      const http::Limits&)
             -> std::expected<std::unique_ptr<http::Connection>, http::DialFailure> {
    return std::make_unique<MemoryPeer>(clock, chunks, sent);
  };
}

Io MemoryPeer::Read(std::span<char> out, const http::Limits& limits) {
  const std::optional<http::Clock::time_point> until = limits.Sooner();
  const bool silent = next_ == chunks_.size();
  if (silent && !until) return Io::Eof();
  // A chunk due exactly at the limit counts as late. With 29s to wait and a limit 10s away, the
  // clock moves 10s and 19s remain for the next read.
  if (silent || (until && clock_.now() + chunks_[next_].after >= *until)) {
    const bool header = limits.header && *limits.header == *until;
    if (!silent) chunks_[next_].after -= *until - clock_.now();
    clock_.Set(*until);
    return Io{.kind = header ? Io::Kind::kHeaderDeadline : Io::Kind::kOwnBound};
  }
  Chunk& chunk = chunks_[next_];
  clock_.Advance(chunk.after);
  // The delay is paid once: if `out` is too small for the chunk, the rest comes without a further
  // wait.
  chunk.after = {};
  const std::size_t n = std::min(out.size(), chunk.bytes.size());
  std::memcpy(out.data(), chunk.bytes.data(), n);
  chunk.bytes.erase(0, n);
  if (chunk.bytes.empty()) ++next_;
  return Io::Done(n);
}

Io MemoryPeer::Write(std::string_view bytes, const http::Limits&) {
  if (sent_) sent_->append(bytes);
  return Io::Done(bytes.size());
}

}  // namespace cfgctl::testkit
