// The fast path of the tokenizer for well-formed documents. A first stage classifies 64 bytes at a
// time with vector compares and lists the positions of the structural bytes (brackets, colons,
// commas, both quotes of every string and the first byte of every number or literal); a second
// stage walks that list and writes the same nodes the careful tokenizer writes. Anything the fast
// path does not take for certain (a syntax error, a control character in a string, a bad escape,
// a truncated document) makes it give up, and the careful tokenizer parses the document again, so
// errors and their positions come from one place.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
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
  std::uint64_t space;
  std::uint64_t op;       // { } [ ] : ,
  std::uint64_t control;  // bytes below 0x20
  // Backslashes, non-ASCII bytes and control characters other than white space are rare: `rare`
  // says whether the block holds any, and only then are the two masks after it filled (they are
  // zero otherwise).
  bool rare;
  std::uint64_t backslash;
  std::uint64_t high;  // bytes from 0x80
};

inline std::uint64_t join(std::uint32_t low, std::uint32_t high) noexcept {
  return static_cast<std::uint64_t>(low) | (static_cast<std::uint64_t>(high) << 32);
}

[[gnu::target("avx2"), gnu::always_inline]] inline std::uint32_t bits32(__m256i m) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}

// Lookups by the low nibble (a byte with its top bit set looks up zero). A byte is white space
// when it equals its entry: each entry that is not ' ', '\t', '\n' or '\r' has another low
// nibble than its index, so nothing else matches. A byte with bit 5 set is an operator when it
// equals its entry; setting bit 5 turns '[' and ']' into '{' and '}', and of the bytes without it
// only the control characters 0x0c and 0x1a match too, which are taken out where they occur.
#define TARVIN_SPACE_TABLE \
  ' ', 100, 100, 100, 17, 100, 113, 2, 100, '\t', '\n', 112, 100, '\r', 100, 100
#define TARVIN_OP_TABLE 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ':', '{', ',', '}', 0, 0

[[gnu::target("avx2"), gnu::always_inline]] inline void classify32(const unsigned char* at,
                                                                   std::uint32_t& quote,
                                                                   std::uint32_t& space,
                                                                   std::uint32_t& op,
                                                                   std::uint32_t& odd) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i space_table = _mm256_setr_epi8(TARVIN_SPACE_TABLE, TARVIN_SPACE_TABLE);
  const __m256i op_table = _mm256_setr_epi8(TARVIN_OP_TABLE, TARVIN_OP_TABLE);
  space = bits32(_mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(space_table, v)));
  op = bits32(_mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)),
                                _mm256_shuffle_epi8(op_table, v)));
  quote = bits32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')));
  // Backslashes, and by a signed comparison control characters and every byte from 0x80.
  odd = bits32(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')),
                               _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v)));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void rare32(const unsigned char* at,
                                                               std::uint32_t& backslash,
                                                               std::uint32_t& control,
                                                               std::uint32_t& high) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  backslash = bits32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')));
  control = bits32(_mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1f)), v));
  high = bits32(v);
}

[[gnu::target("avx2"), gnu::always_inline]] inline BlockMasks classify_avx2(
    const unsigned char* at) noexcept {
  std::uint32_t q[2], s[2], o[2], d[2];
  classify32(at, q[0], s[0], o[0], d[0]);
  classify32(at + 32, q[1], s[1], o[1], d[1]);
  BlockMasks m{join(q[0], q[1]), join(s[0], s[1]), join(o[0], o[1]), join(d[0], d[1]), false, 0, 0};
  // Without a backslash, a non-ASCII byte or another control character, the odd bytes are the
  // tabs and line ends.
  if ((m.control & ~m.space) != 0) [[unlikely]] {
    std::uint32_t b[2], c[2], h[2];
    rare32(at, b[0], c[0], h[0]);
    rare32(at + 32, b[1], c[1], h[1]);
    m.rare = true;
    m.backslash = join(b[0], b[1]);
    m.control = join(c[0], c[1]);
    m.high = join(h[0], h[1]);
    m.op &= ~m.control;
  }
  return m;
}

[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline BlockMasks classify_avx512(
    const unsigned char* at) noexcept {
  const __m512i v = _mm512_loadu_si512(at);
  const __m512i space_table = _mm512_broadcast_i32x4(_mm_setr_epi8(TARVIN_SPACE_TABLE));
  const __m512i op_table = _mm512_broadcast_i32x4(_mm_setr_epi8(TARVIN_OP_TABLE));
  BlockMasks m;
  m.quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  m.space = _mm512_cmpeq_epi8_mask(v, _mm512_shuffle_epi8(space_table, v));
  m.op = _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, _mm512_set1_epi8(0x20)),
                                _mm512_shuffle_epi8(op_table, v));
  m.backslash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
  m.control = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20));
  m.high = _mm512_movepi8_mask(v);
  m.op &= ~m.control;
  m.rare = (m.backslash | m.high | (m.control & ~m.space)) != 0;
  return m;
}

inline std::uint32_t classify16(const unsigned char* at, std::uint32_t& quote,
                                std::uint32_t& backslash, std::uint32_t& space,
                                std::uint32_t& control, std::uint32_t& high) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const auto mask = [](__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); };
  quote = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  backslash = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  space = mask(_mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')))));
  high = mask(v);
  control = mask(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20))) & ~high;
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  return mask(_mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                   _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')), _mm_cmpeq_epi8(v, _mm_set1_epi8(',')))));
}

inline BlockMasks classify_sse2(const unsigned char* at) noexcept {
  BlockMasks out{};
  for (int part = 0; part < 4; ++part) {
    std::uint32_t q, b, s, c, h;
    const std::uint32_t op = classify16(at + 16 * part, q, b, s, c, h);
    const int shift = 16 * part;
    out.quote |= static_cast<std::uint64_t>(q) << shift;
    out.backslash |= static_cast<std::uint64_t>(b) << shift;
    out.space |= static_cast<std::uint64_t>(s) << shift;
    out.op |= static_cast<std::uint64_t>(op) << shift;
    out.control |= static_cast<std::uint64_t>(c) << shift;
    out.high |= static_cast<std::uint64_t>(h) << shift;
  }
  out.rare = (out.backslash | out.high | (out.control & ~out.space)) != 0;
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

  // The positions of the next window that holds any; empty at the end of the document.
  struct Window {
    const std::uint32_t* first;
    const std::uint32_t* last;
  };
  [[gnu::noinline]] Window next_window() {
    count_ = 0;
    while (count_ == 0) {
      if (block_ * 64 >= size_) return {nullptr, nullptr};
      switch (vectors_) {
        case Vectors::Avx512: fill_avx512(); break;
        case Vectors::Avx2: fill_avx2(); break;
        case Vectors::Sse2: fill_sse2(); break;
      }
    }
    return {positions_.get(), positions_.get() + count_};
  }

  // Whether the document ended inside a string or held a control character in one.
  bool broken() const noexcept { return broken_; }
  // Whether some string byte so far is a backslash or non-ASCII.
  bool any_special() const noexcept { return !special_.empty(); }
  // Whether some string byte between `from` and `to` (exclusive) is a backslash or non-ASCII.
  bool special_between(std::uint32_t from, std::uint32_t to) const noexcept {
    if (special_.empty() || to <= from + 1) return false;
    std::uint32_t first = from + 1;
    const std::uint32_t last = to - 1;
    // Most strings lie within two blocks that hold nothing special.
    if (const std::uint32_t words = (last >> 6) - (first >> 6);
        words <= 1 && (special_[first >> 6] | special_[last >> 6]) == 0) {
      return false;
    }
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
  // What one block hands the next, and where the window's positions go; kept in locals while a
  // window is filled, so that it stays in registers.
  struct Scan {
    std::size_t block;
    std::size_t whole;  // where the blocks of 64 bytes of the document end
    std::size_t stop;
    std::uint32_t* out;
    std::uint64_t escaped;
    std::uint64_t in_string;
    std::uint64_t scalar;
  };

  Scan begin_window() noexcept {
    const std::size_t blocks = (size_ + 63) / 64;
    const std::size_t stop = std::min(blocks, block_ + kWindowBlocks);
    return {block_,         std::min(stop, size_ / 64), stop,         positions_.get(),
            escaped_carry_, in_string_carry_,           scalar_carry_};
  }
  void end_window(const Scan& scan) noexcept {
    block_ = scan.block;
    count_ = static_cast<std::size_t>(scan.out - positions_.get());
    escaped_carry_ = scan.escaped;
    in_string_carry_ = scan.in_string;
    scalar_carry_ = scan.scalar;
    // A document that ends inside a string is broken.
    if (block_ * 64 >= size_ && in_string_carry_ != 0) broken_ = true;
  }
  // The last, short block with spaces after the document's end: they add no structural.
  const unsigned char* padded_tail(std::size_t offset) noexcept {
    std::memset(tail_, ' ', sizeof tail_);
    std::memcpy(tail_, begin_ + offset, size_ - offset);
    return tail_;
  }

  [[gnu::target("avx512f,avx512bw,avx512vbmi2,pclmul,popcnt,bmi"), gnu::always_inline]] void
  block_avx512(Scan& scan, const unsigned char* bytes) {
    const std::size_t offset = scan.block * 64;
    const BlockMasks m = classify_avx512(bytes);
    const std::uint64_t quotes = unescaped_quotes(m, scan);
    scan.out = flatten_avx512(scan.out, step(m, quotes, prefix_xor_clmul(quotes), offset, scan),
                              static_cast<std::uint32_t>(offset));
  }
  [[gnu::target("avx512f,avx512bw,avx512vbmi2,pclmul,popcnt,bmi")]] void fill_avx512() {
    Scan scan = begin_window();
    for (; scan.block < scan.whole; ++scan.block) block_avx512(scan, begin_ + scan.block * 64);
    if (scan.block < scan.stop) {
      block_avx512(scan, padded_tail(scan.block * 64));
      ++scan.block;
    }
    end_window(scan);
  }

  [[gnu::target("avx2,pclmul,popcnt,bmi"), gnu::always_inline]] void block_avx2(
      Scan& scan, const unsigned char* bytes) {
    const std::size_t offset = scan.block * 64;
    const BlockMasks m = classify_avx2(bytes);
    const std::uint64_t quotes = unescaped_quotes(m, scan);
    scan.out = flatten_avx2(scan.out, step(m, quotes, prefix_xor_clmul(quotes), offset, scan),
                            static_cast<std::uint32_t>(offset));
  }
  [[gnu::target("avx2,pclmul,popcnt,bmi")]] void fill_avx2() {
    Scan scan = begin_window();
    for (; scan.block < scan.whole; ++scan.block) block_avx2(scan, begin_ + scan.block * 64);
    if (scan.block < scan.stop) {
      block_avx2(scan, padded_tail(scan.block * 64));
      ++scan.block;
    }
    end_window(scan);
  }

  [[gnu::always_inline]] void block_sse2(Scan& scan, const unsigned char* bytes) {
    const std::size_t offset = scan.block * 64;
    const BlockMasks m = classify_sse2(bytes);
    const std::uint64_t quotes = unescaped_quotes(m, scan);
    scan.out = flatten(scan.out, step(m, quotes, prefix_xor(quotes), offset, scan),
                       static_cast<std::uint32_t>(offset));
  }
  void fill_sse2() {
    Scan scan = begin_window();
    for (; scan.block < scan.whole; ++scan.block) block_sse2(scan, begin_ + scan.block * 64);
    if (scan.block < scan.stop) {
      block_sse2(scan, padded_tail(scan.block * 64));
      ++scan.block;
    }
    end_window(scan);
  }

  // The quotes that a backslash does not escape.
  [[gnu::always_inline]] static std::uint64_t unescaped_quotes(const BlockMasks& m,
                                                               Scan& scan) noexcept {
    std::uint64_t escaped = scan.escaped;
    scan.escaped = 0;
    if (m.backslash != 0) [[unlikely]] {
      // A backslash escapes the next byte unless it is escaped itself.
      for (std::uint64_t rest = m.backslash; rest != 0; rest &= rest - 1) {
        const int i = std::countr_zero(rest);
        if ((escaped >> i) & 1) continue;
        if (i == 63) {
          scan.escaped = 1;
        } else {
          escaped |= std::uint64_t{1} << (i + 1);
        }
      }
    }
    return m.quote & ~escaped;
  }

  // The structural bits of a block; `quote_parity` is the prefix XOR of `quotes`.
  [[gnu::always_inline]] std::uint64_t step(const BlockMasks& m, std::uint64_t quotes,
                                            std::uint64_t quote_parity, std::size_t offset,
                                            Scan& scan) {
    // Set from an opening quote up to the byte before its closing quote.
    const std::uint64_t in_string = quote_parity ^ scan.in_string;
    scan.in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);

    const std::uint64_t content = in_string & ~quotes;
    if ((m.control & content) != 0) [[unlikely]] {
      broken_ = true;
    }
    if (m.rare) [[unlikely]] {
      if (const std::uint64_t special = (m.backslash | m.high) & content; special != 0) {
        if (special_.empty()) special_.resize((size_ + 63) / 64);
        special_[offset >> 6] = special;
      }
    }

    const std::uint64_t op = m.op & ~in_string;
    const std::uint64_t scalar = ~(m.op | m.space | in_string | quotes);
    const std::uint64_t scalar_start = scalar & ~((scalar << 1) | scan.scalar);
    scan.scalar = scalar >> 63;
    return op | quotes | scalar_start;
  }

  // Writes the positions of the set bits, eight at a time without branching on each.
  [[gnu::always_inline]] static std::uint32_t* flatten(std::uint32_t* out, std::uint64_t bits,
                                                       std::uint32_t base) noexcept {
    const int count = std::popcount(bits);
    for (int written = 0; written < count; written += 8) {
      for (int k = 0; k < 8; ++k) {
        out[written + k] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
        bits &= bits - 1;
      }
    }
    return out + count;
  }

  // The same a byte of the mask at a time, each by a table of its bits' indices, with no branch.
  [[gnu::target("avx2,popcnt"), gnu::always_inline]] static std::uint32_t* flatten_avx2(
      std::uint32_t* out, std::uint64_t bits, std::uint32_t base) noexcept {
    const std::uint64_t* const table = byte_indices().data();
    __m256i offset = _mm256_set1_epi32(static_cast<int>(base));
    const __m256i eight = _mm256_set1_epi32(8);
    for (int byte = 0; byte < 8; ++byte) {
      const auto part = static_cast<std::uint8_t>(bits >> (8 * byte));
      const __m256i indices =
          _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(table[part])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi32(indices, offset));
      out += std::popcount(part);
      offset = _mm256_add_epi32(offset, eight);
      // Keeps the offset one register that grows, rather than eight constants built anew.
      asm("" : "+x"(offset));
    }
    return out;
  }
  // For each byte, the indices of its set bits packed from the lowest byte up.
  static const std::array<std::uint64_t, 256>& byte_indices() noexcept {
    static constexpr std::array<std::uint64_t, 256> kTable = [] {
      std::array<std::uint64_t, 256> table{};
      for (unsigned value = 0; value < 256; ++value) {
        std::uint64_t packed = 0;
        int at = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
          if ((value >> bit) & 1) packed |= std::uint64_t{bit} << (8 * at++);
        }
        table[value] = packed;
      }
      return table;
    }();
    return kTable;
  }

  // The same by compressing the byte indices of the set bits, then widening them 16 at a time.
  [[gnu::target("avx512f,avx512bw,avx512vbmi2"), gnu::always_inline]] static std::uint32_t*
  flatten_avx512(std::uint32_t* out, std::uint64_t bits, std::uint32_t base) noexcept {
    alignas(64) static constexpr std::uint8_t kIndices[64] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    const int count = std::popcount(bits);
    const __m512i packed = _mm512_maskz_compress_epi8(bits, _mm512_load_si512(kIndices));
    const __m512i offset = _mm512_set1_epi32(static_cast<int>(base));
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
    return out + count;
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

// A node in two stores rather than one a field (the path is built for x86-64 only, which is
// little-endian).
static_assert(offsetof(Node, kind) == 0 && offsetof(Node, flags) == 1 &&
              offsetof(Node, children) == 2 && offsetof(Node, offset) == 4 &&
              offsetof(Node, extent) == 8);
[[gnu::always_inline]] inline void write_node(Node* at, NodeKind kind, std::uint8_t flags,
                                              std::uint32_t offset, std::uint32_t extent) noexcept {
  const std::uint64_t head = static_cast<std::uint64_t>(kind) |
                             (static_cast<std::uint64_t>(flags) << 8) |
                             (static_cast<std::uint64_t>(offset) << 32);
  std::memcpy(at, &head, sizeof head);
  std::memcpy(reinterpret_cast<unsigned char*>(at) + 8, &extent, sizeof extent);
}

class FastParser {
 public:
  FastParser(Tree& tree, Indexer::Vectors vectors)
      : nodes_(tree.nodes),
        begin_(reinterpret_cast<const unsigned char*>(tree.source.data())),
        end_(begin_ + tree.source.size()),
        index_(begin_, tree.source.size(), vectors),
        stack_(16),
        window_nodes_(take_window_nodes(tree.source.size())) {}
  ~FastParser() {
    if (window_nodes_size_ == Indexer::kPositions) {
      spare_window_nodes().give_back(std::move(window_nodes_));
    }
  }
  FastParser(const FastParser&) = delete;
  FastParser& operator=(const FastParser&) = delete;

  bool run();

 private:
  // An open container: its node, how many children its parent had when it opened, and the byte
  // that closes it.
  struct Open {
    std::uint32_t node;
    std::uint32_t parent_children;
    unsigned char closing;  // ']' or '}'; ' ' for the bottom of the stack, which nothing closes
  };

  [[gnu::noinline]] Open* grow_stack(Open* top);

  // Appends the window's nodes, written up to `out`, to the tree's and indexes the next window.
  struct Refill {
    const std::uint32_t* first;
    const std::uint32_t* last;
    bool special;  // whether some string so far holds a backslash or a non-ASCII byte
  };
  [[gnu::noinline]] Refill next_window_after(const Node* out) {
    const Node* const first = window_nodes_.get();
    nodes_.insert(nodes_.end(), first, out);
    flushed_ += static_cast<std::uint32_t>(out - first);
    const Indexer::Window window = index_.next_window();
    return {window.first, window.last, index_.any_special()};
  }

  // A window's nodes are written without a capacity check into a buffer, then appended to the
  // tree's: no position writes more than one node, so a window never writes more nodes than it
  // has positions. Left uninitialised: only what a window writes is read.
  static SparePool<std::unique_ptr<Node[]>, 4>& spare_window_nodes() noexcept {
    // Never destroyed: a thread may still parse while the process ends.
    static auto* const pool = new SparePool<std::unique_ptr<Node[]>, 4>();
    return *pool;
  }
  // A document shorter than a window has no more positions than bytes: it takes a buffer of its
  // own size when none is spare.
  std::unique_ptr<Node[]> take_window_nodes(std::size_t size) {
    std::unique_ptr<Node[]> taken = spare_window_nodes().take();
    window_nodes_size_ = Indexer::kPositions;
    if (!taken) {
      window_nodes_size_ = std::min(Indexer::kPositions, size + 64);
      taken.reset(new Node[window_nodes_size_]);
    }
    return taken;
  }

  bool string_flags(std::uint32_t start, std::uint32_t end, std::uint8_t& flags) const;
  // The node of the number or literal at `start`, or false where the careful tokenizer refuses it.
  bool number(std::uint32_t start, Node& node) const;
  bool literal(std::uint32_t start, Node& node) const;

  std::vector<Node>& nodes_;
  const unsigned char* const begin_;
  const unsigned char* const end_;
  Indexer index_;
  std::vector<Open> stack_;
  std::size_t window_nodes_size_ = 0;
  std::unique_ptr<Node[]> window_nodes_;
  std::uint32_t flushed_ = 0;  // nodes appended to the tree's
};

FastParser::Open* FastParser::grow_stack(Open* top) {
  const std::size_t depth = static_cast<std::size_t>(top - stack_.data());
  stack_.resize(stack_.size() * 2);
  return stack_.data() + depth;
}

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

inline bool FastParser::number(std::uint32_t start, Node& node) const {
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
  node = Node{NodeKind::Number, flags, 0, start, static_cast<std::uint32_t>(p - begin_) - start};
  return true;
}

inline bool FastParser::literal(std::uint32_t start, Node& node) const {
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
  node = Node{kind, 0, 0, start, length};
  return true;
}

// The careful tokenizer's state machine over the structural positions, its states as labels; the
// reading state lives in locals so that it stays in registers.
bool FastParser::run() {
  const std::uint32_t* next = nullptr;
  const std::uint32_t* last = nullptr;
  bool special = false;  // whether some string holds a backslash or a non-ASCII byte
  Node* const buffer = window_nodes_.get();
  Node* out = buffer;
  // Everything the slow path changes comes back by value, so that the reading state never has
  // its address taken and stays in registers.
  const auto next_window = [&]() __attribute__((always_inline)) {
    const Refill refill = next_window_after(out);
    next = refill.first;
    last = refill.last;
    special = refill.special;
    out = buffer;
    return next != last;
  };
  const auto node_count = [&]() __attribute__((always_inline)) {
    return flushed_ + static_cast<std::uint32_t>(out - buffer);
  };
  const auto take = [&](std::uint32_t & position) __attribute__((always_inline)) {
    if (next == last && !next_window()) [[unlikely]] {
      return false;
    }
    position = *next++;
    return true;
  };
  const auto push = [&](NodeKind kind, std::uint8_t flags, std::uint32_t offset,
                        std::uint32_t extent) __attribute__((always_inline)) {
    write_node(out++, kind, flags, offset, extent);
  };
  // A string from its opening quote; false where the careful tokenizer would refuse it.
  const auto string = [&](std::uint32_t start) __attribute__((always_inline)) {
    std::uint32_t end;
    if (!take(end)) return false;  // no closing quote
    std::uint8_t flags = 0;
    if (special && index_.special_between(start, end) && !string_flags(start, end, flags)) {
      return false;
    }
    push(NodeKind::String, flags, start, end - start - 1);
    return true;
  };

  Open* top = stack_.data();
  const Open* const bottom = top;
  const Open* stack_end = top + stack_.size();
  *top = {0, 0, ' '};
  std::uint32_t children = 0;  // of the innermost open container
  const auto open = [&](NodeKind kind, std::uint32_t at, unsigned char closing)
      __attribute__((always_inline)) {
    if (top + 1 == stack_end) [[unlikely]] {
      top = grow_stack(top);
      stack_end = stack_.data() + stack_.size();
    }
    *++top = {node_count(), children + 1, closing};
    children = 0;
    push(kind, 0, at, 0);
  };
  const auto close = [&]() __attribute__((always_inline)) {
    Node& node = top->node >= flushed_ ? buffer[top->node - flushed_] : nodes_[top->node];
    node.extent = node_count();
    node.children = static_cast<std::uint16_t>(std::min<std::uint32_t>(children, kManyChildren));
    children = top->parent_children;
    --top;
  };

  std::uint32_t at;
  if (!take(at)) return false;

value:  // `at` is the first byte of a value
  // Tests in the order of how common each value is, each its own well-predicted branch.
  if (const unsigned char c = begin_[at]; c == '"') {
    if (!string(at)) return false;
  } else if (c == '{') {
    open(NodeKind::Object, at, '}');
    if (!take(at)) return false;
    if (begin_[at] != '}') goto key;
    close();
    goto after_value;
  } else if (c == '[') {
    open(NodeKind::Array, at, ']');
    if (!take(at)) return false;
    if (begin_[at] != ']') goto value;
    close();
    goto after_value;
  } else if (is_digit(c) || c == '-') {
    if (!number(at, *out)) return false;
    ++out;
  } else {
    if (!literal(at, *out)) return false;
    ++out;
  }
  ++children;
  goto after_value;

key:  // `at` is where a member's key should start
  if (begin_[at] != '"' || !string(at)) return false;
  if (!take(at) || begin_[at] != ':') return false;
  if (!take(at)) return false;
  goto value;

after_value:
  if (next == last && !next_window()) [[unlikely]] {
    // The document may end only where no container is open.
    return top == bottom && !index_.broken();
  }
  at = *next++;
  if (begin_[at] == ',') {
    if (top->closing == '}') {
      if (!take(at)) return false;
      goto key;
    }
    if (top->closing == ']') {
      if (!take(at)) return false;
      goto value;
    }
    return false;
  }
  if (begin_[at] != top->closing) return false;
  close();
  goto after_value;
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
