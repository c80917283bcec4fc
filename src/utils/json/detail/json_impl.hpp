/*
 * Turns a parsed JSON text into C++ values and writes values back. parse_tree lays the document
 * out as a flat array of nodes in document order; an In, which is a tree, a node index, a depth
 * and a mode, then points codecs at one value in it. The entry points at the end call read_value,
 * which picks a described type's own codec or read_builtin, and these call read_value again for
 * what a value contains. Refusals travel outward as error results, and the first caller that knows
 * a byte offset places them, so a container has to be entered before its children are read.
 * Record, Untagged and Tagged build on member walking and on node indexes set aside for a later
 * read; such indexes are only good while the tree lives.
 */
#pragma once

// The templates behind utils/json/json.hpp; included from there only.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tarvin::utils::json {

struct ErrorAccess;

namespace detail {

// How a value is read, after the reader it stands for:
// Direct: straight from the document, counting depth and placing refusals;
// Buffered: a value taken whole first (untagged alternatives, tagged payloads, flattened members),
//   already checked, refusals without a position until a direct reader around it places them;
// Value: a tree read as free-form JSON (later duplicate keys win, no positions at all).
enum class Mode : std::uint8_t { Direct, Buffered, Value };

enum class NodeKind : std::uint8_t { Null, False, True, Number, String, Array, Object, Error };

// These bits share one byte with the error code of an Error node, so a bit means something only
// once the kind is known. Record::read_object, for instance, pairs the kIncomplete test with
// is_container.
enum NodeFlag : std::uint8_t {
  kEscaped = 1,      // a string holds a backslash escape
  kBadUtf8 = 2,      // a string holds bytes that are not UTF-8
  kNegative = 4,     // a number starts with '-'
  kFloatSyntax = 8,  // a number has a fraction or an exponent
  kIncomplete = 16,  // a container that the syntax error ended
};

// One value or key, in document order. A container's subtree follows it directly.
struct Node {
  // The kind decides how the other fields are to be understood, above all extent, which is a node
  // index for a container but a count of bytes for a string or a number.
  NodeKind kind;
  std::uint8_t flags;  // NodeFlag bits; for an Error node its error code
  // Containers: elements (members), saturating at kManyChildren.
  std::uint16_t children;
  // For a string this is the opening quote, not the first character, which is why text is taken
  // from offset + 1 and key_end adds two.
  std::uint32_t offset;  // first byte of the value; of an Error node, the token that failed
  // Containers: index of the first node after the subtree. Strings: bytes between the quotes.
  // Numbers and literals: length. Error nodes: the byte index that gives the error's position.
  std::uint32_t extent;
};
// One, one, two, four and four bytes fill the twelve without padding. A field added here makes
// every node of every document larger, and this assertion makes such a change a deliberate one.
static_assert(sizeof(Node) == 12);

// A stored count of 65535 means that many or more, so it must not be used as an exact size.
inline constexpr std::uint16_t kManyChildren = 0xffff;

// Only for these two kinds is extent the index of a node. Following the extent of any other kind
// as if it were an index would jump to an unrelated place.
inline bool is_container(NodeKind kind) noexcept {
  return kind == NodeKind::Array || kind == NodeKind::Object;
}

// The nodes hold offsets and lengths, not text, so a tree is usable only together with the bytes
// it was parsed from.
struct Tree {
  // Borrowed: the bytes must stay alive and unchanged for as long as the tree, or a key viewed in
  // it, is used.
  std::string_view source;
  // Parents come before their children, and a key directly before its value. For {"a":[1,2]} the
  // nodes are 0 the object, 1 the key, 2 the array, 3 and 4 the numbers; the object's extent is 5
  // and so is the array's, since both subtrees end there.
  std::vector<Node> nodes;
  // Parsing stops at the first syntax error and records it as the last node.
  bool failed() const noexcept { return !nodes.empty() && nodes.back().kind == NodeKind::Error; }
};

// The most containers that may be open at once while reading.
inline constexpr std::uint16_t kMaxDepth = 127;
// The largest 32-bit value, used where a byte offset is expected to say that none is known. A real
// offset must therefore stay below it.
inline constexpr std::uint32_t kNoCursor = 0xffffffffu;

// Error nodes never reach a codec; they read as null here.
inline Kind kind_of(NodeKind kind) noexcept {
  // The switch has no default label, so a compiler that warns about unhandled enumerators can
  // point here when a kind is added. The return after it covers values outside the enumeration.
  switch (kind) {
    case NodeKind::Null:
    case NodeKind::Error: return Kind::Null;
    case NodeKind::True:
    case NodeKind::False: return Kind::Bool;
    case NodeKind::Number: return Kind::Number;
    case NodeKind::String: return Kind::String;
    case NodeKind::Array: return Kind::Array;
    case NodeKind::Object: return Kind::Object;
  }
  return Kind::Null;
}

// Index of the first node after the subtree of `node`.
inline std::uint32_t subtree_end(const Tree& tree, std::uint32_t node) noexcept {
  // This is how the walkers hop from sibling to sibling without visiting what lies between. For
  // the array at index 2 in {"a":[1,2]} it gives 5, while for the number at index 3 it gives 4.
  const Node& info = tree.nodes[node];
  return is_container(info.kind) ? info.extent : node + 1;
}
// Elements or members of a container.
std::size_t child_count(const Tree& tree, std::uint32_t container) noexcept;

// How parse_tree tokenizes; every mode gives the same tree. Tests compare them.
enum class TokenizerMode {
  Fast,      // the structural-index pass with the widest vectors the processor has
  FastAvx2,  // the same pass with at most 32-byte vectors
  FastSse2,  // the same pass with 16-byte vectors only
  Careful,   // byte by byte, the one that places errors
};

// Parses tolerantly: a syntax error becomes an Error node where the value or key should be, and
// the containers around it are marked incomplete.
Tree parse_tree(std::string_view source, TokenizerMode mode = TokenizerMode::Fast);
// The same, writing the nodes into `storage` (emptied first).
Tree parse_tree(std::string_view source, std::vector<Node> storage,
                TokenizerMode mode = TokenizerMode::Fast);

// Node storage a thread reuses for trees that live only while one document is read.
std::vector<Node> take_node_storage() noexcept;
// json::read pairs this with take_node_storage: it takes storage before parsing and moves the
// nodes back once the value has been read. Nothing may refer to the nodes after that.
void give_back_node_storage(std::vector<Node>&& nodes) noexcept;

// The structural-index pass: fills `tree.nodes` and returns true for a well-formed document;
// returns false (nodes left partial) for anything the careful tokenizer must place.
bool parse_tree_fast(Tree& tree, TokenizerMode mode);

// The templates reach the private parts of In, Value and Document through here. The functions that
// return an In copy the given one with a single part changed, so the original keeps its node,
// depth and mode.
struct Access {
  // The tree is kept as a plain pointer, so it must outlive the result and whatever is derived
  // from it.
  static In make_in(const Tree* tree, std::uint32_t node, std::uint16_t depth, Mode mode) noexcept {
    return In(tree, node, depth, mode);
  }
  // Depth and mode come from `context`. A child has to be made from what enter returned, not from
  // the container itself, or its nesting level would not be counted.
  static In at(const In& context, std::uint32_t node) noexcept {
    return In(context.tree_, node, context.depth_, context.mode_);
  }
  // Changing the mode alters how later reads behave, not the node. Going to the buffered mode is
  // for parts that buffer has already checked, and leaves the placing of refusals to a direct
  // reader further out.
  static In with_mode(const In& in, Mode mode) noexcept {
    return In(in.tree_, in.node_, in.depth_, mode);
  }
  // Does no limit check of its own; enter makes that check before it calls this.
  static In deeper(const In& in) noexcept {
    return In(in.tree_, in.node_, static_cast<std::uint16_t>(in.depth_ + 1), in.mode_);
  }
  static const Tree& tree(const In& in) noexcept { return *in.tree_; }
  static std::uint32_t node(const In& in) noexcept { return in.node_; }
  static std::uint16_t depth(const In& in) noexcept { return in.depth_; }
  static Mode mode(const In& in) noexcept { return in.mode_; }
  // A reference into the node vector, good only while no node is added to or taken from the tree.
  static const Node& info(const In& in) noexcept { return in.tree_->nodes[in.node_]; }

  static Value make_value(const Tree* tree, std::uint32_t index) noexcept {
    return Value(tree, index);
  }
  static const Tree* tree(const Value& value) noexcept { return value.tree_; }
  static std::uint32_t index(const Value& value) noexcept { return value.index_; }
  static const Tree& tree(const Document& document) noexcept { return *document.tree_; }
  static Document make_document(std::unique_ptr<Tree> tree, std::unique_ptr<std::string> owned) {
    return Document(std::move(tree), std::move(owned));
  }

  static void raw_value(Writer& writer, std::string_view token);
  static void raw_key(Writer& writer, std::string_view token);
};

// ---- Helpers of the readers (utils/json/detail/json_read.cpp) -----------------------------------

// The error an Error node records.
Error node_error(const Tree& tree, std::uint32_t node);
// The syntax error that ended parsing (tree.failed()).
Error tree_error(const Tree& tree);
// Places an error without a position at the byte index, in the direct mode only.
void place(const In& context, Error& error, std::uint32_t index);
// Places an error without a position the way the end of a container moves the reader: from
// `cursor`, white space is skipped, then the closing bracket (or, in arrays, a comma and white
// space) is taken. Nothing for kNoCursor (a read of members handed over, placed by its caller).
void fix_after(const In& context, Error& error, std::uint32_t cursor, char closing);

// Byte offset just after a value (after the closing bracket of a container).
std::uint32_t value_end(const Tree& tree, std::uint32_t node);
// Byte offset after the last child of a container (after its opening bracket when empty).
std::uint32_t inner_end(const Tree& tree, std::uint32_t container);
// Byte offset after a key's closing quote.
inline std::uint32_t key_end(const Tree& tree, std::uint32_t key) {
  // The offset is that of the opening quote and the extent counts only the bytes between the
  // quotes, so 2 stands for the quotes themselves. A key "id" that starts at byte 10 ends at 10 +
  // 2 + 2 = 14. Escapes need no care, since the extent counts source bytes.
  return tree.nodes[key].offset + tree.nodes[key].extent + 2;
}

// The refusal of a container nested too deep.
Error too_deep(const In& container);
// Enters a container: one level deeper, refused beyond the depth limit (direct mode).
[[gnu::always_inline]] inline Result<In> enter(const In& container) {
  // The depth is that of the container being entered, and a root starts at 0. Containers at depths
  // 0 to 126 pass, which makes 127 open at once, and one at depth 127 is refused. The other modes
  // pass without a test because buffer or check_free has already gone over the nesting.
  if (Access::depth(container) >= kMaxDepth && Access::mode(container) == Mode::Direct)
      [[unlikely]] {
    return std::unexpected(too_deep(container));
  }
  return Access::deeper(container);
}
// A value that is skipped must still be well-formed.
Result<void> skip(const In& value);
// Takes a value whole, as untagged alternatives and tagged payloads do: in the direct mode every
// string, number and nesting level in it is checked. The result reads in the buffered mode.
Result<In> buffer(const In& value);
// The checks of free-form parsing over a whole value (nesting from level 0, strings, numbers).
Result<void> check_free(const Tree& tree, std::uint32_t node);

// A key's text: a view into the source when it holds no escape.
class KeyText {
 public:
  // The view lasts until the object is given its next key, since either source of the text may
  // then be replaced.
  std::string_view text() const noexcept { return owned_ ? std::string_view(storage_) : view_; }
  void set_view(std::string_view view) noexcept {
    view_ = view;
    owned_ = false;
  }
  // Asking for the storage already switches text() over to it, so the caller must fill it with the
  // whole key. What an earlier key left there is still in it at this point.
  std::string& storage() noexcept {
    owned_ = true;
    return storage_;
  }

 private:
  // Points into the source text and owns nothing. The flag below says whether this or storage_ is
  // the current text.
  std::string_view view_;
  std::string storage_;
  bool owned_ = false;
};
// Keys with an escape or bytes that are not UTF-8, decoded or refused.
Result<void> decode_special_key(const In& context, std::uint32_t key, KeyText& out);
// Ordinary keys cost no copy: the view skips the opening quote and spans the extent. Only a key
// flagged for an escape or for bad bytes goes to the slower decoder, and that is the only way this
// can fail.
inline Result<void> decode_key(const In& context, std::uint32_t key, KeyText& out) {
  const Tree& tree = Access::tree(context);
  const Node& info = tree.nodes[key];
  if ((info.flags & (kEscaped | kBadUtf8)) != 0) return decode_special_key(context, key, out);
  out.set_view(std::string_view(tree.source.data() + info.offset + 1, info.extent));
  return {};
}
// For each member of an object, in order: whether a later member has the same key (in the
// free-form mode the later one replaces it).
std::vector<bool> superseded_members(const Tree& tree, std::uint32_t object);

Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error invalid_length(std::size_t length, std::string_view expected);
Error untagged_mismatch(std::string_view name);
// Elements left after an array form took what it reads, starting at node `extra`.
Error extra_elements(const In& context, std::uint32_t extra, std::uint32_t first, std::uint32_t end,
                     std::size_t taken);

Result<std::string> read_string(const In& in);
// As read_string, into `out` (replacing it).
Result<void> read_string_into(const In& in, std::string& out);
Result<bool> read_bool(const In& in);
Result<std::uint64_t> read_unsigned(const In& in, std::uint64_t max, std::string_view expected);
Result<std::int64_t> read_signed(const In& in, std::int64_t min, std::int64_t max,
                                 std::string_view expected);
Result<double> read_float(const In& in, std::string_view expected);
// A name of a unit enumeration: a text or {"name": null}.
Result<std::size_t> read_unit_variant(const In& in, const std::vector<std::string>& names);
// The value of a tag key.
Result<std::size_t> read_tag(const In& in, const std::vector<std::string>& names);

void write_tree(Writer& writer, Value value);

// Whether `size` bytes at `a` and `b` are equal: a few word loads for the short texts keys are.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b,
                                              std::size_t size) noexcept {
  // Copying through memcpy lets the bytes be read at any alignment and without breaking the
  // aliasing rules; compilers turn it into a single load.
  const auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  const auto half = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  // The loop takes whole words while more than eight bytes remain, and the last word is read
  // backwards from the end, overlapping if need be. For 20 bytes it compares 0 to 7 and 8 to 15,
  // then 12 to 19. For exactly 8 the loop does nothing and the final load covers them all. No byte
  // past the size is read.
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 < size; i += 8) {
      if (word(a + i) != word(b + i)) return false;
    }
    return word(a + size - 8) == word(b + size - 8);
  }
  // Two overlapping halves cover four to seven bytes: with five, bytes 0 to 3 and then 1 to 4.
  if (size >= 4) return half(a) == half(b) && half(a + size - 4) == half(b + size - 4);
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The key must not be empty, since its first and last bytes are read; find deals with the empty
// key beforehand. Only the length and three bytes are mixed, so different names can share a slot,
// and the caller must still compare the whole text.
[[gnu::always_inline]] inline std::size_t FieldKeys::slot_of(std::string_view key) const noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t n = key.size();
  // For "name" the length 4 sits in the low bits, 'n' from bit 16, 'm' (index 4 / 2 = 2) from bit
  // 24 and 'e' from bit 32. With a one-byte key all three positions read the same byte.
  const std::uint64_t mix = static_cast<std::uint64_t>(n) | (std::uint64_t{p[0]} << 16) |
                            (std::uint64_t{p[n / 2]} << 24) | (std::uint64_t{p[n - 1]} << 32);
  return static_cast<std::size_t>((mix * multiplier_) >> shift_);
}

// Gives the index of the field that a key or an alias stands for, or -1 for an unknown one. One
// slot is looked at and there is no probing, so the table works only when each of its keys has a
// slot to itself. Without a table the search is linear.
[[gnu::always_inline]] inline std::ptrdiff_t FieldKeys::find(std::string_view key) const noexcept {
  if (table_.empty()) [[unlikely]] {
    return find_linear(key);
  }
  // Has to come before slot_of, which reads the first and the last byte of the key.
  if (key.empty()) [[unlikely]] {
    return empty_key_field_;
  }
  // An unknown key lands on some slot too. The comparisons of length and bytes below are what turn
  // it away.
  const Slot& slot = table_[slot_of(key)];
  if (slot.size != key.size()) return -1;
  // Up to kHead bytes are compared within the slot alone. For a longer key the slot settles the
  // first kHead bytes, and only then is the full name fetched for the rest.
  if (key.size() <= kHead) {
    if (!same_bytes(slot.head, key.data(), key.size())) return -1;
  } else if (!same_bytes(slot.head, key.data(), kHead) ||
             !same_bytes(keys_[slot.key].name.data() + kHead, key.data() + kHead,
                         key.size() - kHead)) {
    return -1;
  }
  // The field, not the key, is returned: a field's own key and its aliases are separate entries
  // that carry the same field index.
  return static_cast<std::ptrdiff_t>(slot.field);
}

// ---- Walking members --------------------------------------------------------------------------

// The fields of a record given so far; no allocation up to 64 fields.
class SeenSet {
 public:
  // Whole 64-bit words, rounded up: 65 fields take (65 + 63) / 64 = 2 words. make_unique clears
  // the array, so every field starts as not given.
  explicit SeenSet(std::size_t size) {
    if (size > 64) many_ = std::make_unique<std::uint64_t[]>((size + 63) / 64);
  }
  // The upper part of the index picks the word and the lower six bits the bit within it: field 70
  // is bit 6 of word 1. No range check is made, so the index must be below the size given at
  // construction.
  bool test(std::size_t i) const noexcept {
    const std::uint64_t word = many_ ? many_[i >> 6] : bits_;
    return ((word >> (i & 63)) & 1u) != 0;
  }
  void set(std::size_t i) noexcept {
    std::uint64_t& word = many_ ? many_[i >> 6] : bits_;
    word |= std::uint64_t{1} << (i & 63);
  }

 private:
  std::uint64_t bits_ = 0;
  // Also serves as the switch between the two forms: while it is null, bits_ holds the set.
  std::unique_ptr<std::uint64_t[]> many_;
};

// The key and the value are node indexes, which stay good as long as the tree does. The name may
// point into a buffer that the next member overwrites, so a visitor that keeps it must copy it, as
// read_map does.
struct MemberStep {
  std::uint32_t key;
  std::uint32_t value;
  std::string_view name;
};

// walk_members for a tree read as free-form JSON: members that a later one supersedes are passed
// over.
template <class F>
Result<void> walk_last_members(const In& object, const In& context,
                               const std::vector<bool>& superseded, F& visit) {
  const Tree& tree = Access::tree(object);
  const std::uint32_t self = Access::node(object);
  const std::uint32_t end = subtree_end(tree, self);
  // Counts every member, passed over or not, because `superseded` has one entry for each. For
  // {"a":1,"b":2,"a":3} the entries are true, false, false, so the visitor sees "b" and then "a"
  // with 3.
  std::size_t ordinal = 0;
  KeyText key;
  for (std::uint32_t child = self + 1; child < end; ++ordinal) {
    // An Error node in the place of a key has no value after it, so it must be caught before child
    // + 1 is used.
    if (tree.nodes[child].kind == NodeKind::Error) return std::unexpected(node_error(tree, child));
    const std::uint32_t value = child + 1;
    // The key is decoded before the test for a later duplicate, so an unreadable key is refused
    // even when its member would have been passed over.
    if (auto decoded = decode_key(context, child, key); !decoded) {
      return std::unexpected(std::move(decoded.error()));
    }
    const std::uint32_t next = subtree_end(tree, value);
    if (superseded[ordinal]) {
      child = next;
      continue;
    }
    // Starts afresh for each member, so a position set for one key cannot be used for another.
    std::uint32_t cursor = kNoCursor;
    Result<void> visited = visit(MemberStep{child, value, key.text()}, cursor);
    if (!visited) {
      Error error = std::move(visited.error());
      fix_after(context, error, cursor == kNoCursor ? value_end(tree, value) : cursor, '}');
      return std::unexpected(std::move(error));
    }
    child = next;
  }
  return {};
}

// Visits the members of an object in document order (in the free-form mode, only the last of
// equal keys): `visit(const MemberStep&, std::uint32_t& cursor) -> Result<void>`. A refusal
// without a position is placed after the member's value, or after `cursor` when the visitor set
// it (a duplicate key is refused right after the key).
template <class F>
Result<void> walk_members(const In& object, const In& context, F&& visit) {
  const Tree& tree = Access::tree(object);
  const std::uint32_t self = Access::node(object);
  const std::uint32_t end = subtree_end(tree, self);
  // Duplicates need to be known before the first visit here, since the earlier of two equal keys
  // must not reach the visitor. The other modes pass every member on and leave duplicates to the
  // visitor: a record refuses them, a map lets the later one win.
  if (Access::mode(object) == Mode::Value) [[unlikely]] {
    return walk_last_members(object, context, superseded_members(tree, self), visit);
  }
  KeyText key;
  for (std::uint32_t child = self + 1; child < end;) {
    // A syntax error where a key was due. Parsing stopped there, so no value node follows and
    // nothing beyond it may be looked at.
    if (tree.nodes[child].kind == NodeKind::Error) return std::unexpected(node_error(tree, child));
    const std::uint32_t value = child + 1;
    if (auto decoded = decode_key(context, child, key); !decoded) {
      return std::unexpected(std::move(decoded.error()));
    }
    // The next member is found from the tree, not from what the visitor did, so a visitor may
    // leave the value partly or wholly unread.
    const std::uint32_t next = subtree_end(tree, value);
    std::uint32_t cursor = kNoCursor;
    Result<void> visited = visit(MemberStep{child, value, key.text()}, cursor);
    if (!visited) [[unlikely]] {
      Error error = std::move(visited.error());
      // The visitor's cursor wins where it set one; otherwise the error is placed after the value.
      // An error that already got a position deeper down keeps it.
      fix_after(context, error, cursor == kNoCursor ? value_end(tree, value) : cursor, '}');
      return std::unexpected(std::move(error));
    }
    child = next;
  }
  return {};
}

// ---- Finding codecs ---------------------------------------------------------------------------

template <class T>
concept HasAdlCodec = requires {
  json_codec(For<T>{});
};
// sizeof needs a complete type, so this holds only where a definition of Codec<T> is visible. That
// definition must come before the first use of T with these templates, because the answer may not
// change within a program.
template <class T>
concept HasCodecHook = requires {
  sizeof(Codec<T>);
};

// Depends on T so that a static_assert in the last branch of an `if constexpr` chain fires only
// when that branch is really chosen for a type, not when the template is first parsed.
template <class T>
inline constexpr bool kAlwaysFalse = false;

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class U, class A>
struct IsVector<std::vector<U, A>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <class T>
struct IsTuple : std::false_type {};
template <class A, class B>
struct IsTuple<std::pair<A, B>> : std::true_type {};
template <class... A>
struct IsTuple<std::tuple<A...>> : std::true_type {};

// Declared for overload deduction only and never called. It lets a type that derives from a
// std::variant be matched to that variant, which std::variant_size_v and
// std::variant_alternative_t need.
template <class... A>
std::variant<A...> variant_base(const std::variant<A...>&);
template <class T>
using VariantBase = decltype(variant_base(std::declval<const T&>()));

// Declared ahead because the calls are circular: the readers and writers of sequences, maps and
// tuples need these for their items, and these lead back to them.
template <class T>
Result<T> read_value(const In& in);
template <class T>
void write_value(Writer& writer, const T& value);

// The codec of a described type (a reference to a static description, or a small value).
template <class T>
decltype(auto) codec_of() {
  // A json_codec found through T's namespace is preferred to a Codec<T> specialisation. When it
  // returns a reference, decltype(auto) keeps it one, so a static description is used in place
  // instead of being copied for each value.
  if constexpr (HasAdlCodec<T>) {
    return json_codec(For<T>{});
  } else {
    return Codec<T>{};
  }
}

// Both directions are required: reading from members set aside earlier and writing without the
// surrounding braces. Record and Tagged offer them, and read_payload below relies on this to tell
// a payload with content from an empty struct.
template <class T>
concept HasMemberCodec = (HasAdlCodec<T> || HasCodecHook<T>)&&requires(
    const In& context, const std::vector<MemberRef>& members, T& out, Writer& writer) {
  codec_of<T>().read_members(context, members, out);
  codec_of<T>().write_members(writer, out);
};

// Goes by size and sign instead of by type name, so types such as long and long long get the same
// name wherever they are equally wide.
template <class T>
constexpr std::string_view integer_name() {
  constexpr bool is_signed = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return is_signed ? "i8" : "u8";
    case 2: return is_signed ? "i16" : "u16";
    case 4: return is_signed ? "i32" : "u32";
    default: return is_signed ? "i64" : "u64";
  }
}

template <class V, class T>
Result<V> read_sequence(const In& in) {
  V out;
  // Reserving is an aid to speed only, and containers without reserve are filled all the same.
  if constexpr (requires { out.reserve(std::size_t{}); }) out.reserve(in.size());
  // The first element that is refused ends the walk, and what was collected so far is dropped with
  // `out`.
  Result<void> done = in.elements("a sequence", [&](const In& element) -> Result<void> {
    Result<T> item = read_value<T>(element);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

template <class M>
Result<M> read_map(const In& in) {
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  if (in.kind() != Kind::Object) return std::unexpected(in.invalid_type("a map"));
  Result<In> context = enter(in);
  if (!context) return std::unexpected(std::move(context.error()));
  M out;
  if constexpr (requires { out.reserve(std::size_t{}); }) out.reserve(in.size());
  Result<void> done = walk_members(
      in, *context, [&](const MemberStep& step, std::uint32_t& cursor) -> Result<void> {
        // The value is read before the key is looked at in either branch, but its refusal is held
        // back so that a bad key of a type of its own is reported first.
        Result<V> item = read_value<V>(Access::at(*context, step.value));
        if constexpr (std::is_same_v<K, std::string>) {
          if (!item) return std::unexpected(std::move(item.error()));
          // A repeated key replaces the earlier entry, so {"a":1,"a":2} gives one entry with 2.
          // Outside the free-form mode the first value is read as well and must still be valid.
          out.insert_or_assign(std::string(step.name), std::move(*item));
        } else {
          // A key type of its own reads the key as a text; its refusal stands after the key.
          In key = Access::with_mode(Access::at(*context, step.key), Mode::Buffered);
          Result<K> parsed = read_value<K>(key);
          if (!parsed) {
            // A key's refusal belongs right after the key. Without this the walker would place it
            // after the value.
            cursor = key_end(Access::tree(in), step.key);
            return std::unexpected(std::move(parsed.error()));
          }
          if (!item) return std::unexpected(std::move(item.error()));
          out.insert_or_assign(std::move(*parsed), std::move(*item));
        }
        return {};
      });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

template <class Tuple>
Result<Tuple> read_tuple(const In& in) {
  constexpr std::size_t count = std::tuple_size_v<Tuple>;
  // Built once for each tuple type and used both for a value of the wrong kind and for one with
  // too few elements.
  static const std::string expected = "a tuple of size " + std::to_string(count);
  if (in.kind() != Kind::Array) return std::unexpected(in.invalid_type(expected));
  Result<In> context = enter(in);
  if (!context) return std::unexpected(std::move(context.error()));
  const Tree& tree = Access::tree(in);
  const std::uint32_t self = Access::node(in);
  const std::uint32_t end = subtree_end(tree, self);
  std::uint32_t child = self + 1;
  // The elements are assigned one after another into a default-constructed tuple, so each element
  // type has to be default-constructible and movable.
  Tuple out;
  std::optional<Error> failure;
  auto read_one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    // The fold below cannot be left early, so after the first failure the remaining calls return
    // here without touching the tree.
    if (failure) return;
    if (child >= end) {
      Error error = invalid_length(I, expected);
      fix_after(*context, error, inner_end(tree, self), ']');
      failure = std::move(error);
      return;
    }
    if (tree.nodes[child].kind == NodeKind::Error) {
      failure = node_error(tree, child);
      return;
    }
    auto item = read_value<std::tuple_element_t<I, Tuple>>(Access::at(*context, child));
    if (!item) {
      Error error = std::move(item.error());
      fix_after(*context, error, value_end(tree, child), ']');
      failure = std::move(error);
      return;
    }
    std::get<I>(out) = std::move(*item);
    child = subtree_end(tree, child);
  };
  // Folding over the comma operator runs the calls from left to right, which matters because each
  // one reads `child` where the one before left it.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (read_one(std::integral_constant<std::size_t, I>{}), ...);
  }
  (std::make_index_sequence<count>{});
  if (failure) return std::unexpected(std::move(*failure));
  // Elements beyond the tuple's size are refused, not ignored.
  if (child < end) return std::unexpected(extra_elements(*context, child, self + 1, end, count));
  return out;
}

// A string without escapes or bad bytes: its bytes as they stand; else a view with no data.
inline std::string_view plain_text(const In& in) noexcept {
  // Callers must test data() and not empty(): the JSON text "" gives a view of length 0 that does
  // point into the source, while a null pointer means that the slower reader is needed.
  const Node& info = Access::info(in);
  if (info.kind != NodeKind::String || (info.flags & (kEscaped | kBadUtf8)) != 0) return {};
  return std::string_view(Access::tree(in).source.data() + info.offset + 1, info.extent);
}

// A number node that is a non-negative integer of up to 19 digits, which always fits 64 bits.
inline std::optional<std::uint64_t> small_unsigned(const Tree& tree, std::uint32_t node) noexcept {
  // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so the loop cannot overflow. Nothing here means "not by this short way",
  // not that the number is bad: a value of twenty digits may still fit and is left to the full
  // reader.
  const Node& info = tree.nodes[node];
  if (info.kind != NodeKind::Number || (info.flags & (kFloatSyntax | kNegative)) != 0 ||
      info.extent > 19) {
    return std::nullopt;
  }
  const char* digit = tree.source.data() + info.offset;
  std::uint64_t value = 0;
  for (std::uint32_t i = 0; i < info.extent; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(digit[i] - '0');
  }
  return value;
}
inline std::optional<std::uint64_t> small_unsigned(const In& in) noexcept {
  return small_unsigned(Access::tree(in), Access::node(in));
}

template <class T>
Result<T> read_builtin(const In& in) {
  // bool has to be asked for before the integer branches, since it counts as an unsigned integral
  // type and would otherwise be read as a number.
  if constexpr (std::is_same_v<T, bool>) {
    return read_bool(in);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (const std::string_view plain = plain_text(in); plain.data() != nullptr) [[likely]] {
      return std::string(plain);
    }
    return read_string(in);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    // The short way produces no refusals. For an 8-bit type, 200 is returned here, while 300
    // exceeds 255 and goes on to read_unsigned, which gets the limit and the name "u8" to judge it
    // by.
    if (const std::optional<std::uint64_t> small = small_unsigned(in);
        small && *small <= std::numeric_limits<T>::max()) [[likely]] {
      return static_cast<T>(*small);
    }
    Result<std::uint64_t> number =
        read_unsigned(in, std::numeric_limits<T>::max(), integer_name<T>());
    if (!number) return std::unexpected(std::move(number.error()));
    return static_cast<T>(*number);
  } else if constexpr (std::is_integral_v<T>) {
    // One 64-bit reader serves every signed width. The limits passed in keep its result within T,
    // so the cast below loses nothing.
    Result<std::int64_t> number = read_signed(in, std::numeric_limits<T>::min(),
                                              std::numeric_limits<T>::max(), integer_name<T>());
    if (!number) return std::unexpected(std::move(number.error()));
    return static_cast<T>(*number);
  } else if constexpr (std::is_floating_point_v<T>) {
    // Read as a double for both widths; a 4-byte type is narrowed by the cast below.
    Result<double> number = read_float(in, sizeof(T) == 4 ? "f32" : "f64");
    if (!number) return std::unexpected(std::move(number.error()));
    return static_cast<T>(*number);
  } else if constexpr (IsOptional<T>::value) {
    // An explicit null gives an empty optional before the inner type is asked. A member that is
    // missing altogether never gets here; Record::fill_absent settles that case.
    if (in.kind() == Kind::Null) return T{};
    auto inner = read_value<typename T::value_type>(in);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T(std::move(*inner));
  } else if constexpr (IsVector<T>::value) {
    return read_sequence<T, typename T::value_type>(in);
  } else if constexpr (IsMap<T>::value) {
    return read_map<T>(in);
  } else if constexpr (IsTuple<T>::value) {
    return read_tuple<T>(in);
  } else {
    static_assert(kAlwaysFalse<T>, "this type has no JSON codec: describe it with json_codec");
  }
}

template <class T>
Result<T> read_value(const In& in) {
  // Must come first. An Error node reports itself as null through kind_of, so without this test an
  // optional would take a syntax error for an absent value.
  if (Access::info(in).kind == NodeKind::Error) {
    return std::unexpected(node_error(Access::tree(in), Access::node(in)));
  }
  if constexpr (HasAdlCodec<T> || HasCodecHook<T>) {
    return codec_of<T>().read(in);
  } else {
    return read_builtin<T>(in);
  }
}

// Records, and optionals and vectors of them, are read straight into their place in the record
// around them instead of through a result that is then moved there.
template <class T>
concept RecordInPlace = HasAdlCodec<T> && requires(const In& in, T& out) {
  { json_codec(For<T>{}).read_into(in, out) } -> std::same_as<Result<void>>;
};

// A record whose description makes the value reads start from.
template <class T>
concept MadeRecord = RecordInPlace<T> && requires {
  { json_codec(For<T>{}).has_maker() } -> std::same_as<bool>;
};

// Follows optionals and vectors down to what they hold: std::vector<std::string> and an optional
// of it give true, std::vector<int> gives false. FieldImpl::read uses the answer to choose between
// read_in_place and a result that is moved into the member.
template <class T>
constexpr bool reads_in_place() {
  if constexpr (std::is_same_v<T, std::string>) {
    return true;
  } else if constexpr (!HasAdlCodec<T> && !HasCodecHook<T> &&
                       (IsOptional<T>::value || IsVector<T>::value)) {
    using V = typename T::value_type;
    return RecordInPlace<V> || reads_in_place<V>();
  } else {
    return false;
  }
}

// A value as T{} makes it. For an aggregate this is member by member; value-initialising it in
// place instead clears the whole object first, which is slow for large records.
template <class T>
T fresh() {
  if constexpr (std::is_aggregate_v<T>) {
    return T{};
  } else {
    return T();
  }
}

// As read_value, into `out`: a record must be freshly made; an optional or a vector is remade.
template <class T>
Result<void> read_in_place(const In& in, T& out) {
  // The same guard as in read_value, needed again because this path does not pass through it and
  // null is a valid input for an optional below.
  if (Access::info(in).kind == NodeKind::Error) {
    return std::unexpected(node_error(Access::tree(in), Access::node(in)));
  }
  if constexpr (std::is_same_v<T, std::string>) {
    if (const std::string_view plain = plain_text(in); plain.data() != nullptr) [[likely]] {
      // A new text moved in costs less than assigning over the old one.
      out = std::string(plain);
      return {};
    }
    return read_string_into(in, out);
  } else if constexpr (RecordInPlace<T>) {
    return json_codec(For<T>{}).read_into(in, out);
  } else if constexpr (IsOptional<T>::value) {
    if (in.kind() == Kind::Null) {
      out.reset();
      return {};
    }
    // The value inside the optional must start from the record's own maker when there is one, so
    // that members absent from the text keep what the maker put there.
    if constexpr (MadeRecord<typename T::value_type>) {
      const auto& record = json_codec(For<typename T::value_type>{});
      if (record.has_maker()) return read_in_place(in, out.emplace(record.made()));
    }
    // The value is put in place before it is read, so a refusal leaves the optional holding a
    // half-read value. `out` is meaningful only when the read succeeds.
    return read_in_place(in, out.emplace(fresh<typename T::value_type>()));
  } else {
    static_assert(IsVector<T>::value);
    // Emptied first so that elements already there do not stay ahead of the ones being read.
    out.clear();
    out.reserve(in.size());
    if constexpr (MadeRecord<typename T::value_type>) {
      const auto& record = json_codec(For<typename T::value_type>{});
      if (record.has_maker()) {
        return in.elements("a sequence", [&](const In& element) -> Result<void> {
          // Each element is appended first and then filled where it lies, which saves a move for
          // each record. After a refusal the last element is incomplete, and the caller has to
          // give the whole value up.
          return read_in_place(element, out.emplace_back(record.made()));
        });
      }
    }
    return in.elements("a sequence", [&](const In& element) -> Result<void> {
      return read_in_place(element, out.emplace_back(fresh<typename T::value_type>()));
    });
  }
}

template <class K>
void write_key(Writer& writer, const K& key) {
  if constexpr (std::is_convertible_v<const K&, std::string_view>) {
    writer.key(key);
  } else {
    // A key type of its own writes a JSON string, which becomes the key as it stands.
    std::string token;
    Writer inner(token);
    write_value(inner, key);
    Access::raw_key(writer, token);
  }
}

template <class T>
void write_value(Writer& writer, const T& value) {
  // The order of the branches matters: a described type uses its codec even if it also converts to
  // a string view, and bool is taken before the arithmetic types so that it is not written as a
  // number.
  if constexpr (HasAdlCodec<T> || HasCodecHook<T>) {
    codec_of<T>().write(writer, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    writer.boolean(value);
  } else if constexpr (std::is_arithmetic_v<T>) {
    writer.number(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    writer.string(value);
  } else if constexpr (IsOptional<T>::value) {
    // An empty optional is written as null here. Leaving the key out altogether is decided
    // earlier, by skipped() in Record::write_members.
    if (value) {
      write_value(writer, *value);
    } else {
      writer.null();
    }
  } else if constexpr (IsVector<T>::value) {
    writer.begin_array();
    for (const auto& item : value) write_value(writer, item);
    writer.end_array();
  } else if constexpr (IsMap<T>::value) {
    writer.begin_object();
    // Entries come out in the container's own order: sorted for std::map, unspecified for
    // std::unordered_map, so text made from the latter should not be compared byte for byte.
    for (const auto& [key, item] : value) {
      write_key(writer, key);
      write_value(writer, item);
    }
    writer.end_object();
  } else if constexpr (IsTuple<T>::value) {
    writer.begin_array();
    std::apply([&](const auto&... items) { (write_value(writer, items), ...); }, value);
    writer.end_array();
  } else if constexpr (std::is_same_v<T, Value>) {
    write_tree(writer, value);
  } else {
    static_assert(kAlwaysFalse<T>, "this type has no JSON codec: describe it with json_codec");
  }
}

// ---- Fields -----------------------------------------------------------------------------------

template <class T>
struct FieldBase {
  // The key used for writing and named in refusals, even when the text gave the field by an alias.
  std::string key;
  std::vector<std::string> aliases;
  bool optional = false;     // a std::optional: absent from an object means nullopt
  // Checked before `optional`, so an optional field that also has a default takes the default when
  // it is absent.
  bool has_default = false;  // absent from an object or the end of an array takes a default
  // Absent from an object, the member keeps what a freshly made record holds: nothing to apply.
  bool absent_keeps_made = false;

  // Record holds its fields through pointers to this base, so deleting them correctly needs a
  // virtual destructor.
  virtual ~FieldBase() = default;
  virtual Result<void> read(const In& in, T& out) const = 0;
  virtual void apply_default(T& out) const = 0;
  virtual void reset(T& out) const = 0;
  virtual bool skipped(const T& value) const = 0;
  virtual void write(Writer& writer, const T& value) const = 0;
};

// The counterpart of FieldBase for a member without a key of its own: it receives the members that
// no field of the record claimed.
template <class T>
struct FlattenBase {
  virtual ~FlattenBase() = default;
  virtual Result<void> read(const In& context, const std::vector<MemberRef>& members,
                            T& out) const = 0;
  virtual void write(Writer& writer, const T& value) const = 0;
};

// What happens when the field is absent: None makes it required unless it is an optional, Member
// keeps what the fresh record holds, Value copies a stored value, and Function calls for a new one
// each time.
enum class DefaultKind : std::uint8_t { None, Member, Value, Function };
enum class SkipKind : std::uint8_t { Never, Absent, Empty, Predicate };

// A void C means that the member is read and written by its type's own rules; any other C is a
// codec given for this one field. The description is shared by all reads, so nothing in it changes
// after build.
template <class T, class M, class C>
struct FieldImpl final : FieldBase<T> {
  M T::*member = nullptr;
  DefaultKind default_kind = DefaultKind::None;
  std::optional<M> default_value;
  M (*default_function)() = nullptr;
  SkipKind skip_kind = SkipKind::Never;
  bool (*skip_predicate)(const M&) = nullptr;
  // Without a codec this is an empty std::monostate, and the attribute lets it share its address
  // with another member instead of adding to the object's size.
  [[no_unique_address]] std::conditional_t<std::is_void_v<C>, std::monostate, C> codec{};

  Result<void> read(const In& in, T& out) const override {
    // Here a refusal can leave the member half written. On the other path below the member is
    // assigned only after the whole value has been read.
    if constexpr (std::is_void_v<C> && reads_in_place<M>()) return read_in_place(in, out.*member);
    Result<M> value = [&]() -> Result<M> {
      if constexpr (std::is_void_v<C>) {
        return read_value<M>(in);
      } else {
        // read_with, not codec.read, so that a syntax error in the value's place is refused before
        // the custom codec sees it.
        return in.read_with(codec);
      }
    }();
    if (!value) return std::unexpected(std::move(value.error()));
    out.*member = std::move(*value);
    return {};
  }
  void apply_default(T& out) const override {
    switch (default_kind) {
      case DefaultKind::Value:
        // Copied, not moved, because the stored default has to serve later reads too.
        if constexpr (std::is_copy_constructible_v<M>) out.*member = *default_value;
        break;
      case DefaultKind::Function: out.*member = default_function(); break;
      case DefaultKind::Member:
      case DefaultKind::None: break;  // a default-constructed record holds it already
    }
  }
  // Matters when a newly made record already has a value in this optional: absence from the text
  // must then clear it.
  void reset(T& out) const override {
    if constexpr (IsOptional<M>::value) out.*member = std::nullopt;
  }
  // Concerns writing only. Empty has an effect just for types that offer empty(); for the others
  // the field is written.
  bool skipped(const T& value) const override {
    const M& held = value.*member;
    switch (skip_kind) {
      case SkipKind::Never: return false;
      case SkipKind::Absent:
        if constexpr (IsOptional<M>::value) return !held.has_value();
        return false;
      case SkipKind::Empty:
        if constexpr (requires { held.empty(); }) return held.empty();
        return false;
      case SkipKind::Predicate: return skip_predicate(held);
    }
    return false;
  }
  void write(Writer& writer, const T& value) const override {
    if constexpr (std::is_void_v<C>) {
      write_value(writer, value.*member);
    } else {
      codec.write(writer, value.*member);
    }
  }
};

template <class T, class M>
struct FlattenImpl final : FlattenBase<T> {
  M T::*member;
  explicit FlattenImpl(M T::*m) : member(m) {}
  Result<void> read(const In& context, const std::vector<MemberRef>& members,
                    T& out) const override {
    return codec_of<M>().read_members(context, members, out.*member);
  }
  void write(Writer& writer, const T& value) const override {
    codec_of<M>().write_members(writer, value.*member);
  }
};

// Carries nothing but the member pointer. It is a type of its own so that the overloads of
// Record::add can tell a flattened member from a keyed field.
template <class T, class M>
struct FlattenRule {
  M T::*member;
};

template <class T, class C>
struct CodecValueType;

// Codecs made by list_of / optional_of.
template <class C>
struct ListCodec {
  // Applied to each element in turn. The type of the vector's items is worked out from what this
  // codec's read returns, so the codec has to return a Result.
  C element;
  using Item =
      typename decltype(std::declval<const C&>().read(std::declval<const In&>()))::value_type;
  Result<std::vector<Item>> read(const In& in) const {
    std::vector<Item> out;
    out.reserve(in.size());
    Result<void> done = in.elements("a sequence", [&](const In& value) -> Result<void> {
      Result<Item> item = value.read_with(element);
      if (!item) return std::unexpected(std::move(item.error()));
      out.push_back(std::move(*item));
      return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
  }
  void write(Writer& writer, const std::vector<Item>& items) const {
    writer.begin_array();
    for (const Item& item : items) element.write(writer, item);
    writer.end_array();
  }
};

template <class C>
struct OptionalCodec {
  C inner;
  using Item =
      typename decltype(std::declval<const C&>().read(std::declval<const In&>()))::value_type;
  Result<std::optional<Item>> read(const In& in) const {
    // Null is settled here, so the inner codec never has to understand it, and write mirrors this
    // with a null for an empty optional.
    if (in.is_null()) return std::optional<Item>{};
    Result<Item> item = in.read_with(inner);
    if (!item) return std::unexpected(std::move(item.error()));
    return std::optional<Item>(std::move(*item));
  }
  void write(Writer& writer, const std::optional<Item>& item) const {
    if (item) {
      inner.write(writer, *item);
    } else {
      writer.null();
    }
  }
};

}  // namespace detail

// ---- FieldRule --------------------------------------------------------------------------------

template <class T, class M, class C>
class FieldRule {
 public:
  using StoredCodec = std::conditional_t<std::is_void_v<C>, std::monostate, C>;

  // The key is copied into a string, so the text passed in need not outlive the rule.
  FieldRule(std::string_view key, M T::*member, StoredCodec codec = {})
      : key_(key), member_(member), codec_(std::move(codec)) {}

  // An alias is accepted when reading only; writing uses the main key. Like the other modifiers it
  // works on a temporary and returns the moved rule, so calls are chained until Record::add builds
  // the field.
  FieldRule alias(std::string_view name) && {
    aliases_.emplace_back(name);
    return std::move(*this);
  }
  // The three default modifiers share one setting, so the last of them in a chain decides.
  FieldRule or_default() && {
    default_kind_ = detail::DefaultKind::Member;
    return std::move(*this);
  }
  FieldRule default_value(M value) && {
    default_kind_ = detail::DefaultKind::Value;
    default_value_ = std::move(value);
    return std::move(*this);
  }
  // Takes a plain function pointer, which a lambda without captures converts to. It is called anew
  // for every record that lacks the field.
  FieldRule default_with(M (*make)()) && {
    default_kind_ = detail::DefaultKind::Function;
    default_function_ = make;
    return std::move(*this);
  }
  FieldRule skip_if_absent() && {
    static_assert(detail::IsOptional<M>::value, "skip_if_absent is for std::optional members");
    skip_kind_ = detail::SkipKind::Absent;
    return std::move(*this);
  }
  FieldRule skip_if_empty() && {
    skip_kind_ = detail::SkipKind::Empty;
    return std::move(*this);
  }
  FieldRule skip_if(bool (*predicate)(const M&)) && {
    skip_kind_ = detail::SkipKind::Predicate;
    skip_predicate_ = predicate;
    return std::move(*this);
  }
  // The codec's type is part of the rule's type, so a new rule is made and the settings are
  // carried over. That lets `with` stand anywhere in a chain, but a setting added to the class has
  // to be copied here as well as in build.
  template <class C2>
  FieldRule<T, M, C2> with(C2 codec) && {
    FieldRule<T, M, C2> other(key_, member_, std::move(codec));
    other.aliases_ = std::move(aliases_);
    other.default_kind_ = default_kind_;
    other.default_value_ = std::move(default_value_);
    other.default_function_ = default_function_;
    other.skip_kind_ = skip_kind_;
    other.skip_predicate_ = skip_predicate_;
    return other;
  }

  std::unique_ptr<const detail::FieldBase<T>> build() && {
    auto impl = std::make_unique<detail::FieldImpl<T, M, C>>();
    impl->key = std::move(key_);
    impl->aliases = std::move(aliases_);
    impl->optional = detail::IsOptional<M>::value;
    impl->has_default = default_kind_ != detail::DefaultKind::None;
    // A default taken from the member needs no work when the field is absent from an object, since
    // the record being filled starts out with it.
    if (default_kind_ == detail::DefaultKind::Member) {
      impl->absent_keeps_made = true;
    } else if constexpr (detail::IsOptional<M>::value) {
      if (default_kind_ == detail::DefaultKind::None) {
        // A sample T is made to see whether its optional starts out empty. If so, absence needs no
        // action; if it starts with a value, the flag stays false and fill_absent has to reset it.
        const T made{};
        impl->absent_keeps_made = !(made.*member_).has_value();
      }
    }
    impl->member = member_;
    impl->default_kind = default_kind_;
    impl->default_value = std::move(default_value_);
    impl->default_function = default_function_;
    impl->skip_kind = skip_kind_;
    impl->skip_predicate = skip_predicate_;
    if constexpr (!std::is_void_v<C>) impl->codec = std::move(codec_);
    return impl;
  }

 private:
  // `with` fills in the private settings of a rule with a different codec type, which is a
  // separate class as far as access is concerned.
  template <class, class, class>
  friend class FieldRule;

  std::string key_;
  M T::*member_;
  std::vector<std::string> aliases_;
  detail::DefaultKind default_kind_ = detail::DefaultKind::None;
  std::optional<M> default_value_;
  M (*default_function_)() = nullptr;
  detail::SkipKind skip_kind_ = detail::SkipKind::Never;
  bool (*skip_predicate_)(const M&) = nullptr;
  [[no_unique_address]] StoredCodec codec_{};
};

// Starts a rule without a codec of its own; modifiers such as alias or default_value can follow,
// and with() replaces the void codec.
template <class T, class M>
FieldRule<T, M, void> field(std::string_view key, M T::*member) {
  return FieldRule<T, M, void>(key, member);
}

template <class T, class M>
auto flatten(M T::*member) {
  return detail::FlattenRule<T, M>{member};
}

// Meant for with(): it lifts a codec for one item to a std::vector of such items, just as
// optional_of below lifts one to a std::optional.
template <class C>
auto list_of(C element_codec) {
  return detail::ListCodec<C>{std::move(element_codec)};
}
template <class C>
auto optional_of(C codec) {
  return detail::OptionalCodec<C>{std::move(codec)};
}

// ---- Record -----------------------------------------------------------------------------------

template <class T>
template <class... Fields>
Record<T>::Record(std::string_view name, Fields&&... fields)
    : name_(name), expecting_("struct " + std::string(name)) {
  (add(std::forward<Fields>(fields)), ...);
  // Comes after all the fields have been added, when every key and alias is known to the lookup
  // that find uses.
  keys_.seal();
  // The quick reader keeps the fields seen in a single 64-bit word and has no place for unclaimed
  // members, hence the two conditions.
  compact_ = fields_.size() <= 64 && !flatten_;
  if (compact_) {
    // Shifting a 64-bit value by 64 is undefined, so exactly 64 fields are a case of their own.
    // For six fields the mask is (1 << 6) - 1 = 63.
    all_fields_ =
        fields_.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << fields_.size()) - 1;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i]->absent_keeps_made) absent_keeps_made_ |= std::uint64_t{1} << i;
    }
  }
  // The text for array forms that are too short or too long. The JavaRuntime record, with six
  // fields, gives "struct JavaRuntime with 6 elements".
  expecting_length_ = expecting_ + " with " + std::to_string(fields_.size()) +
                      (fields_.size() == 1 ? " element" : " elements");
}

template <class T>
template <class S>
requires requires(S rule) { std::move(rule).build(); }
void Record<T>::add(S&& rule) {
  std::unique_ptr<const detail::FieldBase<T>> field = std::move(rule).build();
  // The position in the description is the field's identity from here on: its bit in the seen
  // sets, its place in the array form and its turn when writing.
  const std::size_t index = fields_.size();
  keys_.add(field->key, index);
  // Aliases lead to the same index as the key, so an object that gives a field under both names is
  // refused as a duplicate.
  for (const std::string& alias : field->aliases) keys_.add(alias, index);
  fields_.push_back(std::move(field));
}

template <class T>
template <class M>
void Record<T>::add(detail::FlattenRule<T, M> rule) {
  flatten_ = std::make_unique<detail::FlattenImpl<T, M>>(rule.member);
  // Array elements carry no keys that could be handed to the flattened member, so a record with
  // one is read from objects only.
  array_form_ = false;
}

template <class T>
template <class Walk>
Result<void> Record<T>::read_fields(const In& context, T& out, std::uint32_t closing_cursor,
                                    Walk&& walk) const {
  // The general reader: `walk` supplies the members, either straight from an object or from a list
  // set aside earlier. It handles what read_object does not: more than 64 fields, a flattened
  // member and the free-form mode.
  const detail::Tree& tree = detail::Access::tree(context);
  detail::SeenSet seen(fields_.size());
  std::vector<detail::MemberRef> rest;
  Result<void> walked =
      walk([&](const detail::MemberStep& step, std::uint32_t& cursor) -> Result<void> {
        const In value = detail::Access::at(context, step.value);
        const std::ptrdiff_t index = keys_.find(step.name);
        if (index < 0) {
          // Without a flattened member nobody wants an unknown key, but its value must still be
          // well-formed.
          if (!flatten_) return detail::skip(value);
          Result<In> taken = detail::buffer(value);
          if (!taken) return std::unexpected(std::move(taken.error()));
          // Only the node indexes are kept. The value was checked by buffer just above, which is
          // why the flattened member can later read it in the buffered mode.
          rest.push_back({step.key, step.value});
          return {};
        }
        const detail::FieldBase<T>& field = *fields_[static_cast<std::size_t>(index)];
        if (seen.test(static_cast<std::size_t>(index))) {
          // A duplicate is reported right after the repeated key and before its value is looked
          // at.
          cursor = detail::key_end(tree, step.key);
          return std::unexpected(detail::duplicate_field(field.key));
        }
        seen.set(static_cast<std::size_t>(index));
        return field.read(value, out);
      });
  if (!walked) return walked;
  if (Result<void> filled = fill_absent(out, [&](std::size_t i) { return seen.test(i); });
      !filled) {
    Error error = std::move(filled.error());
    // With kNoCursor this changes nothing, and the refusal goes out unplaced: read_into then
    // places it at the end of the object, while a caller of read_members leaves it to a reader
    // further out.
    detail::fix_after(context, error, closing_cursor, '}');
    return std::unexpected(std::move(error));
  }
  if (flatten_) {
    // Runs after the record's own fields are complete, so a missing field of the record is
    // reported before anything the flattened member refuses.
    Result<void> flattened =
        flatten_->read(detail::Access::with_mode(context, detail::Mode::Buffered), rest, out);
    if (!flattened) {
      Error error = std::move(flattened.error());
      detail::fix_after(context, error, closing_cursor, '}');
      return std::unexpected(std::move(error));
    }
  }
  return {};
}

template <class T>
template <class Given>
Result<void> Record<T>::fill_absent(T& out, Given&& given) const {
  // Goes in the order of the description, so with several required fields missing the first one
  // described is named. The order of the tests counts too: fields that need nothing, then
  // defaults, then optionals, then refusal.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (given(i)) continue;
    const detail::FieldBase<T>& field = *fields_[i];
    if (field.absent_keeps_made) continue;
    if (field.has_default) {
      field.apply_default(out);
    } else if (field.optional) {
      field.reset(out);
    } else {
      return std::unexpected(detail::missing_field(field.key));
    }
  }
  return {};
}

template <class T>
Result<void> Record<T>::read_object(const In& in, const In& context, T& out) const {
  const detail::Tree& tree = detail::Access::tree(in);
  const std::uint32_t self = detail::Access::node(in);
  // The extent is used directly because read_into has already made sure that this node is an
  // object.
  const std::uint32_t end = tree.nodes[self].extent;
  const detail::Node* const nodes = tree.nodes.data();
  // One bit for each field, which is enough because this path is taken only when compact_ holds.
  std::uint64_t seen = 0;
  detail::KeyText decoded;  // only for keys with escapes or bad bytes
  for (std::uint32_t child = self + 1; child < end;) {
    const detail::Node& key = nodes[child];
    if (key.kind == detail::NodeKind::Error) [[unlikely]] {
      return std::unexpected(detail::node_error(tree, child));
    }
    std::string_view name(tree.source.data() + key.offset + 1, key.extent);
    if ((key.flags & (detail::kEscaped | detail::kBadUtf8)) != 0) [[unlikely]] {
      if (Result<void> done = detail::decode_special_key(context, child, decoded); !done) {
        return std::unexpected(std::move(done.error()));
      }
      // Views the buffer in `decoded`, which the next special key overwrites; the name is used
      // only for the lookup that follows.
      name = decoded.text();
    }
    const std::uint32_t value = child + 1;
    const detail::Node& held = nodes[value];
    const std::uint32_t next = detail::is_container(held.kind) ? held.extent : value + 1;
    const std::ptrdiff_t index = keys_.find(name);
    if (index < 0) {
      // A skipped value must still be well-formed.
      if (held.kind == detail::NodeKind::Error || ((held.flags & detail::kIncomplete) != 0 &&
                                                   detail::is_container(held.kind))) [[unlikely]] {
        // Reached only for a value that the parser could not finish. A container around a syntax
        // error is marked incomplete, so looking at the outermost node is enough. skip is counted
        // on to refuse here, since its error is taken without asking whether there is one.
        Result<void> skipped = detail::skip(detail::Access::at(context, value));
        Error error = std::move(skipped.error());
        detail::fix_after(context, error, detail::value_end(tree, value), '}');
        return std::unexpected(std::move(error));
      }
      child = next;
      continue;
    }
    // The index is below 64, as compact_ promises, so the shift is well defined.
    const std::uint64_t bit = std::uint64_t{1} << index;
    const detail::FieldBase<T>& field = *fields_[static_cast<std::size_t>(index)];
    if ((seen & bit) != 0) [[unlikely]] {
      Error error = detail::duplicate_field(field.key);
      detail::fix_after(context, error, detail::key_end(tree, child), '}');
      return std::unexpected(std::move(error));
    }
    seen |= bit;
    if (Result<void> read = field.read(detail::Access::at(context, value), out); !read)
        [[unlikely]] {
      Error error = std::move(read.error());
      detail::fix_after(context, error, detail::value_end(tree, value), '}');
      return std::unexpected(std::move(error));
    }
    child = next;
  }
  // When every field was either given or needs nothing, the loop over the fields is saved. With
  // six required fields and the last one missing, 31 differs from 63, and fill_absent then refuses
  // the missing field by name.
  if ((seen | absent_keeps_made_) != all_fields_) {
    return fill_absent(out, [&](std::size_t i) { return ((seen >> i) & 1u) != 0; });
  }
  return {};
}

template <class T>
Result<T> Record<T>::read(const In& in) const {
  // made() supplies the starting value, so members absent from the text may keep what it holds.
  // Callers of read_into have to bring such a fresh value themselves.
  T out = made();
  if (Result<void> read = read_into(in, out); !read)
    return std::unexpected(std::move(read.error()));
  return out;
}

template <class T>
Result<void> Record<T>::read_into(const In& in, T& out) const {
  const Kind kind = in.kind();
  if (kind == Kind::Object) {
    Result<In> context = detail::enter(in);
    if (!context) return std::unexpected(std::move(context.error()));
    const detail::Tree& tree = detail::Access::tree(in);
    const std::uint32_t self = detail::Access::node(in);
    // The closing bracket's place is only worked out for a refusal that still has none.
    Result<void> done = compact_ && detail::Access::mode(in) != detail::Mode::Value
                            ? read_object(in, *context, out)
                            : read_fields(*context, out, detail::kNoCursor, [&](auto&& visit) {
                                return detail::walk_members(in, *context, visit);
                              });
    // fix_after touches only an error without a position. What is still unplaced here concerns the
    // object as a whole, such as a missing field, and goes to the object's end.
    if (!done) {
      Error error = std::move(done.error());
      detail::fix_after(*context, error, detail::inner_end(tree, self), '}');
      return std::unexpected(std::move(error));
    }
    return {};
  }
  if (kind == Kind::Array && array_form_) {
    Result<In> context = detail::enter(in);
    if (!context) return std::unexpected(std::move(context.error()));
    const detail::Tree& tree = detail::Access::tree(in);
    const std::uint32_t self = detail::Access::node(in);
    Result<T> read = read_elements(*context, self + 1, subtree_end(tree, self), detail::kNoCursor);
    if (!read) {
      Error error = std::move(read.error());
      detail::fix_after(*context, error, detail::inner_end(tree, self), ']');
      return std::unexpected(std::move(error));
    }
    // The array form is read into a record of its own and then moved, so unlike the object form it
    // leaves `out` alone when it fails.
    out = std::move(*read);
    return {};
  }
  return std::unexpected(in.invalid_type(expecting_));
}

template <class T>
Result<void> Record<T>::read_members(const In& context,
                                     const std::vector<detail::MemberRef>& members, T& out) const {
  // The members belong to an object that somebody else has entered, so no level is counted here,
  // and the cursor a visit may set is not used. Positions are left to the caller.
  return read_fields(context, out, detail::kNoCursor, [&](auto&& visit) -> Result<void> {
    detail::KeyText key;
    for (const detail::MemberRef& member : members) {
      if (auto decoded = detail::decode_key(context, member.key, key); !decoded) return decoded;
      std::uint32_t cursor = detail::kNoCursor;
      Result<void> visited =
          visit(detail::MemberStep{member.key, member.value, key.text()}, cursor);
      if (!visited) return visited;
    }
    return {};
  });
}

template <class T>
Result<T> Record<T>::read_elements(const In& context, std::uint32_t first, std::uint32_t end,
                                   std::uint32_t closing_cursor) const {
  const detail::Tree& tree = detail::Access::tree(context);
  T out = made();
  std::uint32_t child = first;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const detail::FieldBase<T>& field = *fields_[i];
    if (child >= end) {
      // In the array form only a default makes up for a missing element at the end; being an
      // optional is not enough. Five values for JavaRuntime, which has no defaults, are refused
      // with a length of 5.
      if (field.has_default) {
        field.apply_default(out);
        continue;
      }
      Error error = detail::invalid_length(i, expecting_length_);
      detail::fix_after(context, error, closing_cursor, ']');
      return std::unexpected(std::move(error));
    }
    if (tree.nodes[child].kind == detail::NodeKind::Error) {
      return std::unexpected(detail::node_error(tree, child));
    }
    Result<void> read = field.read(detail::Access::at(context, child), out);
    if (!read) {
      Error error = std::move(read.error());
      detail::fix_after(context, error, detail::value_end(tree, child), ']');
      return std::unexpected(std::move(error));
    }
    child = subtree_end(tree, child);
  }
  // Elements beyond the last field are refused; `first` and the number of fields describe how much
  // was taken.
  if (child < end) {
    return std::unexpected(detail::extra_elements(context, child, first, end, fields_.size()));
  }
  return out;
}

template <class T>
void Record<T>::write_members(Writer& writer, const T& value) const {
  // Writes no braces, so the fields can share an object with a tag or with an enclosing record.
  // Skipped fields leave out the key as well, and the flattened member's keys come last.
  for (const auto& field : fields_) {
    if (field->skipped(value)) continue;
    writer.key(field->key);
    field->write(writer, value);
  }
  if (flatten_) flatten_->write(writer, value);
}

template <class T>
void Record<T>::write(Writer& writer, const T& value) const {
  writer.begin_object();
  write_members(writer, value);
  writer.end_object();
}

// ---- Enum -------------------------------------------------------------------------------------

template <class E>
Enum<E>::Enum(std::initializer_list<std::string_view> names) {
  // The value is the position in the list, so this form suits only enumerations that count from 0
  // without gaps and in the same order as the names. Others need the constructor that takes pairs.
  std::size_t index = 0;
  for (std::string_view name : names) {
    names_.emplace_back(name);
    values_.push_back(static_cast<E>(index++));
  }
}

template <class E>
Enum<E>::Enum(std::initializer_list<std::pair<std::string_view, E>> names) {
  for (const auto& [name, value] : names) {
    // The two lists grow together, and the same index must keep meaning the same enumerator: read
    // goes from a name's index to its value, and name goes the other way.
    names_.emplace_back(name);
    values_.push_back(value);
  }
}

template <class E>
Result<E> Enum<E>::read(const In& in) const {
  Result<std::size_t> index = detail::read_unit_variant(in, names_);
  if (!index) return std::unexpected(std::move(index.error()));
  return values_[*index];
}

template <class E>
std::string_view Enum<E>::name(E value) const noexcept {
  // The first match wins, so when several names stand for one value the first listed is written,
  // while each of them can be read.
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (values_[i] == value) return names_[i];
  }
  return {};
}

template <class E>
void Enum<E>::write(Writer& writer, E value) const {
  writer.string(name(value));
}

// ---- Untagged ---------------------------------------------------------------------------------

namespace detail {
// False when A's reader refuses every value of this kind, so that an alternative that cannot
// match is passed over without making the refusal that would be dropped anyway.
template <class A>
bool may_read_kind(Kind kind) noexcept {
  // A true costs at most a wasted attempt, but a false given wrongly would hide an alternative
  // that matches. Types whose codec is unknown here therefore answer true, and only a plain Record
  // is narrowed to objects and arrays.
  if constexpr (HasAdlCodec<A>) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(json_codec(For<A>{}))>, Record<A>>) {
      return kind == Kind::Object || kind == Kind::Array;
    } else {
      return true;
    }
  } else if constexpr (HasCodecHook<A>) {
    return true;
  } else if constexpr (std::is_same_v<A, std::string>) {
    return kind == Kind::String;
  } else if constexpr (std::is_same_v<A, bool>) {
    return kind == Kind::Bool;
  } else if constexpr (std::is_arithmetic_v<A>) {
    return kind == Kind::Number;
  } else if constexpr (IsVector<A>::value || IsTuple<A>::value) {
    return kind == Kind::Array;
  } else if constexpr (IsMap<A>::value) {
    return kind == Kind::Object;
  } else {
    return true;
  }
}

template <class T, std::size_t I = 0>
Result<T> read_alternatives(const In& content, const std::string& name) {
  using Base = VariantBase<T>;
  if constexpr (I < std::variant_size_v<Base>) {
    using A = std::variant_alternative_t<I, Base>;
    if (may_read_kind<A>(content.kind())) {
      // The first alternative that reads wins, so the order in the variant matters. With an 8-bit
      // unsigned type before a 64-bit one, 300 is refused by the first and taken by the second; in
      // the opposite order the 8-bit one would never be chosen.
      auto alternative = read_value<A>(content);
      if (alternative) return T(std::in_place_index<I>, std::move(*alternative));
    }
    return read_alternatives<T, I + 1>(content, name);
  } else {
    // The refusals of the single alternatives have been dropped by now, so the error names only
    // the type as a whole.
    return std::unexpected(untagged_mismatch(name));
  }
}
}  // namespace detail

template <class T>
Result<T> Untagged<T>::read(const In& in) const {
  // The value is checked whole once, before any attempt. The alternatives then read it in the
  // buffered mode, where trying the same nodes repeatedly is harmless because reading does not
  // change the tree.
  Result<In> content = detail::buffer(in);
  if (!content) return std::unexpected(std::move(content.error()));
  return detail::read_alternatives<T>(*content, name_);
}

template <class T>
void Untagged<T>::write(Writer& writer, const T& value) const {
  // Nothing marks which alternative was written, so reading the text back may choose an earlier
  // one that also accepts it. The cast to the variant base serves types that derive from
  // std::variant.
  std::visit([&](const auto& alternative) { detail::write_value(writer, alternative); },
             static_cast<const detail::VariantBase<T>&>(value));
}

// ---- Tagged -----------------------------------------------------------------------------------

template <class T>
Tagged<T>::Tagged(std::string_view name, std::string_view tag_key,
                  std::initializer_list<std::string_view> tags, TaggedForms forms)
    : name_(name),
      expecting_("internally tagged enum " + std::string(name)),
      tag_key_(tag_key),
      forms_(forms) {
  // The tags must be in the order of the variant's alternatives, since an index into this list is
  // used directly as the index of the alternative, both when reading and when writing.
  for (std::string_view tag : tags) tags_.emplace_back(tag);
}

namespace detail {
template <class T, std::size_t I = 0>
Result<T> read_payload(const In& content, std::size_t tag, const std::vector<MemberRef>* members,
                       std::uint32_t first, std::uint32_t end) {
  using Base = VariantBase<T>;
  if constexpr (I < std::variant_size_v<Base>) {
    // Turns the tag known at run time into a compile-time index by stepping through the
    // alternatives: for tag 2 the calls with I = 0 and 1 pass it on, and the one with I = 2 reads
    // the payload.
    if (tag != I) return read_payload<T, I + 1>(content, tag, members, first, end);
    using A = std::variant_alternative_t<I, Base>;
    if constexpr (HasMemberCodec<A>) {
      decltype(auto) codec = codec_of<A>();
      // The pointer tells the two forms apart: a list of members for an object, null for an array,
      // whose elements then run from `first` to `end`.
      if (members != nullptr) {
        A payload{};
        Result<void> read = codec.read_members(content, *members, payload);
        if (!read) return std::unexpected(std::move(read.error()));
        return T(std::in_place_index<I>, std::move(payload));
      }
      Result<A> payload = codec.read_elements(content, first, end, kNoCursor);
      if (!payload) return std::unexpected(std::move(payload.error()));
      return T(std::in_place_index<I>, std::move(*payload));
    } else {
      static_assert(std::is_empty_v<A>, "a tagged payload is a Record or an empty struct");
      // An empty struct has nothing to read. Whatever else stood beside the tag was checked for
      // form by the callers and is ignored.
      return T(std::in_place_index<I>, A{});
    }
  } else {
    // Reached only if there are more tags than the variant has alternatives.
    return std::unexpected(Error::data("unknown tag"));
  }
}

template <class T>
void write_payload_members(Writer& writer, const T& value) {
  std::visit(
      [&](const auto& payload) {
        using A = std::remove_cvref_t<decltype(payload)>;
        // For an empty struct nothing is written, and the object then holds the tag alone.
        if constexpr (HasMemberCodec<A>) codec_of<A>().write_members(writer, payload);
      },
      static_cast<const VariantBase<T>&>(value));
}
}  // namespace detail

template <class T>
Result<T> Tagged<T>::read_payload(const In& context, std::size_t tag,
                                  const std::vector<detail::MemberRef>* members,
                                  std::uint32_t first, std::uint32_t end) const {
  // The members or elements have been through buffer by now, so they are read as checked content,
  // and refusals stay unplaced for a direct reader further out.
  return detail::read_payload<T>(detail::Access::with_mode(context, detail::Mode::Buffered), tag,
                                 members, first, end);
}

template <class T>
Result<T> Tagged<T>::read(const In& in) const {
  const detail::Tree& tree = detail::Access::tree(in);
  const std::uint32_t self = detail::Access::node(in);
  const Kind kind = in.kind();
  if (kind == Kind::Object) {
    Result<In> context = detail::enter(in);
    if (!context) return std::unexpected(std::move(context.error()));
    // The tag may stand anywhere in the object, so the payload can be read only after the walk.
    // Until then the other members wait in `rest` as node indexes.
    std::optional<std::size_t> tag;
    std::vector<detail::MemberRef> rest;
    Result<void> walked = detail::walk_members(
        in, *context, [&](const detail::MemberStep& step, std::uint32_t& cursor) -> Result<void> {
          const In value = detail::Access::at(*context, step.value);
          if (step.name == tag_key_) {
            if (tag) {
              cursor = detail::key_end(tree, step.key);
              return std::unexpected(detail::duplicate_field(tag_key_));
            }
            Result<std::size_t> read = detail::read_tag(value, tags_);
            if (!read) return std::unexpected(std::move(read.error()));
            tag = *read;
            return {};
          }
          // Each member is checked where it stands, so malformed content is reported in document
          // order, even before it is known which payload it belongs to.
          Result<In> taken = detail::buffer(value);
          if (!taken) return std::unexpected(std::move(taken.error()));
          rest.push_back({step.key, step.value});
          return {};
        });
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (!tag) {
      Error error = detail::missing_field(tag_key_);
      detail::fix_after(*context, error, detail::inner_end(tree, self), '}');
      return std::unexpected(std::move(error));
    }
    // The tag itself is not in `rest`, so the payload's record does not see it as an unknown key
    // or pass it to a flattened member.
    return read_payload(*context, *tag, &rest, 0, 0);
  }
  if (kind == Kind::Array && forms_ == TaggedForms::ObjectOrArray) {
    Result<In> context = detail::enter(in);
    if (!context) return std::unexpected(std::move(context.error()));
    const std::uint32_t end = subtree_end(tree, self);
    const std::uint32_t first = self + 1;
    // An empty array has no first element to serve as the tag, and is refused as if the tag key
    // were missing.
    if (first >= end) {
      Error error = detail::missing_field(tag_key_);
      detail::fix_after(*context, error, detail::inner_end(tree, self), ']');
      return std::unexpected(std::move(error));
    }
    if (tree.nodes[first].kind == detail::NodeKind::Error) {
      return std::unexpected(detail::node_error(tree, first));
    }
    Result<std::size_t> tag = detail::read_tag(detail::Access::at(*context, first), tags_);
    if (!tag) {
      Error error = std::move(tag.error());
      detail::fix_after(*context, error, detail::value_end(tree, first), ']');
      return std::unexpected(std::move(error));
    }
    const std::uint32_t rest = subtree_end(tree, first);
    // All elements after the tag are checked before any of them is read, because read_payload
    // works in the buffered mode and counts on that. For ["b",1,2] the tag is "b", and 1 and 2
    // fill the payload's fields in order.
    for (std::uint32_t child = rest; child < end; child = subtree_end(tree, child)) {
      if (tree.nodes[child].kind == detail::NodeKind::Error) {
        return std::unexpected(detail::node_error(tree, child));
      }
      Result<In> taken = detail::buffer(detail::Access::at(*context, child));
      if (!taken) return std::unexpected(std::move(taken.error()));
    }
    return read_payload(*context, *tag, nullptr, rest, end);
  }
  return std::unexpected(in.invalid_type(expecting_));
}

template <class T>
Result<void> Tagged<T>::read_members(const In& context,
                                     const std::vector<detail::MemberRef>& members, T& out) const {
  std::optional<std::size_t> tag;
  std::vector<detail::MemberRef> rest;
  detail::KeyText key;
  // The form used when this type is itself flattened or a payload: the members come from an object
  // already walked, so the tag is picked out of the list and the rest is passed on. Refusals leave
  // without a position.
  for (const detail::MemberRef& member : members) {
    if (auto decoded = detail::decode_key(context, member.key, key); !decoded) return decoded;
    if (key.text() != tag_key_) {
      rest.push_back(member);
      continue;
    }
    if (tag) return std::unexpected(detail::duplicate_field(tag_key_));
    Result<std::size_t> read = detail::read_tag(detail::Access::at(context, member.value), tags_);
    if (!read) return std::unexpected(std::move(read.error()));
    tag = *read;
  }
  if (!tag) return std::unexpected(detail::missing_field(tag_key_));
  Result<T> payload = read_payload(context, *tag, &rest, 0, 0);
  if (!payload) return std::unexpected(std::move(payload.error()));
  // Assigned only once the payload is complete, so a refusal leaves `out` as it was.
  out = std::move(*payload);
  return {};
}

template <class T>
void Tagged<T>::write_members(Writer& writer, const T& value) const {
  writer.key(tag_key_);
  // The variant must hold a value, and the tags must cover its index, since neither is checked
  // here. The tag goes before the payload's members, though reading accepts it anywhere.
  writer.string(tags_[static_cast<const detail::VariantBase<T>&>(value).index()]);
  detail::write_payload_members(writer, value);
}

template <class T>
void Tagged<T>::write(Writer& writer, const T& value) const {
  writer.begin_object();
  write_members(writer, value);
  writer.end_object();
}

// ---- In ---------------------------------------------------------------------------------------

// Asked for every value a codec reads, so it stays inline.
inline Kind In::kind() const noexcept { return detail::kind_of(tree_->nodes[node_].kind); }

template <class T>
Result<T> In::read() const {
  return detail::read_value<T>(*this);
}

template <class C>
auto In::read_with(const C& codec) const -> decltype(codec.read(std::declval<const In&>())) {
  // Custom codecs are spared the Error node, which would look like null to them. This is why
  // fields, lists and optionals call read_with and not the codec itself.
  if (detail::Access::info(*this).kind == detail::NodeKind::Error) {
    return std::unexpected(detail::node_error(*tree_, node_));
  }
  return codec.read(*this);
}

template <class F>
Result<void> In::elements(std::string_view expected, F&& each) const {
  if (kind() != Kind::Array) return std::unexpected(invalid_type(expected));
  Result<In> context = detail::enter(*this);
  if (!context) return std::unexpected(std::move(context.error()));
  const detail::Tree& tree = *tree_;
  const std::uint32_t end = subtree_end(tree, node_);
  // Steps over whole subtrees, so a callback sees only direct elements. In [[1,2],3] the inner
  // array is node 1 and its subtree ends at 4, so the children visited are nodes 1 and 4.
  for (std::uint32_t child = node_ + 1; child < end; child = subtree_end(tree, child)) {
    if (tree.nodes[child].kind == detail::NodeKind::Error) {
      return std::unexpected(detail::node_error(tree, child));
    }
    Result<void> done = each(detail::Access::at(*context, child));
    if (!done) {
      // Whatever the callback refuses without a position is placed after the element it was given.
      Error error = std::move(done.error());
      detail::fix_after(*context, error, detail::value_end(tree, child), ']');
      return std::unexpected(std::move(error));
    }
  }
  return {};
}

template <class F>
Result<void> In::members(std::string_view expected, F&& each) const {
  if (kind() != Kind::Object) return std::unexpected(invalid_type(expected));
  Result<In> context = detail::enter(*this);
  if (!context) return std::unexpected(std::move(context.error()));
  return detail::walk_members(*this, *context,
                              [&](const detail::MemberStep& step, std::uint32_t&) -> Result<void> {
                                const In value = detail::Access::at(*context, step.value);
                                // The callback gets the bare value and may never read it through
                                // read or read_with, so a syntax error is caught here first. The
                                // name it receives is good only during the call.
                                if (detail::Access::info(value).kind == detail::NodeKind::Error) {
                                  return std::unexpected(detail::node_error(*tree_, step.value));
                                }
                                return each(step.name, value);
                              });
}

// ---- Entry points -----------------------------------------------------------------------------

template <class T>
Result<T> read(std::string_view bytes) {
  // The tree lives only in this call and its storage is reused afterwards, so a T that keeps a
  // Value or a view into the nodes must not be read this way.
  detail::Tree tree = detail::parse_tree(bytes, detail::take_node_storage());
  // Node 0 is the root, so the parser has to deliver at least one node, be it an Error node.
  const In root = detail::Access::make_in(&tree, 0, 0, detail::Mode::Direct);
  Result<T> value = detail::read_value<T>(root);
  // A codec that left part of the value unread must not let a malformed document pass.
  if (value && tree.failed()) value = std::unexpected(detail::tree_error(tree));
  // The last use of the nodes: the value and any error have to be finished by now, since the tree
  // is empty after the move.
  detail::give_back_node_storage(std::move(tree.nodes));
  return value;
}

template <class T>
Result<T> read(Value value) {
  const detail::Tree* tree = detail::Access::tree(value);
  // The depth starts again at 0 for this value, however deep it lies in its document, so the
  // nesting limit is counted from here.
  return detail::read_value<T>(
      detail::Access::make_in(tree, detail::Access::index(value), 0, detail::Mode::Direct));
}

template <class T>
Result<T> from_value(Value value) {
  const detail::Tree* tree = detail::Access::tree(value);
  const std::uint32_t index = detail::Access::index(value);
  // The whole value is checked first because the free-form mode does not limit depth when entering
  // containers. This check is what bounds the recursion of the read below, and it also refuses
  // parts that T would have skipped.
  if (Result<void> checked = detail::check_free(*tree, index); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // In this mode the last of several equal keys counts and errors carry no positions, so the same
  // text can succeed here and be refused as a duplicate by read.
  return detail::read_value<T>(detail::Access::make_in(tree, index, 0, detail::Mode::Value));
}

template <class T>
void Writer::value(const T& value) {
  detail::write_value(*this, value);
}

template <class T>
std::string write(const T& value, Layout layout) {
  std::string out;
  Writer writer(out, layout);
  // A failure recorded by the writer is not reported from here; write_checked is the variant for
  // callers that need to know.
  writer.value(value);
  return out;
}

template <class T>
Result<std::string> write_checked(const T& value, Layout layout) {
  std::string out;
  Writer writer(out, layout);
  writer.value(value);
  // Asked only after the whole value has been written, so the first look at a failure comes at the
  // end, and the text produced up to then is dropped.
  if (writer.failure()) return std::unexpected(*writer.failure());
  return out;
}

}  // namespace tarvin::utils::json
