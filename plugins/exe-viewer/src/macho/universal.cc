#include "macho/universal.h"

#include "file_signatures/signatures.h"

namespace brindle::exe {

namespace {

constexpr std::uint32_t FAT_MAGIC_64 = 0xCAFEBABF;
constexpr std::size_t MIN_FILE_SIZE = 16;  // as for any other kind
constexpr std::size_t HEADER_SIZE = 8;     // magic, count
// cputype, cpusubtype, offset, size, align; the 64-bit form has 64-bit
// offset and size and a reserved word at the end.
constexpr std::size_t ENTRY_SIZE = 20;
constexpr std::size_t ENTRY_SIZE_64 = 32;

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

bool thin_macho_magic(Bytes slice) {
  const auto format = signatures::identify(slice);
  return format == signatures::Format::macho32 || format == signatures::Format::macho64;
}

// Where the slice lies: inside the file and after the table.
std::expected<Bytes, std::string> place(const ByteReader& r, const UniversalSlice& s, std::uint64_t table_end) {
  auto bytes = r.slice(s.offset, s.size);
  if (!bytes)
    return std::unexpected("slice of " + plural(s.size, "byte", "bytes") + " at offset " + std::to_string(s.offset) +
                           " lies outside the file of " + plural(r.size(), "byte", "bytes"));
  if (s.offset < table_end)
    return std::unexpected("slice at offset " + std::to_string(s.offset) + " overlaps the universal header");
  return *bytes;
}

bool overlap(const UniversalSlice& a, const UniversalSlice& b) {
  // Both lie inside the file, so neither end wraps.
  return a.size > 0 && b.size > 0 && a.offset < b.offset + b.size && b.offset < a.offset + a.size;
}

}  // namespace

bool is_universal(Bytes data) {
  return data.size() >= MIN_FILE_SIZE && signatures::identify(data) == signatures::Format::macho_universal;
}

std::expected<UniversalFile, std::string> read_universal(Bytes data) {
  ByteReader r(data, true);
  UniversalFile file;
  file.wide = *r.u32(0) == FAT_MAGIC_64;
  const std::uint32_t count = *r.u32(4);
  const std::size_t entry_size = file.wide ? ENTRY_SIZE_64 : ENTRY_SIZE;
  if (count == 0) return std::unexpected("Mach-O universal header lists no architectures");
  if (count > MAX_ARCHITECTURES)
    return std::unexpected("Mach-O universal header lists " + std::to_string(count) + " architectures, more than " +
                           std::to_string(MAX_ARCHITECTURES));
  const std::uint64_t room = (data.size() - HEADER_SIZE) / entry_size;
  if (count > room)
    return std::unexpected("Mach-O universal header lists " + std::to_string(count) +
                           " architectures, but the file has room for " + std::to_string(room));
  const std::uint64_t table_end = HEADER_SIZE + std::uint64_t{count} * entry_size;

  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = HEADER_SIZE + std::uint64_t{i} * entry_size;
    UniversalSlice s;
    s.cpu_type = *r.u32(at);
    s.cpu_subtype = *r.u32(at + 4);
    s.offset = *r.word(at + 8, file.wide);
    s.size = *r.word(at + (file.wide ? 16 : 12), file.wide);
    s.align = *r.u32(at + (file.wide ? 24 : 16));
    s.bytes = place(r, s, table_end);
    // Only slices that are read claim their bytes against later ones.
    for (std::uint32_t j = 0; j < i && s.bytes; ++j) {
      const UniversalSlice& earlier = file.slices[j];
      if (earlier.bytes && overlap(s, earlier)) s.bytes = std::unexpected("slice overlaps slice " + std::to_string(j + 1));
    }
    if (s.bytes && !thin_macho_magic(*s.bytes)) {
      // A thin file needs its first bytes; too few are the thin reader's to report.
      if (s.bytes->size() >= 4) s.bytes = std::unexpected(std::string("slice is not a Mach-O file"));
    }
    file.slices.push_back(std::move(s));
  }
  return file;
}

}  // namespace brindle::exe
