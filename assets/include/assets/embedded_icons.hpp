#pragma once

// Icons built into the program: constant data for the life of the process, never copied.

#include <span>
#include <string_view>

namespace tarvin::assets {

struct EmbeddedFile {
  std::string_view path;  // "icons/<name>.svg"
  std::span<const unsigned char> bytes;
};

// The launcher's own nineteen icons, sorted by path in ascending byte order.
std::span<const EmbeddedFile> launcher_icons() noexcept;
// The component kit's icon set, sorted by path in ascending byte order.
std::span<const EmbeddedFile> kit_icons() noexcept;

}  // namespace tarvin::assets
