// The fast path of the tokenizer for well-formed documents. A first stage classifies 64 bytes at a
// time with vector compares and lists the positions of the structural bytes (brackets, colons,
// commas, both quotes of every string and the first byte of every number or literal); a second
// stage walks that list and writes the same nodes the careful tokenizer writes. Anything the fast
// path does not take for certain (a syntax error, a control character in a string, a bad escape,
// a truncated document) makes it give up, and the careful tokenizer parses the document again, so
// errors and their positions come from one place.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define TARVIN_JSON_FAST_PATH 1
#endif

#include "utils/json/detail/json_text.hpp"
#include "utils/json/detail/spare_pool.hpp"

namespace tarvin::utils::json::detail {

#if defined(TARVIN_JSON_FAST_PATH)
namespace {

// One bit per byte of a 64-byte block.
struct BlockMasks {
  std::uint64_t quote;
  std::uint64_t backslash;
  std::uint64_t space;
  std::uint64_t op;           // { } [ ] : ,
  std::uint64_t below_space;  // control characters and every byte from 0x80
  std::uint64_t high;         // bytes from 0x80
};

inline std::uint64_t join(std::uint32_t low, std::uint32_t high) noexcept {
  return static_cast<std::uint64_t>(low) | (static_cast<std::uint64_t>(high) << 32);
}

[[gnu::target("avx2"), gnu::always_inline]] inline std::uint32_t bits32(__m256i m) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}

// Byte classes by a lookup on each nibble: the class bits are set in both tables' entries.
//   1 ','  2 ':'  4 '[' ']' '{' '}'  8 ' '  16 '\t' '\n' '\r'
constexpr std::uint8_t kOpClasses = 1 | 2 | 4;
constexpr std::uint8_t kSpaceClasses = 8 | 16;
#define TARVIN_LOW_NIBBLE_CLASSES 8, 0, 0, 0, 0, 0, 0, 0, 0, 16, 18, 4, 1, 20, 0, 0
#define TARVIN_HIGH_NIBBLE_CLASSES 16, 0, 9, 2, 0, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0

[[gnu::target("avx2"), gnu::always_inline]] inline std::uint32_t classify32(
    const unsigned char* at, std::uint32_t& quote, std::uint32_t& backslash, std::uint32_t& space,
    std::uint32_t& below_space, std::uint32_t& high) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i low_table = _mm256_setr_epi8(TARVIN_LOW_NIBBLE_CLASSES, TARVIN_LOW_NIBBLE_CLASSES);
  const __m256i high_table =
      _mm256_setr_epi8(TARVIN_HIGH_NIBBLE_CLASSES, TARVIN_HIGH_NIBBLE_CLASSES);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i classes = _mm256_and_si256(
      _mm256_shuffle_epi8(low_table, _mm256_and_si256(v, nibble)),
      _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
  const __m256i zero = _mm256_setzero_si256();
  space =
      ~bits32(_mm256_cmpeq_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(kSpaceClasses)), zero));
  quote = bits32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')));
  backslash = bits32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')));
  below_space = bits32(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v));
  high = bits32(v);
  return ~bits32(_mm256_cmpeq_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(kOpClasses)), zero));
}

[[gnu::target("avx2"), gnu::always_inline]] inline BlockMasks classify_avx2(
    const unsigned char* at) noexcept {
  std::uint32_t q[2], b[2], s[2], l[2], h[2];
  const std::uint32_t op0 = classify32(at, q[0], b[0], s[0], l[0], h[0]);
  const std::uint32_t op1 = classify32(at + 32, q[1], b[1], s[1], l[1], h[1]);
  return {join(q[0], q[1]), join(b[0], b[1]), join(s[0], s[1]),
          join(op0, op1),   join(l[0], l[1]), join(h[0], h[1])};
}

[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline BlockMasks classify_avx512(
    const unsigned char* at) noexcept {
  const __m512i v = _mm512_loadu_si512(at);
  const __m512i low_table = _mm512_broadcast_i32x4(_mm_setr_epi8(TARVIN_LOW_NIBBLE_CLASSES));
  const __m512i high_table = _mm512_broadcast_i32x4(_mm_setr_epi8(TARVIN_HIGH_NIBBLE_CLASSES));
  const __m512i nibble = _mm512_set1_epi8(0x0f);
  const __m512i classes = _mm512_and_si512(
      _mm512_shuffle_epi8(low_table, _mm512_and_si512(v, nibble)),
      _mm512_shuffle_epi8(high_table, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
  BlockMasks m;
  m.quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  m.backslash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
  m.space = _mm512_test_epi8_mask(classes, _mm512_set1_epi8(kSpaceClasses));
  m.op = _mm512_test_epi8_mask(classes, _mm512_set1_epi8(kOpClasses));
  m.below_space = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(0x20));
  m.high = _mm512_movepi8_mask(v);
  return m;
}

inline std::uint32_t classify16(const unsigned char* at, std::uint32_t& quote,
                                std::uint32_t& backslash, std::uint32_t& space,
                                std::uint32_t& below_space, std::uint32_t& high) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const auto mask = [](__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); };
  quote = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  backslash = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  space = mask(_mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')))));
  below_space = mask(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  high = mask(v);
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  return mask(_mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                   _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')), _mm_cmpeq_epi8(v, _mm_set1_epi8(',')))));
}

inline BlockMasks classify_sse2(const unsigned char* at) noexcept {
  BlockMasks out{};
  for (int part = 0; part < 4; ++part) {
    std::uint32_t q, b, s, l, h;
    const std::uint32_t op = classify16(at + 16 * part, q, b, s, l, h);
    const int shift = 16 * part;
    out.quote |= static_cast<std::uint64_t>(q) << shift;
    out.backslash |= static_cast<std::uint64_t>(b) << shift;
    out.space |= static_cast<std::uint64_t>(s) << shift;
    out.op |= static_cast<std::uint64_t>(op) << shift;
    out.below_space |= static_cast<std::uint64_t>(l) << shift;
    out.high |= static_cast<std::uint64_t>(h) << shift;
  }
  return out;
}

inline std::uint64_t prefix_xor(std::uint64_t x) noexcept {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The same by one carry-less multiplication with all ones.
[[gnu::target("pclmul"), gnu::always_inline]] inline std::uint64_t prefix_xor_clmul(
    std::uint64_t x) noexcept {
  const __m128i product =
      _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

// The structural positions of a document, a window at a time, so that their list stays small.
class Indexer {
 public:
  static constexpr std::size_t kWindowBlocks = 128;

  enum class Vectors { Sse2, Avx2, Avx512 };

  // A window's positions and the slack that the last, whole-vector stores write past them.
  static constexpr std::size_t kPositions = kWindowBlocks * 64 + 64;

  Indexer(const unsigned char* begin, std::size_t size, Vectors vectors)
      : begin_(begin), size_(size), vectors_(vectors), positions_(take_positions()) {}
  ~Indexer() { spare_positions().give_back(std::move(positions_)); }
  Indexer(const Indexer&) = delete;
  Indexer& operator=(const Indexer&) = delete;

  // The next structural position, or false at the end of the document.
  bool peek(std::uint32_t& position) {
    if (next_ == count_ && !refill()) return false;
    position = positions_[next_];
    return true;
  }
  void advance() noexcept { ++next_; }
  bool take(std::uint32_t& position) {
    if (!peek(position)) return false;
    ++next_;
    return true;
  }

  // Whether the document ended inside a string or held a control character in one.
  bool broken() const noexcept { return broken_; }
  // Whether some string byte between `from` and `to` (exclusive) is a backslash or non-ASCII.
  bool special_between(std::uint32_t from, std::uint32_t to) const noexcept {
    if (special_.empty() || to <= from + 1) return false;
    std::uint32_t first = from + 1;
    const std::uint32_t last = to - 1;
    while (first <= last) {
      const std::uint32_t word = first >> 6;
      std::uint64_t bits = special_[word] >> (first & 63);
      const std::uint32_t span = std::min<std::uint32_t>(64 - (first & 63), last - first + 1);
      if (span < 64) bits &= (std::uint64_t{1} << span) - 1;
      if (bits != 0) return true;
      first += span;
    }
    return false;
  }

 private:
  bool refill() {
    next_ = 0;
    count_ = 0;
    while (count_ == 0) {
      if (block_ * 64 >= size_) return false;
      switch (vectors_) {
        case Vectors::Avx512: fill_avx512(); break;
        case Vectors::Avx2: fill_avx2(); break;
        case Vectors::Sse2: fill_sse2(); break;
      }
    }
    return true;
  }

  [[gnu::target("avx512f,avx512bw,avx512vbmi2,pclmul,popcnt,bmi")]] void fill_avx512() {
    const std::size_t blocks = (size_ + 63) / 64;
    const std::size_t stop = std::min(blocks, block_ + kWindowBlocks);
    for (; block_ < stop; ++block_) {
      const std::size_t offset = block_ * 64;
      const BlockMasks m =
          classify_avx512(size_ - offset >= 64 ? begin_ + offset : padded_tail(offset));
      const std::uint64_t quotes = unescaped_quotes(m);
      flatten_avx512(step(m, quotes, prefix_xor_clmul(quotes), offset),
                     static_cast<std::uint32_t>(offset));
    }
  }

  [[gnu::target("avx2,pclmul,popcnt,bmi")]] void fill_avx2() {
    const std::size_t blocks = (size_ + 63) / 64;
    const std::size_t stop = std::min(blocks, block_ + kWindowBlocks);
    for (; block_ < stop; ++block_) {
      const std::size_t offset = block_ * 64;
      const BlockMasks m =
          classify_avx2(size_ - offset >= 64 ? begin_ + offset : padded_tail(offset));
      const std::uint64_t quotes = unescaped_quotes(m);
      flatten(step(m, quotes, prefix_xor_clmul(quotes), offset),
              static_cast<std::uint32_t>(offset));
    }
  }

  void fill_sse2() {
    const std::size_t blocks = (size_ + 63) / 64;
    const std::size_t stop = std::min(blocks, block_ + kWindowBlocks);
    for (; block_ < stop; ++block_) {
      const std::size_t offset = block_ * 64;
      const BlockMasks m =
          classify_sse2(size_ - offset >= 64 ? begin_ + offset : padded_tail(offset));
      const std::uint64_t quotes = unescaped_quotes(m);
      flatten(step(m, quotes, prefix_xor(quotes), offset), static_cast<std::uint32_t>(offset));
    }
  }

  // The last, short block with spaces after the document's end.
  const unsigned char* padded_tail(std::size_t offset) noexcept {
    std::memset(tail_, ' ', sizeof tail_);
    std::memcpy(tail_, begin_ + offset, size_ - offset);
    return tail_;
  }

  // The quotes that a backslash does not escape.
  [[gnu::always_inline]] std::uint64_t unescaped_quotes(const BlockMasks& m) noexcept {
    std::uint64_t escaped = escaped_carry_;
    escaped_carry_ = 0;
    if (m.backslash != 0) {
      // Backslashes are rare: a backslash escapes the next byte unless it is escaped itself.
      for (std::uint64_t rest = m.backslash; rest != 0; rest &= rest - 1) {
        const int i = std::countr_zero(rest);
        if ((escaped >> i) & 1) continue;
        if (i == 63) {
          escaped_carry_ = 1;
        } else {
          escaped |= std::uint64_t{1} << (i + 1);
        }
      }
    }
    return m.quote & ~escaped;
  }

  // The structural bits of a block; `quote_parity` is the prefix XOR of `quotes`.
  [[gnu::always_inline]] std::uint64_t step(const BlockMasks& m, std::uint64_t quotes,
                                            std::uint64_t quote_parity, std::size_t offset) {
    // Set from an opening quote up to the byte before its closing quote.
    const std::uint64_t in_string = quote_parity ^ in_string_carry_;
    in_string_carry_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);

    const std::uint64_t content = in_string & ~quotes;
    if ((m.below_space & ~m.high & content) != 0) broken_ = true;
    if (const std::uint64_t special = (m.backslash | m.high) & content; special != 0) {
      if (special_.empty()) special_.resize((size_ + 63) / 64);
      special_[offset >> 6] = special;
    }

    const std::uint64_t op = m.op & ~in_string;
    const std::uint64_t scalar = ~(m.op | m.space | in_string | quotes);
    const std::uint64_t scalar_start = scalar & ~((scalar << 1) | scalar_carry_);
    scalar_carry_ = scalar >> 63;
    std::uint64_t structural = op | quotes | scalar_start;

    if (offset + 64 >= size_) {
      // Nothing past the end counts, and a document that ends inside a string is broken.
      if (in_string_carry_ != 0) broken_ = true;
      const std::size_t used = size_ - offset;
      if (used < 64) structural &= (std::uint64_t{1} << used) - 1;
    }
    return structural;
  }

  // Writes the positions of the set bits, eight at a time without branching on each.
  [[gnu::always_inline]] void flatten(std::uint64_t bits, std::uint32_t base) noexcept {
    const int count = std::popcount(bits);
    std::uint32_t* out = positions_.get() + count_;
    for (int written = 0; written < count; written += 8) {
      for (int k = 0; k < 8; ++k) {
        out[written + k] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
        bits &= bits - 1;
      }
    }
    count_ += static_cast<std::size_t>(count);
  }

  // The same by compressing the byte indices of the set bits, then widening them 16 at a time.
  [[gnu::target("avx512f,avx512bw,avx512vbmi2"), gnu::always_inline]] void flatten_avx512(
      std::uint64_t bits, std::uint32_t base) noexcept {
    alignas(64) static constexpr std::uint8_t kIndices[64] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    const int count = std::popcount(bits);
    const __m512i packed = _mm512_maskz_compress_epi8(bits, _mm512_load_si512(kIndices));
    const __m512i offset = _mm512_set1_epi32(static_cast<int>(base));
    std::uint32_t* out = positions_.get() + count_;
    _mm512_storeu_si512(
        out, _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(packed)), offset));
    if (count > 16) {
      _mm512_storeu_si512(
          out + 16,
          _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(packed, 1)), offset));
      if (count > 32) {
        _mm512_storeu_si512(
            out + 32,
            _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(packed, 2)), offset));
        if (count > 48) {
          _mm512_storeu_si512(
              out + 48,
              _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(packed, 3)), offset));
        }
      }
    }
    count_ += static_cast<std::size_t>(count);
  }

  // The lists of documents parsed one after another. Left uninitialised: only what a window
  // writes is read.
  static SparePool<std::unique_ptr<std::uint32_t[]>, 4>& spare_positions() noexcept {
    // Never destroyed: a thread may still parse while the process ends.
    static auto* const pool = new SparePool<std::unique_ptr<std::uint32_t[]>, 4>();
    return *pool;
  }
  static std::unique_ptr<std::uint32_t[]> take_positions() {
    std::unique_ptr<std::uint32_t[]> taken = spare_positions().take();
    if (!taken) taken.reset(new std::uint32_t[kPositions]);
    return taken;
  }

  const unsigned char* const begin_;
  const std::size_t size_;
  const Vectors vectors_;
  std::size_t block_ = 0;
  std::unique_ptr<std::uint32_t[]> positions_;
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  std::uint64_t escaped_carry_ = 0;
  std::uint64_t in_string_carry_ = 0;
  std::uint64_t scalar_carry_ = 0;
  bool broken_ = false;
  std::vector<std::uint64_t> special_;
  alignas(64) unsigned char tail_[64];
};

// Bytes that end a number or literal: white space, brackets, colons, commas, quotes.
constexpr bool ends_token(unsigned char c) noexcept {
  switch (c) {
    case ' ':
    case '\n':
    case '\r':
    case '\t':
    case '{':
    case '}':
    case '[':
    case ']':
    case ':':
    case ',':
    case '"': return true;
    default: return false;
  }
}

class FastParser {
 public:
  FastParser(Tree& tree, Indexer::Vectors vectors)
      : nodes_(tree.nodes),
        begin_(reinterpret_cast<const unsigned char*>(tree.source.data())),
        end_(begin_ + tree.source.size()),
        index_(begin_, tree.source.size(), vectors),
        stack_(16) {
    top_ = stack_.data();
    *top_ = {0, 0, 0};
  }

  bool run();

 private:
  // An open container: its node and how many children it has so far.
  struct Open {
    std::uint32_t node;
    std::uint32_t children;
    unsigned char closing;  // ']' or '}'
  };

  void push(NodeKind kind, std::uint8_t flags, std::uint32_t offset, std::uint32_t extent) {
    nodes_.push_back(Node{kind, flags, 0, offset, extent});
  }
  // The sentinel at the bottom of the stack counts the root, so no value asks whether a
  // container is open.
  void count_child() noexcept { ++top_->children; }
  bool none_open() const noexcept { return top_ == stack_.data(); }
  void open(NodeKind kind, std::uint32_t at) {
    count_child();
    if (top_ + 1 == stack_.data() + stack_.size()) {
      const std::size_t depth = static_cast<std::size_t>(top_ - stack_.data());
      stack_.resize(stack_.size() * 2);
      top_ = stack_.data() + depth;
    }
    *++top_ = {static_cast<std::uint32_t>(nodes_.size()), 0,
               kind == NodeKind::Array ? static_cast<unsigned char>(']')
                                       : static_cast<unsigned char>('}')};
    push(kind, 0, at, 0);
  }
  void close() noexcept {
    Node& node = nodes_[top_->node];
    node.extent = static_cast<std::uint32_t>(nodes_.size());
    node.children =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(top_->children, kManyChildren));
    --top_;
  }

  bool string(std::uint32_t start, bool is_key);
  bool string_flags(std::uint32_t start, std::uint32_t end, std::uint8_t& flags) const;
  bool number(std::uint32_t start);
  bool literal(std::uint32_t start);
  bool value(std::uint32_t at);
  bool key(std::uint32_t at);

  std::vector<Node>& nodes_;
  const unsigned char* const begin_;
  const unsigned char* const end_;
  Indexer index_;
  std::vector<Open> stack_;  // open containers above a sentinel
  Open* top_;
};

// The flags of a string whose content holds a backslash or a non-ASCII byte; false on an escape
// that the careful tokenizer refuses.
bool FastParser::string_flags(std::uint32_t start, std::uint32_t end, std::uint8_t& flags) const {
  const unsigned char* p = begin_ + start + 1;
  const unsigned char* const stop = begin_ + end;
  while (p < stop) {
    const unsigned char c = *p;
    if (c == '\\') {
      flags |= kEscaped;
      if (stop - p < 2) return false;
      const unsigned char escape = p[1];
      p += 2;
      if (escape == 'u') {
        if (stop - p < 4 || !is_hex(p[0]) || !is_hex(p[1]) || !is_hex(p[2]) || !is_hex(p[3])) {
          return false;
        }
        p += 4;
      } else if (!is_short_escape(escape)) {
        return false;
      }
    } else if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(p, stop);
      if (length == 0) {
        flags |= kBadUtf8;
        ++p;
      } else {
        p += length;
      }
    } else {
      ++p;
    }
  }
  return true;
}

[[gnu::always_inline]] inline bool FastParser::string(std::uint32_t start, bool is_key) {
  std::uint32_t end;
  if (!index_.take(end)) return false;  // no closing quote
  std::uint8_t flags = 0;
  if (index_.special_between(start, end) && !string_flags(start, end, flags)) return false;
  if (!is_key) count_child();
  push(NodeKind::String, flags, start, end - start - 1);
  return true;
}

inline bool FastParser::number(std::uint32_t start) {
  const unsigned char* p = begin_ + start;
  std::uint8_t flags = 0;
  if (*p == '-') {
    flags |= kNegative;
    ++p;
    if (p == end_) return false;
  }
  if (*p == '0') {
    ++p;
  } else if (is_digit(*p)) {
    ++p;
    while (p < end_ && is_digit(*p)) ++p;
  } else {
    return false;
  }
  if (p < end_ && *p == '.') {
    flags |= kFloatSyntax;
    ++p;
    if (p == end_ || !is_digit(*p)) return false;
    while (p < end_ && is_digit(*p)) ++p;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    flags |= kFloatSyntax;
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_ || !is_digit(*p)) return false;
    while (p < end_ && is_digit(*p)) ++p;
  }
  if (p < end_ && !ends_token(*p)) return false;
  count_child();
  push(NodeKind::Number, flags, start, static_cast<std::uint32_t>(p - begin_) - start);
  return true;
}

inline bool FastParser::literal(std::uint32_t start) {
  const unsigned char* p = begin_ + start;
  const auto left = static_cast<std::size_t>(end_ - p);
  NodeKind kind;
  std::uint32_t length;
  if (left >= 4 && std::memcmp(p, "true", 4) == 0) {
    kind = NodeKind::True;
    length = 4;
  } else if (left >= 5 && std::memcmp(p, "false", 5) == 0) {
    kind = NodeKind::False;
    length = 5;
  } else if (left >= 4 && std::memcmp(p, "null", 4) == 0) {
    kind = NodeKind::Null;
    length = 4;
  } else {
    return false;
  }
  if (left > length && !ends_token(p[length])) return false;
  count_child();
  push(kind, 0, start, length);
  return true;
}

[[gnu::always_inline]] inline bool FastParser::value(std::uint32_t at) {
  switch (begin_[at]) {
    case '"': return string(at, false);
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
    case '9': return number(at);
    case 't':
    case 'f':
    case 'n': return literal(at);
    default: return false;
  }
}

[[gnu::always_inline]] inline bool FastParser::key(std::uint32_t at) {
  if (begin_[at] != '"' || !string(at, true)) return false;
  std::uint32_t colon;
  return index_.take(colon) && begin_[colon] == ':';
}

bool FastParser::run() {
  enum class State { Value, FirstInArray, FirstInObject, AfterValue };
  State state = State::Value;
  std::uint32_t at;
  while (true) {
    switch (state) {
      case State::Value: {
        if (!index_.take(at)) return false;
        const unsigned char c = begin_[at];
        if (c == '{') {
          open(NodeKind::Object, at);
          state = State::FirstInObject;
        } else if (c == '[') {
          open(NodeKind::Array, at);
          state = State::FirstInArray;
        } else {
          if (!value(at)) return false;
          state = State::AfterValue;
        }
        break;
      }
      case State::FirstInArray:
        if (!index_.peek(at)) return false;
        if (begin_[at] == ']') {
          index_.advance();
          close();
          state = State::AfterValue;
        } else {
          state = State::Value;
        }
        break;
      case State::FirstInObject:
        if (!index_.take(at)) return false;
        if (begin_[at] == '}') {
          close();
          state = State::AfterValue;
        } else {
          if (!key(at)) return false;
          state = State::Value;
        }
        break;
      case State::AfterValue: {
        if (none_open()) return !index_.peek(at) && !index_.broken();
        if (!index_.take(at)) return false;
        const unsigned char c = begin_[at];
        const unsigned char closing = top_->closing;
        const bool in_array = closing == ']';
        if (c == closing) {
          close();
        } else if (c != ',') {
          return false;
        } else if (in_array) {
          if (!index_.peek(at) || begin_[at] == ']') return false;
          state = State::Value;
        } else {
          if (!index_.take(at) || !key(at)) return false;
          state = State::Value;
        }
        break;
      }
    }
  }
}

// The widest vectors the processor has, and all the instructions their path uses.
Indexer::Vectors widest_vectors() noexcept {
  static const Indexer::Vectors widest = [] {
    const bool scalar = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("popcnt") &&
                        __builtin_cpu_supports("bmi");
    if (scalar && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi2")) {
      return Indexer::Vectors::Avx512;
    }
    if (scalar && __builtin_cpu_supports("avx2")) return Indexer::Vectors::Avx2;
    return Indexer::Vectors::Sse2;
  }();
  return widest;
}

}  // namespace

bool parse_tree_fast(Tree& tree, TokenizerMode mode) {
  if (tree.source.size() < 64) return false;
  Indexer::Vectors vectors = widest_vectors();
  if (mode == TokenizerMode::FastSse2) {
    vectors = Indexer::Vectors::Sse2;
  } else if (mode == TokenizerMode::FastAvx2 && vectors == Indexer::Vectors::Avx512) {
    vectors = Indexer::Vectors::Avx2;
  }
  FastParser parser(tree, vectors);
  return parser.run();
}

#else

bool parse_tree_fast(Tree&, TokenizerMode) { return false; }

#endif

}  // namespace tarvin::utils::json::detail
