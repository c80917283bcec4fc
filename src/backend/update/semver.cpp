/*
 * Turns version text into numbers, pre-release and build strings, and puts two such versions in
 * order. The parser cuts from the right: the build after the first '+', then the pre-release after
 * the first '-', which leaves exactly three dotted numbers. The comparison goes through the fields
 * from major to build and stops at the first difference. It counts on the parser's checks, because
 * pre-release digit strings are ordered by length and this holds only without leading zeros.
 */
#include "backend/update/semver.hpp"

#include <algorithm>
#include <charconv>

#include "utils/text/text.hpp"

namespace tarvin::backend {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// "0" passes and "01" does not. The conversion reports overflow instead of wrapping, so
// 18446744073709551616, one past the 64-bit maximum, gives nullopt.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The flag is true for a pre-release and false for a build: "1.0.0-01" is refused while "1.0.0+01"
// is accepted.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  for (auto part : utils::split(text, '.')) {
    if (part.empty() || !std::ranges::all_of(part, identifier_char)) return false;
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') {
      return false;
    }
  }
  return true;
}

// Digit strings of any length: shorter is smaller, then byte by byte.
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
  // "9" against "10" is decided here, 1 digit against 2, where a plain text comparison would put
  // "9" last.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
  if (a == b) return std::strong_ordering::equal;
  // No pre-release means the finished release, which ranks above its previews: 1.0.0 is greater
  // than 1.0.0-rc.
  if (a.empty()) return std::strong_ordering::greater;
  if (b.empty()) return std::strong_ordering::less;
  auto left = utils::split(a, '.');
  auto right = utils::split(b, '.');
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    bool left_numeric = all_digits(left[i]);
    bool right_numeric = all_digits(right[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (left_numeric && right_numeric) {
      order = compare_digits(left[i], right[i]);
    } else if (left_numeric != right_numeric) {
      // A number ranks below a word, so 1.0.0-1 comes before 1.0.0-alpha.
      order = left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = left[i].compare(right[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  // The shared parts are equal here, so the longer list wins: alpha is less than alpha.1.
  return left.size() <=> right.size();
}

// Zeros alone become empty, which makes "0", "00" and the empty part of an absent build equal in
// value.
std::string_view without_leading_zeros(std::string_view digits) {
  auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

std::strong_ordering compare_build(std::string_view a, std::string_view b) {
  if (a == b) return std::strong_ordering::equal;
  // An absent build counts as one empty numeric part, below any present one.
  auto parts = [](std::string_view text) {
    return text.empty() ? std::vector<std::string_view>{std::string_view{}}
                        : utils::split(text, '.');
  };
  auto left = parts(a);
  auto right = parts(b);
  // Empty counts as a number so that an absent build meets "0" in the numeric branch: both strip
  // to nothing, then length 0 against 1 makes the absent one less.
  auto numeric = [](std::string_view part) { return part.empty() || all_digits(part); };
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    bool left_numeric = numeric(left[i]);
    bool right_numeric = numeric(right[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (left_numeric && right_numeric) {
      order = compare_digits(without_leading_zeros(left[i]), without_leading_zeros(right[i]));
      // Equal values: fewer leading zeros is less.
      if (order == 0) order = left[i].size() <=> right[i].size();
    } else if (left_numeric != right_numeric) {
      order = left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = left[i].compare(right[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  return left.size() <=> right.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The build goes first because it may contain '-': in "1.0.0+a-b" the dash must not start a
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifier, so "1.0.0-rc-1" yields
  // "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto numbers = utils::split(text, '.');
  if (numbers.size() != 3) return std::nullopt;
  auto major = parse_number(numbers[0]);
  auto minor = parse_number(numbers[1]);
  auto patch = parse_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  if (auto order = compare_pre_release(a.pre_release, b.pre_release); order != 0) return order;
  return compare_build(a.build, b.build);
}

}  // namespace tarvin::backend
