/*
 * Out-of-line parts of the bounds-checked reader: checked sub-spans and zero-terminated strings.
 */
#include "object/bytes.h"

#include <cstring>

namespace brindle::exe {

Bytes up_to_zero(Bytes b) {
  const void* nul = std::memchr(b.data(), 0, b.size());
  return b.first(nul ? static_cast<const std::uint8_t*>(nul) - b.data() : b.size());
}

std::optional<Bytes> ByteReader::slice(std::uint64_t offset, std::uint64_t length) const {
  if (!has(offset, length)) return std::nullopt;
  return data_.subspan(offset, length);
}

std::optional<Bytes> ByteReader::c_string(std::uint64_t offset) const {
  // An offset equal to the size is allowed and yields an empty string.
  if (offset > data_.size()) return std::nullopt;
  return up_to_zero(data_.subspan(offset));
}

}  // namespace brindle::exe
