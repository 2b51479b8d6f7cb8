#include "testing/object_lists.h"

#include "main/labels.h"

namespace brindle::exe::test {

namespace {

template <class T>
void walk(const std::vector<T>& list, Visitor<T> visit) {
  for (const T& x : list)
    if (!visit(x)) return;
}

}  // namespace

void ListedObjectFile::walk_sections(Visitor<Section> visit) const { walk(sections, visit); }

std::expected<void, std::string> ListedObjectFile::walk_exports(Visitor<Export> visit) const {
  if (!exports) return std::unexpected(exports.error());
  walk(*exports, visit);
  return {};
}

std::expected<ImportWalkEnd, std::string> ListedObjectFile::walk_pe_imports(Visitor<PeImport> visit) const {
  if (!pe_imports) return std::unexpected(pe_imports.error());
  walk(*pe_imports, visit);
  return pe_imports_end;
}

void ListedObjectFile::walk_undefined_symbols(Visitor<Symbol> visit) const { walk(undefined_imports, visit); }

void ListedObjectFile::walk_symbols(Visitor<Symbol> visit) const { walk(symbols, visit); }

std::vector<Section> sections_of(const ObjectFile& file) {
  std::vector<Section> out;
  file.walk_sections([&](const Section& s) {
    out.push_back(s);
    return true;
  });
  return out;
}

std::vector<Symbol> symbols_of(const ObjectFile& file) {
  std::vector<Symbol> out;
  file.walk_symbols([&](const Symbol& s) {
    out.push_back(s);
    return true;
  });
  return out;
}

std::vector<Symbol> undefined_of(const ObjectFile& file) {
  std::vector<Symbol> out;
  file.walk_undefined_symbols([&](const Symbol& s) {
    out.push_back(s);
    return true;
  });
  return out;
}

std::expected<std::vector<PeImport>, std::string> pe_imports_of(const ObjectFile& file) {
  std::vector<PeImport> out;
  auto walked = file.walk_pe_imports([&](const PeImport& i) {
    out.push_back(i);
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> exports_of(const ObjectFile& file) {
  std::vector<std::pair<std::string, std::string>> out;
  auto walked = file.walk_exports([&](const Export& e) {
    out.emplace_back(export_address_text(e.target), display_entry_name(e.name));
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

}  // namespace brindle::exe::test
