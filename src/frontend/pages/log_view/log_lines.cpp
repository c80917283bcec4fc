#include "frontend/pages/log_view/log_lines.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "utils/text/text.hpp"
#include "utils/text/utf8.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {

namespace {

// Searched in this order; the first hit decides.
constexpr std::array<std::pair<std::string_view, LogLevel>, 6> kMarkers{{
    {"/FATAL]", LogLevel::Error},
    {"/ERROR]", LogLevel::Error},
    {"/WARN]", LogLevel::Warning},
    {"/DEBUG]", LogLevel::Debug},
    {"/TRACE]", LogLevel::Debug},
    {"/INFO]", LogLevel::Info},
}};

// The length of the line's leading Unicode white space.
std::size_t leading_white_space(std::string_view line) noexcept {
  std::size_t i = 0;
  while (i < line.size()) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x80) {
      if (!utils::is_unicode_white_space(byte)) break;
      ++i;
      continue;
    }
    const utils::Utf8Step step = utils::decode_utf8_step(line.substr(i));
    if (!step.valid || !utils::is_unicode_white_space(step.scalar)) break;
    i += step.length;
  }
  return i;
}

bool is_exception_header(std::string_view line) noexcept {
  const std::string_view word = line.substr(0, line.find_first_of(": "));
  if (word.find('.') != std::string_view::npos &&
      (word.ends_with("Exception") || word.ends_with("Error") || word.ends_with("Throwable")))
    return true;
  return line.starts_with("Exception in thread");
}

LineMark mark_line(std::string_view line, LogLevel previous) noexcept {
  const std::size_t ws = leading_white_space(line);
  const std::string_view rest = line.substr(ws);
  const bool continuation = (ws > 0 && (rest.starts_with("at ") || rest.starts_with("... "))) ||
                            rest.starts_with("Caused by:") || rest.starts_with("Suppressed:");
  const std::optional<LogLevel> marker = classify_log_line(line);
  if (continuation) return {1, marker.value_or(previous)};
  if (marker) return {0, *marker};
  if (ws > 0 && !rest.empty()) return {0, previous};
  if (is_exception_header(line)) return {0, LogLevel::Error};
  if (line.starts_with("WARNING")) return {0, LogLevel::Warning};
  return {0, LogLevel::Info};
}

}  // namespace

std::optional<LogLevel> classify_log_line(std::string_view line) noexcept {
  // Every marker holds "/" then an upper-case letter; only lines with a "/" need the searches.
  if (line.find('/') == std::string_view::npos) return std::nullopt;
  for (const auto& [marker, level] : kMarkers) {
    if (line.find(marker) != std::string_view::npos) return level;
  }
  return std::nullopt;
}

std::vector<LineMark> mark_log_lines(std::string_view text, std::optional<LogLevel> previous) {
  std::vector<LineMark> marks;
  marks.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  LogLevel prev = previous.value_or(LogLevel::Info);
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    const std::string_view line =
        text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    const LineMark mark = mark_line(line, prev);
    marks.push_back(mark);
    prev = mark.level;
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return marks;
}

std::vector<std::uint64_t> compute_line_starts(std::string_view text, std::uint64_t base,
                                               bool include_first) {
  std::vector<std::uint64_t> starts;
  starts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
                 (include_first ? 1 : 0));
  if (include_first) starts.push_back(base);
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
    starts.push_back(base + i + 1);
  return starts;
}

namespace {

// Appends the ranges that a scan from line `from` finds. Every line whose predecessor continues
// no trace is a place where the scan of the whole list also stands, so a scan may start there.
void scan_folds(const std::vector<LineMark>& marks, std::size_t from,
                std::vector<FoldRange>& folds) {
  const std::size_t n = marks.size();
  auto continues = [&](std::size_t line) { return marks[line].continuation != 0; };
  std::size_t i = std::max<std::size_t>(from, 1);
  while (i < n) {
    if (!continues(i) || continues(i - 1)) {
      ++i;
      continue;
    }
    const std::size_t header = i - 1;
    std::size_t last = i;
    while (last + 1 < n && continues(last + 1)) ++last;
    if (last - header >= 2) {
      // The line after the run stays visible unless it heads the next trace.
      const bool next_exists = last + 1 < n;
      const bool next_heads_trace = last + 2 < n && continues(last + 2);
      const std::size_t end = next_exists && !next_heads_trace ? last + 1 : last;
      folds.push_back({header, end});
    }
    i = last + 1;
  }
}

}  // namespace

std::vector<FoldRange> compute_folds(const std::vector<LineMark>& marks) {
  std::vector<FoldRange> folds;
  scan_folds(marks, 1, folds);
  return folds;
}

void extend_folds(std::vector<FoldRange>& folds, const std::vector<LineMark>& marks,
                  std::size_t old_count) {
  // The last line of the old list whose predecessor continues no trace: a range found before it
  // was decided by lines before it, which appending does not change.
  std::size_t resume = std::min(old_count, marks.size());
  if (resume > 0) --resume;
  while (resume > 1 && marks[resume - 1].continuation != 0) --resume;
  resume = std::max<std::size_t>(resume, 1);
  while (!folds.empty() && folds.back().start_line + 1 >= resume) folds.pop_back();
  scan_folds(marks, resume, folds);
}

std::string_view keep_last_lines(std::string_view text) noexcept {
  if (text.size() < 2) return text;
  std::size_t found = 0;
  std::size_t kept = 0;  // where the kept tail starts; 0 until a line start is passed
  for (std::size_t i = text.size() - 1; i-- > 0;) {
    if (text[i] != '\n') continue;
    // Starting after this feed would keep more bytes than are kept.
    if (text.size() - (i + 1) > kKeptLogBytes) return text.substr(kept > 0 ? kept : i + 1);
    if (++found == kKeptLogLines) return text.substr(i + 1);
    kept = i + 1;
  }
  if (text.size() > kKeptLogBytes && kept > 0) return text.substr(kept);
  return text;
}

void append_log_line(std::string& out, std::string_view head, bool complete) {
  if (complete && head.ends_with('\r')) head.remove_suffix(1);
  const std::size_t start = out.size();
  utils::append_utf8_replacing_invalid(out, head);
  if (out.size() - start <= kMaxLogLineBytes) return;
  // Only the bytes up to the limit count, and they come from the line's first bytes alone: each
  // byte decodes to at least one, and a character's decoding ends within its fourth byte.
  std::size_t cut = start + kMaxLogLineBytes;
  while (cut > start && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  static_assert(kMaxLogLineBytes == 64 * 1024, "the marker names the limit");
  constexpr utils::Tr kLineCut{" … [строка обрезана: длиннее 64 КиБ]",
                               " … [line cut: longer than 64 KiB]"};
  out += kLineCut.text();
}

}  // namespace tarvin::frontend
