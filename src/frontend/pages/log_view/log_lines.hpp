#pragma once

// What the log view knows of each shown line: its level, whether it continues a Java stack trace,
// where it starts, and which traces fold. Pure text work, run once per load and on every append.
//
//   classify_log_line("[12:00:01] [main/WARN]: low memory")   // LogLevel::Warning
//   mark_log_lines("Boom\n\tat a.B(C.java:1)", std::nullopt)   // {Info}, {continuation, Info}
//   compute_folds(marks)                                      // {FoldRange{h, end}, ...}

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvin::frontend {

enum class LogLevel : std::uint8_t { Info = 0, Debug = 1, Warning = 2, Error = 3 };

struct LineMark {
  std::uint8_t continuation = 0;  // 1 when the line continues a stack trace
  LogLevel level = LogLevel::Info;
  friend bool operator==(const LineMark&, const LineMark&) = default;
};

// Lines `start_line` < i < `end_line` hide when folded; `end_line` may lie past the last line.
struct FoldRange {
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  friend bool operator==(const FoldRange&, const FoldRange&) = default;
};

// Lines a load keeps, and the length past which an append rebuilds the view from that many.
inline constexpr std::size_t kKeptLogLines = 50000;
inline constexpr std::size_t kMaxLogLines = 60000;
// Bytes of shown text a load keeps at most, and past which an append rebuilds the view within
// them. The view holds about five bytes per byte of text (the text, the document's UTF-16 copy,
// and the display copy while it is handed over), so the worst case stays near the 200 MB a huge
// log may cost; 50,000 ordinary game log lines, about 100 bytes each, take a sixth of it.
inline constexpr std::size_t kKeptLogBytes = 32u << 20;
inline constexpr std::size_t kMaxLogBytes = kKeptLogBytes / 5 * 6;
// A shown line holds at most this many bytes; a longer one is cut and says so. The longest lines
// real logs hold, JVM class paths and mod lists of some tens of KiB, stay whole, and Qt lays such
// a line out in milliseconds, where a line of megabytes takes seconds and the memory of many.
inline constexpr std::size_t kMaxLogLineBytes = 64u << 10;
// The first bytes of a line that decide its shown form: a character that begins within the limit
// ends within three more bytes.
inline constexpr std::size_t kLogLineHeadBytes = kMaxLogLineBytes + 4;

// The level the logger's bracketed tag gives ("/ERROR]" and the like), none without one.
std::optional<LogLevel> classify_log_line(std::string_view line) noexcept;

// One mark per piece of `text` split at "\n" (an empty text gives one). `previous` is the level of
// the line before the text, if there is one; an indented line without its own marker inherits it.
std::vector<LineMark> mark_log_lines(std::string_view text, std::optional<LogLevel> previous);

// `base` first when `include_first`, then base + i + 1 for every "\n" at byte index i.
std::vector<std::uint64_t> compute_line_starts(std::string_view text, std::uint64_t base,
                                               bool include_first);

// One range per header line followed by at least two continuation lines.
std::vector<FoldRange> compute_folds(const std::vector<LineMark>& marks);
// Brings `folds`, the ranges of the first `old_count` of `marks`, up to date with all of them,
// scanning again only the end that the appended marks can change.
void extend_folds(std::vector<FoldRange>& folds, const std::vector<LineMark>& marks,
                  std::size_t old_count);

// The tail of `text` after its 50,000th "\n" counted back from the second-to-last byte (all of it
// when it has fewer), shortened by whole lines from its front to at most kKeptLogBytes. The last
// line stays even when it alone is longer.
std::string_view keep_last_lines(std::string_view text) noexcept;

// Appends the shown form of one line given its first bytes, which hold the whole line or at least
// kLogLineHeadBytes of it: ill-formed UTF-8 becomes U+FFFD, the CR of a CR LF goes when the line
// is `complete` (its line feed was seen; a lone CR stays), and a line longer than
// kMaxLogLineBytes is cut at a character and ends with a marker saying so.
void append_log_line(std::string& out, std::string_view head, bool complete);

// Whether appending a chunk of `new_lines` lines and `new_bytes` bytes to a view of `shown_lines`
// lines and `shown_bytes` bytes rebuilds it.
constexpr bool append_rebuilds(std::size_t shown_lines, std::size_t new_lines,
                               std::size_t shown_bytes, std::size_t new_bytes) noexcept {
  return shown_lines + new_lines > kMaxLogLines || shown_bytes + new_bytes > kMaxLogBytes;
}

}  // namespace tarvin::frontend
