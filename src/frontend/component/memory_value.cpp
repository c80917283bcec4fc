/*
 * Turns typed text, steps and slider positions into MB requests, puts requests on the 512 MB grid,
 * and derives the text, override and tick position from a value. The functions keep no state apart
 * from the machine's memory, which is cached. Sums and conversions that could leave the 64-bit
 * range saturate, so a huge request stays huge.
 */
#include "frontend/component/memory_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "utils/platform/memory.hpp"
#include "utils/text/text.hpp"

namespace tarvin::frontend::component {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// 2^64 exactly; every double at or above it is out of range.
constexpr double kTwoTo64 = 18446744073709551616.0;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  // Comparing with kMax - b tests for overflow without causing one.
  return a > kMax - b ? kMax : a + b;
}

std::uint64_t saturating_mb(double mb) noexcept {
  // Converting a double outside the target's range is undefined, so NaN, negatives and too large
  // values are settled before the cast.
  if (std::isnan(mb) || mb <= 0.0) return 0;
  if (mb >= kTwoTo64) return kMax;
  return static_cast<std::uint64_t>(mb);
}

}  // namespace

std::uint64_t bounded_memory_value(std::uint64_t requested_mb, std::uint64_t max_mb) noexcept {
  // Half a step is added and the low bits are cleared: 1300 + 256 = 1556 becomes 1536. The mask
  // works only while the step is a power of two.
  std::uint64_t rounded = saturating_add(requested_mb, kMemoryStepMb / 2) & ~(kMemoryStepMb - 1);
  if (rounded < kMemoryMinimumMb + 1) rounded = kMemoryMinimumMb;
  // Above the maximum, rounding may not raise a request: 8500 with a maximum of 8192 rounds to
  // 8704 but comes back as 8500.
  return std::min(rounded, std::max(requested_mb, max_mb));
}

std::uint64_t memory_step_request(std::uint64_t value_mb, bool up) noexcept {
  if (up) return saturating_add(value_mb, kMemoryStepMb);
  return value_mb < kMemoryStepMb ? 0 : value_mb - kMemoryStepMb;
}

std::uint64_t slider_position_mb(double position) noexcept { return saturating_mb(position); }

std::string memory_gb_text(std::uint64_t mb) {
  const double gb = static_cast<double>(mb) / 1024.0;
  const double whole = std::trunc(gb);
  // Only exact multiples of 1024 count as whole: 1024 reads "1", 1025 reads "1.0".
  const bool is_whole = gb - whole < std::numeric_limits<double>::epsilon();
  // Wide enough for the largest value with a decimal.
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, is_whole ? whole : gb,
                                       std::chars_format::fixed, is_whole ? 0 : 1);
  if (ec != std::errc{}) return {};
  return std::string(buffer, end);
}

std::optional<std::uint64_t> typed_memory_mb(std::string_view text) {
  std::string number(utils::trim_white_space(text));
  // A comma is always a decimal sign, so "1,5" gives 1536 and "1,024" gives 1049.
  std::ranges::replace(number, ',', '.');
  std::string_view digits = number;
  // from_chars takes a "-" but not a "+".
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-') || digits.starts_with('+')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                         std::chars_format::general);
  // Leftover characters refuse the whole text, as in "4GB".
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  // from_chars also reads "inf" and "nan", which are refused here.
  if (!std::isfinite(value) || value <= 0.0) return std::nullopt;
  return saturating_mb(std::round(value * 1024.0));
}

std::uint64_t effective_pack_default_mb(std::optional<std::uint64_t> pack_default_mb) noexcept {
  return pack_default_mb.value_or(kMemoryFallbackDefaultMb);
}

std::optional<std::uint64_t> memory_override_for(
    std::uint64_t value_mb, std::optional<std::uint64_t> pack_default_mb) noexcept {
  if (value_mb == effective_pack_default_mb(pack_default_mb)) return std::nullopt;
  return value_mb;
}

std::uint64_t memory_mib_from_bytes(std::optional<std::uint64_t> total_bytes) noexcept {
  return std::max(total_bytes.value_or(0) >> 20, kSystemMemoryFloorMib);
}

std::uint64_t system_memory_mib() {
  static const std::uint64_t mib =
      memory_mib_from_bytes(utils::platform::total_physical_memory_bytes());
  return mib;
}

std::uint64_t memory_slider_max_mb(std::uint64_t system_mib) noexcept {
  // Dividing first drops the remainder: 15872 becomes 15360.
  return system_mib / 1024 * 1024;
}

// With 8192 the limit is 6144, which itself is not over. The second term covers totals not
// divisible by 4: 10 gives 6 + 1 = 7.
bool memory_over_three_quarters(std::uint64_t value_mb, std::uint64_t system_mib) noexcept {
  // 4v > 3s exactly when v > floor(3s / 4), which is formed without overflow.
  return value_mb > system_mib / 4 * 3 + system_mib % 4 * 3 / 4;
}

float pack_default_tick_fraction(std::uint64_t pack_default_mb, std::uint64_t max_mb) noexcept {
  // The guards here and below keep the unsigned subtractions from wrapping and the span from being
  // zero; a default above the maximum ends at 1.
  const float above_minimum = static_cast<float>(
      pack_default_mb > kMemoryMinimumMb ? pack_default_mb - kMemoryMinimumMb : 0);
  const float span =
      max_mb > kMemoryMinimumMb ? static_cast<float>(max_mb - kMemoryMinimumMb) : 1.0F;
  return std::min(above_minimum / span, 1.0F);
}

}  // namespace tarvin::frontend::component
