#pragma once

// The part of the fake game that differs by system: how its jars come to be.

#include <filesystem>
#include <optional>
#include <string_view>

#include "support/fake_game.hpp"

namespace tarvin::test {

// A zip archive with no entries: only the end-of-central-directory record.
inline constexpr std::string_view kEmptyFakeJar{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
                                                22};

// The game and agent jars, made in `dir`; nothing when they cannot be made.
std::optional<FakeGameJars> build_fake_game_jars(const std::filesystem::path& dir);

}  // namespace tarvin::test
