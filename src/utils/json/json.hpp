#pragma once

// Strict JSON for every stored file and service answer.
//
// Bytes become a node tree (members kept in order, duplicates included, any depth, positions on
// demand), and described types are read from it by one set of rules:
// - a record is a JSON object, or a JSON array of its values in declared order;
// - keys are compared exactly; a key outside the record is skipped with its whole value; a known
//   key given twice is refused ("duplicate field `x`"); required members are checked in declared
//   order when the object ends ("missing field `x`");
// - containers that are read nest at most 127 levels deep ("recursion limit exceeded"); the value
//   of a skipped key does not count;
// - no byte-order mark, and nothing but white space after the value ("trailing characters");
// - numbers fall in three classes: unsigned and signed 64-bit integers, and floats (fractions,
//   exponents, and integers beyond 64 bits);
// - a refusal reads "<text> at line L column C", pointing where the reader stood.
//
// Describing a type once gives both reading and writing. The description is found by
// argument-dependent lookup of `json_codec(json::For<T>)` in the namespace of T (declare it in
// the type's header and define it in the module's .cpp, or define it inline in the header). A
// header that only declares codecs or carries a json::Error includes utils/json/json_fwd.hpp;
// this one is included where values are read, written or described:
//
//   struct JavaVersion { std::uint64_t major_version = 0; };
//   enum class SyncPolicy { OnUpdate, Always, AlwaysFast };
//   struct Entry {
//     std::string id;
//     std::uint32_t format = 1;
//     std::optional<JavaVersion> java;
//     SyncPolicy sync = SyncPolicy::OnUpdate;
//     std::vector<std::string> tags;
//   };
//
//   const json::Record<JavaVersion>& json_codec(json::For<JavaVersion>) {
//     static const auto record = json::record<JavaVersion>(
//         "JavaVersion", json::field("majorVersion", &JavaVersion::major_version));
//     return record;
//   }
//   const json::Enum<SyncPolicy>& json_codec(json::For<SyncPolicy>) {
//     // A text, or the one-key object {"always": null}; names in enumerator order.
//     static const json::Enum<SyncPolicy> names{"on_update", "always", "always_fast"};
//     return names;
//   }
//   const json::Record<Entry>& json_codec(json::For<Entry>) {
//     static const auto record = json::record<Entry>(
//         "Entry",
//         json::field("id", &Entry::id),                       // required
//         json::field("format", &Entry::format).or_default(),  // absent: 1, its initial value
//         json::field("java", &Entry::java).skip_if_absent(),  // null/absent: none, not written
//         json::field("sync", &Entry::sync).alias("resource_sync").or_default(),
//         json::field("tags", &Entry::tags).or_default().skip_if_empty());  // [] not written
//     return record;
//   }
//
//   json::Result<Entry> entry = json::read<Entry>(bytes);          // a whole document
//   std::string compact = json::write(*entry);                     // keys in declared order
//   std::string pretty = json::write(*entry, json::Layout::Pretty);
//
// Alternatives without a tag key are tried in declared order (their own messages are dropped):
//
//   struct ArgumentValue : std::variant<std::string, std::vector<std::string>> {
//     using variant::variant;
//   };
//   const json::Untagged<ArgumentValue>& json_codec(json::For<ArgumentValue>) {
//     static const json::Untagged<ArgumentValue> alternatives{"ArgumentValue"};
//     return alternatives;   // "data did not match any variant of untagged enum ArgumentValue"
//   }
//
// A union tagged by a key beside the payload's members, {"type": "telegram", "url": "…"}:
//
//   struct Config : std::variant<Microsoft, Telegram> { using variant::variant; };
//   const json::Tagged<Config>& json_codec(json::For<Config>) {
//     static const json::Tagged<Config> tagged{"Config", "type", {"microsoft", "telegram"}};
//     return tagged;   // each payload is a record (an empty struct needs no description)
//   }
//
// A record may also hand the members no field takes to one member described by a Tagged union
// or a Record, written among its own members: `json::flatten(&Rule::kind)` (object form only).
//
// Maps (std::map, std::unordered_map) read objects whose later duplicate keys win; vectors read
// arrays; std::pair and std::tuple read arrays of exactly their size; std::optional reads null
// as absent; FreeValue (utils/json/free_value.hpp) holds any JSON. A type with odd rules gets a
// codec of its own: any object with `Result<T> read(const json::In&) const` and
// `void write(json::Writer&, const T&) const`, returned by json_codec or given to a single field
// with `.with(codec)`.
//
// Records are default-constructible plain structs. Descriptions are built once (function
// statics) and shared; reading and writing keep no state, on any thread.
//
// A file read as free-form JSON first (a later duplicate key wins, refusals carry no position):
//   auto tree = json::parse_checked(bytes);   // then look at tree->root() as needed
//   auto data = json::from_value<AuthStorageData>(tree->root());

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/json/json_fwd.hpp"

namespace tarvin::utils::json {

// ---- Node tree --------------------------------------------------------------------------------

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
// Non-negative integers that fit 64 bits, negative ones that fit, and everything else.
enum class NumberClass : std::uint8_t { Unsigned, Signed, Float };

struct Position {
  std::size_t line = 0;    // from 1
  std::size_t column = 0;  // from 1, in bytes
  bool operator==(const Position&) const = default;
};

namespace detail {
struct Tree;
struct Access;
}  // namespace detail

struct Member;
class MemberRange;
class ElementRange;

// One value of a parsed document; valid while the document lives (moving it is fine).
class Value {
 public:
  Kind kind() const noexcept;
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_object() const noexcept { return kind() == Kind::Object; }
  bool is_array() const noexcept { return kind() == Kind::Array; }

  // Bool: the value; anything else: false.
  bool boolean() const noexcept;

  // Numbers (nullopt for other kinds, or when the number does not fit).
  NumberClass number_class() const noexcept;
  std::optional<std::uint64_t> as_u64() const noexcept;
  std::optional<std::int64_t> as_i64() const noexcept;
  std::optional<double> as_double() const noexcept;  // also integers; nullopt beyond f64

  // Strings: the decoded text; nullopt for other kinds and for strings that do not decode
  // (a lone surrogate escape, bytes that are not UTF-8).
  std::optional<std::string> text() const;

  // The value's bytes as they stand in the source (a string with its quotes).
  std::string_view raw() const noexcept;

  // Arrays and objects: elements or members; 0 otherwise.
  std::size_t size() const noexcept;
  ElementRange elements() const noexcept;
  MemberRange members() const noexcept;
  // The value of the last member with this key, as later duplicates win in free-form reading.
  std::optional<Value> find(std::string_view key) const;

  // Where the value starts.
  Position position() const noexcept;

 private:
  friend struct detail::Access;
  friend class Document;
  friend class MemberRange;
  friend class ElementRange;
  Value(const detail::Tree* tree, std::uint32_t index) noexcept : tree_(tree), index_(index) {}
  const detail::Tree* tree_;
  std::uint32_t index_;
};

struct Member {
  Value key;  // a string
  Value value;
};

class ElementRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using reference = Value;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    Value operator*() const noexcept { return Value(tree_, index_); }
    iterator& operator++() noexcept;
    iterator operator++(int) noexcept {
      iterator copy = *this;
      ++*this;
      return copy;
    }
    bool operator==(const iterator& other) const noexcept { return index_ == other.index_; }

   private:
    friend class ElementRange;
    iterator(const detail::Tree* tree, std::uint32_t index) noexcept : tree_(tree), index_(index) {}
    const detail::Tree* tree_ = nullptr;
    std::uint32_t index_ = 0;
  };
  iterator begin() const noexcept { return iterator(tree_, first_); }
  iterator end() const noexcept { return iterator(tree_, end_); }

 private:
  friend class Value;
  ElementRange(const detail::Tree* tree, std::uint32_t first, std::uint32_t end) noexcept
      : tree_(tree), first_(first), end_(end) {}
  const detail::Tree* tree_;
  std::uint32_t first_;
  std::uint32_t end_;
};

class MemberRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Member;
    using reference = Member;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    Member operator*() const noexcept { return {Value(tree_, index_), Value(tree_, index_ + 1)}; }
    iterator& operator++() noexcept;
    iterator operator++(int) noexcept {
      iterator copy = *this;
      ++*this;
      return copy;
    }
    bool operator==(const iterator& other) const noexcept { return index_ == other.index_; }

   private:
    friend class MemberRange;
    iterator(const detail::Tree* tree, std::uint32_t index) noexcept : tree_(tree), index_(index) {}
    const detail::Tree* tree_ = nullptr;
    std::uint32_t index_ = 0;
  };
  iterator begin() const noexcept { return iterator(tree_, first_); }
  iterator end() const noexcept { return iterator(tree_, end_); }

 private:
  friend class Value;
  MemberRange(const detail::Tree* tree, std::uint32_t first, std::uint32_t end) noexcept
      : tree_(tree), first_(first), end_(end) {}
  const detail::Tree* tree_;
  std::uint32_t first_;
  std::uint32_t end_;
};

// A parsed document: the node tree of one JSON value.
class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Value root() const noexcept;
  // The bytes the tree points into.
  std::string_view source() const noexcept;
  // Nodes in the tree (every value and every key is one).
  std::size_t node_count() const noexcept;

 private:
  friend struct detail::Access;
  explicit Document(std::unique_ptr<detail::Tree> tree, std::unique_ptr<std::string> owned);
  std::unique_ptr<detail::Tree> tree_;
  std::unique_ptr<std::string> owned_;
};

// Parses one JSON value, nested to any depth. The document points into `bytes`, which must
// outlive it; given a std::string rvalue (a temporary, or moved), the document keeps it.
Result<Document> parse(std::string_view bytes);
template <class S>
requires std::is_same_v<S, std::string> Result<Document> parse(S&& bytes);

Result<Document> parse_owned(std::string bytes);
template <class S>
requires std::is_same_v<S, std::string> Result<Document> parse(S&& bytes) {
  return parse_owned(std::move(bytes));
}

// Parses one JSON value with the checks of parse_free (utils/json/free_value.hpp), keeping the tree
// (for from_value).
Result<Document> parse_checked(std::string_view bytes);

// ---- Reading described types ------------------------------------------------------------------

namespace detail {
enum class Mode : std::uint8_t;
}

// A value being read, with the reader's rules and depth. Custom codecs receive one.
class In {
 public:
  Kind kind() const noexcept;
  bool is_null() const noexcept { return kind() == Kind::Null; }
  Value value() const noexcept;
  // Elements or members of a container, 0 otherwise.
  std::size_t size() const noexcept;

  // Reads the value as T with T's codec.
  template <class T>
  Result<T> read() const;
  // Reads a string as read<std::string>() does, for a text that is only looked at: a view into
  // the document when the string holds no escape, else into `scratch`.
  Result<std::string_view> read_text(std::string& scratch) const;
  // Reads the value with a given codec.
  template <class C>
  auto read_with(const C& codec) const -> decltype(codec.read(std::declval<const In&>()));

  // Refusals that name this value, placed where the reader stands after it:
  // "invalid type: <found>, expected <expected>", for example "invalid type: integer `5`,
  // expected a string", "invalid type: null, expected struct Library";
  Error invalid_type(std::string_view expected) const;
  // "invalid value: <found>, expected <expected>" (found: `integer `-1``, `string "x"`, …);
  Error invalid_value(std::string_view expected) const;
  // "invalid length <length>, expected <expected>";
  Error invalid_length(std::size_t length, std::string_view expected) const;
  // any other text.
  Error custom(std::string text) const;

  // Calls `each(const In& element) -> Result<void>` for every element of an array, one level
  // deeper; anything but an array is an invalid type naming `expected`.
  template <class F>
  Result<void> elements(std::string_view expected, F&& each) const;
  // Calls `each(std::string_view key, const In& value) -> Result<void>` for every member of an
  // object in document order (duplicates included); anything but an object is an invalid type
  // naming `expected`.
  template <class F>
  Result<void> members(std::string_view expected, F&& each) const;

 private:
  friend struct detail::Access;
  In(const detail::Tree* tree, std::uint32_t node, std::uint16_t depth, detail::Mode mode) noexcept
      : tree_(tree), node_(node), depth_(depth), mode_(mode) {}
  const detail::Tree* tree_;
  std::uint32_t node_;
  std::uint16_t depth_;
  detail::Mode mode_;
};

// Reads one document: the bytes hold exactly one JSON value of type T, with white space around.
template <class T>
Result<T> read(std::string_view bytes);

// Reads T from a value of a parsed tree by the same rules as read(bytes).
template <class T>
Result<T> read(Value value);

// Reads T from a tree taken as free-form JSON: a key given twice keeps its later value, nesting
// beyond 127 levels is refused anywhere in the value, and refusals carry no position (only the
// checks of free-form parsing do).
template <class T>
Result<T> from_value(Value value);

// ---- Writing ----------------------------------------------------------------------------------

enum class Layout {
  Compact,  // no white space at all
  // Two spaces per level, "{" or "[" ending its line, one member or element per line, ": "
  // after keys, empty containers as {} and [], no line feed after the last bracket.
  Pretty,
};

// Appends JSON to a text. Strings escape the quotation mark, the reverse solidus and control
// characters (\b \f \n \r \t, else \u00XX in lower-case hex); other bytes pass unchanged.
// Integers are plain decimal; floats use the shortest form that reads back, with ".0" or an
// exponent ("1.0", "1e300", "1.5e-7"); NaN and infinities are written as null. Texts that are not
// UTF-8 and non-finite numbers, which no reader takes back, are kept as the writer's failure.
class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::Compact);

  void null();
  void boolean(bool value);
  template <class N>
  requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool>) void number(N value) {
    if constexpr (std::is_floating_point_v<N>) {
      write_float(static_cast<double>(value));
    } else if constexpr (std::is_signed_v<N>) {
      write_signed(static_cast<std::int64_t>(value));
    } else {
      write_unsigned(static_cast<std::uint64_t>(value));
    }
  }
  void string(std::string_view text);

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  // A value of any described type (or of the node tree, copied as it stands).
  template <class T>
  void value(const T& value);
  template <class T>
  void member(std::string_view name, const T& value) {
    key(name);
    this->value(value);
  }

  Layout layout() const noexcept { return layout_; }
  // The first value written that JSON cannot hold, if any.
  const std::optional<Error>& failure() const noexcept { return failure_; }

 private:
  struct Frame {
    bool object;
    bool has_value;
  };
  void before_value();
  void write_unsigned(std::uint64_t value);
  void write_signed(std::int64_t value);
  void write_float(double value);
  void newline_indent();
  void separate();
  void check_text(std::string_view text);
  friend struct detail::Access;

  std::string& out_;
  Layout layout_;
  std::vector<Frame> frames_;
  bool after_key_ = false;
  std::optional<Error> failure_;
};

template <class T>
std::string write(const T& value, Layout layout = Layout::Compact);
// As write, but refuses a value whose text could not be read back: a string that is not UTF-8,
// or NaN or an infinity.
template <class T>
Result<std::string> write_checked(const T& value, Layout layout = Layout::Compact);

// ---- Describing types -------------------------------------------------------------------------

namespace detail {
template <class T>
struct FieldBase;
template <class T>
struct FlattenBase;
template <class T, class M>
struct FlattenRule;
struct MemberRef {
  std::uint32_t key;
  std::uint32_t value;
};
// The keys of a record's fields and aliases. A key is found by one look into a table that a hash
// of its length and three of its bytes indexes, so that reading a member takes one comparison
// however many fields the record has, and a key outside the record mostly takes none.
class FieldKeys {
 public:
  void add(std::string_view key, std::size_t field);
  // Builds the table once every key is in.
  void seal();
  // The field a key names, or -1.
  std::ptrdiff_t find(std::string_view key) const noexcept;

 private:
  struct Key {
    std::string name;
    std::size_t field;
  };
  std::size_t slot_of(std::string_view key) const noexcept;
  std::ptrdiff_t find_linear(std::string_view key) const noexcept;

  // A slot of the table holds its key's length, field and first bytes, so that a look-up reads
  // one slot and nothing else for keys of up to kHead bytes.
  static constexpr std::size_t kHead = 20;
  struct Slot {
    std::uint32_t size = 0xffffffffu;  // no key
    std::uint32_t field = 0;
    std::uint32_t key = 0;  // index into keys_
    char head[kHead] = {};
  };
  static_assert(sizeof(Slot) == 32);

  std::vector<Key> keys_;
  // Empty when no hash separates the keys.
  std::vector<Slot> table_;
  std::uint64_t multiplier_ = 0;
  unsigned shift_ = 0;
  std::ptrdiff_t empty_key_field_ = -1;
};
}  // namespace detail

// One member of a record: its key, the member it fills and its options. Made by `field`.
template <class T, class M, class C>
class FieldRule;

// Describes a record whose members are `T`'s fields, in declared order. `name` appears in
// messages as "struct <name>" and "struct <name> with N elements".
template <class T>
class Record {
 public:
  template <class... Fields>
  explicit Record(std::string_view name, Fields&&... fields);

  // Only the object form is read (records with a flattened member are object-only anyway).
  Record&& object_only() && {
    array_form_ = false;
    return std::move(*this);
  }

  // Reads start from `make()` instead of T{}: for a record whose default holds, in a required
  // member (which every read sets), a value that is costly to copy. `make` gives what T{} holds in
  // every other member.
  Record&& made_with(T (*make)()) && {
    make_ = make;
    return std::move(*this);
  }
  // A T as reads start from it.
  T made() const { return make_ != nullptr ? make_() : T{}; }
  bool has_maker() const noexcept { return make_ != nullptr; }

  Result<T> read(const In& in) const;
  // As read, into a freshly made T (the record around it, or an element being added).
  Result<void> read_into(const In& in, T& out) const;
  void write(Writer& writer, const T& value) const;

  // The record's members inside an object that someone else opens and closes (payloads of tagged
  // unions, flattened members).
  void write_members(Writer& writer, const T& value) const;
  Result<void> read_members(const In& context, const std::vector<detail::MemberRef>& members,
                            T& out) const;
  Result<T> read_elements(const In& context, std::uint32_t first, std::uint32_t end,
                          std::uint32_t closing_cursor) const;

  const std::string& name() const noexcept { return name_; }

 private:
  template <class Walk>
  Result<void> read_fields(const In& context, T& out, std::uint32_t closing_cursor,
                           Walk&& walk) const;
  // Gives each field that `given(index)` says is absent its default, or none for an optional;
  // the refusal of the first required one, without a position.
  template <class Given>
  Result<void> fill_absent(T& out, Given&& given) const;
  // read_fields over an object's own members, for records of up to 64 fields and no flattened
  // member, read straight from the document.
  Result<void> read_object(const In& in, const In& context, T& out) const;
  template <class S>
  requires requires(S rule) { std::move(rule).build(); }
  void add(S&& rule);
  template <class M>
  void add(detail::FlattenRule<T, M> rule);

  std::string name_;
  std::string expecting_;
  std::string expecting_length_;
  std::vector<std::unique_ptr<const detail::FieldBase<T>>> fields_;
  detail::FieldKeys keys_;
  std::unique_ptr<const detail::FlattenBase<T>> flatten_;
  T (*make_)() = nullptr;
  bool array_form_ = true;
  // Up to 64 fields and no flattened member: members are read by read_object, the fields given
  // and those that an absent key leaves as made kept as bits.
  bool compact_ = false;
  std::uint64_t all_fields_ = 0;
  std::uint64_t absent_keeps_made_ = 0;
};

template <class T, class... Fields>
Record<T> record(std::string_view name, Fields&&... fields) {
  return Record<T>(name, std::forward<Fields>(fields)...);
}

// A member of T read and written with T's own codec:
//   required unless it is a std::optional (null or absent: nullopt; written as null) or has a
//   default. Options (chain them on the temporary):
//   .or_default()             absent (also at the end of the array form): keep the value the
//                             member has in a default-constructed T
//   .default_value(v)         absent: v;  .default_with(f): absent: f()
//   .alias("other")           another key for the same member; both given is a duplicate
//   .skip_if_absent()         an empty std::optional is not written
//   .skip_if_empty()          an empty container is not written
//   .skip_if(predicate)       not written when predicate(member) holds
//   .with(codec)              read and write with another codec
template <class T, class M>
FieldRule<T, M, void> field(std::string_view key, M T::*member);

// The members that no field of T takes are handed, as one object, to the codec of this member
// (a Tagged union or a Record); written in its place among T's members.
template <class T, class M>
auto flatten(M T::*member);

// Names of a C++ enumeration: a JSON text, or an object whose only member is the name with null
// ("unknown variant `x`, expected one of `a`, `b`, `c`").
template <class E>
class Enum {
 public:
  // The i-th name stands for static_cast<E>(i).
  Enum(std::initializer_list<std::string_view> names);
  Enum(std::initializer_list<std::pair<std::string_view, E>> names);

  Result<E> read(const In& in) const;
  void write(Writer& writer, E value) const;
  // The name of a value ("" when it has none).
  std::string_view name(E value) const noexcept;

 private:
  std::vector<std::string> names_;
  std::vector<E> values_;
};

// Alternatives without a tag: T is a std::variant (or derives from one); the value is tried
// against each alternative in declared order and the first that reads wins. Written as the held
// alternative.
template <class T>
class Untagged {
 public:
  explicit Untagged(std::string_view name) : name_(name) {}
  Result<T> read(const In& in) const;
  void write(Writer& writer, const T& value) const;

 private:
  std::string name_;
};

// A union tagged by a key beside the payload's members: T is a std::variant (or derives from
// one) whose i-th alternative is named tags[i]. Each alternative is a Record, or an empty struct
// with no members. The tag key is written first, then the payload's members. Read from an object,
// and also from an array whose first element is the tag unless the forms say objects only.
enum class TaggedForms { ObjectOrArray, ObjectOnly };

template <class T>
class Tagged {
 public:
  Tagged(std::string_view name, std::string_view tag_key,
         std::initializer_list<std::string_view> tags,
         TaggedForms forms = TaggedForms::ObjectOrArray);

  Result<T> read(const In& in) const;
  void write(Writer& writer, const T& value) const;
  void write_members(Writer& writer, const T& value) const;
  Result<void> read_members(const In& context, const std::vector<detail::MemberRef>& members,
                            T& out) const;

 private:
  Result<T> read_payload(const In& context, std::size_t tag,
                         const std::vector<detail::MemberRef>* members, std::uint32_t first,
                         std::uint32_t end) const;
  std::string name_;
  std::string expecting_;
  std::string tag_key_;
  std::vector<std::string> tags_;
  TaggedForms forms_;
};

// Codecs for a member whose elements need a codec of their own.
template <class C>
auto list_of(C element_codec);
template <class C>
auto optional_of(C codec);

}  // namespace tarvin::utils::json

#include "utils/json/detail/json_impl.hpp"
