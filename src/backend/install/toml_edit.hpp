#pragma once

// A TOML editor that keeps formatting: a document read from text is changed item by item and
// printed with every part no change touched exactly as read (comments, blank lines, key order,
// quoting, spacing, line breaks); new values are printed in one default form.
//
//   auto doc = TomlDocument::parse(text);          // checked by toml++ as well
//   TomlItem size = doc->root().get("section").make_table().get("size");
//   size.assign(TomlValue::integer(5));             // [section]\nsize = 5
//   std::string out = doc->print();
//
// An item is a handle: the document root, an item reached by key or by index, or an empty slot
// for a missing key. Handles stay usable until a change replaces a table they lie in; take new
// ones from the root after such a change.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace tarvin::backend {

namespace detail::toml {
struct Value;
struct InlineTable;
class Editor;
}  // namespace detail::toml

// Text that is not a TOML document.
class TomlParseError final : public utils::Error {
 public:
  TomlParseError(std::string text, std::size_t line, std::size_t column)
      : text_(std::move(text)), line_(line), column_(column) {}

  const std::string& text() const noexcept { return text_; }
  std::size_t line() const noexcept { return line_; }      // from 1
  std::size_t column() const noexcept { return column_; }  // from 1

  // "<text> at line L column C"
  std::string message() const override;
  std::string debug() const override;

 private:
  std::string text_;
  std::size_t line_;
  std::size_t column_;
};

// A new value in the default form: basic strings, decimal integers, floats in their shortest
// form, [1, 2] arrays and { a = 1 } inline tables.
class TomlValue {
 public:
  static TomlValue string(std::string_view text);
  static TomlValue integer(std::int64_t value);
  static TomlValue floating(double value);
  static TomlValue boolean(bool value);
  static TomlValue array();
  static TomlValue inline_table();

  // Arrays: adds an element at the end.
  void push_back(TomlValue element);
  // Inline tables: adds a key at the end (the caller keeps keys distinct).
  void insert(std::string_view key, TomlValue value);

  TomlValue(TomlValue&&) noexcept;
  TomlValue& operator=(TomlValue&&) noexcept;
  ~TomlValue();

 private:
  friend class TomlItem;
  TomlValue();
  std::unique_ptr<detail::toml::Value> value_;
};

class TomlItem {
 public:
  enum class Kind {
    Empty,          // a missing key
    Table,          // the root, a [table], or a table made by dotted keys or by a deeper header
    InlineTable,    // { ... }, or a dotted key's table inside one
    ArrayOfTables,  // [[table]]
    Array,          // [ ... ]
    Value,          // a string, number, boolean or date-time
  };

  Kind kind() const noexcept;

  // Tables and inline tables: the item under `key` (an Empty item when there is none).
  TomlItem get(std::string_view key) const;

  // Arrays: the number of elements and one of them (index below size()).
  std::size_t size() const;
  TomlItem at(std::size_t index) const;
  // Arrays: appends `value` and returns it.
  TomlItem push_back(TomlValue value) const;

  // Any item reached by a key or an index (not the root): stores `value` in its place and
  // returns it. An existing key keeps its place, the comment on its line and the lines above it;
  // a new key goes after the last key of its table.
  TomlItem assign(TomlValue value) const;

  // An Empty item: becomes an empty standard table with a header line of its own after its
  // parent's last section; inside an inline table, an empty inline table.
  TomlItem make_table() const;

 private:
  friend class detail::toml::Editor;
  friend class TomlDocument;
  enum class Where { DocTable, DocAot, Slot, Inline, DocEmpty, InlineEmpty };
  explicit TomlItem(detail::toml::Editor* editor) : editor_(editor) {}

  detail::toml::Editor* editor_;
  Where where_ = Where::DocTable;
  std::vector<std::string> path_;  // DocTable, DocAot: keys from the root; DocEmpty: the parent's
  std::unique_ptr<detail::toml::Value>* slot_ = nullptr;  // Slot: where the value is held
  detail::toml::InlineTable* table_ = nullptr;            // Inline, InlineEmpty
  std::vector<std::string> prefix_;  // Inline, InlineEmpty: dotted names inside `table_`
  std::string key_;                  // DocEmpty, InlineEmpty: the missing key
};

class TomlDocument {
 public:
  // Reads a whole TOML text; the empty text is an empty document. Nesting of keys and
  // containers is limited to 256 levels.
  static std::expected<TomlDocument, TomlParseError> parse(std::string_view text);

  TomlDocument(TomlDocument&&) noexcept;
  TomlDocument& operator=(TomlDocument&&) noexcept;
  ~TomlDocument();

  TomlItem root();
  std::string print() const;

 private:
  explicit TomlDocument(std::unique_ptr<detail::toml::Editor> editor);
  std::unique_ptr<detail::toml::Editor> editor_;
};

}  // namespace tarvin::backend
