/*
 * Parses TOML text into a tree of lines and values that keeps spacing, comments and line breaks,
 * and prints such a tree back. Parser goes through the text once with pos_; a parse step either
 * moves past what it took or records a failure through fail(). The print functions mirror the
 * parse functions piece by piece, so an unedited document comes out as it went in. Scalars are cut
 * out by their characters and kept raw, without checking what they mean; key names alone are
 * decoded, so that different spellings of a key can be compared.
 */
#include "backend/install/detail/toml_syntax.hpp"

#include <fmt/format.h>

#include "utils/text/text.hpp"
#include "utils/text/utf8.hpp"

namespace tarvin::backend::detail::toml {
namespace {

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Characters of numbers, booleans, date-times, inf and nan.
bool is_scalar_char(char c) { return is_bare_key_char(c) || c == '+' || c == '.' || c == ':'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The escapes of basic strings; anything else is kept as written (the full parser refuses it).
std::string decode_basic(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // A backslash that ends the text has nothing to escape and is copied like other characters.
    if (c != '\\' || i + 1 >= body.size()) {
      out += c;
      continue;
    }
    const char e = body[i + 1];
    // Inside this switch `continue` moves on to the next character of the loop, while `break`
    // reaches the line below that keeps the backslash; what follows it is then copied in the next
    // rounds.
    switch (e) {
      case 'b':
        out += '\b';
        ++i;
        continue;
      case 't':
        out += '\t';
        ++i;
        continue;
      case 'n':
        out += '\n';
        ++i;
        continue;
      case 'f':
        out += '\f';
        ++i;
        continue;
      case 'r':
        out += '\r';
        ++i;
        continue;
      case '"':
        out += '"';
        ++i;
        continue;
      case '\\':
        out += '\\';
        ++i;
        continue;
      case 'u':
      case 'U': {
        const std::size_t digits = e == 'u' ? 4 : 8;
        if (i + 2 + digits > body.size()) break;
        char32_t code = 0;
        bool valid = true;
        for (std::size_t k = 0; k < digits; ++k) {
          const int v = utils::hex_digit_value(body[i + 2 + k]);
          if (v < 0) valid = false;
          code = (code << 4) | static_cast<char32_t>(v < 0 ? 0 : v);
        }
        // Surrogates and values above 0x10FFFF are not Unicode characters and have no UTF-8 form,
        // so such an escape stays as written.
        if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) break;
        utils::append_utf8(out, code);
        i += 1 + digits;
        continue;
      }
      default: break;
    }
    out += c;
  }
  return out;
}

// Good for one run, as the position and the first failure are not reset. It holds a view, so the
// text must outlive it, while the resulting document owns copies of its pieces.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool run(Document& doc, ParseFailure& failure) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
      doc.bom = "\xEF\xBB\xBF";
      pos_ = 3;
    }
    // parse_line consumes at least one character or fails, so the loop ends. On failure `doc`
    // still holds the lines before the bad one.
    while (pos_ < text_.size()) {
      auto line = std::make_unique<Line>();
      if (!parse_line(*line)) {
        failure = failure_;
        return false;
      }
      doc.lines.push_back(std::move(line));
    }
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  ParseFailure failure_;
  bool failed_ = false;

  // The first failure wins; later calls leave it alone. Returning false lets callers write `return
  // fail(...)`.
  bool fail(std::string text) {
    if (failed_) return false;
    failed_ = true;
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    failure_ = {std::move(text), line, pos_ - line_start + 1};
    return false;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Gives '\0' past the end, so looking ahead needs no bounds check. A zero byte in the text looks
  // the same, which is why loops test at_end() too.
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool starts_with(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

  std::string take_white_space() {
    const std::size_t start = pos_;
    while (!at_end() && (peek() == ' ' || peek() == '\t')) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // A '\r' without a '\n' after it does not count as a line break.
  bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

  void skip_comment() {
    if (peek() != '#') return;
    while (!at_end() && !at_newline()) ++pos_;
  }

  // White space, comments and line breaks, as inside arrays.
  std::string take_trivia() {
    const std::size_t start = pos_;
    while (!at_end()) {
      if (peek() == ' ' || peek() == '\t') {
        ++pos_;
      } else if (peek() == '\n') {
        ++pos_;
      } else if (peek() == '\r' && peek(1) == '\n') {
        pos_ += 2;
      } else if (peek() == '#') {
        skip_comment();
      } else {
        break;
      }
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  // White space and a comment up to the end of the line, then the line break.
  bool finish_line(std::string& trailing, std::string& newline) {
    const std::size_t start = pos_;
    take_white_space();
    skip_comment();
    trailing = std::string(text_.substr(start, pos_ - start));
    // The last line may end without a break; `newline` is then left untouched.
    if (at_end()) return true;
    if (peek() == '\n') {
      newline = "\n";
      ++pos_;
      return true;
    }
    if (peek() == '\r' && peek(1) == '\n') {
      newline = "\r\n";
      pos_ += 2;
      return true;
    }
    // Reached when something follows a finished value or header, as the 2 in "a = 1 2".
    return fail("expected a line break");
  }

  bool parse_line(Line& line) {
    const std::size_t start = pos_;
    std::string indent = take_white_space();
    if (at_end() || at_newline() || peek() == '#') {
      // Goes back so that the indentation ends up in the trivia text and is printed again.
      pos_ = start;
      TriviaLine trivia;
      if (!finish_line(trivia.text, line.newline)) return false;
      line.body = std::move(trivia);
      return true;
    }
    if (peek() == '[') {
      HeaderLine header;
      header.indent = std::move(indent);
      ++pos_;
      if (peek() == '[') {
        header.array = true;
        ++pos_;
      }
      // An array of tables counts one level more, for the element that the header opens: [[a.b]]
      // stands at 1 + 2 = 3 levels.
      if (!parse_key(header.key, header.array ? 1 : 0)) return false;
      if (peek() != ']') return fail("expected ']' after the table name");
      ++pos_;
      if (header.array) {
        if (peek() != ']') return fail("expected ']]' after the array of tables name");
        ++pos_;
      }
      if (!finish_line(header.trailing, line.newline)) return false;
      line.body = std::move(header);
      return true;
    }
    // Goes back so that the first key part takes the indentation as its prefix; headers store it
    // in `indent` instead.
    pos_ = start;
    KeyValueLine kv;
    if (!parse_key(kv.key, 0)) return false;
    if (peek() != '=') return fail("expected '=' after the key");
    ++pos_;
    kv.before_value = take_white_space();
    // The parts of the key count as levels: in "a.b = [1]" the array is parsed at depth 2 and its
    // element at depth 3.
    kv.value = parse_value(kv.key.parts.size());
    if (!kv.value) return false;
    if (!finish_line(kv.trailing, line.newline)) return false;
    line.body = std::move(kv);
    return true;
  }

  // `depth` is the number of levels already used outside this key. Blanks around the dots go to
  // the parts, so print_key can restore "a . b".
  bool parse_key(Key& key, std::size_t depth) {
    while (true) {
      KeyPart part;
      part.prefix = take_white_space();
      if (!parse_simple_key(part)) return false;
      part.suffix = take_white_space();
      key.parts.push_back(std::move(part));
      if (depth + key.parts.size() > kMaxDepth) {
        return fail(fmt::format("keys and values nest deeper than {} levels", kMaxDepth));
      }
      if (peek() != '.') return true;
      ++pos_;
    }
  }

  bool parse_simple_key(KeyPart& part) {
    const std::size_t start = pos_;
    if (peek() == '"' || peek() == '\'') {
      const char quote = peek();
      ++pos_;
      while (!at_end() && peek() != quote && peek() != '\n' && peek() != '\r') {
        // In a double-quoted key a backslash takes the next character along, so \" does not end
        // the key; single-quoted keys have no escapes.
        if (quote == '"' && peek() == '\\' && pos_ + 1 < text_.size()) ++pos_;
        ++pos_;
      }
      if (peek() != quote) return fail("unterminated quoted key");
      ++pos_;
      part.raw = std::string(text_.substr(start, pos_ - start));
      const std::string_view body = text_.substr(start + 1, pos_ - start - 2);
      part.name = quote == '"' ? decode_basic(body) : std::string(body);
      return true;
    }
    while (!at_end() && is_bare_key_char(peek())) ++pos_;
    if (pos_ == start) return fail("expected a key");
    part.raw = std::string(text_.substr(start, pos_ - start));
    part.name = part.raw;
    return true;
  }

  // Returns null on failure, with the reason already recorded by fail(). The depth limit bounds
  // the recursion through arrays and inline tables.
  ValuePtr parse_value(std::size_t depth) {
    if (depth > kMaxDepth) {
      fail(fmt::format("keys and values nest deeper than {} levels", kMaxDepth));
      return nullptr;
    }
    auto value = std::make_unique<Value>();
    const std::size_t start = pos_;
    const char c = peek();
    if (c == '"' || c == '\'') {
      if (!scan_string(c)) return nullptr;
      value->data = Scalar{std::string(text_.substr(start, pos_ - start))};
      return value;
    }
    if (c == '[') {
      Array array;
      if (!parse_array(array, depth + 1)) return nullptr;
      value->data = std::move(array);
      return value;
    }
    if (c == '{') {
      InlineTable table;
      if (!parse_inline_table(table, depth + 1)) return nullptr;
      value->data = std::move(table);
      return value;
    }
    // Only the characters are checked, so a token like 12abc passes here as a scalar.
    scan_bare_scalar();
    if (pos_ == start) {
      fail("expected a value");
      return nullptr;
    }
    value->data = Scalar{std::string(text_.substr(start, pos_ - start))};
    return value;
  }

  bool scan_string(char quote) {
    // Two quotes followed by something else are an empty one-line string, not the start of a
    // multi-line one.
    const bool multi_line = peek(1) == quote && peek(2) == quote;
    if (!multi_line) {
      ++pos_;
      while (!at_end() && peek() != quote && peek() != '\n') {
        if (quote == '"' && peek() == '\\' && pos_ + 1 < text_.size()) ++pos_;
        ++pos_;
      }
      if (peek() != quote) return fail("unterminated string");
      ++pos_;
      return true;
    }
    pos_ += 3;
    while (!at_end()) {
      if (quote == '"' && peek() == '\\') {
        // Skipping the pair keeps an escaped quote from closing the string. A backslash at the
        // very end moves pos_ one past the text, which at_end() allows for and the reset below
        // undoes.
        pos_ += 2;
        continue;
      }
      if (peek() == quote && peek(1) == quote && peek(2) == quote) {
        pos_ += 3;
        // Up to two quotes of the content may stand right before the closing ones.
        for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++pos_;
        return true;
      }
      ++pos_;
    }
    pos_ = text_.size();
    return fail("unterminated multi-line string");
  }

  void scan_bare_scalar() {
    const std::size_t start = pos_;
    while (!at_end() && is_scalar_char(peek())) ++pos_;
    // A date and a time may be separated by one space: 1979-05-27 07:32:00.
    const std::string_view token = text_.substr(start, pos_ - start);
    // Ten characters with dashes at 4 and 7, then a blank, two digits and a colon. In "1979-05-27
    // # note" the digits are missing, so the blank is left for the end of the line.
    if (token.size() == 10 && token[4] == '-' && token[7] == '-' && peek() == ' ' &&
        is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':') {
      ++pos_;
      while (!at_end() && is_scalar_char(peek())) ++pos_;
    }
  }

  bool parse_array(Array& array, std::size_t depth) {
    ++pos_;  // [
    // `before` holds the trivia read ahead, whose owner depends on what comes next: the next
    // item's prefix, or the array's `trailing` before the bracket. "[1, 2 , ]" gives two items,
    // the second with a blank on each side, a trailing comma and a blank as `trailing`.
    std::string before = take_trivia();
    if (peek() == ']') {
      ++pos_;
      array.trailing = std::move(before);
      return true;
    }
    while (true) {
      ArrayItem item;
      item.prefix = std::move(before);
      item.value = parse_value(depth);
      if (!item.value) return false;
      item.suffix = take_trivia();
      array.items.push_back(std::move(item));
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail("expected ',' or ']' in an array");
      ++pos_;
      before = take_trivia();
      if (peek() == ']') {
        ++pos_;
        array.trailing_comma = true;
        array.trailing = std::move(before);
        return true;
      }
    }
  }

  // Like arrays, this accepts line breaks, comments and a trailing comma between the braces.
  bool parse_inline_table(InlineTable& table, std::size_t depth) {
    ++pos_;  // {
    std::string before = take_trivia();
    if (peek() == '}') {
      ++pos_;
      table.trailing = std::move(before);
      return true;
    }
    while (true) {
      InlineEntry entry;
      if (!parse_key(entry.key, depth)) return false;
      // The trivia ahead of an entry joins the prefix of its first key part, from where print_key
      // writes it back.
      entry.key.parts.front().prefix.insert(0, before);
      if (peek() != '=') return fail("expected '=' after the key");
      ++pos_;
      entry.before_value = take_white_space();
      entry.value = parse_value(depth + entry.key.parts.size());
      if (!entry.value) return false;
      entry.suffix = take_trivia();
      table.entries.push_back(std::move(entry));
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail("expected ',' or '}' in an inline table");
      ++pos_;
      before = take_trivia();
      if (peek() == '}') {
        ++pos_;
        table.trailing_comma = true;
        table.trailing = std::move(before);
        return true;
      }
    }
  }
};

// The last item gets a comma only if `trailing_comma` is set. A list without items prints none,
// even with the flag still set.
template <class Items, class PrintItem>
void print_list(const Items& items, bool trailing_comma, const std::string& trailing,
                std::string& out, PrintItem print_item) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    print_item(items[i]);
    if (i + 1 < items.size() || trailing_comma) out += ',';
  }
  out += trailing;
}

}  // namespace

// `out` should be a fresh document, as lines are appended to it.
bool parse_document(std::string_view text, Document& out, ParseFailure& failure) {
  return Parser(text).run(out, failure);
}

void print_key(const Key& key, std::string& out) {
  for (std::size_t i = 0; i < key.parts.size(); ++i) {
    if (i > 0) out += '.';
    const KeyPart& part = key.parts[i];
    out += part.prefix;
    out += part.raw;
    out += part.suffix;
  }
}

void print_value(const Value& value, std::string& out) {
  if (const auto* scalar = std::get_if<Scalar>(&value.data)) {
    out += scalar->raw;
  } else if (const auto* array = std::get_if<Array>(&value.data)) {
    out += '[';
    print_list(array->items, array->trailing_comma, array->trailing, out,
               [&](const ArrayItem& item) {
                 out += item.prefix;
                 print_value(*item.value, out);
                 out += item.suffix;
               });
    out += ']';
  } else {
    const auto& table = std::get<InlineTable>(value.data);
    out += '{';
    print_list(table.entries, table.trailing_comma, table.trailing, out,
               [&](const InlineEntry& entry) {
                 print_key(entry.key, out);
                 out += '=';
                 out += entry.before_value;
                 print_value(*entry.value, out);
                 out += entry.suffix;
               });
    out += '}';
  }
}

void print_line(const Line& line, std::string& out) {
  if (const auto* trivia = std::get_if<TriviaLine>(&line.body)) {
    out += trivia->text;
  } else if (const auto* kv = std::get_if<KeyValueLine>(&line.body)) {
    print_key(kv->key, out);
    out += '=';
    out += kv->before_value;
    print_value(*kv->value, out);
    out += kv->trailing;
  } else {
    const auto& header = std::get<HeaderLine>(line.body);
    out += header.indent;
    out += header.array ? "[[" : "[";
    print_key(header.key, out);
    out += header.array ? "]]" : "]";
    out += header.trailing;
  }
  // Each line carries its own break, so a file mixing "\n" and "\r\n" stays mixed.
  out += line.newline;
}

std::string print_document(const Document& document) {
  std::string out = document.bom;
  for (const auto& line : document.lines) print_line(*line, out);
  return out;
}

std::string quote_basic_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Declared outside the branch because `text` may become a view of it and is read until the end.
  std::string valid;
  if (!utils::is_valid_utf8(text)) {
    utils::append_utf8_replacing_invalid(valid, text);
    text = valid;
  }
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the c < 0x20 test
    // below, breaking UTF-8 sequences into escapes.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

KeyPart default_key_part(std::string_view name) {
  KeyPart part;
  part.name = std::string(name);
  // An empty name cannot stand bare and comes out as two quotes; "max fps" is quoted for its
  // blank, while max-fps stays bare.
  bool bare = !name.empty();
  for (const char c : name) bare = bare && is_bare_key_char(c);
  part.raw = bare ? std::string(name) : quote_basic_string(name);
  return part;
}

std::vector<std::string> key_names(const Key& key) {
  std::vector<std::string> names;
  names.reserve(key.parts.size());
  // Takes the decoded names, so comparing the result with other names does not depend on how the
  // key was quoted.
  for (const KeyPart& part : key.parts) names.push_back(part.name);
  return names;
}

}  // namespace tarvin::backend::detail::toml
