#pragma once
// The protobuf wire format, as much of it as our messages use: varints, field tags and
// length-delimited fields. The writer appends to a string; the reader walks a message's fields
// where they lie (length-delimited ones are views into the input) and refuses malformed input
// without reading past its end: a truncated varint or length, a varint longer than 10 bytes,
// field number 0, the group and reserved wire types. Every field costs at least one byte, so a
// walk ends after at most as many steps as the input has bytes; nesting is as deep as the
// caller's decoders go, never deeper than the input says.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cfgctl::common::proto {

enum class WireType : std::uint8_t { kVarint = 0, kFixed64 = 1, kLen = 2, kFixed32 = 5 };

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void Varint(std::uint64_t value);
  void Tag(std::uint32_t field, WireType type);

  // Each writes its field whatever the value: leaving out proto3 defaults is the caller's part.
  // Signed numbers (int64, enums) go as their 64-bit two's complement, as protobuf sends them.
  void VarintField(std::uint32_t field, std::uint64_t value);
  void BytesField(std::uint32_t field, std::string_view bytes);

  // A nested message: BeginMessage writes the tag and returns a mark; the message's fields are
  // written next; EndMessage puts their length in front of them.
  std::size_t BeginMessage(std::uint32_t field);
  void EndMessage(std::size_t mark);

 private:
  std::string& out_;
};

struct Field {
  std::uint32_t number = 0;
  WireType type = WireType::kVarint;
  std::uint64_t number_value = 0;  // kVarint, kFixed64, kFixed32
  std::string_view bytes;          // kLen: a view into the reader's input
};

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  // The next field: true; false at the end of the input or at malformed input (then failed()).
  bool Next(Field& field);
  bool failed() const { return failed_; }

 private:
  bool ReadVarint(std::uint64_t& value);
  bool Fail() {
    failed_ = true;
    return false;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace cfgctl::common::proto
