/*
 * Checks the arithmetic behind the memory setting with tables of inputs and hand-worked results.
 * The functions turn typed text or a slider position into MB, round and bound the request, format
 * it as GB, and decide whether it has to be stored as an override. Others derive the scale, the
 * tick and the warning from the machine's memory. Many rows sit at the edges of the 64-bit range,
 * where a careless sum or cast would wrap.
 */
#include "frontend/component/memory_value.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tarvin::frontend::component {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(MemoryValue, RequestsAreRoundedAndBounded) {
  struct Row {
    std::uint64_t max_mb;
    std::uint64_t requested;
    std::uint64_t stored;
  };
  // Requests go to the nearest multiple of 512, halves upward (1280 gives 1536), and never below
  // 1024. The maximum does not cap a request: it only stops rounding from lifting a value past
  // both the maximum and the request. So 2000 may rise to 2048 when the maximum is 2048, but 3000
  // stays 3000 instead of becoming 3072.
  const Row rows[] = {
      {8192, 700, 1024},
      {8192, 3000, 3072},
      {8192, 3300, 3072},
      {8192, 9000, 9000},  // 9216 would be above the request
      {8192, 9300, 9216},
      {8192, 0, 1024},
      {8192, 1280, 1536},
      {8192, 8192, 8192},
      {2048, 3000, 3000},
      {2048, 2000, 2048},
      {2048, 2300, 2048},
      {2048, 2600, 2560},
      // Adding the half step must not wrap round to a tiny value.
      {8192, kMax, kMax - 511},
      {8192, kMax - 100, kMax - 511},
      {8192, kMax - 300, kMax - 511},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(bounded_memory_value(row.requested, row.max_mb), row.stored)
        << row.requested << " with maximum " << row.max_mb;
  }
}

TEST(MemoryValue, StepsMove512AndSaturate) {
  // The step asks for 512, and the bounding lifts it back to 1024.
  EXPECT_EQ(bounded_memory_value(memory_step_request(1024, false), 8192), 1024);
  // Unsigned subtraction would wrap here, so the step stops at zero; the 1024 minimum is applied
  // only by the bounding.
  EXPECT_EQ(memory_step_request(100, false), 0);
  EXPECT_EQ(memory_step_request(kMax - 10, true), kMax);
  // Not limited by the maximum: from a multiple of 512 a step up lands exactly 512 higher.
  for (std::uint64_t value = 1024; value <= 20480; value += 512) {
    EXPECT_EQ(bounded_memory_value(memory_step_request(value, true), 8192), value + 512) << value;
  }
}

TEST(MemoryValue, SliderPositionsTruncateAndClamp) {
  struct Row {
    double position;
    std::uint64_t mb;
  };
  // Converting a NaN or an out-of-range double to an integer is undefined in C++, so these must be
  // handled before the cast. 18446744073709551616.0 is 2^64, one more than kMax, and kMax itself
  // rounds to it as a double. 2^63 fits only an unsigned result.
  const Row rows[] = {
      {std::nan(""), 0},
      {-1.0, 0},
      {-0.0, 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {4096.7, 4096},
      {8192.0, 8192},
      {9223372036854775808.0, 9223372036854775808ULL},
      {18446744073709551616.0, kMax},
      {1e30, kMax},
      {std::numeric_limits<double>::infinity(), kMax},
  };
  for (const Row& row : rows) EXPECT_EQ(slider_position_mb(row.position), row.mb) << row.position;
}

TEST(MemoryValue, GbTexts) {
  struct Row {
    std::uint64_t mb;
    const char* text;
  };
  // Ties go to the even digit: 9.25 gives 9.2 and 9.75 gives 9.8. The decimal is dropped only for
  // an exact multiple of 1024, so 1023 reads "1.0" and 1024 reads "1".
  const Row rows[] = {
      {1024, "1"},     {1536, "1.5"}, {16384, "16"}, {5000, "4.9"}, {9472, "9.2"},  // 9.25
      {9984, "9.8"},                                                                // 9.75
      {16236, "15.9"}, {768, "0.8"},  {256, "0.2"},  {0, "0"},      {1023, "1.0"}, {4608, "4.5"},
  };
  for (const Row& row : rows) EXPECT_EQ(memory_gb_text(row.mb), row.text) << row.mb;
}

TEST(MemoryValue, TypedTexts) {
  struct Row {
    const char* text;
    std::optional<std::uint64_t> mb;
  };
  // The result is the nearest whole MB, not yet a multiple of 512: 2.3 * 1024 = 2355.2 gives 2355.
  // Either decimal separator works and surrounding white space is ignored, the wide U+3000
  // included. Zero, negative and non-finite numbers give no value, while a finite number that is
  // too large saturates.
  const Row rows[] = {
      {"6", 6144},
      {" 6 ", 6144},
      {"\u3000 3\n", 3072},
      {"4,5", 4608},
      {"4.5", 4608},
      {"+2", 2048},
      {"1e1", 10240},
      {"0.1", 102},
      {"2.3", 2355},
      {"2.2", 2253},
      {"0.00048828125", 1},  // half a MB rounds away from zero
      {"1e300", kMax},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"0", std::nullopt},
      {"-2", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
      {"4..5", std::nullopt},
      {"1,5,0", std::nullopt},
      {"0x10", std::nullopt},
      {"6 GB", std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(typed_memory_mb(row.text), row.mb) << '"' << row.text << '"';
}

TEST(MemoryValue, OverrideFollowsTheEffectivePackDefault) {
  // With no pack default, 4096 is the effective one, so choosing it needs no override.
  EXPECT_EQ(memory_override_for(4096, std::nullopt), std::nullopt);
  EXPECT_EQ(memory_override_for(4096, 6144), 4096);
  EXPECT_EQ(memory_override_for(6144, 6144), std::nullopt);
  EXPECT_EQ(memory_override_for(6144, std::nullopt), 6144);
}

TEST(MemoryValue, MachineMemoryScaleAndWarning) {
  // Unknown or small memory counts as 2048, which keeps the scale from shrinking below 2 GB.
  EXPECT_EQ(memory_mib_from_bytes(std::nullopt), 2048);
  EXPECT_EQ(memory_mib_from_bytes(1ULL << 30), 2048);
  // The 1000 spare bytes are less than a MiB and are cut off.
  EXPECT_EQ(memory_mib_from_bytes((16236ULL << 20) + 1000), 16236);
  // The scale ends on a whole GB, rounded down: 15 * 1024 = 15360.
  EXPECT_EQ(memory_slider_max_mb(16236), 15360);
  EXPECT_EQ(memory_slider_max_mb(2048), 2048);
  EXPECT_EQ(memory_slider_max_mb(3000), 2048);
  // The real figure depends on the machine, so only its lower bound can be checked.
  EXPECT_GE(system_memory_mib(), 2048);

  // Exactly three quarters (12288 of 16384) does not warn; one MB more does.
  EXPECT_FALSE(memory_over_three_quarters(12288, 16384));
  EXPECT_TRUE(memory_over_three_quarters(12289, 16384));
  EXPECT_TRUE(memory_over_three_quarters(12800, 16384));
  EXPECT_FALSE(memory_over_three_quarters(1536, 2048));
  EXPECT_TRUE(memory_over_three_quarters(1537, 2048));
  // Multiplying values this large by 3 or 4 would overflow 64 bits, so the comparison has to work
  // without such a product.
  EXPECT_FALSE(memory_over_three_quarters(kMax / 4 * 3, kMax));
  EXPECT_TRUE(memory_over_three_quarters(kMax, kMax));

  EXPECT_FLOAT_EQ(pack_default_tick_fraction(4096, 8192), 3072.0F / 7168.0F);
  EXPECT_FLOAT_EQ(pack_default_tick_fraction(16384, 8192), 1.0F);
  EXPECT_FLOAT_EQ(pack_default_tick_fraction(512, 8192), 0.0F);
  // A scale ending at 1024 has no length, and the fraction would divide by zero; the answer is
  // fixed at the right end.
  EXPECT_FLOAT_EQ(pack_default_tick_fraction(4096, 1024), 1.0F);
}

}  // namespace
}  // namespace tarvin::frontend::component
