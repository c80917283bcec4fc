// The parts of the record reader that do not depend on the type being read.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "utils/error.hpp"
#include "utils/json/detail/json_text.hpp"
#include "utils/json/free_value.hpp"

namespace tarvin::utils::json {

// Reads values out of a parsed JSON tree whose nodes lie in one flat array, each container
// followed directly by its children. Readers look at a node's kind, decode its text or number, and
// return either the value or an error. Where an error gets its position depends on the mode:
// place() and fix_after() act in Direct mode, while buffer() checks a subtree once and hands it on
// as Buffered. convert() builds a free-form value without checking, so check_subtree() has to come
// first. FieldKeys maps member names to field numbers and is filled by add() before seal() builds
// its table.
struct ErrorAccess {
  static void set_position(Error& error, Position position) noexcept {
    error.line_ = position.line;
    error.column_ = position.column;
  }
};

namespace detail {
namespace {

bool is_direct(const In& in) noexcept { return Access::mode(in) == Mode::Direct; }

// Takes the error by value so that a caller can build, position and return it in one expression.
// Outside Direct mode it comes back unchanged, because place() does nothing there.
Error placed(const In& in, Error error, std::uint32_t index) {
  place(in, error, index);
  return error;
}

// How the reader names the value it found in "invalid type" and "invalid value" messages.
// A string that does not decode or a number beyond f64 gives that error instead.
Result<std::string> describe(const In& in) {
  const Tree& tree = Access::tree(in);
  const std::uint32_t node = Access::node(in);
  const Node& info = tree.nodes[node];
  switch (info.kind) {
    case NodeKind::Null: return std::string("null");
    case NodeKind::True: return std::string("boolean `true`");
    case NodeKind::False: return std::string("boolean `false`");
    case NodeKind::Number: {
      const std::optional<NumberValue> number = number_value(tree, node);
      if (!number) {
        return std::unexpected(
            code_error(tree.source, Code::NumberOutOfRange, value_end(tree, node)));
      }
      switch (number->number_class) {
        case NumberClass::Unsigned: return fmt::format("integer `{}`", number->unsigned_value);
        case NumberClass::Signed: return fmt::format("integer `{}`", number->signed_value);
        case NumberClass::Float:
          return fmt::format("floating point `{}`", format_float(number->float_value));
      }
      break;
    }
    case NodeKind::String: {
      std::string text;
      // decode_string() yields a value only when it fails, so a filled result here is the error,
      // carrying its own code and source index.
      if (auto failure = decode_string(tree, node, text)) {
        return std::unexpected(code_error(tree.source, failure->code, failure->index));
      }
      return "string " + debug_quote(text);
    }
    case NodeKind::Array: return std::string("sequence");
    case NodeKind::Object: return std::string("map");
    // A broken node has no description, so its own syntax error takes the place of the type or
    // value message the caller was building.
    case NodeKind::Error: return std::unexpected(node_error(tree, node));
  }
  return std::string("value");
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string>& names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // Reached with three or more names. An empty list would also end up here and give a bare "one of
  // ", which is why unknown_variant() handles that case itself.
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

Error unknown_variant(std::string_view variant, const std::vector<std::string>& names) {
  if (names.empty()) {
    return Error::data(fmt::format("unknown variant `{}`, there are no variants", variant));
  }
  return Error::data(fmt::format("unknown variant `{}`, expected {}", variant, one_of(names)));
}

// Returns the position of the first equal name. The callers hand that index back as the chosen
// variant, so the order of the names is part of the contract.
std::optional<std::size_t> find_name(std::string_view text, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return std::nullopt;
}

Result<void> decode_into(const In& in, std::string& out) {
  const Tree& tree = Access::tree(in);
  if (auto failure = decode_string(tree, Access::node(in), out)) {
    return std::unexpected(code_error(tree.source, failure->code, failure->index));
  }
  return {};
}

// A number node's value, or "number out of range" just after it.
Result<NumberValue> number_of(const In& in) {
  const Tree& tree = Access::tree(in);
  const std::uint32_t node = Access::node(in);
  if (std::optional<NumberValue> number = number_value(tree, node)) return *number;
  return std::unexpected(code_error(tree.source, Code::NumberOutOfRange, value_end(tree, node)));
}

Error syntax_at(const In& in, Code code, std::uint32_t index) {
  return code_error(Access::tree(in).source, code, index);
}

// The nesting check of a value taken whole, then the check of every string and number in it.
Result<void> check_subtree(const Tree& tree, std::uint32_t root, std::uint32_t depth) {
  // The ends of the open containers; the depth limit bounds how many there are.
  std::array<std::uint32_t, kMaxDepth> open;
  // The number of containers open around node i within this subtree. Those outside it are counted
  // by `depth`, so the nesting at any node is depth + opened.
  std::size_t opened = 0;
  const std::uint32_t end = subtree_end(tree, root);
  std::string scratch;
  // Nodes are visited in source order, so when a value has several problems the first one in the
  // text is reported.
  for (std::uint32_t i = root; i < end; ++i) {
    while (opened > 0 && i >= open[opened - 1]) --opened;
    const Node& node = tree.nodes[i];
    switch (node.kind) {
      case NodeKind::Error: return std::unexpected(node_error(tree, i));
      case NodeKind::Array:
      case NodeKind::Object:
        // Tested before the write below, which also keeps `opened` inside the array: with depth 0
        // the last accepted container is stored at kMaxDepth - 1, and the next one is refused just
        // after its opening bracket.
        if (depth + opened >= kMaxDepth) {
          return std::unexpected(
              code_error(tree.source, Code::RecursionLimitExceeded,
                         std::min<std::size_t>(node.offset + 1, tree.source.size())));
        }
        // A container's extent is the index of the first node after its subtree. Reaching that
        // index means the container has closed.
        open[opened++] = node.extent;
        break;
      case NodeKind::String:
        // Only strings flagged while parsing can fail to decode, so plain ones are passed over
        // without copying. The scratch string is reused and its content is dropped.
        if ((node.flags & (kEscaped | kBadUtf8)) != 0) {
          if (auto failure = decode_string(tree, i, scratch)) {
            return std::unexpected(code_error(tree.source, failure->code, failure->index));
          }
        }
        break;
      case NodeKind::Number:
        // An integer of up to 19 characters fits 64 bits: 9999999999999999999 is below 2^64, and a
        // minus sign leaves at most 18 digits. Only longer numbers, or those in float syntax, need
        // the real conversion to find out whether they are in range.
        if ((node.flags & kFloatSyntax) != 0 || node.extent > 19) {
          if (!number_value(tree, i)) {
            return std::unexpected(
                code_error(tree.source, Code::NumberOutOfRange, value_end(tree, i)));
          }
        }
        break;
      default: break;
    }
  }
  return {};
}

// The members of a free-form object as the vector they are kept in.
using FreeMembers = std::vector<std::pair<const std::string, FreeValue>>;

// Builds the value with an explicit stack instead of recursion. It does not report failures:
// decode results are ignored and numbers are dereferenced untested, so the subtree must have
// passed check_subtree() beforehand.
FreeValue convert(const Tree& tree, std::uint32_t root) {
  FreeValue result;
  // An open, non-empty container. `target` points into its parent's storage, so that storage must
  // not be reallocated while the frame is on the stack; the reserve calls below see to this.
  struct Frame {
    FreeValue* target;
    std::uint32_t end;
    bool object;
    // Where each key stands, for objects too large to search.
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> places;
  };
  std::vector<Frame> stack;
  std::string key;
  std::uint32_t i = root;
  const std::uint32_t end = subtree_end(tree, root);
  while (i < end) {
    while (!stack.empty() && i >= stack.back().end) stack.pop_back();
    // Where the current node's value goes: the result itself for the root, otherwise a new or
    // reused place in the innermost open container.
    FreeValue* slot = &result;
    if (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.object) {
        decode_string(tree, i, key);
        // Steps from the key to its value, which is the next node. The rest of the loop body then
        // handles the value as it would an array element.
        ++i;
        // A later duplicate replaces the value and keeps the first one's place.
        FreeMembers& members = frame.target->get_ref<FreeValue::object_t&>();
        std::optional<std::size_t> place;
        if (frame.places) {
          if (auto found = frame.places->find(key); found != frame.places->end()) {
            place = found->second;
          }
        } else {
          // Small objects are searched directly. This is quadratic in the number of members, but
          // it is limited to 16 of them, where building a hash map would gain little.
          for (std::size_t m = 0; m < members.size(); ++m) {
            if (members[m].first == key) place = m;
          }
        }
        if (!place) {
          place = members.size();
          // The map must learn of each new key together with the vector, or a later duplicate
          // would be appended a second time instead of replacing the value.
          if (frame.places) frame.places->emplace(key, *place);
          members.emplace_back(key, nullptr);
        }
        slot = &members[*place].second;
      } else {
        // Reserved for every element up front, so the slots of open containers stay put.
        FreeValue::array_t& elements = frame.target->get_ref<FreeValue::array_t&>();
        elements.emplace_back(nullptr);
        slot = &elements.back();
      }
    }
    const Node& node = tree.nodes[i];
    switch (node.kind) {
      case NodeKind::Null: *slot = nullptr; break;
      case NodeKind::True: *slot = true; break;
      case NodeKind::False: *slot = false; break;
      case NodeKind::Number: {
        // Dereferenced without a test because the earlier check has already refused numbers that
        // are out of range.
        const NumberValue number = *number_value(tree, i);
        switch (number.number_class) {
          case NumberClass::Unsigned: *slot = number.unsigned_value; break;
          case NumberClass::Signed: *slot = number.signed_value; break;
          case NumberClass::Float: *slot = number.float_value; break;
        }
        break;
      }
      case NodeKind::String: {
        std::string text;
        decode_string(tree, i, text);
        *slot = std::move(text);
        break;
      }
      case NodeKind::Array:
        *slot = FreeValue::array();
        // An empty container gets no frame, as its extent is already the next index and there is
        // nothing to put in it.
        if (node.extent > i + 1) {
          slot->get_ref<FreeValue::array_t&>().reserve(child_count(tree, i));
          stack.push_back({slot, node.extent, false, nullptr});
        }
        break;
      case NodeKind::Object:
        *slot = FreeValue::object();
        if (node.extent > i + 1) {
          // Counts duplicates too, so it is an upper bound on the members stored. Reserving that
          // many keeps the value slots at fixed addresses while nested containers are being
          // filled.
          const std::size_t count = child_count(tree, i);
          // The cast reaches the vector underneath the object type in order to call its reserve().
          static_cast<FreeMembers&>(slot->get_ref<FreeValue::object_t&>()).reserve(count);
          auto places = count > 16
                            ? std::make_unique<std::unordered_map<std::string, std::size_t>>()
                            : nullptr;
          stack.push_back({slot, node.extent, true, std::move(places)});
        }
        break;
      case NodeKind::Error: break;  // checked before
    }
    ++i;
  }
  return result;
}

}  // namespace

// The node stores its count only below kManyChildren; from there on the children are walked, which
// takes time proportional to their number. For an object the result is the number of members, not
// of nodes.
std::size_t child_count(const Tree& tree, std::uint32_t container) noexcept {
  const Node& info = tree.nodes[container];
  if (info.children < kManyChildren) return info.children;
  std::size_t count = 0;
  const std::uint32_t end = info.extent;
  // In an object each child starts at a key, and the step of 1 moves to the value whose subtree
  // end is the next key. With `{"a":[1],"b":2}` the walk goes from node 1 to node 4 and counts 2.
  const std::uint32_t step = info.kind == NodeKind::Object ? 1 : 0;
  for (std::uint32_t child = container + 1; child < end; child = subtree_end(tree, child + step)) {
    ++count;
  }
  return count;
}

// In an error node the fields have another meaning: flags holds the error code and extent the
// source index where it occurred. It must not be called for other kinds.
Error node_error(const Tree& tree, std::uint32_t node) {
  const Node& info = tree.nodes[node];
  return code_error(tree.source, static_cast<Code>(info.flags), info.extent);
}

// Relies on the last node of the tree being the error node, so it is meant for a tree whose
// parsing stopped early.
Error tree_error(const Tree& tree) {
  return node_error(tree, static_cast<std::uint32_t>(tree.nodes.size() - 1));
}

// An existing position is kept, so the innermost reader that places an error decides where it
// points and outer readers cannot move it.
void place(const In& context, Error& error, std::uint32_t index) {
  if (!is_direct(context) || error.has_position()) return;
  ErrorAccess::set_position(error, position_of_index(Access::tree(context).source, index));
}

// Positions an error raised after an element or member was read, moving on to the place a
// streaming reader would have reached. In `[1, 2]` with the cursor at 2, the comma and the space
// are passed and the index becomes 4, the start of the second element. In `[1 ]` it becomes 4 as
// well, just past the bracket.
void fix_after(const In& context, Error& error, std::uint32_t cursor, char closing) {
  if (!is_direct(context) || error.has_position() || cursor == kNoCursor) return;
  const std::string_view source = Access::tree(context).source;
  std::uint32_t index = skip_space(source, cursor);
  if (index < source.size()) {
    if (source[index] == closing) {
      ++index;
    } else if (closing == ']' && source[index] == ',') {
      index = skip_space(source, index + 1);
    }
  }
  ErrorAccess::set_position(error, position_of_index(source, index));
}

// Gives the source index just past a value. Nodes store no closing position for containers, so it
// is worked out from the last child. Each level walks all its siblings, so the cost grows with the
// size of the containers on the way down.
std::uint32_t value_end(const Tree& tree, std::uint32_t node) {
  // Down the chain of last children to a scalar or an empty container, then one closing bracket
  // per level on the way back.
  std::uint32_t levels = 0;
  std::uint32_t current = node;
  std::uint32_t offset = 0;
  while (true) {
    const Node& info = tree.nodes[current];
    if (info.kind == NodeKind::String) {
      // A string's offset is at its opening quote and its extent covers the raw text between the
      // quotes, so 2 is added for the quotes themselves: `"ab"` at 0 ends at 4.
      offset = info.offset + info.extent + 2;
      break;
    }
    if (info.kind == NodeKind::Number || info.kind == NodeKind::True ||
        info.kind == NodeKind::False || info.kind == NodeKind::Null) {
      offset = info.offset + info.extent;
      break;
    }
    if (info.kind == NodeKind::Error) {
      offset = info.extent;
      break;
    }
    // Counted before the empty test, since an empty container also has a closing bracket to pass
    // on the way back.
    ++levels;
    if (info.extent == current + 1) {
      offset = info.offset + 1;
      break;
    }
    std::uint32_t last = current + 1;
    // Stepping by subtree_end() visits keys and values alike in an object, so the last child found
    // is the last member's value.
    for (std::uint32_t child = last; child < info.extent; child = subtree_end(tree, child)) {
      last = child;
    }
    current = last;
  }
  // In `[1,[2]]` the walk stops at the 2 with offset 5 and two levels, and each level passes one
  // bracket: 6, then 7.
  for (; levels > 0; --levels) offset = skip_space(tree.source, offset) + 1;
  // Source that breaks off early may lack some of the brackets counted, so the result is held to
  // the end of the text.
  return std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(tree.source.size()));
}

// Where the last child ends, before any space and the closing bracket. For `[1, 2 ]` this is 5,
// while value_end() gives 7. An empty container gives the index just after its opening bracket.
std::uint32_t inner_end(const Tree& tree, std::uint32_t container) {
  const Node& info = tree.nodes[container];
  if (info.extent == container + 1) return info.offset + 1;
  std::uint32_t last = container + 1;
  for (std::uint32_t child = last; child < info.extent; child = subtree_end(tree, child)) {
    last = child;
  }
  return value_end(tree, last);
}

Error too_deep(const In& container) {
  const Tree& tree = Access::tree(container);
  const std::uint32_t offset = Access::info(container).offset;
  return code_error(tree.source, Code::RecursionLimitExceeded,
                    std::min<std::size_t>(offset + 1, tree.source.size()));
}

// Passes over a value nobody wants, refusing it only when its syntax is broken. Strings and
// numbers inside are not decoded, so a number out of range does not fail here as it would in
// buffer().
Result<void> skip(const In& value) {
  const Tree& tree = Access::tree(value);
  const Node& info = Access::info(value);
  if (info.kind == NodeKind::Error) return std::unexpected(node_error(tree, Access::node(value)));
  if ((info.flags & kIncomplete) != 0 &&
      (info.kind == NodeKind::Array || info.kind == NodeKind::Object)) {
    // The container itself is not an error node, but parsing stopped somewhere inside it. The
    // error that stopped it is the last node of the tree.
    return std::unexpected(tree_error(tree));
  }
  return {};
}

// Prepares a value to be read later or more than once. The whole subtree is checked while still in
// Direct mode; afterwards place() leaves errors without a position. A value in another mode is not
// checked again.
Result<In> buffer(const In& value) {
  if (is_direct(value)) {
    if (Result<void> checked =
            check_subtree(Access::tree(value), Access::node(value), Access::depth(value));
        !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  return Access::with_mode(value, Mode::Buffered);
}

Result<void> check_free(const Tree& tree, std::uint32_t node) {
  // Depth 0 treats the node as the outermost value, so the full nesting limit is available to it.
  return check_subtree(tree, node, 0);
}

Result<void> decode_special_key(const In& context, std::uint32_t key, KeyText& out) {
  const Tree& tree = Access::tree(context);
  if (auto failure = decode_string(tree, key, out.storage())) {
    return std::unexpected(code_error(tree.source, failure->code, failure->index));
  }
  return {};
}

namespace {
constexpr std::uint8_t kNoKey = 0xff;
}  // namespace

// Only records the key. The lookup table is built by seal(), which has to run again after a later
// add() for the table to include the new key.
void FieldKeys::add(std::string_view key, std::size_t field) {
  keys_.push_back({std::string(key), field});
}

void FieldKeys::seal() {
  // Cleared first so that each early return below leaves an empty table, which means linear
  // search.
  table_.clear();
  empty_key_field_ = -1;
  // Slots hold key indexes in one byte and 0xff marks a free slot, so at most 254 keys can be
  // given a table.
  if (keys_.size() >= kNoKey) return;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i].name.empty()) {
      // A second empty key cannot be told apart from the first. The table stays empty, and the
      // first one's field is kept.
      if (empty_key_field_ >= 0) return;
      empty_key_field_ = static_cast<std::ptrdiff_t>(keys_[i].field);
    }
  }
  // Multipliers from a fixed sequence, tried until one sends every key to a slot of its own; a
  // larger table when none does. Keys that no hash separates (the same length and bytes at the
  // three places) leave the table empty, and find() compares them one by one.
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  auto next_multiplier = [&state] {
    state += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    // Setting the lowest bit makes the multiplier odd, so multiplying by it modulo 2^64 loses no
    // information. The sequence starts from a constant, so the same keys give the same table on
    // every run.
    return (z ^ (z >> 31)) | 1;
  };
  std::vector<std::uint8_t> table;
  for (unsigned bits = 4; bits <= 12; ++bits) {
    // Keeps at least four slots per key to make a collision-free multiplier likely. Five keys need
    // 20 slots, so 16 is passed over and the search starts at 32.
    if ((std::size_t{1} << bits) < keys_.size() * 4) continue;
    for (int attempt = 0; attempt < 64; ++attempt) {
      multiplier_ = next_multiplier();
      // Shifting a 64-bit value right by this leaves its top `bits` bits, an index within the
      // table: for 32 slots the shift is 59 and the result 0 to 31.
      shift_ = 64 - bits;
      table.assign(std::size_t{1} << bits, kNoKey);
      bool separated = true;
      for (std::size_t i = 0; i < keys_.size() && separated; ++i) {
        if (keys_[i].name.empty()) continue;
        std::uint8_t& slot = table[slot_of(keys_[i].name)];
        // One collision rejects the multiplier. Two equal names collide under each of them, so
        // such a set ends without a table, and find_linear() then returns the field of the one
        // added first.
        if (slot != kNoKey) {
          separated = false;
        } else {
          slot = static_cast<std::uint8_t>(i);
        }
      }
      if (separated) {
        // The multiplier and shift from this attempt stay in the members and belong to this table;
        // changing either would send keys to the wrong slots.
        table_.assign(table.size(), Slot{});
        for (std::size_t i = 0; i < table.size(); ++i) {
          if (table[i] == kNoKey) continue;
          const Key& key = keys_[table[i]];
          Slot& slot = table_[i];
          slot.size = static_cast<std::uint32_t>(key.name.size());
          slot.field = static_cast<std::uint32_t>(key.field);
          slot.key = table[i];
          // Only the first kHead bytes are copied into the slot. The size holds the full length,
          // and `key` leads back to the complete name in keys_.
          std::memcpy(slot.head, key.name.data(), std::min(key.name.size(), kHead));
        }
        return;
      }
    }
  }
}

std::ptrdiff_t FieldKeys::find_linear(std::string_view key) const noexcept {
  for (const Key& candidate : keys_) {
    if (candidate.name == key) return static_cast<std::ptrdiff_t>(candidate.field);
  }
  return -1;
}

// Marks the members that a later one with the same key replaces. Keys are compared after decoding,
// so an escaped and a plain spelling of one name count as the same.
std::vector<bool> superseded_members(const Tree& tree, std::uint32_t object) {
  std::vector<std::string> keys;
  std::unordered_map<std::string_view, std::size_t> last;
  const std::uint32_t end = subtree_end(tree, object);
  for (std::uint32_t key = object + 1; key < end; key = subtree_end(tree, key + 1)) {
    decode_string(tree, key, keys.emplace_back());
  }
  // Runs only once every key is in the vector, because the map holds views into the strings and a
  // growing vector would move them. For the keys a, b, a it records a at 2 and b at 1, so only
  // member 0 is marked.
  for (std::size_t i = 0; i < keys.size(); ++i) last[keys[i]] = i;
  std::vector<bool> superseded(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) superseded[i] = last[keys[i]] != i;
  return superseded;
}

Error missing_field(std::string_view key) {
  return Error::data(fmt::format("missing field `{}`", key));
}

Error duplicate_field(std::string_view key) {
  return Error::data(fmt::format("duplicate field `{}`", key));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error::data(fmt::format("invalid length {}, expected {}", length, expected));
}

Error untagged_mismatch(std::string_view name) {
  return Error::data(fmt::format("data did not match any variant of untagged enum {}", name));
}

// Reports an array with more elements than the reader took. Direct mode answers as a streaming
// reader would, at the first surplus element; the other modes know the whole length and name it,
// such as "invalid length 3, expected 2 elements in sequence".
Error extra_elements(const In& context, std::uint32_t extra, std::uint32_t first, std::uint32_t end,
                     std::size_t taken) {
  const Tree& tree = Access::tree(context);
  std::size_t total = 0;
  for (std::uint32_t child = first; child < end; child = subtree_end(tree, child)) ++total;
  switch (Access::mode(context)) {
    case Mode::Direct: {
      const Node& info = tree.nodes[extra];
      if (info.kind == NodeKind::Error) {
        const auto code = static_cast<Code>(info.flags);
        // These two mean that the array broke off or ended in a comma, so there is no surplus
        // element to complain about and the syntax error is the better answer.
        if (code == Code::EofWhileParsingList || code == Code::TrailingComma) {
          return node_error(tree, extra);
        }
      }
      return code_error(tree.source, Code::TrailingCharacters,
                        std::min<std::size_t>(info.offset + 1, tree.source.size()));
    }
    case Mode::Buffered:
      return invalid_length(total,
                            fmt::format("{} element{} in sequence", taken, taken == 1 ? "" : "s"));
    case Mode::Value: return invalid_length(total, "fewer elements in array");
  }
  return invalid_length(total, "fewer elements");
}

Result<std::string> read_string(const In& in) {
  std::string out;
  if (Result<void> read = read_string_into(in, out); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return out;
}

Result<void> read_string_into(const In& in, std::string& out) {
  if (in.kind() != Kind::String) return std::unexpected(in.invalid_type("a string"));
  return decode_into(in, out);
}

Result<bool> read_bool(const In& in) {
  switch (Access::info(in).kind) {
    case NodeKind::True: return true;
    case NodeKind::False: return false;
    default: return std::unexpected(in.invalid_type("a boolean"));
  }
}

// A negative integer has the right type but a wrong value, while a float has the wrong type. With
// max 255, both 300 and -1 give "invalid value" and 1.5 gives "invalid type".
Result<std::uint64_t> read_unsigned(const In& in, std::uint64_t max, std::string_view expected) {
  if (in.kind() != Kind::Number) return std::unexpected(in.invalid_type(expected));
  Result<NumberValue> number = number_of(in);
  if (!number) return std::unexpected(std::move(number.error()));
  switch (number->number_class) {
    case NumberClass::Unsigned:
      if (number->unsigned_value <= max) return number->unsigned_value;
      return std::unexpected(in.invalid_value(expected));
    case NumberClass::Signed: return std::unexpected(in.invalid_value(expected));
    case NumberClass::Float: return std::unexpected(in.invalid_type(expected));
  }
  return std::unexpected(in.invalid_type(expected));
}

Result<std::int64_t> read_signed(const In& in, std::int64_t min, std::int64_t max,
                                 std::string_view expected) {
  if (in.kind() != Kind::Number) return std::unexpected(in.invalid_type(expected));
  Result<NumberValue> number = number_of(in);
  if (!number) return std::unexpected(std::move(number.error()));
  switch (number->number_class) {
    case NumberClass::Unsigned:
      // The cast is meaningful only for a max of zero or more; a negative one would wrap round to
      // a huge limit. With the range -128 to 127, 200 is refused here and -129 in the next case.
      if (number->unsigned_value <= static_cast<std::uint64_t>(max)) {
        return static_cast<std::int64_t>(number->unsigned_value);
      }
      return std::unexpected(in.invalid_value(expected));
    case NumberClass::Signed:
      if (number->signed_value >= min && number->signed_value <= max) return number->signed_value;
      return std::unexpected(in.invalid_value(expected));
    case NumberClass::Float: return std::unexpected(in.invalid_type(expected));
  }
  return std::unexpected(in.invalid_type(expected));
}

Result<double> read_float(const In& in, std::string_view expected) {
  if (in.kind() != Kind::Number) return std::unexpected(in.invalid_type(expected));
  Result<NumberValue> number = number_of(in);
  if (!number) return std::unexpected(std::move(number.error()));
  switch (number->number_class) {
    // Integers are accepted as floats. Above 2^53 not every integer has an exact double, so the
    // value may be rounded.
    case NumberClass::Unsigned: return static_cast<double>(number->unsigned_value);
    case NumberClass::Signed: return static_cast<double>(number->signed_value);
    case NumberClass::Float: return number->float_value;
  }
  return number->float_value;
}

Result<FreeValue> read_free(const In& in) {
  const Tree& tree = Access::tree(in);
  // Only Direct values are checked here, with their present depth counted in. For the other modes
  // convert() relies on a check made earlier, as buffer() does.
  if (is_direct(in)) {
    if (Result<void> checked = check_subtree(tree, Access::node(in), Access::depth(in)); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  return convert(tree, Access::node(in));
}

// Accepts a variant without data either as its name or as an object with that name as the only key
// and null as the value, and returns its index in `names`. Direct mode reports syntax errors by
// position, while a value taken whole gets messages about the map.
Result<std::size_t> read_unit_variant(const In& in, const std::vector<std::string>& names) {
  const Tree& tree = Access::tree(in);
  const std::uint32_t node = Access::node(in);
  const Node& info = tree.nodes[node];
  if (info.kind == NodeKind::Error) return std::unexpected(node_error(tree, node));
  if (info.kind == NodeKind::String) {
    // Only compared: a view into the source unless the name holds an escape.
    KeyText name;
    if (Result<void> decoded = decode_key(in, node, name); !decoded)
      return std::unexpected(std::move(decoded.error()));
    if (auto index = find_name(name.text(), names)) return *index;
    return std::unexpected(placed(in, unknown_variant(name.text(), names), value_end(tree, node)));
  }
  std::string text;
  if (!is_direct(in)) {
    // A value taken whole: a text, or a map of exactly one entry whose value is null.
    if (info.kind != NodeKind::Object) {
      Result<std::string> found = describe(in);
      if (!found) return std::unexpected(std::move(found.error()));
      return std::unexpected(
          Error::data(fmt::format("invalid type: {}, expected string or map", *found)));
    }
    if (child_count(tree, node) != 1) {
      return std::unexpected(Error::data("invalid value: map, expected map with a single key"));
    }
    // The key is the node after the object and its value the one after that, since a key takes up
    // a single node.
    decode_string(tree, node + 1, text);
    const auto index = find_name(text, names);
    if (!index) return std::unexpected(unknown_variant(text, names));
    const In value = Access::at(in, node + 2);
    if (value.kind() != Kind::Null) return std::unexpected(value.invalid_type("unit"));
    return *index;
  }
  if (info.kind != NodeKind::Object) {
    return std::unexpected(syntax_at(in, Code::ExpectedSomeValue,
                                     std::min<std::size_t>(info.offset + 1, tree.source.size())));
  }
  // The object counts as one more nesting level, and its key and value are read in the context
  // enter() returns.
  Result<In> context = enter(in);
  if (!context) return std::unexpected(std::move(context.error()));
  const std::uint32_t key = node + 1;
  if (key >= info.extent) {
    // "{}": the closing brace stands where the name should.
    const std::uint32_t brace = skip_space(tree.source, info.offset + 1);
    return std::unexpected(syntax_at(in, Code::ExpectedSomeValue,
                                     std::min<std::size_t>(brace + 1, tree.source.size())));
  }
  if (tree.nodes[key].kind == NodeKind::Error) return std::unexpected(node_error(tree, key));
  if (Result<void> decoded = decode_into(Access::at(*context, key), text); !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  const auto index = find_name(text, names);
  // The name is judged before the value is looked at, so an unknown variant is reported even when
  // its value is wrong as well.
  if (!index) return std::unexpected(placed(in, unknown_variant(text, names), key_end(tree, key)));
  const std::uint32_t value = key + 1;
  if (tree.nodes[value].kind == NodeKind::Error) return std::unexpected(node_error(tree, value));
  const In unit = Access::at(*context, value);
  if (unit.kind() != Kind::Null) return std::unexpected(unit.invalid_type("unit"));
  // Only the closing brace may follow the one member.
  const std::uint32_t after = subtree_end(tree, value);
  // A further child means a second member or a syntax error. In `{"a":null,"b":null}` the value
  // ends at 9, and the error is put there, on the comma.
  if (after < info.extent) {
    const std::uint32_t next = skip_space(tree.source, value_end(tree, value));
    const Code code =
        next >= tree.source.size() ? Code::EofWhileParsingObject : Code::ExpectedSomeValue;
    return std::unexpected(syntax_at(in, code, next));
  }
  return *index;
}

// Reads the name that selects an alternative and returns its index in `names`. Unlike
// read_unit_variant() it does not accept an object.
Result<std::size_t> read_tag(const In& in, const std::vector<std::string>& names) {
  const Tree& tree = Access::tree(in);
  const std::uint32_t node = Access::node(in);
  const Node& info = tree.nodes[node];
  if (info.kind == NodeKind::Error) return std::unexpected(node_error(tree, node));
  if (info.kind == NodeKind::String) {
    KeyText name;
    if (Result<void> decoded = decode_key(in, node, name); !decoded)
      return std::unexpected(std::move(decoded.error()));
    if (auto index = find_name(name.text(), names)) return *index;
    return std::unexpected(placed(in, unknown_variant(name.text(), names), value_end(tree, node)));
  }
  // A tag taken whole may also be the alternative's index.
  if (Access::mode(in) == Mode::Buffered && info.kind == NodeKind::Number) {
    Result<NumberValue> number = number_of(in);
    if (!number) return std::unexpected(std::move(number.error()));
    if (number->number_class == NumberClass::Unsigned) {
      // Valid indexes run from 0 to names.size() - 1, so with three names a tag of 3 is refused.
      // Negative and fractional numbers fall through to the type error below.
      if (number->unsigned_value < names.size()) {
        return static_cast<std::size_t>(number->unsigned_value);
      }
      return std::unexpected(
          in.invalid_value(fmt::format("variant index 0 <= i < {}", names.size())));
    }
  }
  return std::unexpected(in.invalid_type("variant identifier"));
}

}  // namespace detail

// ---- In ---------------------------------------------------------------------------------------

Value In::value() const noexcept { return detail::Access::make_value(tree_, node_); }

// Avoids a copy when the string has no escapes and no bad bytes. The caller must keep both the
// source and `scratch` alive and unchanged while using the view, as it may point into either.
Result<std::string_view> In::read_text(std::string& scratch) const {
  if (kind() != Kind::String) return std::unexpected(invalid_type("a string"));
  const detail::Node& info = tree_->nodes[node_];
  if ((info.flags & (detail::kEscaped | detail::kBadUtf8)) == 0) {
    // The offset is that of the opening quote, hence the 1; the extent leaves out both quotes.
    return tree_->source.substr(info.offset + 1, info.extent);
  }
  if (Result<void> decoded = detail::decode_into(*this, scratch); !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  return std::string_view(scratch);
}

std::size_t In::size() const noexcept {
  if (!detail::is_container(tree_->nodes[node_].kind)) return 0;
  return detail::child_count(*tree_, node_);
}

Error In::invalid_type(std::string_view expected) const {
  Result<std::string> found = detail::describe(*this);
  // If the value cannot be described, because it is broken, does not decode or is out of range,
  // that error is returned and the type mismatch is dropped.
  if (!found) return std::move(found.error());
  Error error = Error::data(fmt::format("invalid type: {}, expected {}", *found, expected));
  // A container is refused when the reader has only looked at its opening bracket.
  const detail::Node& info = tree_->nodes[node_];
  const bool container =
      info.kind == detail::NodeKind::Array || info.kind == detail::NodeKind::Object;
  detail::place(*this, error, container ? info.offset : detail::value_end(*tree_, node_));
  return error;
}

Error In::invalid_value(std::string_view expected) const {
  Result<std::string> found = detail::describe(*this);
  if (!found) return std::move(found.error());
  Error error = Error::data(fmt::format("invalid value: {}, expected {}", *found, expected));
  detail::place(*this, error, detail::value_end(*tree_, node_));
  return error;
}

Error In::invalid_length(std::size_t length, std::string_view expected) const {
  Error error = detail::invalid_length(length, expected);
  detail::place(*this, error, detail::value_end(*tree_, node_));
  return error;
}

Error In::custom(std::string text) const {
  Error error = Error::data(std::move(text));
  detail::place(*this, error, detail::value_end(*tree_, node_));
  return error;
}

}  // namespace tarvin::utils::json
