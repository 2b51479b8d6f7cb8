#include "elf/elf_dependencies.h"

#include "object/dependency_names.h"
#include "object/text.h"

namespace brindle::exe {

namespace {

constexpr std::int64_t DT_NULL = 0;
constexpr std::int64_t DT_NEEDED = 1;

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

}  // namespace

std::vector<std::string> elf_dependencies(const elf::ElfFile& f) {
  DependencyNames out;
  auto dynamic = first_named(f, ".dynamic");
  auto dynstr = first_named(f, ".dynstr");
  if (!dynamic || !dynstr) return out.take();
  ByteReader table(*dynamic, f.big_endian());
  const std::size_t entry = f.is_64() ? 16 : 8;
  for (std::size_t off = 0; off + entry <= table.size(); off += entry) {
    std::int64_t tag;
    std::uint64_t value;
    if (f.is_64()) {
      tag = static_cast<std::int64_t>(*table.u64(off));
      value = *table.u64(off + 8);
    } else {
      tag = static_cast<std::int32_t>(*table.u32(off));
      value = *table.u32(off + 4);
    }
    if (tag == DT_NULL) break;
    if (tag != DT_NEEDED) continue;
    auto name = elf::ElfFile::string_at(*dynstr, value);
    if (!name || name->empty() || !is_valid_utf8(*name)) continue;
    if (!out.add(*name)) break;
  }
  return out.take();
}

}  // namespace brindle::exe
