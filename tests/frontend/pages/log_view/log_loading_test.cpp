/*
 * Writes log files into a temporary directory, from empty to several MiB, and checks what
 * read_log_file and poll_log_file make of them. A load yields the complete lines as text, with
 * marks, line starts and folds for that text, and a FollowState. That state then goes to
 * poll_log_file, which updates it in place and answers Nothing, Lines or Reload. The follow tests
 * therefore depend on order: load, write, then poll with the same state.
 */
#include "frontend/pages/log_view/log_loading.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/gzip.hpp"
#include "support/temp_dir.hpp"
#include "utils/text/utf8.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Grows the file in place, which a poll must tell apart from a rewritten one. The assertion leaves
// this helper only; the calling test goes on.
void append_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

// Each part becomes one gzip member.
void write_gzip(const fs::path& out, const std::vector<std::string>& parts) {
  write_file(out, test::gzip(parts));
}

std::string numbered(std::size_t from, std::size_t to, std::string_view end = "\n") {
  std::string text;
  for (std::size_t i = from; i < to; ++i)
    text += "[main/INFO]: line " + std::to_string(i) + std::string(end);
  return text;
}

class LogLoadingTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path path = dir.path() / "latest.log";
};

TEST_F(LogLoadingTest, SplitsCompleteLinesFromThePendingOne) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
    std::string pending_line;
    std::size_t lines;
  };
  // The text holds the complete lines joined by LF without the last feed, and an empty text counts
  // as no lines: "\n" gives 0, while "\n\n" leaves one feed and gives 2. The case with NUL passes
  // its lengths, 8 bytes in and 11 out, because a plain literal would end at the NUL. It is also
  // split after \xff, as the a behind it would otherwise be read as another hex digit.
  const Case cases[] = {
      {"final feed", "a\nb\n", "a\nb", "", 2},
      {"open last line", "a\nb\nc", "a\nb", "c", 2},
      {"no feed at all", "only", "", "only", 0},
      {"empty file", "", "", "", 0},
      {"CR LF becomes LF, a lone CR stays", "a\r\nb\rc\r\n", "a\nb\rc", "", 2},
      {"invalid bytes and NUL",
       std::string("\xff"
                   "a\0b\n\xc3(\n",
                   8),
       std::string("\xef\xbf\xbd"
                   "a\0b\n\xef\xbf\xbd(",
                   11),
       "", 2},
      {"one empty line", "\n", "", "", 0},
      {"two empty lines", "\n\n", "\n", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.bytes);
    const auto loaded = read_log_file(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->text, c.text);
    EXPECT_EQ(loaded->follow.pending_line, c.pending_line);
    // Counts raw file bytes, the pending line included, not bytes of text: "a\r\nb\rc\r\n" is 8
    // bytes read though its text has 5.
    EXPECT_EQ(loaded->follow.bytes_read, c.bytes.size());
    EXPECT_EQ(loaded->line_marks.size(), c.lines);
    EXPECT_EQ(loaded->line_starts.size(), c.lines);
  }
}

TEST_F(LogLoadingTest, KeepsTheLastFiftyThousandLinesAndTheirMarks) {
  const std::string bytes = numbered(0, 70000) + "open";
  write_file(path, bytes);
  const auto loaded = read_log_file(path);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->text.starts_with("[main/INFO]: line 20000\n"));
  EXPECT_TRUE(loaded->text.ends_with("line 69999"));
  EXPECT_EQ(loaded->line_marks.size(), 50000u);
  // Starts count from the beginning of the kept text, not of the file: the second line starts at
  // 24, the length of the first with its feed.
  EXPECT_EQ(loaded->line_starts[1], std::string("[main/INFO]: line 20000\n").size());
  EXPECT_EQ(loaded->follow.pending_line, "open");
  EXPECT_EQ(loaded->follow.bytes_read, bytes.size());
}

// What the view must show of `bytes`, worked out over the whole text at once: decoded, CR LF made
// LF, the unfinished last line split off, the last 50,000 lines kept.
std::string whole_text_model(std::string_view bytes) {
  std::string decoded;
  utils::append_utf8_replacing_invalid(decoded, bytes);
  std::string text;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (decoded.compare(i, 2, "\r\n") == 0) continue;
    text += decoded[i];
  }
  text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n'));
  std::size_t start = text.size();
  // Walks back from the end, starting at one line because the last has no feed. The 50,000th feed
  // met would begin one line too many, so the loop stops with `start` just behind it. With a limit
  // of 2, "a\nb\nc" would stop behind the first feed and give "b\nc".
  for (std::size_t lines = 1; start > 0 && lines <= 50000; --start)
    if (text[start - 1] == '\n' && ++lines > 50000) break;
  return text.substr(start);
}

TEST_F(LogLoadingTest, AFileReadFromItsEndShowsWhatItsWholeTextHolds) {
  // Long enough that the kept lines are found across several read chunks, with the hostile bytes
  // inside the kept part and before it.
  std::string bytes = "\xff\xfe head\r\n" + numbered(0, 30000, "\r\n") + std::string(3 << 20, 'x') +
                      "\n" + numbered(30000, 90000, "\r\n") +
                      std::string("\xe2\x82\xac\r\x00z\n\xe2\x82", 9);
  // The complete lines end with 60,000 numbered ones and the one that starts with the euro sign.
  // Keeping 50,000 leaves 49,999 numbered lines, 40001 to 89999, and the long x line falls
  // outside.
  write_file(path, bytes);
  const auto tail = read_log_file(path);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->text, whole_text_model(bytes));
  EXPECT_EQ(tail->line_marks, mark_log_lines(tail->text, std::nullopt));
  EXPECT_EQ(tail->line_starts, compute_line_starts(tail->text, 0, true));
  EXPECT_EQ(tail->folds, compute_folds(tail->line_marks));
  // Pending bytes stay as they were read: the two bytes of an unfinished character are not
  // replaced, since a later write may complete it.
  EXPECT_EQ(tail->follow.pending_line, "\xe2\x82");
  EXPECT_EQ(tail->follow.bytes_read, bytes.size());
  EXPECT_EQ(tail->follow.anchor.head_length, 4096u);
  EXPECT_TRUE(tail->text.starts_with("[main/INFO]: line 40001\n"));
  EXPECT_TRUE(tail->text.ends_with(std::string("line 89999\n\xe2\x82\xac\r\0z", 17)));

  // Fewer lines than are kept: the file's first line is the text's, its bad bytes replaced.
  bytes = "\xff\xfe head\r\n" + numbered(0, 100, "\r\n") + std::string(2 << 20, 'y') + "\r\n";
  write_file(path, bytes);
  const auto few = read_log_file(path);
  ASSERT_TRUE(few);
  EXPECT_EQ(few->text.substr(0, 12), "\xef\xbf\xbd\xef\xbf\xbd head\n");
  EXPECT_EQ(few->line_marks.size(), 102u);
}

TEST_F(LogLoadingTest, InflatesGzipMembersAndRefusesWhatIsNotGzipOrUtf8) {
  const fs::path gz = dir.path() / "2024-05-01-1.log.gz";
  write_gzip(gz, {"a\r\nb\n", "c\nlast without feed"});
  auto loaded = read_log_file(gz);
  ASSERT_TRUE(loaded);
  // An archive has no later write to wait for, so its last line counts as complete without a feed
  // and nothing is pending.
  EXPECT_EQ(loaded->text, "a\nb\nc\nlast without feed");
  EXPECT_EQ(loaded->follow.pending_line, "");
  EXPECT_EQ(loaded->follow.bytes_read, fs::file_size(gz));
  EXPECT_EQ(loaded->line_marks.size(), 4u);

  // A character split across two members is still one character.
  write_gzip(gz, {"caf\xc3", "\xa9\n"});
  loaded = read_log_file(gz);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->text, "caf\xc3\xa9");

  // More than the kept lines, and more than one trimmed tail's worth of output.
  std::string big = numbered(0, 400000);
  write_gzip(gz, {big});
  loaded = read_log_file(gz);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->line_marks.size(), 50000u);
  EXPECT_TRUE(loaded->text.starts_with("[main/INFO]: line 350000\n"));
  EXPECT_TRUE(loaded->text.ends_with("line 399999"));

  struct Bad {
    const char* name;
    std::vector<std::string> members;
    std::string raw;
  };
  const Bad bad[] = {
      {"not UTF-8", {"ok\n\xff\n"}, ""},
      {"cut character at the end", {"ok\xc3"}, ""},
      {"empty file", {}, ""},
      {"plain text", {}, "just text\n"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    fs::remove(gz);
    if (b.members.empty()) {
      write_file(gz, b.raw);
    } else {
      write_gzip(gz, b.members);
    }
    EXPECT_FALSE(read_log_file(gz));
  }
  // Cut short, and damaged inside.
  write_gzip(gz, {numbered(0, 2000)});
  // The whole archive is kept in memory, so the damaged copy is built from the full bytes and not
  // from the halved file. Xor with a value other than zero changes a byte whatever it was.
  std::string bytes = test::read_file(gz);
  write_file(gz, bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(read_log_file(gz));
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
  bytes[bytes.size() / 2 + 1] = static_cast<char>(bytes[bytes.size() / 2 + 1] ^ 0x55);
  write_file(gz, bytes);
  EXPECT_FALSE(read_log_file(gz));
}

constexpr std::string_view kCutEn = " … [line cut: longer than 64 KiB]";
constexpr std::string_view kCutRu = " … [строка обрезана: длиннее 64 КиБ]";

TEST_F(LogLoadingTest, LongLinesAreCutAtACharacterAndSaySo) {
  const std::size_t limit = 64 * 1024;
  ASSERT_EQ(kMaxLogLineBytes, limit);
  const std::string a(limit, 'a');
  struct Case {
    const char* name;
    std::string line;
    std::string shown;
  };
  // The limit is 65,536 bytes of decoded text, and a CR before the feed does not count. A two-byte
  // character after 65,535 letters would end at 65,537, so it is dropped whole and 65,535 letters
  // stay. The bad bytes decode to 98,304 bytes, of which 21,845 whole replacements, 65,535 bytes,
  // fit.
  const Case cases[] = {
      {"at the limit", a, a},
      {"at the limit with CR LF", a + "\r", a},
      {"one byte over", a + "b", a + std::string(kCutEn)},
      {"a character across the limit", a.substr(1) + "\xc3\xa9", a.substr(1) + std::string(kCutEn)},
      {"a three-byte character across it", a.substr(2) + "\xe2\x82\xac",
       a.substr(2) + std::string(kCutEn)},
      // Each bad byte shows as three: the line is over the limit after decoding.
      {"bad bytes", std::string(limit / 2, '\xff'),
       [] {
         std::string shown;
         for (std::size_t i = 0; i < limit / 3; ++i) shown += "\xef\xbf\xbd";
         return shown + std::string(kCutEn);
       }()},
      {"three MiB, across read chunks", std::string(3 << 20, 'c'),
       std::string(limit, 'c') + std::string(kCutEn)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, "before\n" + c.line + "\nafter\n");
    const auto loaded = read_log_file(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->text, "before\n" + c.shown + "\nafter");
    EXPECT_EQ(loaded->line_marks.size(), 3u);
  }
  utils::set_language(utils::Language::Russian);
  write_file(path, a + "b\n");
  const auto russian = read_log_file(path);
  // The note is put into the text while loading, in the language of that moment. English is set
  // again before the next assertion, so a failure here cannot leave later tests in Russian.
  utils::set_language(utils::Language::English);
  ASSERT_TRUE(russian);
  EXPECT_EQ(russian->text, a + std::string(kCutRu));
}

// A line that never ends costs its first bytes, loaded, followed or inflated, and shows cut when
// it ends at last.
TEST_F(LogLoadingTest, AnEndlessLineCostsOnlyItsFirstBytes) {
  const std::string endless(5 << 20, 'x');
  write_file(path, "first\n" + endless);
  auto loaded = read_log_file(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->text, "first");
  // Just the head of the line is held, yet bytes_read takes in the whole line and the 6 bytes of
  // "first\n", so the rest is not read again.
  EXPECT_EQ(loaded->follow.pending_line, endless.substr(0, kLogLineHeadBytes));
  EXPECT_EQ(loaded->follow.bytes_read, endless.size() + 6);

  FollowState follow = loaded->follow;
  for (int tick = 0; tick < 3; ++tick) {
    append_file(path, std::string(2 << 20, 'y'));
    EXPECT_EQ(poll_log_file(path, follow, false).kind, PollResult::Kind::Nothing);
    EXPECT_EQ(follow.pending_line.size(), kLogLineHeadBytes);
  }
  append_file(path, "\r\nnext\n");
  const PollResult ended = poll_log_file(path, follow, false);
  // Shows x alone: the y bytes came after the head was full and are not kept.
  const std::string shown = std::string(kMaxLogLineBytes, 'x') + std::string(kCutEn);
  EXPECT_EQ(ended.kind, PollResult::Kind::Lines);
  EXPECT_EQ(ended.lines, shown + "\nnext\n");
  EXPECT_EQ(follow.pending_line, "");
  // A load of the same file shows the same.
  loaded = read_log_file(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->text, "first\n" + shown + "\nnext");

  const fs::path gz = dir.path() / "endless.log.gz";
  write_gzip(gz, {"first\n" + endless, endless});
  loaded = read_log_file(gz);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->text, "first\n" + shown);
}

// Lines of 70 KiB: their cut forms fill the kept bytes before 50,000 lines are reached.
TEST_F(LogLoadingTest, TheKeptLinesFitTheKeptBytes) {
  std::string bytes;
  // Each cut line is 64 KiB and a short note, so 520 of them come to a little more than 32.5 MiB,
  // while the line count stays far below 50,000.
  const std::size_t lines = 520;
  for (std::size_t i = 0; i < lines; ++i)
    bytes += "line " + std::to_string(i) + " " + std::string(70 << 10, 'z') + "\n";
  write_file(path, bytes);
  const fs::path gz = dir.path() / "wide.log.gz";
  write_gzip(gz, {bytes});
  for (const fs::path& file : {path, gz}) {
    SCOPED_TRACE(file.filename().string());
    const auto loaded = read_log_file(file);
    ASSERT_TRUE(loaded);
    EXPECT_LE(loaded->text.size(), kKeptLogBytes);
    const std::size_t shown = loaded->line_marks.size();
    EXPECT_LT(shown, lines);
    EXPECT_GT(shown, lines * 9 / 10);
    // Whole lines went from the front, every one kept cut.
    EXPECT_TRUE(loaded->text.starts_with("line " + std::to_string(lines - shown) + " zzz"));
    EXPECT_TRUE(loaded->text.ends_with(std::string(kCutEn)));
    for (std::size_t i = 1; i < shown; ++i) {
      const std::size_t start = loaded->line_starts[i];
      // start - 1 is the feed before line i, so the note of line i - 1 has to end right there. The
      // last line has no successor and is checked by ends_with above.
      ASSERT_EQ(loaded->text.compare(start - 1 - kCutEn.size(), kCutEn.size(), kCutEn), 0);
    }
  }
}

TEST_F(LogLoadingTest, WhatCannotBeReadGivesNothing) {
  EXPECT_FALSE(read_log_file(dir.path() / "missing.log"));
  fs::create_directories(dir.path() / "folder.log");
  EXPECT_FALSE(read_log_file(dir.path() / "folder.log"));
}

class LogFollowTest : public LogLoadingTest {
 protected:
  // Returns a value, so it cannot use ASSERT_TRUE, which needs a void function. After a failed
  // load it reports the failure and hands back a fresh state.
  FollowState load() {
    const auto loaded = read_log_file(path);
    EXPECT_TRUE(loaded);
    return loaded ? loaded->follow : FollowState{};
  }
};

TEST_F(LogFollowTest, HandsOnCompleteLinesAndHoldsCutOnes) {
  write_file(path, "first\npart");
  FollowState follow = load();
  EXPECT_EQ(poll_log_file(path, follow, false).kind, PollResult::Kind::Nothing);

  struct Step {
    std::string written;
    PollResult::Kind kind;
    std::string lines;
    std::string pending_line;
  };
  // The steps share one state and one file, so their order matters: each starts from the pending
  // line the one before has left. A CR at the end is held raw, because the LF of a CR LF may still
  // come.
  const Step steps[] = {
      {"ial\nnext", PollResult::Kind::Lines, "partial\n", "next"},
      {" more", PollResult::Kind::Nothing, "", "next more"},
      {"\nl2\nl3", PollResult::Kind::Lines, "next more\nl2\n", "l3"},
      // "é" and CR LF cut between two writes come out whole.
      {"\n\xc3", PollResult::Kind::Lines, "l3\n", "\xc3"},
      {"\xa9\r", PollResult::Kind::Nothing, "", "\xc3\xa9\r"},
      {"\nlone\rcr\n", PollResult::Kind::Lines, "\xc3\xa9\nlone\rcr\n", ""},
      {"\xff\n", PollResult::Kind::Lines, "\xef\xbf\xbd\n", ""},
  };
  std::uint64_t size = fs::file_size(path);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.written);
    append_file(path, step.written);
    size += step.written.size();
    const PollResult result = poll_log_file(path, follow, false);
    EXPECT_EQ(result.kind, step.kind);
    EXPECT_EQ(result.lines, step.lines);
    EXPECT_EQ(follow.pending_line, step.pending_line);
    EXPECT_EQ(follow.bytes_read, size);
  }
}

TEST_F(LogFollowTest, ReloadsANewRunWhateverItsLength) {
  const std::string run1(1024, 'a');
  write_file(path, run1 + "\n");
  FollowState follow = load();

  // Truncated and rewritten longer within one tick: the same file, but a new beginning.
  {
    // The size goes from 1,025 to 8,193 bytes, which looks like growth; the changed first bytes
    // give the new run away. The block closes the stream, and so writes it out, before the poll.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(8192, 'b') << '\n';
  }
  EXPECT_EQ(poll_log_file(path, follow, false).kind, PollResult::Kind::Reload);

  // Shorter.
  write_file(path, "b\n");
  follow = load();
  append_file(path, "c\n");
  EXPECT_EQ(poll_log_file(path, follow, false).kind, PollResult::Kind::Lines);
  write_file(path, "");
  EXPECT_EQ(poll_log_file(path, follow, false).kind, PollResult::Kind::Reload);

  // Replaced by another file with the same beginning and more after it.
  write_file(path, "same start\n");
  follow = load();
  const fs::path other = dir.path() / "other";
  write_file(other, "same start\nand more\n");
  // The 11 bytes read before are the same and the size has grown, so neither beginning nor length
  // tells this file from an appended one.
  fs::rename(other, path);
  EXPECT_EQ(poll_log_file(path, follow, false).kind, PollResult::Kind::Reload);
}

TEST_F(LogFollowTest, AHeadShorterThanItsLimitGrowsWithTheFile) {
  write_file(path, "ab\n");
  FollowState follow = load();
  EXPECT_EQ(follow.anchor.head_length, 3u);
  append_file(path, std::string(5000, 'c') + "\n");
  EXPECT_EQ(poll_log_file(path, follow, false).kind, PollResult::Kind::Lines);
  EXPECT_EQ(follow.anchor.head_length, 4096u);
  // A change inside the first 4 KiB, past the old 3 bytes, is seen as a new run.
  {
    // Opened for reading and writing, which changes the byte in place and keeps the file's length.
    // Offset 100 lies between the old head of 3 bytes and the new one of 4,096.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(100);
    out.put('x');
  }
  append_file(path, "d\n");
  EXPECT_EQ(poll_log_file(path, follow, false).kind, PollResult::Kind::Reload);
}

TEST_F(LogFollowTest, AfterAFailedLoadWaitsForContent) {
  FollowState follow;
  // True stands for a load that has failed. A missing or empty file then gives nothing; the first
  // byte brings a reload, even without a feed.
  EXPECT_EQ(poll_log_file(path, follow, true).kind, PollResult::Kind::Nothing);
  write_file(path, "");
  EXPECT_EQ(poll_log_file(path, follow, true).kind, PollResult::Kind::Nothing);
  append_file(path, "x");
  EXPECT_EQ(poll_log_file(path, follow, true).kind, PollResult::Kind::Reload);
  fs::remove(path);
  follow = FollowState{};
  EXPECT_EQ(poll_log_file(path, follow, false).kind, PollResult::Kind::Nothing);
}

}  // namespace
}  // namespace tarvin::frontend
