#pragma once

// The tag of a message kind is its position in the message's variant; both halves and the stored
// numbering rely on it, so every message header checks its tags at compile time.

#include <cstddef>
#include <type_traits>
#include <variant>

namespace tarvin::bridge {

namespace detail {
template <class Kind, class Variant>
struct KindTag;
template <class Kind, class... Kinds>
struct KindTag<Kind, std::variant<Kinds...>> {
  static constexpr std::size_t value = [] {
    constexpr bool matches[] = {std::is_same_v<Kind, Kinds>...};
    std::size_t found = sizeof...(Kinds);
    for (std::size_t i = 0; i < sizeof...(Kinds); ++i) {
      if (matches[i]) {
        if (found != sizeof...(Kinds)) return sizeof...(Kinds);  // listed twice: no tag
        found = i;
      }
    }
    return found;
  }();
};
}  // namespace detail

// The index of `Kind` in `Variant`; the variant's size when it is missing or listed twice.
template <class Kind, class Variant>
inline constexpr std::size_t kind_tag = detail::KindTag<Kind, Variant>::value;

}  // namespace tarvin::bridge
