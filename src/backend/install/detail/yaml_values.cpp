/*
 * Turns YAML text into a tree of JSON-like values and writes such trees back as YAML that YAML 1.1
 * and 1.2 readers type alike. Reading loads the text into yaml-cpp nodes, then walks them and
 * types plain scalars by the rules below. Beside the values it builds a parallel tree of source
 * forms, matched by position, which notes the plain scalars and keys whose spelling the writer
 * would otherwise change. Writing walks both trees together and prefers a kept spelling to the
 * value itself. So whoever changes a value in a document must first drop its form, or the old
 * spelling is written again.
 */
#include "backend/install/detail/yaml_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>
#include <variant>

#include <yaml-cpp/yaml.h>

#include "utils/json/json.hpp"

namespace tarvin::backend::detail {
namespace {

using utils::json::FreeValue;

// The root has depth 0, so values at depth 127 are still read and those at 128 are refused.
constexpr std::size_t kMaxDepth = 127;
constexpr std::size_t kMaxValues = 1'000'000;

// False for an empty text, which is how the callers refuse "+" as an integer and "1e" as a float.
bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// [-+]?(0|[1-9][0-9]*): leading zeros stay text, as older YAML reads them as octal.
bool is_decimal_integer(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  return is_digits(text) && (text.size() == 1 || text.front() != '0');
}

// [-+]?(\.[0-9]+|(0|[1-9][0-9]*)(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_decimal_float(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  // Without an exponent this is npos, and substr then takes the whole text as the mantissa; the
  // dot below works the same way.
  const std::size_t exponent = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, exponent);
  if (exponent != std::string_view::npos) {
    std::string_view digits = text.substr(exponent + 1);
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
      digits.remove_prefix(1);
    if (!is_digits(digits)) return false;
  }
  const std::size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  // An empty fraction passes here, so "1." is a float; the next line refuses "." alone, which has
  // neither whole part nor fraction.
  if (!fraction.empty() && !is_digits(fraction)) return false;
  if (whole.empty()) return dot != std::string_view::npos && !fraction.empty();
  return is_digits(whole) && (whole.size() == 1 || whole.front() != '0');
}

// What a plain scalar means.
FreeValue type_plain_scalar(const std::string& text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return nullptr;
  }
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  // std::from_chars accepts a leading "-" but not "+", so only the plus is dropped.
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (is_decimal_integer(text)) {
    std::int64_t signed_value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), signed_value);
    if (error == std::errc() && end == digits.data() + digits.size()) return signed_value;
    // Reached when the number does not fit 64 signed bits: 18446744073709551615 still fits here,
    // while 18446744073709551616 and -9223372036854775809 fail and stay texts, with no digits
    // lost.
    std::uint64_t unsigned_value = 0;
    auto [uend, uerror] =
        std::from_chars(digits.data(), digits.data() + digits.size(), unsigned_value);
    if (uerror == std::errc() && uend == digits.data() + digits.size()) return unsigned_value;
    return text;
  }
  if (is_decimal_float(text)) {
    double number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // A number out of range, such as 1e999, gives an error and stays a text instead of becoming
    // infinity.
    if (error == std::errc() && end == digits.data() + digits.size()) return number;
    return text;
  }
  std::string_view rest = text;
  const bool negative = !rest.empty() && rest.front() == '-';
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) rest.remove_prefix(1);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // Compared with the sign still on, so "-.nan" is a text although "-.inf" is a number.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return text;
}

// Whether every YAML reader, 1.1 or 1.2, takes this plain scalar for a text. A superset of what
// the readers type otherwise: the words of YAML 1.1's booleans and nulls, its merge and value
// keys, and whatever starts like a number (0755, 0x1F, 0o17, 1_000, 1:30, 2001-12-14, .5,
// .inf). Quoting a text that needed none costs nothing.
bool plain_is_text_everywhere(std::string_view text) {
  static constexpr std::string_view kWords[] = {
      "y",    "Y",    "yes",  "Yes",   "YES",   "n",     "N",  "no", "No", "NO",
      "true", "True", "TRUE", "false", "False", "FALSE", "on", "On", "ON", "off",
      "Off",  "OFF",  "null", "Null",  "NULL",  "~",     "<<", "="};
  if (text.empty()) return false;
  if (std::find(std::begin(kWords), std::end(kWords), text) != std::end(kWords)) return false;
  std::string_view rest = text;
  // From here on a sign does not matter: "-1:30" and "+.5" are judged like "1:30" and ".5".
  if (rest.front() == '-' || rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return true;
  if (rest.front() >= '0' && rest.front() <= '9') return false;
  if (rest.front() != '.') return true;
  // YAML 1.1's float pattern takes "." and dots that follow it for digits.
  if (rest.size() == 1 || rest[1] == '.' || (rest[1] >= '0' && rest[1] <= '9')) return false;
  for (const std::string_view special : {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"}) {
    if (rest == special) return false;
  }
  return true;
}

// The result is written as a plain scalar and must read back as a float. For example, "1e+300"
// splits into mantissa "1" and power "+300" and becomes "1.0e+300".
std::string float_text(double number) {
  if (std::isnan(number)) return ".nan";
  if (std::isinf(number)) return number < 0 ? "-.inf" : ".inf";
  const std::string text = utils::json::write(FreeValue(number));
  // Older YAML needs a dot and a signed exponent to see a float: 1.0e+300.
  const std::size_t exponent = text.find('e');
  if (exponent == std::string::npos) return text;
  const std::string_view mantissa = std::string_view(text).substr(0, exponent);
  const std::string_view power = std::string_view(text).substr(exponent + 1);
  std::string out(mantissa);
  if (mantissa.find('.') == std::string_view::npos) out += ".0";
  out += 'e';
  if (!power.starts_with('-') && !power.starts_with('+')) out += '+';
  out += power;
  return out;
}

// Whether the writer would spell a plain scalar's value otherwise than the source did, so that
// some reader could take it for something else: a text it would quote, a number it would write
// in another form (1e3 is a text to YAML 1.1, 1000.0 a float).
bool spelled_otherwise(const FreeValue& value, const std::string& text) {
  // Texts such as 0755 are kept because the writer would quote them, and +5 because it would
  // become 5. Nulls and booleans are not kept, so ~ comes back as null and True as true.
  switch (value.type()) {
    case FreeValue::value_t::string: return !plain_is_text_everywhere(text);
    case FreeValue::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>()) != text;
    case FreeValue::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>()) != text;
    case FreeValue::value_t::number_float: return float_text(value.get<double>()) != text;
    default: return false;
  }
}

bool keeps_nothing(const YamlSourceForm& form) {
  return !form.plain && !form.plain_key && form.members.empty();
}

// Stores the form of the member or element at `position`, when it keeps anything or replaces
// one that did.
void place_form(YamlSourceForm& parent, std::size_t position, YamlSourceForm&& form) {
  if (keeps_nothing(form) && position >= parent.members.size()) return;
  if (position >= parent.members.size()) parent.members.resize(position + 1);
  parent.members[position] = std::move(form);
}

// For a missing key this gives the number of members, which is the position the key gets once it
// is added. Forms therefore match only as long as the object iterates in insertion order.
std::size_t member_position(const FreeValue& object, const std::string& key) {
  std::size_t position = 0;
  for (const auto& member : object.items()) {
    if (member.key() == key) return position;
    ++position;
  }
  return position;
}

// Converts the nodes of one document. The source must be the text the nodes were loaded from,
// since their marks are used as offsets into it, and it must outlive the reader, which holds only
// a view.
class Reader {
 public:
  explicit Reader(std::string_view source) : source_(source) {}

  std::expected<FreeValue, std::string> convert(const YAML::Node& node, std::size_t depth,
                                                YamlSourceForm& form) {
    // The count runs over the whole document and goes up on every call. An aliased node is
    // converted anew at each use, so nested aliases that expand into far more values than are
    // written also end here.
    if (++count_ > kMaxValues) {
      return std::unexpected("the YAML document holds more than a million values");
    }
    if (depth > kMaxDepth) return std::unexpected("recursion limit exceeded");
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null: return FreeValue(nullptr);
      case YAML::NodeType::Scalar: {
        // yaml-cpp tags a plain scalar "?". Quoted scalars and those with an explicit tag carry
        // something else and stay texts, so 5 is a number but "5" is not.
        if (node.Tag() != "?") return FreeValue(node.Scalar());
        FreeValue value = type_plain_scalar(node.Scalar());
        if (spelled_otherwise(value, node.Scalar())) form.plain = node.Scalar();
        return value;
      }
      case YAML::NodeType::Sequence: {
        FreeValue array = FreeValue::array();
        for (const YAML::Node& element : node) {
          YamlSourceForm element_form;
          auto value = convert(element, depth + 1, element_form);
          if (!value) return value;
          // The size before the push is the index this element is about to get.
          place_form(form, array.size(), std::move(element_form));
          array.push_back(std::move(*value));
        }
        return array;
      }
      case YAML::NodeType::Map: {
        FreeValue object = FreeValue::object();
        for (const auto& member : node) {
          auto key = key_text(member.first);
          if (!key) return std::unexpected(std::move(key.error()));
          // One form serves both halves of the member: `plain_key` is set here for the key, and
          // convert() fills in the rest for the value. A null key with no spelling is not plain
          // and is written as a quoted empty text.
          YamlSourceForm member_form;
          // A null key (null, ~) is plain too.
          member_form.plain_key = member.first.IsNull()
                                      ? !key->empty()
                                      : member.first.IsScalar() && member.first.Tag() == "?" &&
                                            !plain_is_text_everywhere(*key);
          auto value = convert(member.second, depth + 1, member_form);
          if (!value) return value;
          // A later duplicate key wins, in the place of the first.
          place_form(form, member_position(object, *key), std::move(member_form));
          object[*key] = std::move(*value);
        }
        return object;
      }
    }
    return FreeValue(nullptr);
  }

  // Whether a document whose root is null holds no content at all, as "" and "---" do, rather
  // than a null written out.
  bool is_empty_document(const YAML::Node& root) const {
    if (!root.Tag().empty()) return false;
    // A node without a position has a negative mark, which would turn into a huge offset when
    // cast.
    const auto pos = static_cast<std::size_t>(std::max(root.Mark().pos, 0));
    return !written_null_at(pos);
  }

 private:
  // Keys become texts whatever they look like: 1 and "1" name the same member, and so do null and
  // "null".
  std::expected<std::string, std::string> key_text(const YAML::Node& key) {
    if (key.IsScalar()) return key.Scalar();
    if (!key.IsNull() && key.IsDefined()) {
      return std::unexpected("YAML mapping keys must be scalars, not mappings or sequences");
    }
    // A null key keeps its spelling.
    const auto pos = static_cast<std::size_t>(std::max(key.Mark().pos, 0));
    if (auto spelling = written_null_at(pos)) return std::string(*spelling);
    return std::string();
  }

  // A null node does not carry its spelling, so this looks at the source where the node starts.
  // Nothing found there means the null was implied by a missing value.
  std::optional<std::string_view> written_null_at(std::size_t pos) const {
    // substr throws when the offset lies past the end, hence the limit.
    const std::string_view rest = source_.substr(std::min(pos, source_.size()));
    for (const std::string_view spelling : {"null", "Null", "NULL", "~"}) {
      if (rest.starts_with(spelling)) return spelling;
    }
    return std::nullopt;
  }

  std::string_view source_;
  std::size_t count_ = 0;
};

// The quoting request holds for the next scalar only. Other texts leave the choice of style to the
// emitter.
void emit_text(YAML::Emitter& out, const std::string& text) {
  if (!plain_is_text_everywhere(text)) out << YAML::DoubleQuoted;
  out << text;
}

// `form` is what the source kept for this value, or null.
void emit(YAML::Emitter& out, const FreeValue& value, const YamlSourceForm* form) {
  // The value is not looked at here, so a form left behind after a change would bring the old
  // scalar back.
  if (form != nullptr && form->plain) {
    out << *form->plain;
    return;
  }
  const auto member_form = [&](std::size_t position) -> const YamlSourceForm* {
    if (form == nullptr || position >= form->members.size()) return nullptr;
    return &form->members[position];
  };
  switch (value.type()) {
    case FreeValue::value_t::null:
    case FreeValue::value_t::discarded: out << YAML::Null; return;
    case FreeValue::value_t::boolean: out << value.get<bool>(); return;
    case FreeValue::value_t::number_integer: out << value.get<std::int64_t>(); return;
    case FreeValue::value_t::number_unsigned: out << value.get<std::uint64_t>(); return;
    case FreeValue::value_t::number_float: out << float_text(value.get<double>()); return;
    case FreeValue::value_t::string: emit_text(out, value.get_ref<const std::string&>()); return;
    case FreeValue::value_t::binary:
    case FreeValue::value_t::array: {
      out << YAML::BeginSeq;
      // Binary data has no YAML form here and becomes a sequence of numbers; without the cast the
      // emitter would write each byte as a character.
      if (value.is_binary()) {
        for (const std::uint8_t byte : value.get_binary()) out << static_cast<int>(byte);
      } else {
        std::size_t position = 0;
        for (const FreeValue& element : value) emit(out, element, member_form(position++));
      }
      out << YAML::EndSeq;
      return;
    }
    case FreeValue::value_t::object: {
      out << YAML::BeginMap;
      // Counts in the same order in which the reader placed the forms, so that each member meets
      // its own.
      std::size_t position = 0;
      for (const auto& [key, member] : value.items()) {
        const YamlSourceForm* kept = member_form(position++);
        out << YAML::Key;
        // A key that was plain in the source stays unquoted, so on: stays on: and does not become
        // "on":. Every null spelling, ~ included, comes out as null.
        if (kept != nullptr && kept->plain_key) {
          // The emitter quotes a text that reads as null.
          if (key == "null" || key == "Null" || key == "NULL" || key == "~") {
            out << YAML::Null;
          } else {
            out << key;
          }
        } else {
          emit_text(out, key);
        }
        out << YAML::Value;
        emit(out, member, kept);
      }
      out << YAML::EndMap;
      return;
    }
  }
}

std::expected<std::string, std::string> write_yaml(const FreeValue& root,
                                                   const YamlSourceForm* form) {
  try {
    YAML::Emitter out;
    out.SetNullFormat(YAML::LowerNull);
    emit(out, root, form);
    // The emitter reports misuse through its state rather than by throwing, so it has to be asked
    // before the text is used.
    if (!out.good()) return std::unexpected(out.GetLastError());
    std::string text(out.c_str(), out.size());
    text += '\n';
    return text;
  } catch (const YAML::Exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace

// A text without content gives an empty object, while a root null that is written out stays null.
// Parse errors, more than one document and exceeded limits come back as error texts; yaml-cpp's
// exceptions do not leave this function.
std::expected<YamlDocument, std::string> read_yaml_document(std::string_view text) {
  std::vector<YAML::Node> documents;
  try {
    // Loads all documents, not just the first, so that a second one is refused rather than
    // silently dropped.
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (documents.size() > 1) {
    return std::unexpected(
        "deserializing from YAML containing more than one document is not supported");
  }
  YamlDocument document{.root = FreeValue::object(), .form = {}};
  if (documents.empty()) return document;
  try {
    Reader reader(text);
    if (documents.front().IsNull() && reader.is_empty_document(documents.front())) {
      return document;
    }
    auto root = reader.convert(documents.front(), 0, document.form);
    if (!root) return std::unexpected(std::move(root.error()));
    document.root = std::move(*root);
    return document;
  } catch (const YAML::Exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<FreeValue, std::string> read_yaml_values(std::string_view text) {
  auto document = read_yaml_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return std::move(document->root);
}

// Drops the kept spelling of the value at `path` and of everything below it, so that the writer
// goes by the values. The path must lead through existing members and elements; it is not checked.
// Values and forms are walked side by side, because a form knows only positions and a key needs
// its object to be turned into one.
void forget_source_form(YamlDocument& document, std::span<const instance::EitherUntagged> path) {
  const FreeValue* value = &document.root;
  YamlSourceForm* form = &document.form;
  for (const instance::EitherUntagged& segment : path) {
    std::size_t position = 0;
    if (const auto* index = std::get_if<std::uint64_t>(&segment)) {
      position = static_cast<std::size_t>(*index);
      value = &(*value)[position];
    } else {
      const auto& key = std::get<std::string>(segment);
      position = member_position(*value, key);
      value = &(*value)[key];
    }
    if (position >= form->members.size()) return;  // nothing kept below
    form = &form->members[position];
  }
  // `plain_key` stays as it is: the value changes, but its key is still the one the source
  // spelled.
  form->plain.reset();
  form->members.clear();
}

std::expected<std::string, std::string> write_yaml_document(const YamlDocument& document) {
  return write_yaml(document.root, &document.form);
}

// Without forms each scalar is written in the writer's own spelling, and a text that some reader
// could take for another type is quoted.
std::expected<std::string, std::string> write_yaml_values(const FreeValue& value) {
  return write_yaml(value, nullptr);
}

}  // namespace tarvin::backend::detail
