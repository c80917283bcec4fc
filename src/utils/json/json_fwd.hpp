#pragma once

// The names a header needs to declare JSON codecs or to carry a JSON error, without the reading
// and writing templates of utils/json/json.hpp: the error, Result, the codec tags and the
// describing classes, declared only. Headers include this one; the .cpp files (and templates)
// that read, write or describe records include json.hpp.

#include <cstddef>
#include <expected>
#include <string>
#include <utility>

#include "utils/error.hpp"

namespace tarvin::utils::json {

// ---- Errors -----------------------------------------------------------------------------------

class Error final : public utils::Error {
 public:
  enum class Category {
    Io,      // reading the input failed
    Syntax,  // the bytes are not one well-formed JSON value
    Data,    // well-formed JSON that the reader refuses
    Eof,     // the input ended inside a value
  };

  // A refusal raised while reading a value; the reader around it adds the position.
  static Error data(std::string text);
  static Error at(Category category, std::string text, std::size_t line, std::size_t column);

  Category category() const noexcept { return category_; }
  // Lines count from 1; 0 means the error has no position. Columns count bytes of the line up
  // to where the reader stood.
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }
  bool has_position() const noexcept { return line_ != 0; }
  // The text without the position.
  const std::string& text() const noexcept { return text_; }

  // The text, then " at line L column C" when there is a position.
  std::string message() const override;
  // Error("text", line: L, column: C)
  std::string debug() const override;

 private:
  friend struct ErrorAccess;
  Error(Category category, std::string text, std::size_t line, std::size_t column)
      : category_(category), text_(std::move(text)), line_(line), column_(column) {}
  Category category_;
  std::string text_;
  std::size_t line_;
  std::size_t column_;
};

template <class T>
using Result = std::expected<T, Error>;

class Value;
class Document;
class In;
class Writer;

// The tag that names the type whose codec `json_codec` returns.
template <class T>
struct For {};

// A hook for types whose namespace cannot hold `json_codec` (aliases of standard types): an
// explicit specialization with `Result<T> read(const In&) const` and `void write(Writer&, const T&)
// const`. Prefer a distinct type with json_codec.
template <class T>
struct Codec;

template <class T>
class Record;
template <class E>
class Enum;
template <class T>
class Untagged;
template <class T>
class Tagged;

}  // namespace tarvin::utils::json
