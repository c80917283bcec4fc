/*
 * Reads a maven metadata document in two stages. Scanner lets expat call its handlers and flattens
 * the document into a list of items that closes with the root's end, the end of input or a
 * failure; RecordReader then walks that list with one forward position. A parser failure is an
 * item like the others, so it is reported only when the reader reaches it, and a missing or
 * duplicate field found earlier wins. The items own their strings and so outlive the parser.
 */
#include "generate/loader/maven_metadata.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include <expat.h>
#include <fmt/format.h>

namespace tarvin::generate {

std::string maven_metadata_error::Expected::message() const {
  return fmt::format("Expected {} but got {}", expected, found);
}
std::string maven_metadata_error::Expected::debug() const {
  return fmt::format("Expected({}, {})", utils::debug_quote(expected), utils::debug_quote(found));
}
std::string maven_metadata_error::Reader::message() const {
  return fmt::format("Reader: {}:{} {}", line, column, text);
}
std::string maven_metadata_error::Reader::debug() const {
  return fmt::format("Reader({}:{}, {})", line, column, utils::debug_quote(text));
}

namespace {

using Error = MavenMetadataXmlError;
template <class T>
using Result = std::expected<T, Error>;

constexpr std::string_view kNoRoot = "Unexpected end of stream: no root element found";
constexpr std::string_view kInsideRoot = "Unexpected end of stream: still inside the root element";
constexpr std::string_view kTooComplex =
    "This document is larger/more complex than allowed by the parser's configuration";
// Expat takes its input in int-sized chunks.
constexpr std::size_t kFeedSize = 1 << 20;

// What the record reader sees of the document.
struct Item {
  enum class Kind { Start, Text, End, EndOfInput, Failure };
  Kind kind = Kind::EndOfInput;
  std::string name;  // Start: the element name as written
  std::vector<std::pair<std::string, std::string>> attributes{};
  std::string text{};              // Text: trimmed, never empty
  std::optional<Error> failure{};  // Failure: the parser's refusal at this point
};

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

// Runs expat over the document and records its items up to the root's end or the first failure.
class Scanner {
 public:
  // The text is UTF-8 whatever its declaration says: the body was decoded by its charset.
  Scanner() : parser_(XML_ParserCreate("UTF-8")) {
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Scanner::on_start, &Scanner::on_end);
    XML_SetCharacterDataHandler(parser_, &Scanner::on_text);
    XML_SetEntityDeclHandler(parser_, &Scanner::on_entity);
  }
  ~Scanner() { XML_ParserFree(parser_); }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Usable once: expat takes no more input after the final chunk, and the recorded items are moved
  // out.
  std::vector<Item> scan(std::string_view text) && {
    // XML_ParserCreate returns null when it cannot allocate; the reader gets that as an ordinary
    // Failure item.
    if (parser_ == nullptr) {
      fail(Error::Reader{1, 1, "out of memory"});
      return std::move(items_);
    }
    std::size_t offset = 0;
    // The body runs at least once, so an empty text still gets a final call and expat can report
    // that no element was found. A text of 2,500,000 bytes goes in as 1,048,576, 1,048,576 and
    // 402,848 bytes, with only the last chunk marked final.
    do {
      const std::size_t size = std::min(kFeedSize, text.size() - offset);
      const bool last = offset + size == text.size();
      const XML_Status status =
          XML_Parse(parser_, text.data() + offset, static_cast<int>(size), last ? 1 : 0);
      offset += size;
      // This has to precede the status check: stopping the parser from a handler makes XML_Parse
      // return an error, which would otherwise add a Failure behind a root that ended normally.
      if (done_) break;
      if (status != XML_STATUS_OK) {
        fail_from_parser();
        break;
      }
      if (last) {
        items_.push_back(Item{.kind = Item::Kind::EndOfInput, .name = {}});
        break;
      }
    } while (true);
    return std::move(items_);
  }

 private:
  // Expat's name and attribute pointers hold only during the callback, so the item copies them.
  // Attributes arrive as alternating names and values, closed by a null pointer.
  static void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& self = *static_cast<Scanner*>(data);
    // Text in front of the tag has to be recorded first to keep document order.
    self.flush_text();
    Item item{.kind = Item::Kind::Start, .name = name};
    for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
      item.attributes.emplace_back(attribute[0], attribute[1]);
    }
    self.items_.push_back(std::move(item));
    self.root_seen_ = true;
    ++self.depth_;
  }

  static void on_end(void* data, const XML_Char*) {
    auto& self = *static_cast<Scanner*>(data);
    self.flush_text();
    self.items_.push_back(Item{.kind = Item::Kind::End, .name = {}});
    if (--self.depth_ == 0) {
      // Whatever follows the root is never read, not even to check it is well-formed.
      self.done_ = true;
      XML_StopParser(self.parser_, XML_FALSE);
    }
  }

  // The characters are not zero-terminated, so only the length bounds them.
  static void on_text(void* data, const XML_Char* text, int length) {
    auto& self = *static_cast<Scanner*>(data);
    // Runs of text and CDATA between two tags arrive separately and become one text.
    if (self.depth_ > 0) self.text_.append(text, static_cast<std::size_t>(length));
  }

  // The document's own entities are refused before any of them can be expanded.
  static void on_entity(void* data, const XML_Char*, int, const XML_Char* value, int,
                        const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    auto& self = *static_cast<Scanner*>(data);
    // A null value marks an external entity, which has identifiers instead of replacement text;
    // its declaration is passed over here. Once done_ is set nothing more is recorded, so the
    // first refusal stays the last item.
    if (value == nullptr || self.done_) return;
    // Expat counts lines from 1 but columns from 0, while Reader counts both from 1.
    self.fail(Error::Reader{XML_GetCurrentLineNumber(self.parser_),
                            XML_GetCurrentColumnNumber(self.parser_) + 1,
                            std::string(kTooComplex)});
    XML_StopParser(self.parser_, XML_FALSE);
  }

  // Turns the characters gathered since the last tag into one item. Indentation between tags trims
  // to nothing and gives no item. Comments have no handler and so do not split a text: "20." and
  // "4" with a comment between them come out as "20.4".
  void flush_text() {
    std::string_view trimmed = trim_xml_space(text_);
    if (!trimmed.empty())
      items_.push_back(Item{.kind = Item::Kind::Text, .name = {}, .text = std::string(trimmed)});
    text_.clear();
  }

  void fail(Error error) {
    done_ = true;
    items_.push_back(Item{.kind = Item::Kind::Failure, .name = {}, .failure = std::move(error)});
  }

  // Input that breaks off early shows up under several codes, depending on where it stops.
  // root_seen_ then picks the message: a document that ends right after its root's start tag gives
  // kInsideRoot, one that ends in the middle of that first tag gives kNoRoot.
  void fail_from_parser() {
    const XML_Error code = XML_GetErrorCode(parser_);
    std::string text;
    switch (code) {
      case XML_ERROR_NO_ELEMENTS:
      case XML_ERROR_UNCLOSED_TOKEN:
      case XML_ERROR_PARTIAL_CHAR:
      case XML_ERROR_UNCLOSED_CDATA_SECTION:
        text = std::string(root_seen_ ? kInsideRoot : kNoRoot);
        break;
      case XML_ERROR_NO_MEMORY:
      case XML_ERROR_AMPLIFICATION_LIMIT_BREACH: text = std::string(kTooComplex); break;
      default: text = XML_ErrorString(code); break;
    }
    fail(Error::Reader{XML_GetCurrentLineNumber(parser_), XML_GetCurrentColumnNumber(parser_) + 1,
                       std::move(text)});
  }

  XML_Parser parser_;
  std::vector<Item> items_;
  std::string text_;
  // Number of elements open at the moment; its return to 0 marks the root's end.
  std::size_t depth_ = 0;
  bool root_seen_ = false;
  // Set at the root's end and on failure, and tells scan to stop without asking expat for a
  // reason.
  bool done_ = false;
};

// How an item is named in an Expected error.
std::string describe(const Item& item) {
  switch (item.kind) {
    case Item::Kind::Text: return "text";
    case Item::Kind::End: return "end of element";
    case Item::Kind::Start: {
      // An element `version` with one attribute reads: start of element version [attributes
      // lang="en"]. Without attributes the brackets hold just the word "attributes".
      std::string out = fmt::format("start of element {} [attributes", item.name);
      for (const auto& [name, value] : item.attributes)
        out += fmt::format(" {}=\"{}\"", name, value);
      out += "]";
      return out;
    }
    case Item::Kind::EndOfInput:
    case Item::Kind::Failure: break;
  }
  return "end of input";
}

// Each reading step begins with the position on the element it is to read and, on success, leaves
// it just behind that element's end. The items do not change after construction, so a reference
// from peek stays valid across advance.
class RecordReader {
 public:
  explicit RecordReader(std::vector<Item> items) : items_(std::move(items)) {}

  Result<NeoforgeMavenMetadata> read_document() {
    NeoforgeMavenMetadata metadata;
    // Tested before the kind, because describe would name a failure "end of input" and lose the
    // parser's message.
    if (auto failed = item_error(peek()); failed) return std::unexpected(std::move(*failed));
    if (peek().kind != Item::Kind::Start) {
      return std::unexpected(Error::Expected{"start of element", describe(peek())});
    }
    // Each lambda runs with the position on the start of its field, so the nested calls follow the
    // path root, versioning, versions, version. The root's own name is not compared with anything.
    auto read = read_record("versioning", [&] -> Result<void> {
      return read_record("versions", [&] -> Result<void> {
        return read_record("version", [&] -> Result<void> {
          return read_version_run(metadata.versioning.versions.version);
        });
      });
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return metadata;
  }

 private:
  // Behind the last item this keeps answering EndOfInput, so callers need no bounds check.
  const Item& peek() const {
    static const Item end_of_input{};
    return position_ < items_.size() ? items_[position_] : end_of_input;
  }
  void advance() { ++position_; }

  static std::optional<Error> item_error(const Item& item) {
    if (item.kind == Item::Kind::Failure) return *item.failure;
    return std::nullopt;
  }

  // The element at the current position holds one record whose only field is `field`, read by
  // `read_field` from the first child element of that name.
  template <class ReadField>
  Result<void> read_record(std::string_view field, ReadField&& read_field) {
    advance();  // the record's own start; its name and attributes are not looked at
    bool filled = false;
    while (true) {
      const Item& item = peek();
      switch (item.kind) {
        case Item::Kind::Text: advance(); break;
        case Item::Kind::Start:
          if (item.name != field) {
            // skip_element moves past the whole element itself, so no advance follows.
            if (auto skipped = skip_element(); !skipped) return skipped;
            break;
          }
          // A repeated field is refused, not merged. This also catches a split run: for version,
          // other, version the first is read, the other skipped, and the last fails as a duplicate
          // field.
          if (filled)
            return std::unexpected(Error::Custom{fmt::format("duplicate field `{}`", field)});
          if (auto read = read_field(); !read) return read;
          filled = true;
          break;
        // Closing without the field is an error, so an empty `versions` element fails instead of
        // giving an empty list.
        case Item::Kind::End:
          if (!filled)
            return std::unexpected(Error::Custom{fmt::format("missing field `{}`", field)});
          advance();
          return {};
        case Item::Kind::EndOfInput:
          return std::unexpected(Error::Expected{"end of element", describe(item)});
        case Item::Kind::Failure: return std::unexpected(*item.failure);
      }
    }
  }

  // Must begin on a Start item, or the first End would take the depth below 0. For an element with
  // one empty child the depth goes 1, 2, 1, 0, and the position ends behind the outer end. A
  // failure met on the way still ends the whole read.
  Result<void> skip_element() {
    std::size_t depth = 0;
    while (true) {
      const Item& item = peek();
      switch (item.kind) {
        case Item::Kind::Start: ++depth; break;
        case Item::Kind::End:
          if (--depth == 0) {
            advance();
            return {};
          }
          break;
        case Item::Kind::Text: break;
        case Item::Kind::EndOfInput:
          return std::unexpected(Error::Expected{"end of element", describe(item)});
        case Item::Kind::Failure: return std::unexpected(*item.failure);
      }
      advance();
    }
  }

  // The first unbroken run of `version` elements.
  Result<void> read_version_run(std::vector<std::string>& versions) {
    // The run ends at the first item that is not a `version` start; read_record then decides what
    // that item means.
    while (peek().kind == Item::Kind::Start && peek().name == "version") {
      advance();
      std::string value;
      // One test is enough, since the scanner joins all text between two tags. An element without
      // text adds an empty string to the list.
      if (peek().kind == Item::Kind::Text) {
        value = peek().text;
        advance();
      }
      const Item& item = peek();
      if (auto failed = item_error(item); failed) return std::unexpected(std::move(*failed));
      // A child element inside `version` ends up here, reported as an expected end that got a
      // start.
      if (item.kind != Item::Kind::End) {
        return std::unexpected(Error::Expected{"end of element", describe(item)});
      }
      advance();
      versions.push_back(std::move(value));
    }
    return {};
  }

  std::vector<Item> items_;
  std::size_t position_ = 0;
};

}  // namespace

std::expected<NeoforgeMavenMetadata, MavenMetadataXmlError> deserialize_neoforge_maven_metadata(
    std::string_view text) {
  return RecordReader(Scanner().scan(text)).read_document();
}

}  // namespace tarvin::generate
