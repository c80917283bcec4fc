// The tokenizer: one pass over the bytes, no recursion, nodes in document order.

#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utils/json/detail/json_text.hpp"
#include "utils/json/detail/spare_pool.hpp"

namespace tarvin::utils::json::detail {
namespace {

// Multiplying by this copies a byte into all eight lanes of a word: kOnes * 0x22 is
// 0x2222222222222222.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Bytes that end the fast path through a string: '"', '\\', control characters, non-ASCII.
inline std::uint64_t special_bytes(std::uint64_t word) noexcept {
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  // A lane equal to the quote is 0 after the XOR, so subtracting 1 borrows and sets its high bit.
  // The borrow can also mark the lane above it: in the text "# the '#' becomes 0x01 and is marked
  // too. False marks only appear above a true one, so the lowest mark is exact and callers must
  // use no other.
  const std::uint64_t has_quote = (quote - kOnes) & ~quote;
  const std::uint64_t has_backslash = (backslash - kOnes) & ~backslash;
  // A lane below 0x20 goes negative here, as 0x1f - 0x20 leaves 0xff, while 0x20 itself leaves 0
  // and passes. Lanes from 0x80 are masked out by ~word and caught by the plain word in the
  // return.
  const std::uint64_t has_control = (word - kOnes * 0x20) & ~word;
  return (has_quote | has_backslash | has_control | word) & kHighs;
}

#if defined(__SSE2__)
// One bit per byte of the sixteen at `at`: white space.
inline int space_mask(const unsigned char* at) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i space =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  const __m128i other =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
  return _mm_movemask_epi8(_mm_or_si128(space, other));
}

// One bit per byte of the sixteen at `at`: the bytes that end the fast path through a string. A
// signed comparison takes control characters and every byte from 0x80 at once.
inline int string_special_mask(const unsigned char* at) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  const __m128i low_or_high = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), low_or_high));
}
#endif

// A state machine that appends nodes to the tree it was given. Nesting is held in open_ instead of
// the call stack, so depth costs one index per open container. A run ends either with the root
// closed and only white space behind it, or with one error node as the last node.
class Parser {
 public:
  explicit Parser(Tree& tree)
      : nodes_(tree.nodes),
        begin_(reinterpret_cast<const unsigned char*>(tree.source.data())),
        end_(begin_ + tree.source.size()),
        size_(static_cast<std::uint32_t>(tree.source.size())) {}

  void run();

 private:
  // Value expects any value, the two First states also accept the closing bracket of an empty
  // container, and AfterValue decides between a comma, a closing bracket and the end of the
  // document.
  enum class State { Value, FirstInArray, FirstInObject, AfterValue };

  // The reading position lives in a local of run() and is handed down by reference, so that it
  // stays in a register instead of going through memory on every byte.
  using Byte = const unsigned char*;

  // The cast loses nothing, because parse_tree turns away sources whose size does not fit before a
  // Parser is built.
  std::uint32_t at(Byte p) const noexcept { return static_cast<std::uint32_t>(p - begin_); }
  // Where an error stands when the reader has only looked at the byte at `index`.
  std::uint32_t peek_at(std::uint32_t index) const noexcept {
    // Error positions count bytes up to and including the one looked at: with 5 bytes, index 2
    // gives 3, and index 5, the end, stays 5.
    return index < size_ ? index + 1 : size_;
  }

  [[gnu::always_inline]] void skip_space(Byte& p) const noexcept {
    while (p < end_) {
      const unsigned char c = *p;
      // The first comparison settles nearly every byte that starts a token, so text without white
      // space pays for one test and never reaches the block loops.
      if (c > ' ' || (c != ' ' && c != '\n' && c != '\r' && c != '\t')) break;
      ++p;
      // Indentation and line ends come in runs: take them a block at a time.
#if defined(__SSE2__)
      while (end_ - p >= 16) {
        // The mask keeps the sixteen lane bits. Without it the upper bits of the inverted int
        // would be set, and a block of pure white space would look as if it ended at byte 16.
        const int other = ~space_mask(p) & 0xffff;
        if (other != 0) {
          p += __builtin_ctz(static_cast<unsigned>(other));
          return;
        }
        p += 16;
      }
#else
      while (end_ - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // Only a block of eight plain spaces is skipped whole; line ends, tabs and mixed blocks go
        // back to the outer loop byte by byte.
        if (word != kOnes * ' ') break;
        p += 8;
      }
#endif
    }
  }

  void push(NodeKind kind, std::uint8_t flags, std::uint32_t offset, std::uint32_t extent) {
    nodes_.push_back(Node{kind, flags, 0, offset, extent});
  }

  // Counts an element, or a member by its value, in the container that is open.
  void count_child() noexcept {
    if (open_.empty()) return;
    std::uint16_t& children = nodes_[open_.back()].children;
    // The count stops at kManyChildren instead of wrapping, so that value means "this many or
    // more".
    if (children < kManyChildren) ++children;
  }

  void open(NodeKind kind, Byte& p) {
    // The parent is counted before the new container goes on the stack; the other way round the
    // container would count itself.
    count_child();
    open_.push_back(static_cast<std::uint32_t>(nodes_.size()));
    // The extent stays 0 until close() or fail() fills it in.
    push(kind, 0, at(p), 0);
    ++p;
  }

  void close(Byte& p) noexcept {
    // A container's extent is the index just past its last descendant, not a byte length, so a
    // reader can jump over it. For [1,2] at node 0 the numbers are nodes 1 and 2, and the extent
    // is 3; an empty array at node 0 gets 1.
    nodes_[open_.back()].extent = static_cast<std::uint32_t>(nodes_.size());
    open_.pop_back();
    ++p;
  }

  // Records the error and ends parsing: every open container ends after the error node.
  bool fail(Code code, std::uint32_t index, std::uint32_t token) {
    // An error node reuses the common fields: flags holds the code, offset the start of the
    // offending token and extent the error position.
    push(NodeKind::Error, static_cast<std::uint8_t>(code), token, index);
    // Taken after the push, so the error node lies inside every container still open. For "[1,"
    // the array is node 0, the error node 2, and the array's extent becomes 3.
    const auto end = static_cast<std::uint32_t>(nodes_.size());
    for (std::uint32_t container : open_) {
      nodes_[container].extent = end;
      nodes_[container].flags |= kIncomplete;
    }
    // Always false, so that the parse functions can return the call directly and run() stops.
    return false;
  }

  bool parse_string(Byte& p, bool is_key);
  bool parse_number(Byte& p);
  bool parse_literal(Byte& p, NodeKind kind, const char* rest, std::uint32_t length);
  bool parse_value(Byte& p);
  bool parse_key(Byte& p);

  std::vector<Node>& nodes_;
  // Indices into nodes_ of the containers not yet closed, innermost last. Pointers would not do,
  // since nodes_ may reallocate as it grows.
  std::vector<std::uint32_t> open_;
  const unsigned char* const begin_;
  const unsigned char* const end_;
  const std::uint32_t size_;
};

[[gnu::always_inline]] inline bool Parser::parse_string(Byte& p, bool is_key) {
  const std::uint32_t start = at(p);
  ++p;
  std::uint8_t flags = 0;
  while (true) {
#if defined(__SSE2__)
    while (end_ - p >= 16) {
      const int special = string_special_mask(p);
      if (special != 0) {
        p += __builtin_ctz(static_cast<unsigned>(special));
        goto found;
      }
      p += 16;
    }
#endif
    // With SSE2 this loop only sees the last fifteen bytes or fewer; a tail under eight bytes is
    // walked singly by the checks below.
    while (end_ - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t special = special_bytes(word);
      if (special != 0) {
        // The lowest mark is at bit 7 of its lane, so dividing the bit number by 8 gives the byte:
        // bit 23 means byte 2.
        p += static_cast<unsigned>(__builtin_ctzll(special)) >> 3;
        break;
      }
      p += 8;
    }
#if defined(__SSE2__)
  found:
#endif
    // Reached with p at the end, at a special byte, or at an ordinary byte of a short tail, so
    // each case must be told apart again.
    if (p == end_) return fail(Code::EofWhileParsingString, size_, start);
    const unsigned char c = *p;
    if (c == '"') break;
    if (c == '\\') {
      // Escapes are checked but not decoded; the flag tells a reader that the raw bytes differ
      // from the text they stand for.
      flags |= kEscaped;
      ++p;
      if (p == end_) return fail(Code::EofWhileParsingString, size_, start);
      const unsigned char escape = *p++;
      if (escape == 'u') {
        // Fewer than four bytes left counts as an unfinished string, whatever those bytes are.
        if (end_ - p < 4) return fail(Code::EofWhileParsingString, size_, start);
        if (!is_hex(p[0]) || !is_hex(p[1]) || !is_hex(p[2]) || !is_hex(p[3])) {
          // The position is that of the fourth digit, whichever of the four was wrong.
          return fail(Code::InvalidEscape, at(p) + 4, start);
        }
        p += 4;
      } else if (!is_short_escape(escape)) {
        return fail(Code::InvalidEscape, at(p), start);
      }
    } else if (c < 0x20) {
      return fail(Code::ControlCharacterWhileParsingString, at(p) + 1, start);
    } else if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(p, end_);
      if (length == 0) {
        // Malformed UTF-8 does not stop the parse; it is only flagged. Just one byte is passed, so
        // a quote right after a broken sequence still closes the string.
        flags |= kBadUtf8;
        ++p;
      } else {
        p += length;
      }
    } else {
      ++p;
    }
  }
  // The node's offset is the opening quote, but its length leaves out both quotes: for "ab" at 0
  // the closing quote is at 3, and 3 - 0 - 1 is 2.
  const std::uint32_t length = at(p) - start - 1;
  ++p;
  if (is_key) {
    push(NodeKind::String, flags, start, length);
  } else {
    // Only values count, so an object's count is its number of members and not twice that.
    count_child();
    push(NodeKind::String, flags, start, length);
  }
  return true;
}

inline bool Parser::parse_number(Byte& p) {
  const std::uint32_t start = at(p);
  std::uint8_t flags = 0;
  // Reading without an end check relies on parse_value having already looked at this byte.
  if (*p == '-') {
    flags |= kNegative;
    ++p;
    if (p == end_) return fail(Code::EofWhileParsingValue, size_, start);
  }
  if (*p == '0') {
    ++p;
    // A leading zero must stand alone: 01 fails here with position 2, while 0, 0.5 and 0e1 go on.
    if (p < end_ && is_digit(*p)) return fail(Code::InvalidNumber, peek_at(at(p)), start);
  } else if (is_digit(*p)) {
    ++p;
    while (p < end_ && is_digit(*p)) ++p;
  } else {
    return fail(Code::InvalidNumber, at(p) + 1, start);
  }
  if (p < end_ && *p == '.') {
    // Set by a fraction or an exponent, so 1e5 carries it although its value is whole.
    flags |= kFloatSyntax;
    ++p;
    if (p == end_) return fail(Code::EofWhileParsingValue, size_, start);
    if (!is_digit(*p)) return fail(Code::InvalidNumber, peek_at(at(p)), start);
    while (p < end_ && is_digit(*p)) ++p;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    flags |= kFloatSyntax;
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_) return fail(Code::EofWhileParsingValue, size_, start);
    if (!is_digit(*p)) return fail(Code::InvalidNumber, at(p) + 1, start);
    while (p < end_ && is_digit(*p)) ++p;
  }
  count_child();
  // Only the extent of the text is stored and nothing is converted. What follows the number is
  // left to run(), so 1x becomes a number and then an error for the x.
  push(NodeKind::Number, flags, start, at(p) - start);
  return true;
}

inline bool Parser::parse_literal(Byte& p, NodeKind kind, const char* rest, std::uint32_t length) {
  // The caller's switch has matched the first letter; rest holds the others, which is why the
  // node's length is length + 1.
  const std::uint32_t start = at(p);
  ++p;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (p == end_) return fail(Code::EofWhileParsingValue, size_, start);
    if (*p != static_cast<unsigned char>(rest[i])) {
      return fail(Code::ExpectedSomeIdent, at(p) + 1, start);
    }
    ++p;
  }
  count_child();
  push(kind, 0, start, length + 1);
  return true;
}

// A scalar value, or the opening bracket of a container (its contents follow in run()).
[[gnu::always_inline]] inline bool Parser::parse_value(Byte& p) {
  if (p == end_) return fail(Code::EofWhileParsingValue, size_, size_);
  switch (*p) {
    case '"': return parse_string(p, false);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return parse_number(p);
    case 't': return parse_literal(p, NodeKind::True, "rue", 3);
    case 'f': return parse_literal(p, NodeKind::False, "alse", 4);
    case 'n': return parse_literal(p, NodeKind::Null, "ull", 3);
    // Brackets do not get here as containers, since run() takes '{' and '[' first; a stray ']' or
    // ',' ends up in this case.
    default: return fail(Code::ExpectedSomeValue, peek_at(at(p)), at(p));
  }
}

// A key and its colon; the parser is at the opening quote.
[[gnu::always_inline]] inline bool Parser::parse_key(Byte& p) {
  // The key's node is pushed directly before its value's, so the nodes directly inside an object
  // alternate between key and value.
  if (!parse_string(p, true)) return false;
  skip_space(p);
  if (p == end_) return fail(Code::EofWhileParsingObject, size_, size_);
  if (*p != ':') return fail(Code::ExpectedColon, peek_at(at(p)), at(p));
  ++p;
  return true;
}

void Parser::run() {
  Byte p = begin_;
  State state = State::Value;
  while (true) {
    switch (state) {
      case State::Value:
        skip_space(p);
        // At the end of input both tests fail and parse_value reports the missing value, which
        // also covers an empty document.
        if (p < end_ && *p == '{') {
          open(NodeKind::Object, p);
          state = State::FirstInObject;
        } else if (p < end_ && *p == '[') {
          open(NodeKind::Array, p);
          state = State::FirstInArray;
        } else {
          if (!parse_value(p)) return;
          state = State::AfterValue;
        }
        break;
      case State::FirstInArray:
        skip_space(p);
        if (p == end_) {
          fail(Code::EofWhileParsingList, size_, size_);
          return;
        }
        if (*p == ']') {
          close(p);
          state = State::AfterValue;
        } else {
          // The byte is not consumed; the Value state reads it again as the first element.
          state = State::Value;
        }
        break;
      case State::FirstInObject:
        skip_space(p);
        if (p == end_) {
          fail(Code::EofWhileParsingObject, size_, size_);
          return;
        }
        if (*p == '}') {
          close(p);
          state = State::AfterValue;
        } else if (*p == '"') {
          if (!parse_key(p)) return;
          state = State::Value;
        } else {
          fail(Code::KeyMustBeAString, peek_at(at(p)), at(p));
          return;
        }
        break;
      case State::AfterValue: {
        // The root value is complete, so only white space may remain.
        if (open_.empty()) {
          skip_space(p);
          if (p != end_) fail(Code::TrailingCharacters, peek_at(at(p)), at(p));
          return;
        }
        skip_space(p);
        const bool in_array = nodes_[open_.back()].kind == NodeKind::Array;
        if (p == end_) {
          fail(in_array ? Code::EofWhileParsingList : Code::EofWhileParsingObject, size_, size_);
          return;
        }
        const unsigned char c = *p;
        if (in_array) {
          if (c == ']') {
            // The state stays AfterValue: the container just closed is itself a finished value of
            // its parent, or the root.
            close(p);
          } else if (c == ',') {
            ++p;
            skip_space(p);
            // Checked here because the Value state would report ']' as a missing value. For [1,]
            // the position is 4. If the input ends after the comma, the Value state reports that.
            if (p < end_ && *p == ']') {
              fail(Code::TrailingComma, peek_at(at(p)), at(p));
              return;
            }
            state = State::Value;
          } else {
            fail(Code::ExpectedListCommaOrEnd, peek_at(at(p)), at(p));
            return;
          }
        } else {
          if (c == '}') {
            close(p);
          } else if (c == ',') {
            ++p;
            skip_space(p);
            if (p == end_) {
              fail(Code::EofWhileParsingValue, size_, size_);
              return;
            }
            if (*p == '"') {
              if (!parse_key(p)) return;
              state = State::Value;
            } else if (*p == '}') {
              fail(Code::TrailingComma, peek_at(at(p)), at(p));
              return;
            } else {
              fail(Code::KeyMustBeAString, peek_at(at(p)), at(p));
              return;
            }
          } else {
            fail(Code::ExpectedObjectCommaOrEnd, peek_at(at(p)), at(p));
            return;
          }
        }
        break;
      }
    }
  }
}

}  // namespace

namespace {

// Trees that are only read through (json::read) hand their nodes' storage back for a next
// document; a very large one is let go.
constexpr std::size_t kMaxSpareNodes = (std::size_t{2} << 20) / sizeof(Node);

SparePool<std::vector<Node>, 4>& spare_nodes() noexcept {
  // Never destroyed: a thread may still parse while the process ends.
  static auto* const pool = new SparePool<std::vector<Node>, 4>();
  return *pool;
}

}  // namespace

std::vector<Node> take_node_storage() noexcept { return spare_nodes().take(); }

void give_back_node_storage(std::vector<Node>&& nodes) noexcept {
  // A vector refused here is left untouched, so its memory stays with the caller's object.
  if (nodes.capacity() == 0 || nodes.capacity() > kMaxSpareNodes) return;
  // Clearing keeps the capacity, which is the part worth reusing.
  nodes.clear();
  spare_nodes().give_back(std::move(nodes));
}

Tree parse_tree(std::string_view source, TokenizerMode mode) {
  return parse_tree(source, {}, mode);
}

Tree parse_tree(std::string_view source, std::vector<Node> storage, TokenizerMode mode) {
  Tree tree;
  tree.source = source;
  tree.nodes = std::move(storage);
  // Storage from an earlier document may still hold nodes; only its capacity is wanted.
  tree.nodes.clear();
  // Offsets and lengths are 32-bit. Refusing the maximum itself as well keeps every position
  // within range.
  if (source.size() >= std::numeric_limits<std::uint32_t>::max()) {
    tree.nodes.push_back(Node{NodeKind::Error, static_cast<std::uint8_t>(Code::TooLarge), 0, 0, 0});
    return tree;
  }
  // Indented version documents hold one node per 30 bytes, compact ones one per 17.
  tree.nodes.reserve(source.size() / 16 + 8);
  // When the fast parser returns false, its outcome is dropped and the whole source is read again
  // below; Careful goes there directly.
  if (mode != TokenizerMode::Careful && parse_tree_fast(tree, mode)) {
    return tree;
  }
  // Container indices and extents count from the start of the vector, so Parser must begin with it
  // empty.
  tree.nodes.clear();
  Parser(tree).run();
  return tree;
}

}  // namespace tarvin::utils::json::detail
