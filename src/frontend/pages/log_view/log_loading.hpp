#pragma once

// Reading a log file for the view: a load of its last lines (run off the UI thread) and the
// follow poll that picks up what was appended since. Pure file and text work, no widgets. What a
// load reads and decodes is bounded by the lines it keeps, and a line by its cut: a file of one
// endless line costs no more memory than a short one.
//
//   auto loaded = read_log_file(path);                  // nothing when it cannot be read
//   FollowState follow = loaded->follow;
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
  // The bytes consumed after the last line feed, undecoded: the unfinished line, of which only its
  // first kLogLineHeadBytes are kept (they decide how it shows).
  std::string pending_line;
  FollowAnchor anchor;
};

struct LoadedLog {
  // The last complete lines, at most 50,000 and kKeptLogBytes of them, each cut past
  // kMaxLogLineBytes, without the final line feed.
  std::string text;
  std::vector<LineMark> line_marks;
  std::vector<std::uint64_t> line_starts;
  std::vector<FoldRange> folds;
  FollowState follow;
};

// The file's prepared content; nothing when it cannot be opened or read, or when a ".gz" file is
// not valid gzip or does not inflate to UTF-8. A plain file is read from its end, as far back as
// the lines it keeps reach.
std::optional<LoadedLog> read_log_file(const std::filesystem::path& path);

struct PollResult {
  enum class Kind { Nothing, Reload, Lines };
  Kind kind = Kind::Nothing;
  std::string lines;  // complete lines ending with "\n", for Lines
};

// One follow step over `state`. A file that shrank, was replaced, or changed its consumed head
// asks for a reload, as does one that has content after a failed load, or one that grew by more
// than a load keeps; an error skips the step. New lines come cut as a load cuts them.
PollResult poll_log_file(const std::filesystem::path& path, FollowState& state, bool load_failed);

}  // namespace tarvin::frontend
