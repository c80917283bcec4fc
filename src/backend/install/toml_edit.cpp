/*
 * Edits a TOML document held as a list of lines, so a change touches only the lines it concerns.
 * Parsing reads the text into lines, has toml++ check the same text, and builds an index from
 * table names to line numbers. A TomlItem is a handle to one place, found by path through the
 * index or by pointer to a value, and writing through it changes the lines or a value inside one.
 * Each change to the line list is followed by a rebuild of the index, so table nodes obtained
 * earlier must not be used after it.
 */
#include "backend/install/toml_edit.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "backend/install/detail/toml_syntax.hpp"

namespace tarvin::backend {

namespace detail::toml {
namespace {

// Marks a line number that is not set. It is the largest size_t, so it can't be mistaken for the
// index of a real line.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Declared ahead because an Entry points at both node types while the nodes hold or lead to
// entries themselves.
struct TableNode;
struct AotNode;

// What one name in a table stands for. Kind decides which field counts: line for Value, table for
// Table, aot for Aot; the others keep their empty defaults.
struct Entry {
  enum class Kind { Value, Table, Aot };
  Kind kind = Kind::Value;
  std::size_t line = kNone;  // Value: its key-value line
  TableNode* table = nullptr;
  AotNode* aot = nullptr;
};

// Where the keys of one table are written. A table's keys may be spread over the document:
// its own section, dotted keys of a parent section, and the headers of deeper tables.
struct TableNode {
  enum class Kind {
    Root,
    Header,    // [name]
    Implicit,  // only named by deeper headers
    Dotted,    // made by dotted keys inside a section
    Element,   // one [[name]] section
  };
  Kind kind = Kind::Root;
  TableNode* parent = nullptr;
  std::string key;
  std::size_t header = kNone;         // Header, Element: its header line
  TableNode* section = nullptr;       // Dotted: the table whose section holds its lines
  std::vector<std::string> relative;  // Dotted: its names from `section` down
  std::size_t first_line = kNone;     // Dotted: its first line
  // Dotted: its last line; Root, Header, Element: the last key-value line of its section.
  std::size_t last_line = kNone;
  // Direct children only, by plain name: for `a.b = 1` the table holds `a`, and the node of `a`
  // holds `b`.
  std::unordered_map<std::string, Entry> entries;
};

// Elements stand in document order. Later headers that pass through the array's name go to the
// last one, as TOML prescribes.
struct AotNode {
  std::vector<TableNode*> elements;
};

// Owns all nodes; the pointers in entries, parent and section only borrow them. Replacing the
// Index therefore ends the life of every TableNode and AotNode at once.
struct Index {
  std::vector<std::unique_ptr<TableNode>> tables;
  std::vector<std::unique_ptr<AotNode>> aots;
  std::vector<std::size_t> headers;  // header lines in order
  TableNode* root = nullptr;
};

// Trivia covers lines that are neither a key-value pair nor a header, so a `#` in the text is
// enough to tell a comment from an empty line. Both this test and is_comment are false for the
// other line kinds.
bool is_blank(const Line& line) {
  const auto* trivia = std::get_if<TriviaLine>(&line.body);
  return trivia != nullptr && trivia->text.find('#') == std::string::npos;
}

bool is_comment(const Line& line) {
  const auto* trivia = std::get_if<TriviaLine>(&line.body);
  return trivia != nullptr && trivia->text.find('#') != std::string::npos;
}

// The whitespace before a key is stored as the prefix of its first name, which lets a new key line
// up with its neighbour. Other lines give no indent.
std::string indent_of(const Line& line) {
  if (const auto* kv = std::get_if<KeyValueLine>(&line.body)) return kv->key.parts.front().prefix;
  return {};
}

// Builds `name = value` with the spaces stored in the parts around the equals sign. names must not
// be empty, since front() and back() are used. The line break is left unset here; insert_lines
// fills it in.
std::unique_ptr<Line> make_key_value_line(const std::vector<std::string>& names, ValuePtr value,
                                          std::string indent) {
  KeyValueLine kv;
  for (const std::string& name : names) kv.key.parts.push_back(default_key_part(name));
  kv.key.parts.front().prefix = std::move(indent);
  kv.key.parts.back().suffix = " ";
  kv.before_value = " ";
  kv.value = std::move(value);
  auto line = std::make_unique<Line>();
  line->body = std::move(kv);
  return line;
}

std::unique_ptr<Line> make_header_line(const std::vector<std::string>& names) {
  HeaderLine header;
  for (const std::string& name : names) header.key.parts.push_back(default_key_part(name));
  auto line = std::make_unique<Line>();
  line->body = std::move(header);
  return line;
}

std::unique_ptr<Line> make_blank_line() {
  auto line = std::make_unique<Line>();
  line->body = TriviaLine{};
  return line;
}

// Climbs from the node to the root and reverses the names, so a node c in b in a gives a, b, c.
// The root has no parent and adds no name, which makes its path empty.
std::vector<std::string> path_of(const TableNode* node) {
  std::vector<std::string> path;
  for (; node != nullptr && node->parent != nullptr; node = node->parent) path.push_back(node->key);
  std::reverse(path.begin(), path.end());
  return path;
}

// Compares whole names, not characters: `ab` does not start with `a`. Equal lists count as a
// match. The size test has to come first, or std::equal would read past the end of the shorter
// list.
bool starts_with_names(const std::vector<std::string>& names,
                       const std::vector<std::string>& prefix) {
  return names.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), names.begin());
}

// Appends to an array, taking the layout of the elements before it: a multi-line array gets the
// new element on a line of its own with the last element's indentation. What follows the last
// element on its own line (its comment) stays with it, after the comma that now ends it.
void append_array_item(Array& array, ValuePtr value) {
  ArrayItem item;
  item.value = std::move(value);
  // With no element to copy the layout from, whatever stood between the brackets, such as a
  // comment, moves behind the new element.
  if (array.items.empty()) {
    item.suffix = std::exchange(array.trailing, {});
    array.items.push_back(std::move(item));
    return;
  }
  ArrayItem& last = array.items.back();
  // The text after the last element sits in one of two places: behind the trailing comma if there
  // is one, otherwise in the element's own suffix. The reference lets the code below read both
  // alike.
  std::string& tail = array.trailing_comma ? array.trailing : last.suffix;
  const std::size_t break_at = last.prefix.rfind('\n');
  const std::size_t tail_break = tail.find('\n');
  // One of the two line breaks is missing, so the closing bracket or the last element shares a
  // line with something else. `[1, 2]` gets the new element after a space; in `[` newline `  1]`
  // it goes on a new line with the same two spaces.
  if (break_at == std::string::npos || tail_break == std::string::npos) {
    if (break_at != std::string::npos) {
      const bool crlf = break_at > 0 && last.prefix[break_at - 1] == '\r';
      item.prefix = (crlf ? "\r\n" : "\n") + last.prefix.substr(break_at + 1);
    } else {
      item.prefix = " ";
    }
    // The space or comment before the closing bracket moves to the new last element, so the comma
    // directly follows the old one.
    if (!array.trailing_comma) item.suffix = std::exchange(last.suffix, {});
    array.items.push_back(std::move(item));
    return;
  }
  // The last element's line: its comment first, then the new element on the next line; what
  // stood after that line break stays before the closing bracket.
  const std::size_t line_end =
      tail_break > 0 && tail[tail_break - 1] == '\r' ? tail_break - 1 : tail_break;
  const std::string newline = tail.substr(line_end, tail_break + 1 - line_end);
  // For an element indented by two spaces and followed by `, # x` and a line break, the prefix
  // becomes ` # x`, the break and two spaces. The comment thus stays on the old element's line and
  // the new value starts on the next.
  item.prefix = tail.substr(0, line_end) + newline + last.prefix.substr(break_at + 1);
  std::string rest = tail.substr(line_end);
  // A trailing comma is kept as a trailing comma, and an array without one does not gain it. Only
  // the text before the bracket finds a new home.
  if (array.trailing_comma) {
    array.trailing = std::move(rest);
  } else {
    last.suffix.clear();
    item.suffix = std::move(rest);
  }
  array.items.push_back(std::move(item));
}

// Inserts `key = value` at `at` (an index into the entries; at the end when it is their count).
InlineEntry& insert_inline_entry(InlineTable& table, std::size_t at,
                                 const std::vector<std::string>& names, ValuePtr value) {
  InlineEntry entry;
  for (const std::string& name : names) entry.key.parts.push_back(default_key_part(name));
  entry.key.parts.front().prefix = " ";
  entry.key.parts.back().suffix = " ";
  entry.before_value = " ";
  entry.value = std::move(value);
  // `{}` becomes `{ a = 1 }`: the key brings its leading space and the suffix supplies the one
  // before the brace, unless the braces already held some text to reuse.
  if (table.entries.empty()) {
    entry.suffix = table.trailing.empty() ? " " : std::exchange(table.trailing, {});
  } else if (at == table.entries.size() && !table.trailing_comma) {
    entry.suffix = std::exchange(table.entries.back().suffix, {});
  }
  return *table.entries.insert(table.entries.begin() + static_cast<std::ptrdiff_t>(at),
                               std::move(entry));
}

}  // namespace

// Holds the lines and the index derived from them. The lines are the document; the index can be
// rebuilt from them at any time and must be after lines are added or removed, because it stores
// line numbers.
class Editor {
 public:
  Document doc;
  Index index;
  std::string newline = "\n";

  // Builds the index of tables; fails on a structure the index does not model, naming the line.
  std::optional<std::size_t> rebuild();

  // Gives null when a name is missing or is a value or an array of tables; an empty path gives the
  // root. The node is good only until the next rebuild.
  TableNode* resolve(const std::vector<std::string>& path) const;
  ValuePtr* insert_key_value(TableNode* table, const std::string& key, ValuePtr value);
  void insert_table(TableNode* table, const std::string& key);
  ValuePtr* replace_table(const std::vector<std::string>& path, ValuePtr value);

 private:
  TableNode* new_table(TableNode::Kind kind, TableNode* parent, std::string key);
  void collect_sections(const TableNode* node, std::vector<std::size_t>& headers) const;
  std::size_t decor_start(std::size_t header) const;
  std::size_t section_end(std::size_t header) const;
  void insert_lines(std::size_t at, std::vector<std::unique_ptr<Line>> lines);
  // The line must hold a key-value pair, or std::get throws. Lines are held by unique_ptr, so the
  // returned address survives lines being inserted or removed around it.
  ValuePtr* value_slot(std::size_t line) const {
    return &std::get<KeyValueLine>(doc.lines[line]->body).value;
  }
};

TableNode* Editor::new_table(TableNode::Kind kind, TableNode* parent, std::string key) {
  auto node = std::make_unique<TableNode>();
  node->kind = kind;
  node->parent = parent;
  node->key = std::move(key);
  index.tables.push_back(std::move(node));
  return index.tables.back().get();
}

// Goes through the lines once from top to bottom, with `current` as the table whose section is
// being read. Headers change `current`, and key-value lines are filed under it. Nodes from the
// previous index are destroyed by the first statement, so callers must look up their tables again.
std::optional<std::size_t> Editor::rebuild() {
  index = Index{};
  index.root = new_table(TableNode::Kind::Root, nullptr, {});
  TableNode* current = index.root;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const Line& line = *doc.lines[i];
    if (const auto* kv = std::get_if<KeyValueLine>(&line.body)) {
      const std::vector<std::string> names = key_names(kv->key);
      TableNode* table = current;
      // All names but the last lead through tables. Under `[s]`, `a.b.c = 1` makes a Dotted node a
      // with relative names {a} and a node b with {a, b}, both with s as section, and files c as a
      // value in b.
      for (std::size_t j = 0; j + 1 < names.size(); ++j) {
        auto found = table->entries.find(names[j]);
        if (found == table->entries.end()) {
          TableNode* dotted = new_table(TableNode::Kind::Dotted, table, names[j]);
          dotted->section = current;
          dotted->relative.assign(names.begin(),
                                  names.begin() + static_cast<std::ptrdiff_t>(j + 1));
          table->entries.emplace(names[j], Entry{Entry::Kind::Table, kNone, dotted, nullptr});
          table = dotted;
        } else if (found->second.kind == Entry::Kind::Table) {
          table = found->second.table;
        } else {
          // The name already stands for a value or an array of tables, as with `a = 1` followed by
          // `a.b = 2`, so it can't be stepped into.
          return i;
        }
        // Each dotted table on the way widens its line range, so `a` covers the lines of `a.x` and
        // `a.b.y` alike. Tables with a header of their own keep no such range.
        if (table->kind == TableNode::Kind::Dotted) {
          if (table->first_line == kNone) table->first_line = i;
          table->last_line = i;
        }
      }
      if (!table->entries.emplace(names.back(), Entry{Entry::Kind::Value, i, nullptr, nullptr})
               .second) {
        return i;
      }
      // Dotted keys count here too, so the section's last line is its last key-value line
      // whichever table the key ends up in.
      current->last_line = i;
      continue;
    }
    const auto* header = std::get_if<HeaderLine>(&line.body);
    if (header == nullptr) continue;
    index.headers.push_back(i);
    const std::vector<std::string> names = key_names(header->key);
    TableNode* table = index.root;
    for (std::size_t j = 0; j + 1 < names.size(); ++j) {
      auto found = table->entries.find(names[j]);
      if (found == table->entries.end()) {
        TableNode* implicit = new_table(TableNode::Kind::Implicit, table, names[j]);
        table->entries.emplace(names[j], Entry{Entry::Kind::Table, kNone, implicit, nullptr});
        table = implicit;
      } else if (found->second.kind == Entry::Kind::Table) {
        // A header may pass through tables made in any way, but through an array of tables it
        // enters the newest element: after a second `[[x]]`, `[x.y]` belongs to that second
        // element.
        table = found->second.table;
      } else if (found->second.kind == Entry::Kind::Aot && !found->second.aot->elements.empty()) {
        table = found->second.aot->elements.back();
      } else {
        return i;
      }
    }
    auto found = table->entries.find(names.back());
    if (!header->array) {
      if (found == table->entries.end()) {
        TableNode* node = new_table(TableNode::Kind::Header, table, names.back());
        table->entries.emplace(names.back(), Entry{Entry::Kind::Table, kNone, node, nullptr});
        current = node;
      } else if (found->second.kind == Entry::Kind::Table &&
                 found->second.table->kind == TableNode::Kind::Implicit) {
        // `[a.b]` may come before `[a]`. The node made for `a` on the way to b is kept with its
        // children and only now gets its header line. A second `[a]` finds the kind Header and is
        // refused.
        current = found->second.table;
        current->kind = TableNode::Kind::Header;
      } else {
        return i;
      }
      current->header = i;
      continue;
    }
    AotNode* aot = nullptr;
    if (found == table->entries.end()) {
      index.aots.push_back(std::make_unique<AotNode>());
      aot = index.aots.back().get();
      table->entries.emplace(names.back(), Entry{Entry::Kind::Aot, kNone, nullptr, aot});
    } else if (found->second.kind == Entry::Kind::Aot) {
      aot = found->second.aot;
    } else {
      return i;
    }
    // Each `[[name]]` gets a fresh node, so the same key may occur in every element. The elements
    // carry the array's name as key and the enclosing table as parent.
    current = new_table(TableNode::Kind::Element, table, names.back());
    current->header = i;
    aot->elements.push_back(current);
  }
  return std::nullopt;
}

// Doesn't enter arrays of tables, since a path of names can't say which element is meant.
TableNode* Editor::resolve(const std::vector<std::string>& path) const {
  TableNode* table = index.root;
  for (const std::string& name : path) {
    auto found = table->entries.find(name);
    if (found == table->entries.end() || found->second.kind != Entry::Kind::Table) return nullptr;
    table = found->second.table;
  }
  return table;
}

// Gathers the header lines of a table and all tables below it, however deep. Dotted and implicit
// tables add none themselves but are still walked through. The entries are unordered, so the
// result is too, and callers take the minimum or maximum or visit all.
void Editor::collect_sections(const TableNode* node, std::vector<std::size_t>& headers) const {
  if (node->header != kNone) headers.push_back(node->header);
  for (const auto& [name, entry] : node->entries) {
    if (entry.kind == Entry::Kind::Table) collect_sections(entry.table, headers);
    if (entry.kind == Entry::Kind::Aot) {
      for (const TableNode* element : entry.aot->elements) collect_sections(element, headers);
    }
  }
}

// The comment lines directly above a header belong to it.
std::size_t Editor::decor_start(std::size_t header) const {
  // The run stops at the first line that isn't a comment, so a comment set apart from the header
  // by an empty line is not part of it.
  std::size_t start = header;
  while (start > 0 && is_comment(*doc.lines[start - 1])) --start;
  return start;
}

// A section runs to the next header of any kind, even that of a subtable. With headers at 0, 4 and
// 9, the section at 4 ends at 9 and the one at 9 ends with the document. The binary search relies
// on rebuild having listed headers in rising order.
std::size_t Editor::section_end(std::size_t header) const {
  auto next = std::upper_bound(index.headers.begin(), index.headers.end(), header);
  return next == index.headers.end() ? doc.lines.size() : *next;
}

void Editor::insert_lines(std::size_t at, std::vector<std::unique_ptr<Line>> lines) {
  // A text that ends without a line break keeps ending without one.
  const bool open_end = at == doc.lines.size() && at > 0 && doc.lines.back()->newline.empty();
  // The old last line needs a break now that something follows it; the new last line gives its own
  // up in exchange. This path needs at least one line to insert.
  if (open_end) doc.lines.back()->newline = newline;
  for (auto& line : lines) line->newline = newline;
  if (open_end) lines.back()->newline.clear();
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at),
                   std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

ValuePtr* Editor::insert_key_value(TableNode* table, const std::string& key, ValuePtr value) {
  std::vector<std::string> names;
  std::size_t at = 0;
  std::string indent;
  std::vector<std::unique_ptr<Line>> lines;
  std::size_t value_line = 0;
  if (table->kind == TableNode::Kind::Implicit) {
    // The table gets a header of its own, above the first section below it.
    std::vector<std::size_t> headers;
    collect_sections(table, headers);
    at = headers.empty() ? doc.lines.size()
                         : decor_start(*std::min_element(headers.begin(), headers.end()));
    lines.push_back(make_header_line(path_of(table)));
    lines.push_back(make_key_value_line({key}, std::move(value), {}));
    if (at < doc.lines.size() && !is_blank(*doc.lines[at])) lines.push_back(make_blank_line());
    value_line = at + 1;
  } else {
    // A dotted table has no header to write under, so the key is spelled in full from its section:
    // d added to a table with relative names {a, b} is written `a.b.d`.
    if (table->kind == TableNode::Kind::Dotted) names = table->relative;
    names.push_back(key);
    // Three places, in order of choice: after the last key line, directly under the header of a
    // section without keys, or, for a root without keys, above the first header and its comments.
    // A root key placed after a header would belong to that header's table.
    if (table->last_line != kNone) {
      at = table->last_line + 1;
      indent = indent_of(*doc.lines[table->last_line]);
    } else if (table->header != kNone) {
      at = table->header + 1;
    } else {
      at = index.headers.empty() ? doc.lines.size() : decor_start(index.headers.front());
    }
    lines.push_back(make_key_value_line(names, std::move(value), std::move(indent)));
    value_line = at;
  }
  insert_lines(at, std::move(lines));
  // From here on `table` points at a destroyed node, so the slot is found by the line number
  // worked out beforehand.
  rebuild();
  return value_slot(value_line);
}

void Editor::insert_table(TableNode* table, const std::string& key) {
  std::vector<std::size_t> headers;
  collect_sections(table, headers);
  // A dotted table's keys sit in another section, so the new header has to come after that
  // section. Without this, a dotted table without subsections would look like one at the top of
  // the document.
  if (table->kind == TableNode::Kind::Dotted && table->section->header != kNone) {
    headers.push_back(table->section->header);
  }
  std::size_t start = 0;
  std::size_t end = index.headers.empty() ? doc.lines.size() : index.headers.front();
  // The last section of the table or of anything below it decides the place, so the new header
  // follows the table's existing subsections.
  if (!headers.empty()) {
    start = *std::max_element(headers.begin(), headers.end());
    end = section_end(start);
  }
  // After the section's last key or header, before the comments that lead to the next one.
  std::size_t at = end;
  // With `[a]` at 0, a key at 1, an empty line at 2, a comment at 3 and `[b]` at 4, the scan goes
  // back from 4 and stops after the key, giving 2. The comment stays with `[b]`, and the empty
  // line still separates the sections.
  for (std::size_t i = end; i > start; --i) {
    if (!std::holds_alternative<TriviaLine>(doc.lines[i - 1]->body)) {
      at = i;
      break;
    }
  }
  std::vector<std::unique_ptr<Line>> lines;
  if (at > 0 && !is_blank(*doc.lines[at - 1])) lines.push_back(make_blank_line());
  std::vector<std::string> names = path_of(table);
  names.push_back(key);
  lines.push_back(make_header_line(names));
  insert_lines(at, std::move(lines));
  rebuild();
}

// Removes every line that writes the table or array of tables, then writes one `key = value` in
// its place. path must have at least one name, because its last one is split off; TomlItem::assign
// turns the root away before calling.
ValuePtr* Editor::replace_table(const std::vector<std::string>& path, ValuePtr value) {
  std::vector<std::string> parent_path(path.begin(), path.end() - 1);
  TableNode* parent = resolve(parent_path);
  if (parent == nullptr) return nullptr;
  auto found = parent->entries.find(path.back());
  if (found == parent->entries.end()) return nullptr;
  // Copied, since the map it comes from is destroyed by the rebuild further down. The nodes it
  // points at go with it, so they are used only before that call.
  const Entry entry = found->second;

  std::vector<std::size_t> headers;
  if (entry.kind == Entry::Kind::Aot) {
    for (const TableNode* element : entry.aot->elements) collect_sections(element, headers);
  } else {
    collect_sections(entry.table, headers);
  }
  std::vector<bool> removed(doc.lines.size(), false);
  for (const std::size_t header : headers) {
    const std::size_t end = section_end(header);
    const std::size_t stop = end < doc.lines.size() ? decor_start(end) : end;
    for (std::size_t i = decor_start(header); i < std::max(stop, header + 1); ++i)
      removed[i] = true;
  }
  std::size_t kept = kNone;
  if (entry.kind == Entry::Kind::Table && entry.table->kind == TableNode::Kind::Dotted) {
    // Dotted keys are replaced where the first of them stood.
    const TableNode* dotted = entry.table;
    // The range can hold unrelated keys between the dotted ones, so each line is compared by its
    // names. The first match is kept to carry the new value; the others are dropped.
    for (std::size_t i = dotted->first_line; i <= dotted->last_line; ++i) {
      const auto* kv = std::get_if<KeyValueLine>(&doc.lines[i]->body);
      if (kv == nullptr || !starts_with_names(key_names(kv->key), dotted->relative)) continue;
      removed[i] = true;
      if (kept == kNone) kept = i;
    }
    if (kept != kNone) {
      Line& line = *doc.lines[kept];
      auto replacement = make_key_value_line(dotted->relative, std::move(value), indent_of(line));
      line.body = std::move(replacement->body);
      removed[kept] = false;
    }
  }
  const bool open_end = !doc.lines.empty() && doc.lines.back()->newline.empty();
  // The address of the Line itself is taken because its number may change as lines above it are
  // removed. The Line stays where it is while its unique_ptr moves to the new list.
  Line* kept_line = kept == kNone ? nullptr : doc.lines[kept].get();
  std::vector<std::unique_ptr<Line>> lines;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    if (!removed[i]) lines.push_back(std::move(doc.lines[i]));
  }
  doc.lines = std::move(lines);
  // Whichever line is now last loses its break if the document had none at its end.
  if (open_end && !doc.lines.empty()) doc.lines.back()->newline.clear();
  rebuild();
  if (kept_line != nullptr) {
    return &std::get<KeyValueLine>(kept_line->body).value;
  }
  // The parent may have vanished with the table (a table only named by deeper headers).
  TableNode* table = index.root;
  std::vector<std::string> walked;
  // Replacing `[a.b]` when nothing else names `a` leaves no `a` to hold b. The walk then adds
  // `[a]` before `b = value` is written. Each insert_table rebuilds the index, so the table is
  // resolved again from the names walked so far.
  for (const std::string& name : parent_path) {
    auto next = table->entries.find(name);
    if (next == table->entries.end()) {
      insert_table(table, name);
      walked.push_back(name);
      table = resolve(walked);
      if (table == nullptr) return nullptr;
      continue;
    }
    if (next->second.kind != Entry::Kind::Table) return nullptr;
    walked.push_back(name);
    table = next->second.table;
  }
  return insert_key_value(table, path.back(), std::move(value));
}

}  // namespace detail::toml

namespace toml_detail = detail::toml;

// ---- TomlParseError ---------------------------------------------------------------------------

std::string TomlParseError::message() const {
  return fmt::format("{} at line {} column {}", text_, line_, column_);
}

std::string TomlParseError::debug() const {
  return fmt::format("TomlParseError {{ message: {}, line: {}, column: {} }}",
                     utils::debug_quote(text_), line_, column_);
}

// ---- TomlValue --------------------------------------------------------------------------------

TomlValue::TomlValue() : value_(std::make_unique<toml_detail::Value>()) {}
TomlValue::TomlValue(TomlValue&&) noexcept = default;
TomlValue& TomlValue::operator=(TomlValue&&) noexcept = default;
TomlValue::~TomlValue() = default;

// The tree stores scalars as TOML source text, so the text is quoted on the way in.
TomlValue TomlValue::string(std::string_view text) {
  TomlValue value;
  value.value_->data = toml_detail::Scalar{toml_detail::quote_basic_string(text)};
  return value;
}

TomlValue TomlValue::integer(std::int64_t number) {
  TomlValue value;
  value.value_->data = toml_detail::Scalar{std::to_string(number)};
  return value;
}

TomlValue TomlValue::floating(double number) {
  std::string text;
  if (std::isnan(number)) {
    text = "nan";
  } else if (std::isinf(number)) {
    text = number < 0 ? "-inf" : "inf";
  } else {
    // to_chars without a precision writes the shortest text that reads back as the same double, at
    // most 24 characters, so 32 are enough.
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    text.assign(buffer, end);
    // TOML reads a number with neither a point nor an exponent as an integer, so 3.0, which
    // to_chars writes as `3`, becomes `3.0`. `1e+20` is already a float and stays as it is.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
  }
  TomlValue value;
  value.value_->data = toml_detail::Scalar{std::move(text)};
  return value;
}

TomlValue TomlValue::boolean(bool flag) {
  TomlValue value;
  value.value_->data = toml_detail::Scalar{flag ? "true" : "false"};
  return value;
}

TomlValue TomlValue::array() {
  TomlValue value;
  value.value_->data = toml_detail::Array{};
  return value;
}

TomlValue TomlValue::inline_table() {
  TomlValue value;
  value.value_->data = toml_detail::InlineTable{};
  return value;
}

// On anything but an array this does nothing and the element is dropped.
void TomlValue::push_back(TomlValue element) {
  if (auto* array = std::get_if<toml_detail::Array>(&value_->data)) {
    toml_detail::append_array_item(*array, std::move(element.value_));
  }
}

// Adds at the end, and does nothing unless this is an inline table. Existing keys are not
// searched, so the caller must give each key once. The key is one name: a dot in it doesn't make a
// dotted key.
void TomlValue::insert(std::string_view key, TomlValue member) {
  if (auto* table = std::get_if<toml_detail::InlineTable>(&value_->data)) {
    toml_detail::insert_inline_entry(*table, table->entries.size(), {std::string(key)},
                                     std::move(member.value_));
  }
}

// ---- TomlItem ---------------------------------------------------------------------------------

TomlItem::Kind TomlItem::kind() const noexcept {
  switch (where_) {
    case Where::DocTable: return Kind::Table;
    case Where::DocAot: return Kind::ArrayOfTables;
    case Where::Inline: return Kind::InlineTable;
    case Where::DocEmpty:
    case Where::InlineEmpty: return Kind::Empty;
    case Where::Slot: break;
  }
  // Only a slot has to look at the value itself, so its kind follows whatever was last assigned
  // there.
  const auto& data = (*slot_)->data;
  if (std::holds_alternative<toml_detail::Array>(data)) return Kind::Array;
  if (std::holds_alternative<toml_detail::InlineTable>(data)) return Kind::InlineTable;
  return Kind::Value;
}

// Never changes the document. A missing key gives an Empty item that remembers where the key would
// go, so that assign or make_table can create it later.
TomlItem TomlItem::get(std::string_view key) const {
  TomlItem item(editor_);
  if (where_ == Where::DocTable) {
    // The path is resolved on each call instead of keeping a node, since a node wouldn't outlive
    // the next edit.
    toml_detail::TableNode* table = editor_->resolve(path_);
    item.path_ = path_;
    if (table != nullptr) {
      auto found = table->entries.find(std::string(key));
      if (found != table->entries.end()) {
        const toml_detail::Entry& entry = found->second;
        if (entry.kind == toml_detail::Entry::Kind::Value) {
          item.where_ = Where::Slot;
          item.slot_ =
              &std::get<toml_detail::KeyValueLine>(editor_->doc.lines[entry.line]->body).value;
          return item;
        }
        item.where_ =
            entry.kind == toml_detail::Entry::Kind::Table ? Where::DocTable : Where::DocAot;
        item.path_.emplace_back(key);
        return item;
      }
    }
    item.where_ = Where::DocEmpty;
    item.key_ = std::string(key);
    return item;
  }
  toml_detail::InlineTable* table = nullptr;
  std::vector<std::string> prefix;
  if (where_ == Where::Slot) {
    table = std::get_if<toml_detail::InlineTable>(&(*slot_)->data);
  } else if (where_ == Where::Inline) {
    table = table_;
    prefix = prefix_;
  }
  // Starts out as not found. When this item is neither an inline table nor part of one, table_
  // stays null, and a later assign on the result writes nothing.
  item.where_ = Where::InlineEmpty;
  item.table_ = table;
  item.prefix_ = prefix;
  item.key_ = std::string(key);
  if (table == nullptr) return item;
  for (toml_detail::InlineEntry& entry : table->entries) {
    const std::vector<std::string> names = toml_detail::key_names(entry.key);
    if (names.size() <= prefix.size() || !toml_detail::starts_with_names(names, prefix) ||
        names[prefix.size()] != key) {
      continue;
    }
    // In `{ a.b = 1, a.c = 2 }`, asking for a meets the two names a, b and gives an Inline item
    // with prefix {a}. Asking that item for c then matches the second entry in full and gives the
    // slot of its value.
    if (names.size() == prefix.size() + 1) {
      item.where_ = Where::Slot;
      item.slot_ = &entry.value;
    } else {
      item.where_ = Where::Inline;
      item.prefix_.push_back(item.key_);
      item.key_.clear();
    }
    return item;
  }
  return item;
}

// Zero for everything that isn't an array, so a loop up to size() never reaches at() on such an
// item.
std::size_t TomlItem::size() const {
  if (where_ != Where::Slot) return 0;
  const auto* array = std::get_if<toml_detail::Array>(&(*slot_)->data);
  return array == nullptr ? 0 : array->items.size();
}

// The item must be an array in a slot; check kind() or size() first. The new item points at the
// element's own field, so it is of use only while that element stays where it is.
TomlItem TomlItem::at(std::size_t index) const {
  auto& array = std::get<toml_detail::Array>((*slot_)->data);
  TomlItem item(editor_);
  item.where_ = Where::Slot;
  item.slot_ = &array.items.at(index).value;
  return item;
}

// Needs an array as well, and returns a handle to the element just added.
TomlItem TomlItem::push_back(TomlValue value) const {
  auto& array = std::get<toml_detail::Array>((*slot_)->data);
  toml_detail::append_array_item(array, std::move(value.value_));
  return at(array.items.size() - 1);
}

TomlItem TomlItem::assign(TomlValue value) const {
  TomlItem item(editor_);
  item.where_ = Where::Slot;
  switch (where_) {
    // The old value is destroyed with all it contains, so items that pointed inside it must not be
    // used any more.
    case Where::Slot:
      *slot_ = std::move(value.value_);
      item.slot_ = slot_;
      return item;
    case Where::DocEmpty: {
      toml_detail::TableNode* table = editor_->resolve(path_);
      if (table == nullptr) return *this;
      item.slot_ = editor_->insert_key_value(table, key_, std::move(value.value_));
      return item;
    }
    case Where::InlineEmpty: {
      if (table_ == nullptr) return *this;
      // After the last key of the dotted table it belongs to, else at the end.
      std::size_t at = table_->entries.size();
      // Adding d under a to `{ a.b = 1, c = 2 }` finds the last match at 0 and inserts at 1, which
      // keeps the a keys together: `{ a.b = 1, a.d = 3, c = 2 }`.
      if (!prefix_.empty()) {
        for (std::size_t i = 0; i < table_->entries.size(); ++i) {
          if (toml_detail::starts_with_names(toml_detail::key_names(table_->entries[i].key),
                                             prefix_)) {
            at = i + 1;
          }
        }
      }
      std::vector<std::string> names = prefix_;
      names.push_back(key_);
      item.slot_ =
          &toml_detail::insert_inline_entry(*table_, at, names, std::move(value.value_)).value;
      return item;
    }
    case Where::Inline: {
      auto& entries = table_->entries;
      // The entry count stands for "none found yet". Nothing is erased before the first match, so
      // it can't clash with a real index.
      std::size_t first = entries.size();
      for (std::size_t i = 0; i < entries.size();) {
        if (!toml_detail::starts_with_names(toml_detail::key_names(entries[i].key), prefix_)) {
          ++i;
          continue;
        }
        if (first == entries.size()) {
          first = i;
          ++i;
          continue;
        }
        // The index isn't advanced, because the next entry has moved into this place. The first
        // match lies before it and keeps its index. `{ a.b = 1, c = 2, a.d = 3 }` thus shrinks to
        // the entries for a and c.
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (first == entries.size()) return *this;
      toml_detail::InlineEntry& entry = entries[first];
      // Saved before the key parts are cleared, so the shortened key starts with the same
      // whitespace as the old one.
      const std::string lead = entry.key.parts.front().prefix;
      entry.key.parts.clear();
      for (const std::string& name : prefix_)
        entry.key.parts.push_back(toml_detail::default_key_part(name));
      entry.key.parts.front().prefix = lead;
      entry.key.parts.back().suffix = " ";
      entry.before_value = " ";
      entry.value = std::move(value.value_);
      item.slot_ = &entry.value;
      return item;
    }
    case Where::DocTable:
    case Where::DocAot:
      // The root has no name to assign to, so it is left as it is.
      if (path_.empty()) return *this;
      item.slot_ = editor_->replace_table(path_, std::move(value.value_));
      if (item.slot_ == nullptr) return *this;
      return item;
  }
  return *this;
}

// Creates a table only where the item is empty: an inline one inside an inline table, a `[name]`
// section elsewhere. On an item that already exists it returns that item, whatever its kind.
TomlItem TomlItem::make_table() const {
  if (where_ == Where::InlineEmpty) return assign(TomlValue::inline_table());
  if (where_ != Where::DocEmpty) return *this;
  toml_detail::TableNode* table = editor_->resolve(path_);
  if (table == nullptr) return *this;
  editor_->insert_table(table, key_);
  // where_ isn't set here; like root(), this relies on the state a new TomlItem starts in.
  TomlItem item(editor_);
  item.path_ = path_;
  item.path_.push_back(key_);
  return item;
}

// ---- TomlDocument -----------------------------------------------------------------------------

TomlDocument::TomlDocument(std::unique_ptr<toml_detail::Editor> editor)
    : editor_(std::move(editor)) {}
TomlDocument::TomlDocument(TomlDocument&&) noexcept = default;
TomlDocument& TomlDocument::operator=(TomlDocument&&) noexcept = default;
TomlDocument::~TomlDocument() = default;

std::expected<TomlDocument, TomlParseError> TomlDocument::parse(std::string_view text) {
  // Our own reader goes first: it bounds the nesting that toml++ would recurse into.
  auto editor = std::make_unique<toml_detail::Editor>();
  toml_detail::ParseFailure failure;
  if (!toml_detail::parse_document(text, editor->doc, failure)) {
    return std::unexpected(TomlParseError(std::move(failure.text), failure.line, failure.column));
  }
  // The result is thrown away. toml++ only serves to refuse invalid text before the index is
  // built.
  try {
    (void)::toml::parse(text);
  } catch (const ::toml::parse_error& error) {
    return std::unexpected(TomlParseError(std::string(error.description()),
                                          error.source().begin.line, error.source().begin.column));
  }
  // Has to run before the first item is handed out, since lookups start at the index's root. Line
  // numbers count from 0 inside and from 1 in the error.
  if (auto line = editor->rebuild()) {
    return std::unexpected(TomlParseError("unsupported table structure", *line + 1, 1));
  }
  // Inserted lines take the first line break found, so a document with `\r\n` gets the same for
  // new lines. A text without breaks keeps the default.
  for (const auto& line : editor->doc.lines) {
    if (!line->newline.empty()) {
      editor->newline = line->newline;
      break;
    }
  }
  return TomlDocument(std::move(editor));
}

// The item borrows the editor, which lives on the heap, so it still works after the document is
// moved but not after it is destroyed.
TomlItem TomlDocument::root() { return TomlItem(editor_.get()); }

// Works from the lines alone; the index plays no part.
std::string TomlDocument::print() const { return toml_detail::print_document(editor_->doc); }

}  // namespace tarvin::backend
