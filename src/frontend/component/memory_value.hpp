#pragma once

// The arithmetic of the memory control, free of Qt so that every rule is tested on its own: how a
// request is rounded and bounded, what a step and a slider position give, how a value reads in
// GB, what a typed text means and which override a value stands for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvin::frontend::component {

inline constexpr std::uint64_t kMemoryMinimumMb = 1024;
inline constexpr std::uint64_t kMemoryStepMb = 512;
inline constexpr std::uint64_t kMemoryFallbackDefaultMb = 4096;
inline constexpr std::uint64_t kSystemMemoryFloorMib = 2048;

// The request rounded to the nearest multiple of 512 (halves up), at least 1024, and never above
// the request itself once it exceeds `max_mb`. Requests near the top of the range saturate instead
// of wrapping round to a tiny value.
std::uint64_t bounded_memory_value(std::uint64_t requested_mb, std::uint64_t max_mb) noexcept;

// The request of a step of 512 up or down, saturating at both ends of the range.
std::uint64_t memory_step_request(std::uint64_t value_mb, bool up) noexcept;

// A slider position in whole MB, truncated toward zero: NaN and negative positions give 0, a
// position beyond the 64-bit range gives the largest value.
std::uint64_t slider_position_mb(double position) noexcept;

// MB in GB with no decimals when whole, else one decimal (nearest, ties to even, on the exact
// binary value), always with a point: 1536 -> "1.5", 9472 -> "9.2".
std::string memory_gb_text(std::uint64_t mb);

// The MB a typed GB text asks for: Unicode white space trimmed, "," read as ".", a decimal number
// (sign, fraction, exponent) that is finite and above 0, times 1024 rounded half away from zero
// and saturated. None for anything else.
std::optional<std::uint64_t> typed_memory_mb(std::string_view text);

// The pack default, else 4096.
std::uint64_t effective_pack_default_mb(std::optional<std::uint64_t> pack_default_mb) noexcept;

// The override a value stands for: none when it equals the effective pack default.
std::optional<std::uint64_t> memory_override_for(
    std::uint64_t value_mb, std::optional<std::uint64_t> pack_default_mb) noexcept;

// The machine's memory from the total the system reports in bytes (none when it reports
// nothing): shifted right by 20, at least 2048 MiB.
std::uint64_t memory_mib_from_bytes(std::optional<std::uint64_t> total_bytes) noexcept;

// The machine's memory, read from the system once per process.
std::uint64_t system_memory_mib();

// The slider's maximum: the machine's memory rounded down to whole GB.
std::uint64_t memory_slider_max_mb(std::uint64_t system_mib) noexcept;

// Whether a value is over 75 % of the machine's memory (exact, without overflow).
bool memory_over_three_quarters(std::uint64_t value_mb, std::uint64_t system_mib) noexcept;

// Where the pack default's tick stands on the scale, from 0 to 1.
float pack_default_tick_fraction(std::uint64_t pack_default_mb, std::uint64_t max_mb) noexcept;

}  // namespace tarvin::frontend::component
