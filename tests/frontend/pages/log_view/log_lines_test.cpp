/*
 * Checks the functions that prepare log text for display. A line is classified by its marker,
 * mark_log_lines adds what follows from the lines around it, and compute_folds turns runs of
 * continuation marks into foldable ranges. extend_folds must give the same ranges when marks
 * arrive in pieces, so it is tested against compute_folds. The remaining tests cover line offsets
 * and the limits on how much text is kept or appended.
 */
#include "frontend/pages/log_view/log_lines.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvin::frontend {
namespace {

// The first value is 1 for a stack trace continuation and 0 for any other line; folds are built
// from it, while the level is independent of it.
constexpr LineMark info{0, LogLevel::Info};
constexpr LineMark debug{0, LogLevel::Debug};
constexpr LineMark warning{0, LogLevel::Warning};
constexpr LineMark error{0, LogLevel::Error};
constexpr LineMark cont_info{1, LogLevel::Info};
constexpr LineMark cont_warning{1, LogLevel::Warning};
constexpr LineMark cont_error{1, LogLevel::Error};

TEST(LogLines, ClassifiesByTheFirstMarkerInOrder) {
  struct Case {
    const char* line;
    // No level means that no marker was found, which differs from Info: mark_log_lines then goes
    // on to other signs.
    std::optional<LogLevel> level;
  };
  // A marker is a slash, the level in capitals and a closing bracket. FATAL counts as Error and
  // TRACE as Debug.
  const Case cases[] = {
      {"[12:00:00] [main/INFO]: Loading", LogLevel::Info},
      {"[12:00:00] [main/WARN]: low memory", LogLevel::Warning},
      {"[12:00:00] [Render thread/ERROR]: failed", LogLevel::Error},
      {"[12:00:00] [main/FATAL]: crash", LogLevel::Error},
      {"[12:00:00] [main/DEBUG]: detail", LogLevel::Debug},
      {"[12:00:00] [main/TRACE]: detail", LogLevel::Debug},
      // Both markers: the error is searched first, wherever it sits.
      {"[main/INFO]: text mentions [x/ERROR]", LogLevel::Error},
      {"[main/WARN] and /FATAL] later", LogLevel::Error},
      {"[main/warn]: lower case is no marker", std::nullopt},
      {"[main/WARN : no closing bracket", std::nullopt},
      {"", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(classify_log_line(c.line), c.level);
  }
}

TEST(LogLines, MarksLevelsAndContinuations) {
  struct Case {
    const char* name;
    std::string text;
    // The level of the line before the text, for text that carries on an earlier piece. Without
    // it, a continuation on the first line is Info.
    std::optional<LogLevel> previous;
    std::vector<LineMark> marks;
  };
  // Inheriting a level and being a continuation are separate. "  more detail" after a warning is a
  // warning, but not a continuation, as it does not begin like a trace line. The empty line after
  // it falls back to Info, and "  detached" then inherits that Info.
  const Case cases[] = {
      {"empty text gives one Info mark", "", std::nullopt, {info}},
      {"trailing feed gives an empty last line", "a\n", std::nullopt, {info, info}},
      {"indented at after an error continues it",
       "[main/ERROR]: boom\n\tat a.B.c(B.java:1)",
       std::nullopt,
       {error, cont_error}},
      {"at without indentation is no continuation",
       "[main/ERROR]: boom\nat a.B.c(B.java:1)",
       std::nullopt,
       {error, info}},
      {"indented ... with a space continues",
       "x.YException: m\n\t... 12 more",
       std::nullopt,
       {error, cont_error}},
      {"three full stops then a digit do not",
       "x.YException: m\n\t...12 more",
       std::nullopt,
       {error, error}},
      {"Caused by keeps the previous level, indented or not",
       "[main/WARN]: w\nCaused by: a.B: c\n  Caused by: d.E: f",
       std::nullopt,
       {warning, cont_warning, cont_warning}},
      {"Suppressed: continues",
       "[main/WARN]: w\n\tSuppressed: a.b.C",
       std::nullopt,
       {warning, cont_warning}},
      {"a continuation's own marker wins",
       "[main/ERROR]: e\n\tat [x/WARN] y",
       std::nullopt,
       {error, cont_warning}},
      {"indented line inherits, empty line does not",
       "[main/WARN]: w\n  more detail\n\n  detached",
       std::nullopt,
       {warning, warning, info, info}},
      {"white-space-only line takes the header test",
       "[main/ERROR]: e\n   ",
       std::nullopt,
       {error, info}},
      {"qualified exception name is an error",
       "java.lang.IllegalStateException: bad",
       std::nullopt,
       {error}},
      {"Error and Throwable suffixes",
       "java.lang.OutOfMemoryError\nfoo.BarThrowable: x",
       std::nullopt,
       {error, error}},
      {"no full stop in the first word is Info",
       "IllegalStateException: bad",
       std::nullopt,
       {info}},
      {"the first word ends at a space", "java.lang Exception", std::nullopt, {info}},
      {"Exception in thread",
       "Exception in thread \"main\" java.lang.Error",
       std::nullopt,
       {error}},
      {"WARNING prefix", "WARNING: An illegal reflective access", std::nullopt, {warning}},
      {"previous level reaches the first line",
       "\tat a.B.c(B.java:1)\n  detail",
       LogLevel::Error,
       {cont_error, error}},
      {"no previous level means Info", "\tat a.B.c(B.java:1)", std::nullopt, {cont_info}},
      // U+3000 IDEOGRAPHIC SPACE is White_Space; U+200B ZERO WIDTH SPACE is not.
      {"Unicode indentation counts",
       "[main/ERROR]: e\n\u3000at x",
       std::nullopt,
       {error, cont_error}},
      {"zero width space is no indentation",
       "[main/ERROR]: e\n\u200bat x",
       std::nullopt,
       {error, info}},
      {"CR stays in its line and counts as white space",
       "[main/ERROR]: e\r\n\r\tat x",
       std::nullopt,
       {error, cont_error}},
      {"invalid bytes are text", "[main/ERROR]: \xff\n\xc3\tat x", std::nullopt, {error, info}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mark_log_lines(c.text, c.previous), c.marks);
  }
}

TEST(LogLines, LineStartsAreByteOffsetsShiftedByTheBase) {
  // Feeds at bytes 2 and 5 put the next starts at 3 and 6; the last one is the empty line after
  // the final feed.
  EXPECT_EQ(compute_line_starts("ab\ncd\n", 0, true), (std::vector<std::uint64_t>{0, 3, 6}));
  // With false the text goes on with a line begun earlier, so its first byte is no start. The feed
  // at offset 10 gives the one start, 11.
  EXPECT_EQ(compute_line_starts("\nxy", 10, false), (std::vector<std::uint64_t>{11}));
  // The letter takes two bytes in UTF-8, so the feed is byte 2 and the next line starts at 3, not
  // 2.
  EXPECT_EQ(compute_line_starts("é\n", 0, true), (std::vector<std::uint64_t>{0, 3}));
  EXPECT_EQ(compute_line_starts("", 5, true), (std::vector<std::uint64_t>{5}));
  EXPECT_TRUE(compute_line_starts("", 5, false).empty());
}

// A range runs from the header to the line that stays visible below the fold. That is the normal
// line after the trace, as in {0, 3} for h c c n. If the text ends there, or that line heads the
// next trace, it is the last continuation instead.
TEST(LogLines, FoldsStartAtTheHeaderOfTwoOrMoreContinuations) {
  const LineMark h = error;
  const LineMark c = cont_error;
  const LineMark n = info;
  struct Case {
    const char* name;
    std::vector<LineMark> marks;
    std::vector<FoldRange> folds;
  };
  const Case cases[] = {
      {"no lines", {}, {}},
      {"continuations at the very start make no fold", {c, c, c, n}, {}},
      {"one continuation makes no fold", {h, c, n, n}, {}},
      {"two continuations then the last line", {h, c, c, n}, {{0, 3}}},
      {"two continuations then two normal lines", {n, h, c, c, n, n}, {{1, 4}}},
      {"three continuations end the text", {h, c, c, c}, {{0, 3}}},
      {"back-to-back traces keep A's last line visible", {h, c, c, h, c, c, n}, {{0, 2}, {3, 6}}},
      {"a normal line heading the next trace stays visible", {h, c, c, n, c, c}, {{0, 2}, {3, 5}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(compute_folds(k.marks), k.folds);
  }
}

// Following appends marks and scans again only near the end; at every cut it must agree with a
// scan of the whole list, which the table above pins down.
TEST(LogLines, ExtendedFoldsAgreeWithAWholeScanAtEveryCut) {
  const LineMark h = error;
  const LineMark c = cont_error;
  const LineMark n = info;
  std::vector<std::vector<LineMark>> lists = {
      {h, c, c, n},
      {h, c, c, h, c, c, n},
      {h, c, c, n, c, c},
      {c, c, c, n, h, c},
      {n, h, c, n, h, c, c, c, c, n, n, c, c},
  };
  // A longer mix: traces of one to five continuations, some back to back.
  std::vector<LineMark> mixed;
  // (i * 7) % 6 runs through 0 to 5 over and over, so there are also headers without
  // continuations. An error heads the runs of 0 and 3, a normal line the others.
  for (std::size_t i = 0; i < 400; ++i) {
    mixed.push_back(i % 3 == 0 ? h : n);
    for (std::size_t k = 0; k < (i * 7) % 6; ++k) mixed.push_back(c);
  }
  lists.push_back(mixed);
  for (const auto& marks : lists) {
    // Both ends count: a cut at 0 starts from no folds, and a cut at the full size appends
    // nothing.
    for (std::size_t cut = 0; cut <= marks.size(); ++cut) {
      SCOPED_TRACE(::testing::Message() << marks.size() << " marks cut at " << cut);
      std::vector<FoldRange> folds =
          compute_folds(std::vector<LineMark>(marks.begin(), marks.begin() + cut));
      // The folds passed in may have to change, not just grow. For h c c n cut at 3, the first
      // three marks give {0, 2}, and the fourth moves the end to give {0, 3}. cut is the number of
      // marks those folds already cover.
      extend_folds(folds, marks, cut);
      ASSERT_EQ(folds, compute_folds(marks));
    }
  }
}

std::string numbered_lines(std::size_t count, bool final_feed) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "line " + std::to_string(i);
    if (i + 1 < count || final_feed) text += '\n';
  }
  return text;
}

TEST(LogLines, KeepsTheLastFiftyThousandLines) {
  EXPECT_EQ(keep_last_lines(""), "");
  EXPECT_EQ(keep_last_lines("\n"), "\n");
  const std::string few = numbered_lines(49999, true);
  EXPECT_EQ(keep_last_lines(few), few);

  const std::string many = numbered_lines(70000, true);
  // The result is held as a view, so the text it was cut from must stay in a named string for as
  // long as the view is read.
  const std::string_view kept = keep_last_lines(many);
  EXPECT_TRUE(kept.starts_with("line 20000\n"));
  EXPECT_TRUE(kept.ends_with("line 69999\n"));

  // An open last line counts as a line too, so again 20000 of the 70000 go.
  const std::string open_end = numbered_lines(70000, false);
  const std::string_view kept_open = keep_last_lines(open_end);
  EXPECT_TRUE(kept_open.starts_with("line 20000\n"));
  EXPECT_TRUE(kept_open.ends_with("line 69999"));

  // Exactly 50,000 feeds before the last byte: the first line goes.
  const std::string exact = numbered_lines(50001, true);
  EXPECT_TRUE(keep_last_lines(exact).starts_with("line 1\n"));
}

TEST(LogLines, KeepsWholeLinesWithinTheKeptBytes) {
  // Ten lines of 4 MiB with their feeds: the last eight fill 32 MiB, a ninth would not fit.
  const std::string wide((4 << 20) - 2, 'w');
  std::string text;
  for (int i = 0; i < 10; ++i) text += std::to_string(i) + wide + "\n";
  std::string_view kept = keep_last_lines(text);
  EXPECT_LE(kept.size(), kKeptLogBytes);
  EXPECT_TRUE(kept.starts_with("2" + wide.substr(0, 10)));
  text.pop_back();
  kept = keep_last_lines(text);
  EXPECT_TRUE(kept.starts_with("2w"));
  EXPECT_TRUE(kept.ends_with("9" + wide));
  // A last line longer than the bytes kept is kept alone.
  const std::string huge = "a\n" + std::string(kKeptLogBytes + 1, 'h');
  // Whole lines win over the byte limit: the line "a" is dropped, but the last line is not cut
  // even though it is one byte too long.
  EXPECT_EQ(keep_last_lines(huge).size(), kKeptLogBytes + 1);
  EXPECT_EQ(keep_last_lines(huge.substr(2)).size(), kKeptLogBytes + 1);
}

TEST(LogLines, ShowsALineWithoutItsCrLfsCrAndItsBadBytes) {
  struct Case {
    std::string head;
    // True once the line's feed has arrived. Only then is a final CR part of the line ending and
    // dropped; on an open line it is kept, as "\r" shows.
    bool complete;
    std::string shown;
  };
  // Just one CR is dropped, so "\r\r" leaves one, and a CR inside the line stays. An invalid byte
  // becomes U+FFFD, the three bytes ef bf bd, as does a sequence cut short at the end of an open
  // line.
  const Case cases[] = {
      {"a\r", true, "a"},
      {"b\rc\r", true, "b\rc"},
      {"", true, ""},
      {"\r", false, "\r"},
      {"\r\r", true, "\r"},
      {"x\xff", true, "x\xef\xbf\xbd"},
      {"\xc3", false, "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    // Text already in the buffer shows that the line is appended and does not replace it.
    std::string out = "kept|";
    append_log_line(out, c.head, c.complete);
    EXPECT_EQ(out, "kept|" + c.shown);
  }
}

TEST(LogLines, RebuildsOnlyPastSixtyThousandLinesOrTheirBytes) {
  // The arguments are lines held, lines added, bytes held and bytes added. A sum equal to a limit
  // still fits: 59999 + 1 does not rebuild, 60000 + 1 does.
  EXPECT_FALSE(append_rebuilds(59999, 1, 0, 2));
  EXPECT_TRUE(append_rebuilds(60000, 1, 0, 2));
  EXPECT_TRUE(append_rebuilds(0, 60001, 0, 120002));
  // The byte limit works alone, with few lines: adding 5 reaches kMaxLogBytes exactly, adding 6
  // goes past it.
  EXPECT_FALSE(append_rebuilds(10, 1, kMaxLogBytes - 5, 5));
  EXPECT_TRUE(append_rebuilds(10, 1, kMaxLogBytes - 5, 6));
}

}  // namespace
}  // namespace tarvin::frontend
