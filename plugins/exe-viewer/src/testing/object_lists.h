// Test helpers around ObjectFile: a file whose lists are plain vectors
// (for exact report texts without a reader), and the lists of a parsed
// file collected into vectors for comparison with other tools.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "object/object_file.h"

namespace brindle::exe::test {

class ListedObjectFile : public ObjectFile {
 public:
  std::vector<std::string> dependency_names;
  std::vector<Section> sections;
  std::expected<std::vector<Export>, std::string> exports = std::vector<Export>{};
  std::expected<std::vector<PeImport>, std::string> pe_imports = std::vector<PeImport>{};
  ImportWalkEnd pe_imports_end = ImportWalkEnd::complete;
  std::vector<Symbol> undefined_imports;
  std::vector<Symbol> symbols;

  std::vector<std::string> dependencies() const override { return dependency_names; }
  void walk_sections(Visitor<Section> visit) const override;
  std::expected<void, std::string> walk_exports(Visitor<Export> visit) const override;
  std::expected<ImportWalkEnd, std::string> walk_pe_imports(Visitor<PeImport> visit) const override;
  void walk_undefined_symbols(Visitor<Symbol> visit) const override;
  void walk_symbols(Visitor<Symbol> visit) const override;
};

// Section, symbol and import names are views into the file's bytes, so the
// entries stay valid as long as the file's bytes do.
std::vector<Section> sections_of(const ObjectFile& file);
std::vector<Symbol> symbols_of(const ObjectFile& file);
std::vector<Symbol> undefined_of(const ObjectFile& file);
std::expected<std::vector<PeImport>, std::string> pe_imports_of(const ObjectFile& file);

// Exports as the report shows them: address text and display name.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> exports_of(const ObjectFile& file);

}  // namespace brindle::exe::test
