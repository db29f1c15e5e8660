#include "common/protobuf.h"

namespace cfgctl::common::proto {
namespace {

constexpr std::size_t kMaxVarint = 10;  // 64 bits, 7 to a byte

std::size_t EncodeVarint(std::uint64_t value, char* out) {
  std::size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<char>(value);
  return n;
}

}  // namespace

void Writer::Varint(std::uint64_t value) {
  char buffer[kMaxVarint];
  out_.append(buffer, EncodeVarint(value, buffer));
}

void Writer::Tag(std::uint32_t field, WireType type) {
  Varint((std::uint64_t{field} << 3) | static_cast<std::uint64_t>(type));
}

void Writer::VarintField(std::uint32_t field, std::uint64_t value) {
  Tag(field, WireType::kVarint);
  Varint(value);
}

void Writer::BytesField(std::uint32_t field, std::string_view bytes) {
  Tag(field, WireType::kLen);
  Varint(bytes.size());
  out_ += bytes;
}

std::size_t Writer::BeginMessage(std::uint32_t field) {
  Tag(field, WireType::kLen);
  return out_.size();
}

void Writer::EndMessage(std::size_t mark) {
  // The message's bytes move up by the length's few bytes: cheap for the small messages of a
  // request, and no second pass to size them first.
  char buffer[kMaxVarint];
  out_.insert(mark, buffer, EncodeVarint(out_.size() - mark, buffer));
}

bool Reader::ReadVarint(std::uint64_t& value) {
  value = 0;
  for (std::size_t i = 0; i < kMaxVarint; ++i) {
    if (pos_ >= data_.size()) return Fail();
    const auto byte = static_cast<unsigned char>(data_[pos_++]);
    // The tenth byte holds the 64th bit alone.
    if (i == kMaxVarint - 1 && byte > 1) return Fail();
    value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
    if (byte < 0x80) return true;
  }
  return Fail();  // not reached: the tenth byte either ends the varint or fails above
}

bool Reader::Next(Field& field) {
  if (failed_ || pos_ >= data_.size()) return false;
  std::uint64_t tag = 0;
  if (!ReadVarint(tag)) return false;
  if (tag > 0xFFFFFFFFu || (tag >> 3) == 0) return Fail();
  field.number = static_cast<std::uint32_t>(tag >> 3);
  field.bytes = {};
  field.number_value = 0;
  switch (tag & 7) {
    case 0:
      field.type = WireType::kVarint;
      return ReadVarint(field.number_value);
    case 1:
    case 5: {
      const std::size_t size = (tag & 7) == 1 ? 8 : 4;
      if (data_.size() - pos_ < size) return Fail();
      for (std::size_t i = 0; i < size; ++i) {  // little-endian
        field.number_value |= std::uint64_t{static_cast<unsigned char>(data_[pos_ + i])} << (8 * i);
      }
      pos_ += size;
      field.type = size == 8 ? WireType::kFixed64 : WireType::kFixed32;
      return true;
    }
    case 2: {
      std::uint64_t size = 0;
      if (!ReadVarint(size)) return false;
      if (size > data_.size() - pos_) return Fail();
      field.type = WireType::kLen;
      field.bytes = data_.substr(pos_, size);
      pos_ += size;
      return true;
    }
    default:  // groups (3, 4) and the reserved types (6, 7)
      return Fail();
  }
}

}  // namespace cfgctl::common::proto
