#pragma once
// Reply bodies: one string grown in place, always with spare room past its end, and the gzip
// decoding of a body that arrived compressed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace cfgctl::http {

// Spare capacity every body keeps past its end, so that a parser reading ahead in whole blocks
// (simdjson wants 64 bytes) can work on the string as it is instead of on a copy.
inline constexpr std::size_t kBodyPadding = 64;

// The largest body a gzip reply may decode to: 1 GiB. A reply that inflates further is refused
// rather than allowed to take the machine's memory (deflate reaches ratios of 1000:1).
inline constexpr std::size_t kMaxInflated = std::size_t{1} << 30;

// Makes room for `needed` bytes plus the padding. Up to 1 MiB the string doubles as usual; past
// that it moves into a block of at least 64 MiB, and from there doubles. Untouched capacity
// costs address space only, while every copy lands on fresh memory, which is what costs: a body
// of unknown length reaches 64 MiB with a single copy of 1 MiB. Large blocks get transparent
// huge pages from the binary's operator new (src/huge_pages.cpp), before anything is copied in.
// Throws std::bad_alloc when memory runs out; the transport turns that into an error.
// Growth past `needed` stops at `most`.
void ReserveBody(std::string& s, std::size_t needed, std::size_t most = SIZE_MAX);

// Appends `n` bytes written by `fill(char* where)`, without first zeroing them.
template <class Fill>
void AppendInPlace(std::string& s, std::size_t n, Fill&& fill) {
  ReserveBody(s, s.size() + n);
  const std::size_t old = s.size();
  s.resize_and_overwrite(old + n, [&](char* data, std::size_t size) {
    fill(data + old);
    return size;
  });
}

// Decodes a gzip body of one or more members. An empty body stays empty. Errors read
// "gzip: <zlib's reason>", "unexpected EOF" for a body cut short,
// "gzip: decoded body exceeds N bytes" past `limit`, or "gzip: out of memory".
common::Result<std::string> Gunzip(std::string_view gz, std::size_t limit = kMaxInflated);

}  // namespace cfgctl::http
