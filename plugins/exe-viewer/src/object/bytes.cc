#include "object/bytes.h"

#include <cstring>

namespace brindle::exe {


std::optional<Bytes> ByteReader::slice(std::uint64_t offset, std::uint64_t length) const {
  if (!has(offset, length)) return std::nullopt;
  return data_.subspan(offset, length);
}

std::optional<Bytes> ByteReader::c_string(std::uint64_t offset) const {
  if (offset > data_.size()) return std::nullopt;
  Bytes rest = data_.subspan(offset);
  const void* nul = std::memchr(rest.data(), 0, rest.size());
  std::size_t len = nul ? static_cast<const std::uint8_t*>(nul) - rest.data() : rest.size();
  return rest.first(len);
}

}  // namespace brindle::exe
