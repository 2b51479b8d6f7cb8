#include "demangle/cxx_demangle.h"

#include <llvm/Demangle/ItaniumDemangle.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "demangle/demangle_limits.h"
#include "demangle/llvm_demangle_api.h"

namespace brindle::exe {

namespace {

namespace id = llvm::itanium_demangle;

// Every node gets a slot in front of it where the print-size measurement
// keeps its count, so that memoising needs no hash table.
constexpr std::size_t NODE_SLOT = 16;
constexpr std::uint64_t NOT_MEASURED = ~std::uint64_t{0};
constexpr std::size_t FIRST_OUTPUT_ROOM = 256;

std::uint64_t& measure_slot(const id::Node* n) {
  return *reinterpret_cast<std::uint64_t*>(const_cast<char*>(reinterpret_cast<const char*>(n)) - NODE_SLOT);
}

// Arena for the C++ parser's nodes. Resetting it keeps its first block, so
// that demangling name after name allocates nothing for most of them.
class NodeArena {
 public:
  void reset() {
    if (!blocks_.empty() && blocks_.front().size == BLOCK) blocks_.resize(1);
    else blocks_.clear();
    used_ = 0;
    nodes_ = 0;
  }
  void* allocate(std::size_t size) {
    size = (size + 15) & ~std::size_t{15};
    if (blocks_.empty() || used_ + size > blocks_.back().size) {
      std::size_t cap = size > BLOCK ? size : BLOCK;
      blocks_.push_back({std::unique_ptr<char[], Free>(new (std::align_val_t{16}) char[cap]), cap});
      used_ = 0;
    }
    void* p = blocks_.back().data.get() + used_;
    used_ += size;
    return p;
  }
  std::size_t nodes() const { return nodes_; }

  template <class T, class... Args>
  T* makeNode(Args&&... args) {
    ++nodes_;
    char* p = static_cast<char*>(allocate(NODE_SLOT + sizeof(T)));
    T* node = new (p + NODE_SLOT) T(std::forward<Args>(args)...);
    measure_slot(node) = NOT_MEASURED;
    return node;
  }
  void* allocateNodeArray(std::size_t n) { return allocate(n * sizeof(id::Node*)); }

 private:
  struct Free {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{16}); }
  };
  struct Block {
    std::unique_ptr<char[], Free> data;
    std::size_t size;
  };
  static constexpr std::size_t BLOCK = 16 * 1024;
  std::vector<Block> blocks_;
  std::size_t used_ = 0;
  std::size_t nodes_ = 0;
};

// The stock parser with a depth counter on every recursive production: a
// name nested deeper than CXX_DEMANGLE_MAX_DEPTH is rejected instead of
// running the stack out.
class BoundedParser : public id::AbstractManglingParser<BoundedParser, NodeArena> {
  using Base = id::AbstractManglingParser<BoundedParser, NodeArena>;

 public:
  using Base::Base;

  void reset(const char* first, const char* last) {
    Base::reset(first, last);
    depth_ = 0;
    back_references_ = 0;
  }

  // How often the name referred back to a substitution ("S_", "S<seq-id>_")
  // or a template parameter ("T_", "T<number>_"), the only ways a parsed
  // name shares a node between two places.
  std::size_t back_references() const { return back_references_; }
  std::size_t nodes() const { return ASTAllocator.nodes(); }

  id::Node* parseSubstitution() {
    if (Base::look(1) == '_' || std::isdigit(static_cast<unsigned char>(Base::look(1))) ||
        std::isupper(static_cast<unsigned char>(Base::look(1))))
      ++back_references_;
    return Base::parseSubstitution();
  }
  id::Node* parseTemplateParam() {
    ++back_references_;
    return Base::parseTemplateParam();
  }

  id::Node* parseType() { return guarded([&] { return Base::parseType(); }); }
  id::Node* parseExpr() { return guarded([&] { return Base::parseExpr(); }); }
  // Takes what parseEncoding takes in this LLVM (llvm_demangle_api.h).
  template <class... ParseParams>
  id::Node* parseEncoding(ParseParams... parse_params) {
    return guarded([&] { return Base::parseEncoding(parse_params...); });
  }
  id::Node* parseName(NameState* state = nullptr) { return guarded([&] { return Base::parseName(state); }); }
  id::Node* parseTemplateArg() { return guarded([&] { return Base::parseTemplateArg(); }); }
  id::Node* parseNestedName(NameState* state) { return guarded([&] { return Base::parseNestedName(state); }); }
  id::Node* parseLocalName(NameState* state) { return guarded([&] { return Base::parseLocalName(state); }); }

 private:
  template <class F>
  id::Node* guarded(F f) {
    if (depth_ >= CXX_DEMANGLE_MAX_DEPTH) return nullptr;
    ++depth_;
    id::Node* n = f();
    --depth_;
    return n;
  }
  unsigned depth_ = 0;
  std::size_t back_references_ = 0;
};

// The most a node prints besides its names and its children's text: the
// longest fixed texts ("construction vtable for ", brackets, qualifiers)
// are shorter, except the spelt-out standard substitutions.
constexpr std::uint64_t NODE_TEXT = 32;
constexpr std::uint64_t STANDARD_SUBSTITUTION_TEXT = 80;

// Measures what printing `root` would write: substitutions make the parsed
// names a DAG, and a short name whose parts refer back to each other twice
// per level prints exponentially many characters. Every node is counted as
// the printer visits it (shared ones once per use), with its names and a
// bound of its fixed text; the walk is memoised in each node's slot so that
// the measuring itself stays linear.
class PrintSizeGuard {
 public:
  // True when printing stays within MAX_DEMANGLED_BYTES and
  // CXX_DEMANGLE_MAX_DEPTH levels.
  bool acceptable(const id::Node* root) { return count(root) <= MAX_DEMANGLED_BYTES && !too_deep_; }

 private:
  std::uint64_t count(const id::Node* n) {
    if (n == nullptr) return 0;
    std::uint64_t& memo = measure_slot(n);
    if (memo != NOT_MEASURED) return memo;
    if (depth_ >= CXX_DEMANGLE_MAX_DEPTH) {
      too_deep_ = true;
      return 0;
    }
    ++depth_;
    memo = 0;  // a reference cycle counts once; the printer breaks it too
    std::uint64_t total = NODE_TEXT;
    n->visit([&](const auto* concrete) {
      using Concrete = std::remove_cvref_t<decltype(*concrete)>;
      if constexpr (std::is_same_v<Concrete, id::ForwardTemplateReference>) {
        total += count(concrete->Ref);  // prints its target, which match() does not expose
      } else if constexpr (std::is_same_v<Concrete, id::SpecialSubstitution> ||
                           std::is_same_v<Concrete, id::ExpandedSpecialSubstitution>) {
        total += STANDARD_SUBSTITUTION_TEXT;
      } else {
        concrete->match([&](const auto&... args) { (add(total, args), ...); });
      }
    });
    --depth_;
    total = std::min<std::uint64_t>(total, MAX_DEMANGLED_BYTES + 1);
    memo = total;
    return total;
  }

  template <class T>
  void add(std::uint64_t& total, const T& arg) {
    if constexpr (std::is_convertible_v<T, const id::Node*>) {
      total += count(arg);
    } else if constexpr (std::is_same_v<T, id::NodeArray>) {
      for (const id::Node* child : arg) total += count(child);
    } else if constexpr (std::is_same_v<T, llvm_api::NodeText>) {
      total += arg.size();
    }
  }

  unsigned depth_ = 0;
  bool too_deep_ = false;
};

// True when printing a parsed name cannot pass MAX_DEMANGLED_BYTES, found
// without walking it. The printer visits a node once for every path to it
// from the root; the parse is a tree but for its `back_references` extra
// edges, and a path either takes each of them or not, so no node is visited
// more than 2^back_references times. Each visit prints the node's share of
// the name's own text (`name_size` in all) and at most STANDARD_SUBSTITUTION_TEXT
// characters of its own.
bool surely_small(std::size_t name_size, std::size_t nodes, std::size_t back_references) {
  constexpr std::size_t MAX_SHIFT = 20;
  if (back_references >= MAX_SHIFT) return false;
  const std::uint64_t once = std::uint64_t{nodes} * STANDARD_SUBSTITUTION_TEXT + name_size;
  return (once << back_references) <= MAX_DEMANGLED_BYTES;
}

}  // namespace

// The parser and the output buffer, kept from one name to the next.
struct CxxDemangler::State {
  BoundedParser parser{nullptr, nullptr};
  char* output = nullptr;
  std::size_t capacity = 0;

  ~State() { std::free(output); }
};

CxxDemangler::CxxDemangler() : state_(std::make_unique<State>()) {}
CxxDemangler::~CxxDemangler() = default;

std::optional<std::string_view> CxxDemangler::demangle(std::string_view name) {
  // Only mangled names: the parser would otherwise read a bare "f" as a type.
  if (!name.starts_with("_Z") && !name.starts_with("__Z")) return std::nullopt;
  State& s = *state_;
  s.parser.reset(name.data(), name.data() + name.size());
  id::Node* ast = s.parser.parse();
  if (!ast) return std::nullopt;
  if (!surely_small(name.size(), s.parser.nodes(), s.parser.back_references()) && !PrintSizeGuard().acceptable(ast))
    return std::nullopt;
  if (!s.output) {
    s.capacity = FIRST_OUTPUT_ROOM;
    s.output = static_cast<char*>(std::malloc(s.capacity));
    if (!s.output) return std::nullopt;
  }
  id::OutputBuffer ob(s.output, s.capacity);
  ast->print(ob);
  // Printing may have moved the buffer to a larger one.
  s.output = ob.getBuffer();
  s.capacity = ob.getBufferCapacity();
  return std::string_view(s.output, ob.getCurrentPosition());
}

}  // namespace brindle::exe
