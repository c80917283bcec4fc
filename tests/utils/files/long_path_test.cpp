/*
 * Checks that to_long_path hands back an existing path unchanged and reports a failed lookup with
 * the system's error code, and that the conversions between UTF-8 and UTF-16 replace ill-formed
 * input instead of failing. The path tests need real files because the lookup itself is under
 * test, while the conversions run from tables.
 */
#include "utils/files/long_path.hpp"

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/symlinks.hpp"
#include "support/temp_dir.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;

TEST(LongPaths, ExistingPathsComeBackUnchanged) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "instances/pack/minecraft");
  for (fs::path path : {dir.path() / "instances/pack/minecraft",
                        dir.path() / "instances/./pack/../pack/", dir.path()}) {
    auto long_path = to_long_path(path);
    ASSERT_TRUE(long_path) << long_path.error().message();
    // Comparing native text is stricter than comparing paths, which ignores repeated separators.
    // The dots and the final slash of the second path must survive as well.
    EXPECT_EQ(long_path->native(), path.native());
  }
}

TEST(LongPaths, PathsThatCannotBeLookedUpFailWithTheSystemError) {
  if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  test::TempDir dir;
  { std::ofstream(dir.path() / "file") << "x"; }
  // The link names itself, so resolving it can only end in ELOOP.
  fs::create_symlink("loop", dir.path() / "loop");
  struct Case {
    fs::path path;
    int code;
  };
  for (const Case& c :
       {Case{dir.path() / "missing", ENOENT}, Case{dir.path() / "file/below", ENOTDIR},
        Case{dir.path() / "loop", ELOOP}}) {
    auto long_path = to_long_path(c.path);
    ASSERT_FALSE(long_path) << c.path;
    EXPECT_EQ(long_path.error().os_code(), c.code);
    EXPECT_EQ(long_path.error().message(), IoError::from_os(c.code).message());
  }
}

TEST(PathText, Utf16ConversionsReplaceWhatIsIllFormed) {
  using platform::utf16_to_utf8_lossy;
  using platform::utf8_to_utf16;
  // Holds the same text in UTF-16 and UTF-8. In the lossy tables one side is the input and the
  // other the expected result.
  struct Case {
    std::u16string units;
    std::string text;
  };
  // The last row sits on encoding boundaries: U+07FF is the last two-byte character, U+0800 the
  // first of three bytes, and U+FFFF the last that fits one UTF-16 unit. The emoji needs a
  // surrogate pair.
  const Case round_trips[] = {
      {u"", ""},
      {u"C:\\Users\\PROGRA~1", "C:\\Users\\PROGRA~1"},
      {u"Мои документы", "Мои документы"},
      {u"emoji 🙂 ok", "emoji 🙂 ok"},
      {u"\u07FF\u0800\uFFFF", "\u07FF\u0800\uFFFF"},
  };
  for (const Case& c : round_trips) {
    EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.text);
    EXPECT_EQ(utf8_to_utf16(c.text), c.units);
  }
  // Unpaired surrogates from a Windows name.
  const Case lossy16[] = {
      {std::u16string(u"a") + char16_t(0xD800) + u"b", "a\uFFFDb"},
      {std::u16string(1, char16_t(0xDC00)), "\uFFFD"},
      {std::u16string(u"x") + char16_t(0xDBFF), "x\uFFFD"},
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\uFFFD\uFFFD"},
  };
  // Checked in one direction only, since U+FFFD cannot be turned back into the lone surrogate it
  // replaced.
  for (const Case& c : lossy16) EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.text);
  // Ill-formed UTF-8: each maximal ill-formed part becomes one U+FFFD.
  const Case lossy8[] = {
      {u"a\uFFFDb",
       "a\xFF"
       "b"},
      {u"\uFFFD", "\xE2\x82"},                  // truncated sequence
      {u"\uFFFD\uFFFD", "\xC0\xAF"},            // overlong: both bytes are invalid alone
      {u"\uFFFD\uFFFD\uFFFD", "\xED\xA0\x80"},  // an encoded surrogate
      {u"\uFFFD", "\xF4\x8F\xBF"},              // truncated four-byte sequence
      {u"\uFFFD\uFFFD", "\xF4\x90"},            // above U+10FFFF
  };
  // E2 82 is a valid beginning and counts as one part. After F4 the byte 90 is not allowed, so F4
  // and 90 are replaced separately.
  for (const Case& c : lossy8) EXPECT_EQ(utf8_to_utf16(c.text), c.units) << c.text;
  // A path from UTF-8 (a narrow literal would be read in the ANSI code page on Windows).
  EXPECT_EQ(platform::display_path(fs::path(u8"/data/мой пак/a.txt")), "/data/мой пак/a.txt");
}

}  // namespace
}  // namespace tarvin::utils
