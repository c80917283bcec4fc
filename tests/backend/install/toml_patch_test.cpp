/*
 * Checks a TOML document type that keeps its text exactly, and the patcher that sets configuration
 * options in such a text. The document tests parse and print texts, or expect an error with its
 * position. The patch tests hand a text and a list of options to patch_toml_text() and compare the
 * result to the byte, so comments, indentation and line breaks count as well as values. Patched
 * texts are also read with toml++ and the value looked up by its key path, which shows that the
 * result means what was asked and does not just look right.
 */
#include "backend/install/toml_patch.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "backend/install/config_options.hpp"
#include "backend/install/toml_edit.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace json = utils::json;
using instance::ConfigOption;
using instance::EitherUntagged;

using test_options::Path;

using test_options::I;
using test_options::J;
using test_options::K;
using test_options::option;

// Built from the source folder, so the tests do not depend on the working directory.
fs::path corpus_dir() { return fs::path(TARVIN_SOURCE_DIR) / "tests/backend/install/data/configs"; }

std::vector<fs::path> toml_corpus() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(corpus_dir())) {
    if (entry.path().extension() == ".toml") files.push_back(entry.path());
  }
  // A directory iterator has no fixed order; sorting makes runs and failure output repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// Splits at LF only, so a CR stays at the end of its line and a changed line break shows as a
// changed line. A final line break adds no empty line: "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Puts a CR before each LF, so "a\nb" becomes "a\r\nb". Text that already has CRLF would get a
// doubled CR, which is why the caller checks for a CR first.
std::string to_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// toml++'s node at a path of keys and indices.
toml::node_view<const toml::node> node_at(const toml::table& table, const Path& path) {
  toml::node_view<const toml::node> view(table);
  // A string segment looks up a key and a number an index. A step that finds nothing gives an
  // empty view, and further steps on it stay empty, so the caller has to test the result.
  for (const EitherUntagged& segment : path) {
    if (const auto* key = std::get_if<std::string>(&segment)) {
      view = view[*key];
    } else {
      view = view[static_cast<std::size_t>(std::get<std::uint64_t>(segment))];
    }
  }
  return view;
}

// The corpus prints back byte for byte, with LF and with CRLF line breaks.
TEST(TomlDocument, PrintsTheCorpusBackByteForByte) {
  const auto files = toml_corpus();
  // Without this, an empty corpus would let the loop pass without testing anything.
  ASSERT_GE(files.size(), 4u);
  for (const fs::path& file : files) {
    const std::string text = test::read_file(file);
    std::vector<std::string> variants = {text};
    if (text.find('\r') == std::string::npos) variants.push_back(to_crlf(text));
    for (const std::string& variant : variants) {
      SCOPED_TRACE(file.filename().string());
      auto document = TomlDocument::parse(variant);
      ASSERT_TRUE(document.has_value()) << document.error().message();
      const std::string printed = document->print();
      EXPECT_EQ(printed, variant);
      EXPECT_TRUE(toml::parse(printed) == toml::parse(variant));
    }
  }
}

TEST(TomlDocument, EmptyAndTriviaOnlyTexts) {
  // There is no key to attach these blanks and comments to, yet they have to come back. The last
  // text mixes LF and CRLF, so each break must be kept as it was written.
  for (const std::string text : {"", "\n", "# only a comment", "  \t\n\n# c\r\n"}) {
    auto document = TomlDocument::parse(text);
    ASSERT_TRUE(document.has_value()) << text;
    EXPECT_EQ(document->print(), text);
  }
}

TEST(TomlDocument, RefusesTextsThatAreNotToml) {
  struct Case {
    std::string text;
    std::size_t line;
  };
  const std::vector<Case> cases = {
      {"a = 1\nb = \n", 2},         // no value
      {"a = 1\na = 2\n", 2},        // duplicate key (found by toml++)
      {"[t]\n[t]\n", 2},            // table defined twice (found by toml++)
      {"a = \"unterminated\n", 1},  // string without its quote
      {"a = 1 b = 2\n", 1},         // two pairs on a line
      {"x = 0x\n", 1},              // bad number (found by toml++)
      {"s = \"\\e\"\n", 1},         // escape of a later TOML version
      {"a = [1,\n", 2},             // array never closed
      {"a = \xff\n", 1},            // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = TomlDocument::parse(c.text);
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error().line(), c.line);
    // The column comes from the error itself, so this checks that the message and the accessors
    // agree, not which column it is.
    EXPECT_THAT(
        document.error().message(),
        testing::EndsWith(fmt::format("at line {} column {}", c.line, document.error().column())));
  }
}

TEST(TomlDocument, RefusesNestingBeyondTheLimitWithoutCrashing) {
  std::string keys = "a";
  for (int i = 0; i < 100000; ++i) keys += ".a";
  // Four ways to nest: a dotted key, a table header, arrays, and inline tables. The arrays and
  // inline tables are never closed, so the limit has to be noticed on the way down, before the
  // missing end is.
  for (const std::string& text :
       {keys + " = 1\n", "[" + keys + "]\n", "x = " + std::string(100000, '[') + "\n", "x = " + [] {
          std::string s;
          // 300 open braces pass the limit of 256 by themselves, even before the levels of the
          // dotted keys are counted.
          for (int i = 0; i < 300; ++i) s += "{a.b.c = ";
          return s;
        }()}) {
    auto document = TomlDocument::parse(text);
    ASSERT_FALSE(document.has_value());
    EXPECT_THAT(document.error().message(), testing::HasSubstr("nest deeper than 256 levels"));
  }
}

// Patching one key of a commented document with several sections changes exactly one line.
TEST(TomlPatch, OneOptionChangesOneLine) {
  const std::string text = test::read_file(corpus_dir() / "forge-client.toml");
  const std::vector<ConfigOption> options = {
      option({K("client"), K("loading"), K("opacity")}, "0.5")};
  auto patched = patch_toml_text(text, options);
  ASSERT_TRUE(patched.has_value()) << patched.error().message();
  const auto before = split_lines(text);
  const auto after = split_lines(*patched);
  // The loop below uses one index for both lists, so the test must stop here if a line was added
  // or lost.
  ASSERT_EQ(before.size(), after.size());
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) changed.push_back(i);
  }
  ASSERT_EQ(changed.size(), 1u);
  // The two tabs come from the old line: replacing a value must leave the indentation before its
  // key alone.
  EXPECT_EQ(after[changed[0]], "\t\topacity = 0.5");
}

// One patch and its outcome. When fails is set, expected holds the whole error message and the two
// check fields are not used.
struct WalkCase {
  std::string name;
  // Its layout is part of the case: "a = 1\r\n" must get its new line with CRLF too, and "a = 1"
  // without a final break must end without one after b = 2 is added.
  std::string text;
  // Applied in order, each to the result of the one before: setting a to 1 and then to 2 leaves
  // the single line a = 2.
  std::vector<ConfigOption> options;
  std::string expected;  // the printed document, or the error message
  // Numbers fail only outside the signed 64-bit range: 9223372036854775808 is refused, while
  // -9223372036854775808 is stored. Nulls are refused too, also inside an array.
  bool fails = false;
  Path check_path{};          // where toml++ must find...
  // Compared by value, so it may be written differently from the output: 1e300 matches the printed
  // 1e+300.
  std::string check_value{};  // ...this value (a TOML value text)
};

// Walks each option's key path down the document and creates what is missing. With the path a, b,
// c on an empty text, neither a nor b exists, so the headers [a] and [a.b] are written and c = 1
// goes below the second. New keys follow the style around them: after a.b = 1 the path a, c gives
// a.c = 2, and below an inline table a missing table is printed inline. A new root key must stand
// above the first header, or it would belong to that table.
TEST(TomlPatch, WalksOfTheKeyPath) {
  // An index may replace an element or append exactly one. In [1, 2], index 1 replaces the 2,
  // index 2 equals the length and appends, and index 3 would leave a gap and is refused. Inside
  // arrays a missing key takes the kind that the next segment needs, so {} with k and then 0
  // becomes { k = [5] }; outside arrays an index below a missing key is an error. Tables written
  // with [[p]] can be replaced whole, but a path cannot pass through them.
  const std::vector<WalkCase> cases = {
      {"new section from a missing file",
       "",
       {option({K("section"), K("size")}, "5")},
       "[section]\nsize = 5\n",
       false,
       {K("section"), K("size")},
       "5"},
      {"new tables below each missing level",
       "",
       {option({K("a"), K("b"), K("c")}, "1")},
       "[a]\n\n[a.b]\nc = 1\n",
       false,
       {K("a"), K("b"), K("c")},
       "1"},
      {"existing key keeps its place and comment",
       "# top\na = 1 # note\nb = 2\n",
       {option({K("a")}, "\"new\"")},
       "# top\na = \"new\" # note\nb = 2\n",
       false,
       {K("a")},
       "\"new\""},
      {"new key after the last key, before the next header",
       "[x]\na = 1\n\n# about y\n[y]\nb = 2\n",
       {option({K("x"), K("c")}, "3")},
       "[x]\na = 1\nc = 3\n\n# about y\n[y]\nb = 2\n",
       false,
       {K("x"), K("c")},
       "3"},
      {"new key keeps the indentation of the one before",
       "[x]\n\ta = 1\n",
       {option({K("x"), K("b")}, "true")},
       "[x]\n\ta = 1\n\tb = true\n",
       false,
       {K("x"), K("b")},
       "true"},
      {"new root key goes above the first header",
       "# file\n\n[x]\na = 1\n",
       {option({K("top")}, "1")},
       "# file\n\ntop = 1\n[x]\na = 1\n",
       false,
       {K("top")},
       "1"},
      {"new table after the last section of its parent",
       "[a]\nx = 1\n\n[b]\ny = 2\n",
       {option({K("a"), K("n"), K("k")}, "5")},
       "[a]\nx = 1\n\n[a.n]\nk = 5\n\n[b]\ny = 2\n",
       false,
       {K("a"), K("n"), K("k")},
       "5"},
      {"dotted keys get one more",
       "a.b = 1\n[t]\n",
       {option({K("a"), K("c")}, "2")},
       "a.b = 1\na.c = 2\n[t]\n",
       false,
       {K("a"), K("c")},
       "2"},
      {"a table named only by a deeper header gets its own",
       "[a.b]\nx = 1\n",
       {option({K("a"), K("y")}, "2")},
       "[a]\ny = 2\n\n[a.b]\nx = 1\n",
       false,
       {K("a"), K("y")},
       "2"},
      {"quoted keys are found by name",
       "\"my key\" = 1\n",
       {option({K("my key")}, "2")},
       "\"my key\" = 2\n",
       false,
       {K("my key")},
       "2"},
      {"a key holding a dot is one key",
       "",
       {option({K("a.b")}, "1")},
       "\"a.b\" = 1\n",
       false,
       {K("a.b")},
       "1"},
      {"object values are inline tables, also at the top",
       "",
       {option({K("o")}, R"({"b": 1, "a": [true, "x"], "e": {}})")},
       "o = { b = 1, a = [true, \"x\"], e = {} }\n",
       false,
       {K("o"), K("a"), I(1)},
       "\"x\""},
      {"arrays of objects are arrays of inline tables",
       "",
       {option({K("l")}, R"([{"n": 1}, {"n": 2}])")},
       "l = [{ n = 1 }, { n = 2 }]\n",
       false,
       {K("l"), I(1), K("n")},
       "2"},
      {"index replaces",
       "a = [1, 2]\n",
       {option({K("a"), I(1)}, "9")},
       "a = [1, 9]\n",
       false,
       {K("a"), I(1)},
       "9"},
      {"index at the length appends",
       "a = [1, 2]\n",
       {option({K("a"), I(2)}, "3")},
       "a = [1, 2, 3]\n",
       false,
       {K("a"), I(2)},
       "3"},
      {"appending follows a multi-line layout",
       "a = [\n  1,\n  2,\n]\n",
       {option({K("a"), I(2)}, "3")},
       "a = [\n  1,\n  2,\n  3,\n]\n",
       false,
       {K("a"), I(2)},
       "3"},
      {"appending keeps each comment with its element",
       "a = [\n  1, # one\n  2, # two\n  # the end\n]\n",
       {option({K("a"), I(2)}, "3")},
       "a = [\n  1, # one\n  2, # two\n  3,\n  # the end\n]\n",
       false,
       {K("a"), I(2)},
       "3"},
      {"appending after a last element without a comma keeps its comment",
       "a = [\r\n  1, # one\r\n  2 # two\r\n]\r\n",
       {option({K("a"), I(2)}, "3")},
       "a = [\r\n  1, # one\r\n  2, # two\r\n  3\r\n]\r\n",
       false,
       {K("a"), I(2)},
       "3"},
      {"index beyond the length",
       "a = [1, 2]\n",
       {option({K("a"), I(3)}, "3")},
       "invalid config file structure: cannot access index while applying option [\"a\",3]",
       true},
      {"a key after an appended index makes an inline table",
       "a = [{ x = 1 }, { x = 2 }]\n",
       {option({K("a"), I(2), K("k")}, "1")},
       "a = [{ x = 1 }, { x = 2 }, { k = 1 }]\n",
       false,
       {K("a"), I(2), K("k")},
       "1"},
      {"an index after an appended index makes an array",
       "a = [[1]]\n",
       {option({K("a"), I(1), I(0)}, "5")},
       "a = [[1], [5]]\n",
       false,
       {K("a"), I(1), I(0)},
       "5"},
      {"inside arrays missing keys get the kind the next segment asks for",
       "a = [{}]\n",
       {option({K("a"), I(0), K("k"), I(0)}, "5")},
       "a = [{ k = [5] }]\n",
       false,
       {K("a"), I(0), K("k"), I(0)},
       "5"},
      {"inside arrays a key needs an inline table",
       "a = [[1]]\n",
       {option({K("a"), I(0), K("k")}, "5")},
       "invalid config file structure: expected inline table while applying option "
       "[\"a\",0,\"k\"]",
       true},
      {"a missing key below an inline table is printed inline",
       "t = { a = 1 }\n",
       {option({K("t"), K("b"), K("c")}, "2")},
       "t = { a = 1, b = { c = 2 } }\n",
       false,
       {K("t"), K("b"), K("c")},
       "2"},
      {"dotted keys inside an inline table",
       "t = { a.x = 1, b = 2 }\n",
       {option({K("t"), K("a"), K("y")}, "3")},
       "t = { a.x = 1, a.y = 3, b = 2 }\n",
       false,
       {K("t"), K("a"), K("y")},
       "3"},
      {"a key below a string",
       "s = \"text\"\n",
       {option({K("s"), K("k")}, "1")},
       "invalid config file structure: expected table while applying option [\"s\",\"k\"]",
       true},
      {"an index below a table",
       "[t]\n",
       {option({K("t"), I(0)}, "1")},
       "invalid config file structure: expected array while applying option [\"t\",0]",
       true},
      {"an index below a missing key",
       "",
       {option({K("a"), I(0)}, "1")},
       "invalid config file structure: expected array while applying option [\"a\",0]",
       true},
      {"a key through an array of tables",
       "[[p]]\nn = 1\n",
       {option({K("p"), K("n")}, "2")},
       "invalid config file structure: expected table while applying option [\"p\",\"n\"]",
       true},
      {"an index through an array of tables",
       "[[p]]\nn = 1\n",
       {option({K("p"), I(0), K("n")}, "2")},
       "invalid config file structure: expected array while applying option [\"p\",0,\"n\"]",
       true},
      {"2^63 is too large",
       "",
       {option({K("n")}, "9223372036854775808")},
       "invalid config file structure: TOML integer is too large",
       true},
      {"-2^63 is stored",
       "",
       {option({K("n")}, "-9223372036854775808")},
       "n = -9223372036854775808\n",
       false,
       {K("n")},
       "-9223372036854775808"},
      {"null is refused without a key path",
       "a = 1\n",
       {option({K("a")}, "null")},
       "invalid config file structure: TOML config values cannot be null",
       true},
      {"null inside an array is refused",
       "",
       {option({K("a")}, "[1, null]")},
       "invalid config file structure: TOML config values cannot be null",
       true},
      {"an empty key path is refused",
       "a = 1\n",
       {option({}, "1")},
       "invalid config file structure: TOML config keys cannot be empty while applying option "
       "[]",
       true},
      {"floats in their shortest form",
       "",
       {option({K("a")}, "2.0"), option({K("b")}, "0.1"), option({K("c")}, "1e300")},
       "a = 2.0\nb = 0.1\nc = 1e+300\n",
       false,
       {K("c")},
       "1e300"},
      {"strings are escaped, never dates",
       "",
       {option({K("s")}, R"("a\"b\\c\n\u0001")"), option({K("d")}, R"("1979-05-27")")},
       "s = \"a\\\"b\\\\c\\n\\u0001\"\nd = \"1979-05-27\"\n",
       false,
       {K("d")},
       "\"1979-05-27\""},
      {"CRLF documents get CRLF lines",
       "a = 1\r\n",
       {option({K("b")}, "2")},
       "a = 1\r\nb = 2\r\n",
       false,
       {K("b")},
       "2"},
      {"a document without a final line break keeps it so",
       "a = 1",
       {option({K("b")}, "2")},
       "a = 1\nb = 2",
       false,
       {K("b")},
       "2"},
      {"two options on one key keep the second",
       "",
       {option({K("a")}, "1"), option({K("a")}, "2")},
       "a = 2\n",
       false,
       {K("a")},
       "2"},
      {"a table replaced by a value",
       "[a]\nx = 1\n[a.sub]\ny = 1\n[b]\nz = 2\n",
       {option({K("a")}, "5")},
       "a = 5\n[b]\nz = 2\n",
       false,
       {K("a")},
       "5"},
      {"dotted keys replaced by a value where they stood",
       "p.x = 1\np.y = 2\nq = 3\n",
       {option({K("p")}, "[1]")},
       "p = [1]\nq = 3\n",
       false,
       {K("p"), I(0)},
       "1"},
      {"an array of tables replaced by a value",
       "k = 1\n[[p]]\nn = 1\n[[p]]\nn = 2\n",
       {option({K("p")}, "\"v\"")},
       "k = 1\np = \"v\"\n",
       false,
       {K("p")},
       "\"v\""},
      {"a table named only by deeper headers replaced",
       "[a.b]\nx = 1\n",
       {option({K("a"), K("b")}, "1")},
       "[a]\nb = 1\n",
       false,
       {K("a"), K("b")},
       "1"},
  };
  // Replacing a table by a value removes its deeper tables as well: setting a to 5 drops both [a]
  // and [a.sub], and a = 5 is written above [b] so that it stays a root key.
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto patched = patch_toml_text(c.text, c.options);
    if (c.fails) {
      ASSERT_FALSE(patched.has_value()) << *patched;
      EXPECT_EQ(patched.error().message(), c.expected);
      // The kind of error is checked besides its text, because callers can tell a wrong structure
      // from a text that cannot be parsed.
      EXPECT_TRUE(patched.error().is<ConfigPatchError::ConfigStructure>());
      continue;
    }
    ASSERT_TRUE(patched.has_value()) << patched.error().message();
    EXPECT_EQ(*patched, c.expected);
    const toml::table result = toml::parse(*patched);
    // toml++ parses whole documents, not single values, so the wanted value is wrapped as v = 5
    // and taken out again.
    const toml::table wanted = toml::parse("v = " + c.check_value);
    const auto found = node_at(result, c.check_path);
    // Stops when the path leads nowhere, before the empty view is compared.
    ASSERT_TRUE(found) << *patched;
    // The type counts as well as the content: "1979-05-27" has to come back as a string and not as
    // a date.
    EXPECT_TRUE(found == wanted["v"]) << *patched;
  }
}

TEST(TomlPatch, UnparsableTextIsAParseError) {
  // The option list is empty, so the error shows that the text is parsed even when there is
  // nothing to apply.
  auto patched = patch_toml_text("a = = 1\n", std::vector<ConfigOption>{});
  ASSERT_FALSE(patched.has_value());
  ASSERT_TRUE(patched.error().is<ConfigPatchError::ParseTomlConfig>());
  EXPECT_THAT(patched.error().message(),
              testing::MatchesRegex("failed to parse config file: .* at line 1 column [0-9]+"));
  // The parser's own error stays reachable as the source, next to the message that includes its
  // position.
  EXPECT_NE(patched.error().source(), nullptr);
}

// Every existing key of the corpus can be replaced, and the result reads back.
TEST(TomlPatch, EveryCorpusKeyCanBeReplaced) {
  for (const fs::path& file : toml_corpus()) {
    const std::string text = test::read_file(file);
    const toml::table original = toml::parse(text);
    std::vector<Path> paths;
    // A std::function, because the lambda has to call itself. The prefix is passed by value, so
    // each branch extends its own copy of the path.
    std::function<void(const toml::table&, Path)> collect = [&](const toml::table& table,
                                                                Path prefix) {
      for (const auto& [key, node] : table) {
        Path path = prefix;
        path.push_back(K(std::string(key.str()).c_str()));
        paths.push_back(path);
        // A table is listed itself and then entered, so whole tables are replaced as well as the
        // keys in them. Arrays are not entered; they are replaced only as a whole.
        if (const auto* child = node.as_table()) collect(*child, path);
      }
    };
    collect(original, {});
    for (const Path& path : paths) {
      SCOPED_TRACE(file.filename().string() + " " + render_key_path(path));
      // Each patch starts from the unchanged text, so replacing a table does not remove the deeper
      // paths that are still to come.
      auto patched = patch_toml_text(text, std::vector<ConfigOption>{option(path, "42")});
      ASSERT_TRUE(patched.has_value()) << patched.error().message();
      const toml::table result = toml::parse(*patched);
      // value() gives an empty optional when the path is missing or holds no integer, and that
      // does not equal 42.
      EXPECT_EQ(node_at(result, path).value<std::int64_t>(), 42) << *patched;
    }
  }
}

}  // namespace
}  // namespace tarvin::backend
