/*
 * Implements the test ObjectFile, whose walks run over plain vectors, and turns any ObjectFile's
 * walks back into vectors. A failure stored in an expected member is returned before any entry is
 * visited. The collecting helpers pass a walk's failure on and drop whatever entries they
 * gathered.
 */
#include "testing/object_lists.h"

#include "main/labels.h"

namespace brindle::exe::test {

namespace {

template <class T>
void walk(const std::vector<T>& list, Visitor<T> visit) {
  // Honours the visitor contract: the first false ends the walk, so tests can check early exits.
  for (const T& x : list)
    if (!visit(x)) return;
}

}  // namespace

void ListedObjectFile::walk_sections(Visitor<Section> visit) const { walk(sections, visit); }

std::expected<void, std::string> ListedObjectFile::walk_exports(Visitor<Export> visit) const {
  // A stored error fails the walk before any export is visited.
  if (!exports) return std::unexpected(exports.error());
  walk(*exports, visit);
  return {};
}

std::expected<ImportWalkEnd, std::string> ListedObjectFile::walk_pe_imports(Visitor<PeImport> visit) const {
  if (!pe_imports) return std::unexpected(pe_imports.error());
  walk(*pe_imports, visit);
  // The stored end is returned as set, so a test can report overlapping tables without building
  // any.
  return pe_imports_end;
}

void ListedObjectFile::walk_undefined_symbols(Visitor<Symbol> visit) const { walk(undefined_imports, visit); }

void ListedObjectFile::walk_symbols(Visitor<Symbol> visit) const { walk(symbols, visit); }

namespace {

// What `walk(visit)` visits, in order.
template <class T, class Walk>
std::vector<T> collect(Walk&& walk) {
  std::vector<T> out;
  // Always returns true, so the whole walk is gathered.
  walk([&](const T& x) {
    out.push_back(x);
    return true;
  });
  return out;
}

}  // namespace

std::vector<Section> sections_of(const ObjectFile& file) {
  return collect<Section>([&](Visitor<Section> v) { file.walk_sections(v); });
}

std::vector<Symbol> symbols_of(const ObjectFile& file) {
  return collect<Symbol>([&](Visitor<Symbol> v) { file.walk_symbols(v); });
}

std::vector<Symbol> undefined_of(const ObjectFile& file) {
  return collect<Symbol>([&](Visitor<Symbol> v) { file.walk_undefined_symbols(v); });
}

std::expected<std::vector<PeImport>, std::string> pe_imports_of(const ObjectFile& file) {
  std::expected<ImportWalkEnd, std::string> walked;
  // The walk's result is captured inside the lambda, since collect hands back only the entries.
  auto out = collect<PeImport>([&](Visitor<PeImport> v) { walked = file.walk_pe_imports(v); });
  // On failure, the imports gathered so far are dropped, as the walk's contract requires.
  if (!walked) return std::unexpected(walked.error());
  return out;
}

// Names are turned into text as they are visited: a visited name may live
// only as long as the visit.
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
