/*
 * Implements the parse entry points, the reading side (Value, its ranges and Document) and the
 * Writer. A parsed document is a flat array of nodes in which a container is followed directly by
 * its descendants; a Value is a tree pointer plus an index into that array, so it must not outlive
 * its tree. Strings and numbers are decoded from the source text whenever they are asked for. The
 * Writer appends to a string and tracks open containers in frames_, and after_key_ links a key to
 * the value that must follow it. Writing goes on after bad input, with the first failure kept in
 * failure_.
 */
#include "utils/json/json.hpp"

#include <cassert>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "utils/json/detail/json_text.hpp"
#include "utils/json/free_value.hpp"
#include "utils/text/utf8.hpp"

namespace tarvin::utils::json {

using detail::Node;
using detail::NodeKind;
using detail::Tree;

// ---- Error ------------------------------------------------------------------------------------

Error Error::data(std::string text) { return Error(Category::Data, std::move(text), 0, 0); }

Error Error::at(Category category, std::string text, std::size_t line, std::size_t column) {
  return Error(category, std::move(text), line, column);
}

std::string Error::message() const {
  if (line_ == 0) return text_;
  return fmt::format("{} at line {} column {}", text_, line_, column_);
}

std::string Error::debug() const {
  return fmt::format("Error({}, line: {}, column: {})", debug_quote(text_), line_, column_);
}

// ---- Node tree --------------------------------------------------------------------------------

namespace {
// The kind of each node kind, in NodeKind order; Error nodes read as null.
constexpr Kind kKindOf[] = {Kind::Null,   Kind::Bool,  Kind::Bool,   Kind::Number,
                            Kind::String, Kind::Array, Kind::Object, Kind::Null};
}  // namespace

Kind Value::kind() const noexcept {
  return kKindOf[static_cast<std::uint8_t>(tree_->nodes[index_].kind)];
}

bool Value::boolean() const noexcept { return tree_->nodes[index_].kind == NodeKind::True; }

// Float is also the answer for a node that is no number and for a number beyond the range of f64,
// so this alone does not show that as_double will succeed.
NumberClass Value::number_class() const noexcept {
  if (tree_->nodes[index_].kind != NodeKind::Number) return NumberClass::Float;
  const auto number = detail::number_value(*tree_, index_);
  return number ? number->number_class : NumberClass::Float;
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
  if (tree_->nodes[index_].kind != NodeKind::Number) return std::nullopt;
  const auto number = detail::number_value(*tree_, index_);
  if (!number || number->number_class != NumberClass::Unsigned) return std::nullopt;
  return number->unsigned_value;
}

// Accepts integers from either class as long as they fit: 9223372036854775807 is returned,
// 9223372036854775808 is not. A text in float form such as "1.0" has class Float and gives
// nullopt, and so does "-0".
std::optional<std::int64_t> Value::as_i64() const noexcept {
  if (tree_->nodes[index_].kind != NodeKind::Number) return std::nullopt;
  const auto number = detail::number_value(*tree_, index_);
  if (!number) return std::nullopt;
  if (number->number_class == NumberClass::Signed) return number->signed_value;
  if (number->number_class == NumberClass::Unsigned &&
      number->unsigned_value <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(number->unsigned_value);
  }
  return std::nullopt;
}

// Integers convert too, and those beyond 2^53 may be rounded to the nearest double. A number too
// large for f64 gives nullopt, not infinity.
std::optional<double> Value::as_double() const noexcept {
  if (tree_->nodes[index_].kind != NodeKind::Number) return std::nullopt;
  const auto number = detail::number_value(*tree_, index_);
  if (!number) return std::nullopt;
  switch (number->number_class) {
    case NumberClass::Unsigned: return static_cast<double>(number->unsigned_value);
    case NumberClass::Signed: return static_cast<double>(number->signed_value);
    case NumberClass::Float: return number->float_value;
  }
  return std::nullopt;
}

// An empty result means either that the node is no string or that its content does not decode, for
// example because of a lone surrogate.
std::optional<std::string> Value::text() const {
  const Node& info = tree_->nodes[index_];
  if (info.kind != NodeKind::String) return std::nullopt;
  // Most strings hold no escape: made in place from their bytes, with no text moved after.
  if ((info.flags & (detail::kEscaped | detail::kBadUtf8)) == 0) {
    return std::optional<std::string>(std::in_place, tree_->source.data() + info.offset + 1,
                                      info.extent);
  }
  std::optional<std::string> out(std::in_place);
  if (detail::decode_string(*tree_, index_, *out)) return std::nullopt;
  return out;
}

std::string_view Value::raw() const noexcept {
  const Node& info = tree_->nodes[index_];
  return tree_->source.substr(info.offset, detail::value_end(*tree_, index_) - info.offset);
}

std::size_t Value::size() const noexcept {
  if (!detail::is_container(tree_->nodes[index_].kind)) return 0;
  return detail::child_count(*tree_, index_);
}

// A container's extent is the index one past its last descendant, so children lie from index_ + 1
// up to it. Any other kind gives an empty range, which lets callers loop without checking the kind
// first.
ElementRange Value::elements() const noexcept {
  const Node& info = tree_->nodes[index_];
  if (info.kind != NodeKind::Array) return ElementRange(tree_, index_ + 1, index_ + 1);
  return ElementRange(tree_, index_ + 1, info.extent);
}

MemberRange Value::members() const noexcept {
  const Node& info = tree_->nodes[index_];
  if (info.kind != NodeKind::Object) return MemberRange(tree_, index_ + 1, index_ + 1);
  return MemberRange(tree_, index_ + 1, info.extent);
}

std::optional<Value> Value::find(std::string_view key) const {
  std::optional<Value> found;
  for (const Member& member : members()) {
    if (member.key.text() == key) found = member.value;
  }
  return found;
}

Position Value::position() const noexcept {
  const std::uint32_t offset = tree_->nodes[index_].offset;
  return detail::position_of_index(tree_->source,
                                   std::min<std::size_t>(offset + 1, tree_->source.size()));
}

Result<FreeValue> to_free(Value value) {
  return detail::read_free(detail::Access::make_in(
      detail::Access::tree(value), detail::Access::index(value), 0, detail::Mode::Direct));
}

// Jumps over everything nested in the current element; a plain increment would land on the
// element's own first child.
ElementRange::iterator& ElementRange::iterator::operator++() noexcept {
  index_ = detail::subtree_end(*tree_, index_);
  return *this;
}

// A member is a key node followed by its value, so the next key comes after the value's subtree.
// In {"a":[1,2],"b":3} key a is node 1 and its array node 2 with items 3 and 4, so the step goes
// from 1 to 5.
MemberRange::iterator& MemberRange::iterator::operator++() noexcept {
  index_ = detail::subtree_end(*tree_, index_ + 1);
  return *this;
}

// Values point at the Tree itself, so it lives on the heap, where moving the Document does not
// change its address. The owned text is held the same way because the tree refers to its bytes; it
// is null when the caller keeps them.
Document::Document(std::unique_ptr<detail::Tree> tree, std::unique_ptr<std::string> owned)
    : tree_(std::move(tree)), owned_(std::move(owned)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Value Document::root() const noexcept { return Value(tree_.get(), 0); }
std::string_view Document::source() const noexcept { return tree_->source; }
std::size_t Document::node_count() const noexcept { return tree_->nodes.size(); }

namespace {

// Shared by the three functions that return a Document. The tree always needs its root at node 0,
// which is read here even before failure is tested.
Result<Document> finish_parse(std::string_view bytes, std::unique_ptr<std::string> owned,
                              bool free_checks) {
  auto tree = std::make_unique<Tree>(detail::parse_tree(bytes));
  // This check comes before the parser's own error is looked at, so if both find something, the
  // error of check_free is returned. It is skipped when the root itself is an Error node.
  if (free_checks && tree->nodes[0].kind != NodeKind::Error) {
    if (Result<void> checked = detail::check_free(*tree, 0); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  if (tree->failed()) return std::unexpected(detail::tree_error(*tree));
  return detail::Access::make_document(std::move(tree), std::move(owned));
}

}  // namespace

// Keeps no copy of the bytes, so they must stay alive and unchanged as long as the document is
// used; parse_owned is for callers that cannot promise this. The same holds for parse_checked.
Result<Document> parse(std::string_view bytes) { return finish_parse(bytes, nullptr, false); }

Result<Document> parse_owned(std::string bytes) {
  auto owned = std::make_unique<std::string>(std::move(bytes));
  // Taken from the string in its final heap place. Moving the unique_ptr afterwards leaves the
  // characters where they are, whereas a view of the parameter could break for short strings
  // stored inside the object.
  const std::string_view view = *owned;
  return finish_parse(view, std::move(owned), false);
}

Result<Document> parse_checked(std::string_view bytes) {
  return finish_parse(bytes, nullptr, true);
}

// Builds the value straight from a local tree and makes no Document. The node array is borrowed
// from storage kept for reuse and handed back at the end, whether or not parsing succeeded.
Result<FreeValue> parse_free(std::string_view bytes) {
  Tree tree = detail::parse_tree(bytes, detail::take_node_storage());
  const In root = detail::Access::make_in(&tree, 0, 0, detail::Mode::Direct);
  Result<FreeValue> value = detail::read_free(root);
  // An error from read_free is kept as it is; the parser's error replaces the result only when
  // reading found nothing wrong.
  if (value && tree.failed()) value = std::unexpected(detail::tree_error(tree));
  // Has to stay last, as it empties tree.nodes, which the reading and the error above still use.
  detail::give_back_node_storage(std::move(tree.nodes));
  return value;
}

// ---- Writer -----------------------------------------------------------------------------------

namespace {

// Copies runs of ordinary bytes in one go; plain marks where the current run starts. For a"b the
// quote at index 1 flushes "a", adds the escape and sets plain to 2, and the append after the loop
// brings the "b". Bytes from 0x80 up pass through unchanged, so non-ASCII text is not escaped.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, plain, text.size() - plain);
  out += '"';
}

}  // namespace

Writer::Writer(std::string& out, Layout layout) : out_(out), layout_(layout) {}

// Indents by two spaces for each container open at this moment, so whether a frame is pushed or
// popped before the call decides the depth.
void Writer::newline_indent() {
  out_ += '\n';
  out_.append(frames_.size() * 2, ' ');
}

// The separator before the next element or member of the container that is open.
void Writer::separate() {
  assert(!frames_.empty() && "a key or an element outside any container");
  Frame& frame = frames_.back();
  // Pretty layout starts a new line before each child, the first included, but the comma is left
  // out for the first.
  if (layout_ == Layout::Pretty) {
    if (frame.has_value) out_ += ',';
    newline_indent();
  } else if (frame.has_value) {
    out_ += ',';
  }
  frame.has_value = true;
}

// Has to run once before each value. Straight after a key it only clears the flag, as key has
// already written the separator; inside an array it writes the separator; at the top level it
// writes nothing.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!frames_.empty()) separate();
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::write_unsigned(std::uint64_t value) {
  before_value();
  // Room for the longest case, the 20 digits of 18446744073709551615; write_signed needs 20
  // characters at most too, sign included.
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void Writer::write_signed(std::int64_t value) {
  before_value();
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

// Records the failure but does not stop the write, and a later failure does not replace the first.
void Writer::check_text(std::string_view text) {
  if (!failure_ && !is_valid_utf8(text)) failure_ = Error::data("a text to write is not UTF-8");
}

void Writer::write_float(double value) {
  before_value();
  // JSON has no text for these values. A null is put in their place so that the output keeps its
  // structure, while failure_ records that the result is not what was asked for.
  if (!std::isfinite(value)) {
    if (!failure_) failure_ = Error::data("NaN or an infinity cannot be written as JSON");
    out_ += "null";
    return;
  }
  detail::append_float(out_, value);
}

void Writer::string(std::string_view text) {
  before_value();
  check_text(text);
  append_escaped(out_, text);
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  // Pushed after before_value, so that the comma and indentation of the object itself are worked
  // out against its parent and not against the new frame.
  frames_.push_back({true, false});
}

// Calls separate directly, not before_value, since a key is itself what needs the separator. The
// flag set at the end makes the next value follow the colon without one.
void Writer::key(std::string_view name) {
  separate();
  check_text(name);
  append_escaped(out_, name);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  assert(!frames_.empty() && frames_.back().object && "end_object without begin_object");
  const Frame frame = frames_.back();
  // Popped before the indentation is written, so the closing brace lines up with the line that
  // opened the object. An object without members gets no new line and stays "{}", even in Pretty
  // layout; end_array works alike.
  frames_.pop_back();
  if (layout_ == Layout::Pretty && frame.has_value) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  frames_.push_back({false, false});
}

void Writer::end_array() {
  assert(!frames_.empty() && !frames_.back().object && "end_array without begin_array");
  const Frame frame = frames_.back();
  frames_.pop_back();
  if (layout_ == Layout::Pretty && frame.has_value) newline_indent();
  out_ += ']';
}

namespace detail {

// Puts the token in as it stands, with no escaping and no UTF-8 check, so it must already be one
// complete JSON value.
void Access::raw_value(Writer& writer, std::string_view token) {
  writer.before_value();
  writer.out_ += token;
}

// The counterpart of Writer::key for a key already in JSON form; the token must include its
// quotes.
void Access::raw_key(Writer& writer, std::string_view token) {
  writer.separate();
  writer.out_ += token;
  writer.out_ += writer.layout_ == Layout::Pretty ? ": " : ":";
  writer.after_key_ = true;
}

// Recurses once per level of nesting, so stack use grows with the depth of the value. JSON has no
// form for binary data, which is written as an array of byte numbers, and a discarded value
// becomes null.
void write_free(Writer& writer, const FreeValue& value) {
  switch (value.type()) {
    case FreeValue::value_t::null:
    case FreeValue::value_t::discarded: writer.null(); break;
    case FreeValue::value_t::boolean: writer.boolean(value.get<bool>()); break;
    case FreeValue::value_t::number_integer: writer.number(value.get<std::int64_t>()); break;
    case FreeValue::value_t::number_unsigned: writer.number(value.get<std::uint64_t>()); break;
    case FreeValue::value_t::number_float: writer.number(value.get<double>()); break;
    case FreeValue::value_t::string: writer.string(value.get_ref<const std::string&>()); break;
    case FreeValue::value_t::array:
      writer.begin_array();
      for (const FreeValue& item : value) write_free(writer, item);
      writer.end_array();
      break;
    case FreeValue::value_t::object:
      writer.begin_object();
      for (const auto& [key, item] : value.items()) {
        writer.key(key);
        write_free(writer, item);
      }
      writer.end_object();
      break;
    case FreeValue::value_t::binary:
      writer.begin_array();
      for (std::uint8_t byte : value.get_binary()) writer.number(byte);
      writer.end_array();
      break;
  }
}

// Copies the tree as it stands (strings and numbers keep their source text); no recursion, as
// the tree may nest to any depth.
void write_tree(Writer& writer, Value value) {
  const Tree& tree = *Access::tree(value);
  const std::uint32_t root = Access::index(value);
  // One open container: end is the index just past its last descendant. For objects, key_next
  // tells whether the next direct child is a key.
  struct Frame {
    std::uint32_t end;
    bool object;
    bool key_next;
  };
  std::vector<Frame> stack;
  for (std::uint32_t i = root, end = subtree_end(tree, root); i < end; ++i) {
    // A loop, as several containers can end at the same node: in [[[1]],2] both inner arrays close
    // before the 2 is written.
    while (!stack.empty() && i >= stack.back().end) {
      if (stack.back().object) {
        writer.end_object();
      } else {
        writer.end_array();
      }
      stack.pop_back();
    }
    const Node& node = tree.nodes[i];
    if (!stack.empty() && stack.back().object) {
      Frame& frame = stack.back();
      // Flipped for each direct child. It starts as true, so the first node turns it false and is
      // written as a key; the next turns it true again and goes on to the switch as the value.
      // Nodes nested deeper do not disturb it, as their own container is then on top of the stack.
      frame.key_next = !frame.key_next;
      if (!frame.key_next) {
        // The extent of a string leaves out its two quotes, so 2 is added to copy them along with
        // the content.
        Access::raw_key(writer, tree.source.substr(node.offset, node.extent + 2));
        continue;
      }
    }
    switch (node.kind) {
      case NodeKind::Array:
        writer.begin_array();
        stack.push_back({node.extent, false, false});
        break;
      case NodeKind::Object:
        writer.begin_object();
        stack.push_back({node.extent, true, true});
        break;
      case NodeKind::String:
        Access::raw_value(writer, tree.source.substr(node.offset, node.extent + 2));
        break;
      case NodeKind::Error: break;
      default: Access::raw_value(writer, tree.source.substr(node.offset, node.extent)); break;
    }
  }
  // Containers that reach to the end of the subtree have no later node to close them in the loop
  // above, so they are closed here, innermost first. The root container is among them.
  while (!stack.empty()) {
    if (stack.back().object) {
      writer.end_object();
    } else {
      writer.end_array();
    }
    stack.pop_back();
  }
}

}  // namespace detail

}  // namespace tarvin::utils::json
