#include "backend/install/detail/yaml_values.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <yaml-cpp/yaml.h>

namespace tarvin::backend::detail {
namespace {

using utils::json::FreeValue;

constexpr std::size_t kMaxDepth = 127;
constexpr std::size_t kMaxValues = 1'000'000;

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
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (is_decimal_integer(text)) {
    std::int64_t signed_value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), signed_value);
    if (error == std::errc() && end == digits.data() + digits.size()) return signed_value;
    std::uint64_t unsigned_value = 0;
    auto [uend, uerror] =
        std::from_chars(digits.data(), digits.data() + digits.size(), unsigned_value);
    if (uerror == std::errc() && uend == digits.data() + digits.size()) return unsigned_value;
    return text;
  }
  if (is_decimal_float(text)) {
    double number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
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
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return text;
}

class Reader {
 public:
  explicit Reader(std::string_view source) : source_(source) {}

  std::expected<FreeValue, std::string> convert(const YAML::Node& node, std::size_t depth) {
    if (++count_ > kMaxValues) {
      return std::unexpected("the YAML document holds more than a million values");
    }
    if (depth > kMaxDepth) return std::unexpected("recursion limit exceeded");
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null: return FreeValue(nullptr);
      case YAML::NodeType::Scalar:
        if (node.Tag() == "?") return type_plain_scalar(node.Scalar());
        return FreeValue(node.Scalar());
      case YAML::NodeType::Sequence: {
        FreeValue array = FreeValue::array();
        for (const YAML::Node& element : node) {
          auto value = convert(element, depth + 1);
          if (!value) return value;
          array.push_back(std::move(*value));
        }
        return array;
      }
      case YAML::NodeType::Map: {
        FreeValue object = FreeValue::object();
        for (const auto& member : node) {
          auto key = key_text(member.first);
          if (!key) return std::unexpected(std::move(key.error()));
          auto value = convert(member.second, depth + 1);
          if (!value) return value;
          // A later duplicate key wins, in the place of the first.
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
    const auto pos = static_cast<std::size_t>(std::max(root.Mark().pos, 0));
    return !written_null_at(pos);
  }

 private:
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

  std::optional<std::string_view> written_null_at(std::size_t pos) const {
    const std::string_view rest = source_.substr(std::min(pos, source_.size()));
    for (const std::string_view spelling : {"null", "Null", "NULL", "~"}) {
      if (rest.starts_with(spelling)) return spelling;
    }
    return std::nullopt;
  }

  std::string_view source_;
  std::size_t count_ = 0;
};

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

void emit(YAML::Emitter& out, const FreeValue& value) {
  switch (value.type()) {
    case FreeValue::value_t::null:
    case FreeValue::value_t::discarded: out << YAML::Null; return;
    case FreeValue::value_t::boolean: out << value.get<bool>(); return;
    case FreeValue::value_t::number_integer: out << value.get<std::int64_t>(); return;
    case FreeValue::value_t::number_unsigned: out << value.get<std::uint64_t>(); return;
    case FreeValue::value_t::number_float: out << float_text(value.get<double>()); return;
    case FreeValue::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (!type_plain_scalar(text).is_string()) out << YAML::DoubleQuoted;
      out << text;
      return;
    }
    case FreeValue::value_t::binary:
    case FreeValue::value_t::array:
      out << YAML::BeginSeq;
      if (value.is_binary()) {
        for (const std::uint8_t byte : value.get_binary()) out << static_cast<int>(byte);
      } else {
        for (const FreeValue& element : value) emit(out, element);
      }
      out << YAML::EndSeq;
      return;
    case FreeValue::value_t::object:
      out << YAML::BeginMap;
      for (const auto& [key, member] : value.items()) {
        out << YAML::Key << key << YAML::Value;
        emit(out, member);
      }
      out << YAML::EndMap;
      return;
  }
}

}  // namespace

std::expected<FreeValue, std::string> read_yaml_values(std::string_view text) {
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (documents.size() > 1) {
    return std::unexpected(
        "deserializing from YAML containing more than one document is not supported");
  }
  if (documents.empty()) return FreeValue::object();
  try {
    Reader reader(text);
    if (documents.front().IsNull() && reader.is_empty_document(documents.front())) {
      return FreeValue::object();
    }
    return reader.convert(documents.front(), 0);
  } catch (const YAML::Exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<std::string, std::string> write_yaml_values(const FreeValue& value) {
  try {
    YAML::Emitter out;
    out.SetNullFormat(YAML::LowerNull);
    emit(out, value);
    if (!out.good()) return std::unexpected(out.GetLastError());
    std::string text(out.c_str(), out.size());
    text += '\n';
    return text;
  } catch (const YAML::Exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace tarvin::backend::detail
