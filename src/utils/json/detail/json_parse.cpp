// The tokenizer: one pass over the bytes, no recursion, nodes in document order.

#include <cstring>
#include <limits>

#include "utils/json/detail/json_text.hpp"

namespace tarvin::utils::json::detail {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Bytes that end the fast path through a string: '"', '\\', control characters, non-ASCII.
inline std::uint64_t special_bytes(std::uint64_t word) noexcept {
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  const std::uint64_t has_quote = (quote - kOnes) & ~quote;
  const std::uint64_t has_backslash = (backslash - kOnes) & ~backslash;
  const std::uint64_t has_control = (word - kOnes * 0x20) & ~word;
  return (has_quote | has_backslash | has_control | word) & kHighs;
}

inline bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

inline bool is_hex(unsigned char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class Parser {
 public:
  explicit Parser(Tree& tree)
      : nodes_(tree.nodes),
        begin_(reinterpret_cast<const unsigned char*>(tree.source.data())),
        p_(begin_),
        end_(begin_ + tree.source.size()),
        size_(static_cast<std::uint32_t>(tree.source.size())) {}

  void run();

 private:
  enum class State { Value, FirstInArray, FirstInObject, AfterValue };

  std::uint32_t here() const noexcept { return static_cast<std::uint32_t>(p_ - begin_); }
  // Where an error stands when the reader has only looked at the byte at `index`.
  std::uint32_t peek_at(std::uint32_t index) const noexcept {
    return index < size_ ? index + 1 : size_;
  }

  void skip_space() noexcept {
    while (p_ < end_) {
      const unsigned char c = *p_;
      if (c == ' ') {
        ++p_;
        // Indentation comes in runs of spaces.
        while (end_ - p_ >= 8) {
          std::uint64_t word;
          std::memcpy(&word, p_, 8);
          if (word != kOnes * ' ') break;
          p_ += 8;
        }
      } else if (c == '\n' || c == '\r' || c == '\t') {
        ++p_;
      } else {
        return;
      }
    }
  }

  void push(NodeKind kind, std::uint8_t flags, std::uint32_t offset, std::uint32_t extent) {
    nodes_.push_back(Node{kind, flags, 0, offset, extent});
  }

  // Counts an element, or a member by its value, in the container that is open.
  void count_child() noexcept {
    if (open_.empty()) return;
    std::uint16_t& children = nodes_[open_.back()].children;
    if (children < kManyChildren) ++children;
  }

  void open(NodeKind kind) {
    count_child();
    open_.push_back(static_cast<std::uint32_t>(nodes_.size()));
    push(kind, 0, here(), 0);
    ++p_;
  }

  void close() noexcept {
    nodes_[open_.back()].extent = static_cast<std::uint32_t>(nodes_.size());
    open_.pop_back();
    ++p_;
  }

  // Records the error and ends parsing: every open container ends after the error node.
  bool fail(Code code, std::uint32_t index, std::uint32_t token) {
    push(NodeKind::Error, static_cast<std::uint8_t>(code), token, index);
    const auto end = static_cast<std::uint32_t>(nodes_.size());
    for (std::uint32_t container : open_) {
      nodes_[container].extent = end;
      nodes_[container].flags |= kIncomplete;
    }
    return false;
  }

  bool parse_string(bool is_key);
  bool parse_number();
  bool parse_literal(NodeKind kind, const char* rest, std::uint32_t length);
  bool parse_value();
  bool parse_key();

  std::vector<Node>& nodes_;
  std::vector<std::uint32_t> open_;
  const unsigned char* const begin_;
  const unsigned char* p_;
  const unsigned char* const end_;
  const std::uint32_t size_;
};

bool Parser::parse_string(bool is_key) {
  const std::uint32_t start = here();
  ++p_;
  std::uint8_t flags = 0;
  while (true) {
    while (end_ - p_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p_, 8);
      const std::uint64_t special = special_bytes(word);
      if (special != 0) {
        p_ += static_cast<unsigned>(__builtin_ctzll(special)) >> 3;
        break;
      }
      p_ += 8;
    }
    if (p_ == end_) return fail(Code::EofWhileParsingString, size_, start);
    const unsigned char c = *p_;
    if (c == '"') break;
    if (c == '\\') {
      flags |= kEscaped;
      ++p_;
      if (p_ == end_) return fail(Code::EofWhileParsingString, size_, start);
      const unsigned char escape = *p_++;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': break;
        case 'u':
          if (end_ - p_ < 4) return fail(Code::EofWhileParsingString, size_, start);
          if (!is_hex(p_[0]) || !is_hex(p_[1]) || !is_hex(p_[2]) || !is_hex(p_[3])) {
            return fail(Code::InvalidEscape, here() + 4, start);
          }
          p_ += 4;
          break;
        default: return fail(Code::InvalidEscape, here(), start);
      }
    } else if (c < 0x20) {
      return fail(Code::ControlCharacterWhileParsingString, here() + 1, start);
    } else if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(p_, end_);
      if (length == 0) {
        flags |= kBadUtf8;
        ++p_;
      } else {
        p_ += length;
      }
    } else {
      ++p_;
    }
  }
  const std::uint32_t length = here() - start - 1;
  ++p_;
  if (is_key) {
    push(NodeKind::String, flags, start, length);
  } else {
    count_child();
    push(NodeKind::String, flags, start, length);
  }
  return true;
}

bool Parser::parse_number() {
  const std::uint32_t start = here();
  std::uint8_t flags = 0;
  if (*p_ == '-') {
    flags |= kNegative;
    ++p_;
    if (p_ == end_) return fail(Code::EofWhileParsingValue, size_, start);
  }
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) return fail(Code::InvalidNumber, peek_at(here()), start);
  } else if (is_digit(*p_)) {
    ++p_;
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return fail(Code::InvalidNumber, here() + 1, start);
  }
  if (p_ < end_ && *p_ == '.') {
    flags |= kFloatSyntax;
    ++p_;
    if (p_ == end_) return fail(Code::EofWhileParsingValue, size_, start);
    if (!is_digit(*p_)) return fail(Code::InvalidNumber, peek_at(here()), start);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    flags |= kFloatSyntax;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail(Code::EofWhileParsingValue, size_, start);
    if (!is_digit(*p_)) return fail(Code::InvalidNumber, here() + 1, start);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  count_child();
  push(NodeKind::Number, flags, start, here() - start);
  return true;
}

bool Parser::parse_literal(NodeKind kind, const char* rest, std::uint32_t length) {
  const std::uint32_t start = here();
  ++p_;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (p_ == end_) return fail(Code::EofWhileParsingValue, size_, start);
    if (*p_ != static_cast<unsigned char>(rest[i])) {
      return fail(Code::ExpectedSomeIdent, here() + 1, start);
    }
    ++p_;
  }
  count_child();
  push(kind, 0, start, length + 1);
  return true;
}

// A scalar value, or the opening bracket of a container (its contents follow in run()).
bool Parser::parse_value() {
  if (p_ == end_) return fail(Code::EofWhileParsingValue, size_, size_);
  switch (*p_) {
    case '"': return parse_string(false);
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
    case '9': return parse_number();
    case 't': return parse_literal(NodeKind::True, "rue", 3);
    case 'f': return parse_literal(NodeKind::False, "alse", 4);
    case 'n': return parse_literal(NodeKind::Null, "ull", 3);
    default: return fail(Code::ExpectedSomeValue, peek_at(here()), here());
  }
}

// A key and its colon; the parser is at the opening quote.
bool Parser::parse_key() {
  if (!parse_string(true)) return false;
  skip_space();
  if (p_ == end_) return fail(Code::EofWhileParsingObject, size_, size_);
  if (*p_ != ':') return fail(Code::ExpectedColon, peek_at(here()), here());
  ++p_;
  return true;
}

void Parser::run() {
  State state = State::Value;
  while (true) {
    switch (state) {
      case State::Value:
        skip_space();
        if (p_ < end_ && *p_ == '{') {
          open(NodeKind::Object);
          state = State::FirstInObject;
        } else if (p_ < end_ && *p_ == '[') {
          open(NodeKind::Array);
          state = State::FirstInArray;
        } else {
          if (!parse_value()) return;
          state = State::AfterValue;
        }
        break;
      case State::FirstInArray:
        skip_space();
        if (p_ == end_) {
          fail(Code::EofWhileParsingList, size_, size_);
          return;
        }
        if (*p_ == ']') {
          close();
          state = State::AfterValue;
        } else {
          state = State::Value;
        }
        break;
      case State::FirstInObject:
        skip_space();
        if (p_ == end_) {
          fail(Code::EofWhileParsingObject, size_, size_);
          return;
        }
        if (*p_ == '}') {
          close();
          state = State::AfterValue;
        } else if (*p_ == '"') {
          if (!parse_key()) return;
          state = State::Value;
        } else {
          fail(Code::KeyMustBeAString, peek_at(here()), here());
          return;
        }
        break;
      case State::AfterValue: {
        if (open_.empty()) {
          skip_space();
          if (p_ != end_) fail(Code::TrailingCharacters, peek_at(here()), here());
          return;
        }
        skip_space();
        const bool in_array = nodes_[open_.back()].kind == NodeKind::Array;
        if (p_ == end_) {
          fail(in_array ? Code::EofWhileParsingList : Code::EofWhileParsingObject, size_, size_);
          return;
        }
        const unsigned char c = *p_;
        if (in_array) {
          if (c == ']') {
            close();
          } else if (c == ',') {
            ++p_;
            skip_space();
            if (p_ < end_ && *p_ == ']') {
              fail(Code::TrailingComma, peek_at(here()), here());
              return;
            }
            state = State::Value;
          } else {
            fail(Code::ExpectedListCommaOrEnd, peek_at(here()), here());
            return;
          }
        } else {
          if (c == '}') {
            close();
          } else if (c == ',') {
            ++p_;
            skip_space();
            if (p_ == end_) {
              fail(Code::EofWhileParsingValue, size_, size_);
              return;
            }
            if (*p_ == '"') {
              if (!parse_key()) return;
              state = State::Value;
            } else if (*p_ == '}') {
              fail(Code::TrailingComma, peek_at(here()), here());
              return;
            } else {
              fail(Code::KeyMustBeAString, peek_at(here()), here());
              return;
            }
          } else {
            fail(Code::ExpectedObjectCommaOrEnd, peek_at(here()), here());
            return;
          }
        }
        break;
      }
    }
  }
}

}  // namespace

Tree parse_tree(std::string_view source) {
  Tree tree;
  tree.source = source;
  if (source.size() >= std::numeric_limits<std::uint32_t>::max()) {
    tree.nodes.push_back(Node{NodeKind::Error, static_cast<std::uint8_t>(Code::TooLarge), 0, 0, 0});
    return tree;
  }
  // Indented version documents hold one node per 30 bytes, compact ones one per 17.
  tree.nodes.reserve(source.size() / 16 + 8);
  Parser(tree).run();
  return tree;
}

}  // namespace tarvin::utils::json::detail
