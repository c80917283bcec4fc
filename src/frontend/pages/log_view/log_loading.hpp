#pragma once

// Reading a log file for the view: a whole load (run off the UI thread) and the follow poll that
// picks up what was appended since. Pure file and text work, no widgets.
//
//   auto loaded = read_log_file(path);                  // nothing when it cannot be read
//   FollowState follow = follow_state_of(*loaded);
//   PollResult step = poll_log_file(path, follow, false);   // Nothing, Reload or new Lines

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/pages/log_view/log_lines.hpp"
#include "utils/digest/sha1.hpp"
#include "utils/platform/read_only_file.hpp"

namespace tarvin::frontend {

// Plain files up to this size are read whole; larger ones from their end, up to the lines kept.
inline constexpr std::uint64_t kWholeReadLimit = 64ull << 20;
// The consumed head of a followed file whose digest tells a new run from the same one grown.
inline constexpr std::uint64_t kFollowHeadBytes = 4096;

// What tells the followed file apart from another one written under its name.
struct FollowAnchor {
  utils::platform::FileIdentity identity;
  std::uint64_t head_length = 0;  // min(4096, bytes consumed)
  utils::Sha1Digest head{};
  friend bool operator==(const FollowAnchor&, const FollowAnchor&) = default;
};

struct FollowState {
  std::uint64_t bytes_read = 0;
  std::string pending_line;  // decoded text after the last line feed
  // Bytes consumed but not decoded yet: a character or a CR LF pair cut by the end of the data.
  std::string pending_bytes;
  FollowAnchor anchor;
};

struct LoadedLog {
  std::string text;  // at most the last 50,000 complete lines, without the final line feed
  std::vector<LineMark> line_marks;
  std::vector<std::uint64_t> line_starts;
  std::vector<FoldRange> folds;
  FollowState follow;
};

// The file's prepared content; nothing when it cannot be opened or read, or when a ".gz" file is
// not valid gzip or does not inflate to UTF-8. `whole_read_limit` is for tests.
std::optional<LoadedLog> read_log_file(const std::filesystem::path& path,
                                       std::uint64_t whole_read_limit = kWholeReadLimit);

struct PollResult {
  enum class Kind { Nothing, Reload, Lines };
  Kind kind = Kind::Nothing;
  std::string lines;  // complete lines ending with "\n", for Lines
};

// One follow step over `state`. A file that shrank, was replaced, or changed its consumed head
// asks for a reload, as does one that has content after a failed load; an error skips the step.
PollResult poll_log_file(const std::filesystem::path& path, FollowState& state, bool load_failed);

}  // namespace tarvin::frontend
