// Reply bodies: growth in place and gzip decoding, both bounded.
#include "http/body.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/zlib.h"

namespace cfgctl::http {
namespace {

// An inflate stream for gzip members, through the libz loaded on first need; ended when it
// goes out of scope.
class Inflater {
 public:
  explicit Inflater(const common::zlib::Libz& z) : z_(z) {
    ready_ = z_.inflateInit2_(&stream_, 16 + MAX_WBITS, ZLIB_VERSION, sizeof stream_) == Z_OK;
  }
  ~Inflater() {
    if (ready_) z_.inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ready() const { return ready_; }
  z_stream* operator->() { return &stream_; }
  z_stream* get() { return &stream_; }
  const common::zlib::Libz& lib() const { return z_; }

 private:
  const common::zlib::Libz& z_;
  z_stream stream_{};
  bool ready_ = false;
};

// The size the gzip trailer announces for the last member (modulo 4 GiB), capped by the
// largest ratio deflate can reach; a first guess for the output.
std::size_t SizeHint(std::string_view gz) {
  if (gz.size() < 18) return 4096;
  std::uint32_t isize = 0;
  for (int i = 0; i < 4; ++i) {
    isize |= std::uint32_t{static_cast<unsigned char>(gz[gz.size() - 4 + i])} << (8 * i);
  }
  return std::clamp<std::size_t>(isize, 4096, gz.size() * 1032);
}

common::Result<std::string> Inflate(std::string_view gz, std::size_t limit) {
  std::string out;
  if (gz.empty()) return out;
  const common::Result<const common::zlib::Libz*> libz = common::zlib::Get();
  if (!libz) return std::unexpected(libz.error());
  Inflater z(**libz);
  if (!z.ready()) return common::Fail("gzip: decoder unavailable");
  constexpr std::size_t kStep = 1u << 30;  // zlib counts in 32 bits
  ReserveBody(out, std::min(SizeHint(gz), limit + 1));
  int rc = Z_OK;
  while (rc != Z_STREAM_END || !gz.empty() || z->avail_in > 0) {
    if (rc == Z_STREAM_END) z.lib().inflateReset(z.get());  // another member follows
    if (z->avail_in == 0) {
      const std::size_t take = std::min(gz.size(), kStep);
      z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
      z->avail_in = static_cast<uInt>(take);
      gz.remove_prefix(take);
    }
    if (out.capacity() - out.size() <= kBodyPadding) {  // grows, to one byte past the limit
      ReserveBody(out, out.capacity(), limit + 1 + kBodyPadding);
    }
    const std::size_t room =
        std::min({out.capacity() - out.size() - kBodyPadding, kStep, limit + 1 - out.size()});
    std::size_t produced = 0;
    AppendInPlace(out, room, [&](char* where) {
      z->next_out = reinterpret_cast<Bytef*>(where);
      z->avail_out = static_cast<uInt>(room);
      rc = z.lib().inflate(z.get(), Z_NO_FLUSH);
      produced = room - z->avail_out;
    });
    out.resize(out.size() - room + produced);
    if (out.size() > limit) {
      return common::Fail("gzip: decoded body exceeds " + std::to_string(limit) + " bytes");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
      return common::Fail(std::string("gzip: ") + (z->msg ? z->msg : "invalid data"));
    }
    if (rc != Z_STREAM_END && produced < room && z->avail_in == 0 && gz.empty()) {
      return common::Fail("unexpected EOF");
    }
  }
  return out;
}

}  // namespace

void ReserveBody(std::string& s, std::size_t needed, std::size_t most) {
  constexpr std::size_t kLarge = 1u << 20;
  constexpr std::size_t kFirstBlock = std::size_t{64} << 20;
  needed += kBodyPadding;
  if (needed <= s.capacity()) return;
  if (needed <= kLarge) {
    s.reserve(std::max(needed, std::min(s.capacity() * 2, kLarge)));
    return;
  }
  s.reserve(std::max(needed, std::min(std::max(kFirstBlock, s.capacity() * 2), most)));
}

common::Result<std::string> Gunzip(std::string_view gz, std::size_t limit) {
  try {
    return Inflate(gz, limit);
  } catch (const std::bad_alloc&) {
    return common::Fail("gzip: out of memory");
  } catch (const std::length_error&) {
    return common::Fail("gzip: out of memory");
  }
}

}  // namespace cfgctl::http
