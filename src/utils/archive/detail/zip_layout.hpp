#pragma once

// What the ZIP reader does not check: that each entry's local header carries its signature and
// agrees with the central directory, and that no two entries share their data (200 central
// records pointing at one large entry would unpack it 200 times).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "utils/archive/zip_error.hpp"

namespace tarvin::utils::detail {

// Random access to the archive's bytes.
class ZipBytes {
 public:
  virtual ~ZipBytes() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `out` from `offset`; false when the archive is shorter or the read fails.
  virtual bool read_at(std::uint64_t offset, std::span<std::byte> out) const = 0;
};

// One result per central record, in directory order: nothing for an entry whose local header is
// sound, else the error that opening it gives. Entries whose data ranges overlap fail the whole
// archive.
std::expected<std::vector<std::optional<ZipError>>, ZipError> check_zip_layout(
    const ZipBytes& bytes);

}  // namespace tarvin::utils::detail
