#pragma once

// The syntax tree of the TOML editor: every byte of the text lives in exactly one chunk, so
// printing the chunks in order gives the text back as it was read.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvin::backend::detail::toml {

// Containers and key parts counted together; deeper texts are refused before any other parser
// sees them (toml++ overflows its stack on keys of some ten thousand parts).
inline constexpr std::size_t kMaxDepth = 256;

struct Value;
using ValuePtr = std::unique_ptr<Value>;

struct KeyPart {
  std::string prefix;  // white space before the part (a line's indentation for its first part)
  std::string raw;     // as written: bare, "basic" or 'literal'
  std::string name;    // the decoded name
  std::string suffix;  // white space after the part
};

// Parts joined by ".".
struct Key {
  std::vector<KeyPart> parts;
};

// The chunks between the brackets: each element with the trivia (white space, line breaks,
// comments) before and after it; elements are separated by ",", and with `trailing_comma` the
// last one is followed by "," too; `trailing` is what stands after that comma (or everything
// inside an empty container).
struct ArrayItem {
  std::string prefix;
  ValuePtr value;
  std::string suffix;
};
struct Array {
  std::vector<ArrayItem> items;
  bool trailing_comma = false;
  std::string trailing;
};

// key = value; the key's first part holds the white space after "{" or ",".
struct InlineEntry {
  Key key;
  std::string before_value;  // after "="
  ValuePtr value;
  std::string suffix;  // before "," or "}"
};
struct InlineTable {
  std::vector<InlineEntry> entries;
  bool trailing_comma = false;
  std::string trailing;
};

// Strings, numbers, booleans and date-times, kept as written.
struct Scalar {
  std::string raw;
};

struct Value {
  std::variant<Scalar, Array, InlineTable> data;
};

struct KeyValueLine {
  Key key;                   // its last part's suffix is the white space before "="
  std::string before_value;  // after "="
  ValuePtr value;
  std::string trailing;  // white space and comment after the value
};

struct HeaderLine {
  std::string indent;
  bool array = false;  // [[...]]
  Key key;
  std::string trailing;  // white space and comment after the closing bracket
};

// A line without key or header: white space and perhaps a comment.
struct TriviaLine {
  std::string text;
};

struct Line {
  std::variant<TriviaLine, KeyValueLine, HeaderLine> body;
  std::string newline;  // "\n", "\r\n", or "" on a last line without a line break
};

struct Document {
  std::string bom;
  std::vector<std::unique_ptr<Line>> lines;
};

struct ParseFailure {
  std::string text;
  std::size_t line = 0;    // from 1
  std::size_t column = 0;  // from 1, in bytes
};

// Reads the structure of a TOML text: lines, keys, containers and the extent of each value.
// Scalars are only delimited, not checked; the text must also pass a full TOML parser.
bool parse_document(std::string_view text, Document& out, ParseFailure& failure);

void print_value(const Value& value, std::string& out);
void print_key(const Key& key, std::string& out);
void print_line(const Line& line, std::string& out);
std::string print_document(const Document& document);

// A key part in the default form: bare when it can be, else a basic string.
KeyPart default_key_part(std::string_view name);
// A basic string holding `text`.
std::string quote_basic_string(std::string_view text);

// Names of a key's parts.
std::vector<std::string> key_names(const Key& key);

}  // namespace tarvin::backend::detail::toml
