#include "elf/elf_dependencies.h"

#include <algorithm>
#include <cstdint>

#include "object/dependency_names.h"
#include "object/text.h"

namespace brindle::exe {

namespace {

constexpr std::int64_t DT_NULL = 0;
constexpr std::int64_t DT_NEEDED = 1;
constexpr std::int64_t DT_STRTAB = 5;
constexpr std::int64_t DT_STRSZ = 10;

struct DynamicEntry {
  std::int64_t tag;
  std::uint64_t value;
};

// The entry at `off` of a dynamic table, which holds it whole.
DynamicEntry dynamic_entry(const elf::ElfFile& f, const ByteReader& table, std::size_t off) {
  if (f.is_64()) return {static_cast<std::int64_t>(*table.u64(off)), *table.u64(off + 8)};
  return {static_cast<std::int32_t>(*table.u32(off)), *table.u32(off + 4)};
}

// The contents of the first section named `name`.
std::optional<Bytes> first_named(const elf::ElfFile& f, std::string_view name) {
  auto names = f.section_names();
  if (!names) return std::nullopt;
  for (std::uint64_t i = 1; i < f.section_count(); ++i) {
    elf::SectionHeader s = f.section(i);
    if (elf::ElfFile::string_at(*names, s.name) == name) return f.contents(s);
  }
  return std::nullopt;
}

// The NEEDED names of dynamic table `table`, looked up in `strings`.
std::vector<std::string> needed(const elf::ElfFile& f, Bytes table_bytes, Bytes strings) {
  DependencyNames out;
  ByteReader table(table_bytes, f.big_endian());
  const std::size_t entry = f.is_64() ? 16 : 8;
  for (std::size_t off = 0; off + entry <= table.size(); off += entry) {
    auto [tag, value] = dynamic_entry(f, table, off);
    if (tag == DT_NULL) break;
    if (tag != DT_NEEDED) continue;
    auto name = elf::ElfFile::string_at(strings, value);
    if (!name || name->empty() || !is_valid_utf8(*name)) continue;
    if (!out.add(*name)) break;
  }
  return out.take();
}

// The file bytes a loaded segment maps at `address`, up to `size` of them
// and to the end of the segment's file image.
std::optional<Bytes> mapped(const elf::ElfFile& f, std::uint64_t address, std::optional<std::uint64_t> size) {
  ByteReader r(f.data(), f.big_endian());
  for (std::uint64_t i = 0; i < f.program_header_count(); ++i) {
    auto p = f.program_header(i);
    if (!p) break;
    if (p->type != elf::PT_LOAD || address < p->vaddr || address - p->vaddr >= p->filesz) continue;
    const std::uint64_t into = address - p->vaddr;
    // Both are the file's own 64-bit values: their sum is checked against
    // the file before it is formed, so it cannot wrap onto other bytes.
    if (p->offset > f.data().size() || into > f.data().size() - p->offset) return std::nullopt;
    const std::uint64_t offset = p->offset + into;
    std::uint64_t length = std::min(p->filesz - into, size.value_or(UINT64_MAX));
    return r.slice(offset, std::min<std::uint64_t>(length, f.data().size() - offset));
  }
  return std::nullopt;
}

// Files without section headers (or without these two sections) still
// have the dynamic segment, which names its string table by address.
std::vector<std::string> needed_from_segments(const elf::ElfFile& f) {
  std::optional<Bytes> table;
  for (std::uint64_t i = 0; i < f.program_header_count() && !table; ++i) {
    auto p = f.program_header(i);
    if (!p) break;
    if (p->type != elf::PT_DYNAMIC || p->offset > f.data().size()) continue;
    table = f.data().subspan(p->offset, std::min<std::uint64_t>(p->filesz, f.data().size() - p->offset));
  }
  if (!table) return {};
  std::optional<std::uint64_t> strtab, strsz;
  ByteReader r(*table, f.big_endian());
  const std::size_t entry = f.is_64() ? 16 : 8;
  for (std::size_t off = 0; off + entry <= r.size(); off += entry) {
    auto [tag, value] = dynamic_entry(f, r, off);
    if (tag == DT_NULL) break;
    if (tag == DT_STRTAB && !strtab) strtab = value;
    if (tag == DT_STRSZ && !strsz) strsz = value;
  }
  if (!strtab) return {};
  auto strings = mapped(f, *strtab, strsz);
  if (!strings) return {};
  return needed(f, *table, *strings);
}

}  // namespace

std::vector<std::string> elf_dependencies(const elf::ElfFile& f) {
  auto dynamic = first_named(f, ".dynamic");
  auto dynstr = first_named(f, ".dynstr");
  if (dynamic && dynstr) return needed(f, *dynamic, *dynstr);
  return needed_from_segments(f);
}

}  // namespace brindle::exe
