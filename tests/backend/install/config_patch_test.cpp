/*
 * Checks the patchers for JSON, properties, YAML and TOML text and the stage that applies them to
 * files. Tables of text, options and expected result go through run_cases and fix the written
 * form. Other tests hand the text before and after a patch to PyYAML or java.util.Properties, so
 * that a patch is not judged by this program's own parsers alone. The stage tests work in
 * temporary folders and also check what a failed task leaves behind. The last test sets one key in
 * each supported file of a folder of configs and joins these checks, choosing them by file
 * extension.
 */
#include "backend/install/config_patch.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "backend/install/config_options.hpp"
#include "backend/install/detail/yaml_values.hpp"
#include "backend/install/toml_patch.hpp"
#include "instance/metadata.hpp"
#include "support/child_process.hpp"
#include "support/python.hpp"
#include "support/temp_dir.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/platform/command_search.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/text/text.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace json = utils::json;
using instance::ConfigOption;
using instance::ConfigType;
using instance::EitherUntagged;
using test::read_file;
using test::write_file;

using test_options::Path;

using test_options::I;
using test_options::J;
using test_options::K;
using test_options::option;

// One row of a patching table. The flag stands last and has a default, so rows that succeed leave
// it out and rows that fail end in true.
struct TextCase {
  std::string name;
  std::string text;
  std::vector<ConfigOption> options;
  std::string expected;  // the new text, or the error message
  bool fails = false;
};

using Patch = std::expected<std::string, ConfigPatchError> (*)(std::string_view,
                                                               std::span<const ConfigOption>);

// Runs a table against one patcher and compares whole texts and whole error messages. An ASSERT
// leaves this function, so a row with the wrong outcome ends its table, while a row with the right
// outcome but the wrong text lets the following rows run.
void run_cases(Patch patch, const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto patched = patch(c.text, c.options);
    if (c.fails) {
      // A patch that should have failed prints the text it produced, which is what one needs to
      // see why it was accepted.
      ASSERT_FALSE(patched.has_value()) << *patched;
      EXPECT_EQ(patched.error().message(), c.expected);
    } else {
      ASSERT_TRUE(patched.has_value()) << patched.error().message();
      EXPECT_EQ(*patched, c.expected);
    }
  }
}

// ---- Independent readers ----------------------------------------------------------------------

fs::path install_tests_dir() { return fs::path(TARVIN_SOURCE_DIR) / "tests/backend/install"; }

// A file to hand to a reader, with the key its view takes apart.
struct Viewed {
  // The views print the value of this key on a line of its own and leave it out of the document
  // line. Two versions of a file that differ in this key alone therefore give equal document
  // lines.
  std::string key;
  fs::path file;
};

// The two lines per file of a view's output.
std::vector<std::string> view_lines(const std::string& output, const std::string& errors,
                                    std::size_t files) {
  std::vector<std::string> lines;
  std::istringstream out(output);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), 2 * files) << errors;
  // Callers index the lines by file number, so the size is forced to two per file even when the
  // program printed too few. The mismatch has been recorded by then, together with the program's
  // error output, and the lines it did not print are empty.
  lines.resize(2 * files);
  return lines;
}

// Two lines per file from a view program (PropertiesView.java, yaml_1_1_view.py): the document
// without the key, then the key's value.
std::vector<std::string> run_view(const fs::path& program, std::vector<std::string> args,
                                  const std::vector<Viewed>& files) {
  for (const Viewed& viewed : files) {
    args.push_back(viewed.key);
    args.push_back(viewed.file.string());
  }
  auto child = test::ChildProcess::spawn({.program = program, .args = std::move(args)});
  if (!child) {
    ADD_FAILURE() << child.error();
    // A program that did not start gives no lines at all. The callers check the number of lines
    // before they index them, so they stop there.
    return {};
  }
  // The limit turns a reader that hangs into a failed test. A run that timed out, was ended from
  // outside or returned a code other than 0 is reported with its error output.
  const auto status = child->wait_for(std::chrono::minutes(5));
  EXPECT_TRUE(status && status->exited && status->code == 0) << child->stderr_text();
  return view_lines(child->stdout_text(), child->stderr_text(), files.size());
}

// PyYAML, Debian's python3-yaml: a YAML 1.1 reader as mods and server plugins use them.
std::vector<std::string> yaml_1_1_view(const std::vector<Viewed>& files) {
  // The script comes first and then the same pairs of key and file as in run_view. Each path, the
  // script's included, goes through test::python_path, so a new path argument has to do so too.
  std::vector<std::string> args = {test::python_path(install_tests_dir() / "yaml_1_1_view.py")};
  for (const Viewed& viewed : files) {
    args.push_back(viewed.key);
    args.push_back(test::python_path(viewed.file));
  }
  auto ran = test::run_python3(args);
  if (!ran) {
    ADD_FAILURE() << ran.error();
    // The failure is recorded above. The empty lines keep the promised size, so the caller can go
    // on to its comparisons without reading past the end.
    return std::vector<std::string>(2 * files.size());
  }
  EXPECT_EQ(ran->code, 0) << ran->errors;
  return view_lines(ran->output, ran->errors, files.size());
}

// java.util.Properties, when a JDK is installed.
std::optional<std::vector<std::string>> java_properties_view(const std::vector<Viewed>& files) {
  const auto java =
      utils::platform::find_command("java", utils::platform::path_variable().value_or(""));
  // No result means that there is no Java to ask, which callers treat as a reason to skip. A Java
  // that is found but fails gives a result and a recorded failure instead.
  if (!java) return std::nullopt;
  return run_view(*java, {(install_tests_dir() / "PropertiesView.java").string()}, files);
}

// Texts that some YAML reader takes for something else when they stand unquoted, and texts that
// need quotes for their syntax; and whether they may stand unquoted as a value and a key (<< and
// = may not as values).
struct TrickyText {
  std::string text;
  bool plain;
};
// The position of a text is part of the test: text number i gets the keys "q" + i and "p" + i and
// stands as a key with i in its value. Each text must be in the table once, as it becomes a key of
// one mapping, where a second copy would replace the first.
const std::vector<TrickyText> kTrickyTexts = {{"off", true},
                                              {"yes", true},
                                              {"on", true},
                                              {"no", true},
                                              {"y", true},
                                              {"N", true},
                                              {"True", true},
                                              {"FALSE", true},
                                              {"~", true},
                                              {"null", true},
                                              {"Null", false},
                                              {"", false},
                                              {"1e3", true},
                                              {"1.5e3", true},
                                              {"+1", true},
                                              {"-.inf", true},
                                              {".5", true},
                                              {".nan", true},
                                              {"1_000", true},
                                              {"1:30", true},
                                              {"190:20:30.15", true},
                                              {"0b101", true},
                                              {"0o17", true},
                                              {"0755", true},
                                              {"0x1F", true},
                                              {"0.", true},
                                              {"2001-12-14", true},
                                              {"2001-12-14 21:59:43.10 -5", true},
                                              {"<<", false},
                                              {"=", false},
                                              {"1.20.1", true},
                                              {".", true},
                                              {"..", true},
                                              {"12345678901234567890123", true},
                                              {"-", false},
                                              {"a: b", false},
                                              {"#x", false},
                                              {"plain text", true},
                                              {"- item", false},
                                              {"?", false},
                                              {"@at", false},
                                              {"!tag", false},
                                              {"&anchor", false},
                                              {"*alias", false},
                                              {"%", false},
                                              {"|", false},
                                              {">", false},
                                              {"line\nbreak", false},
                                              {" lead", false},
                                              {"trail ", false},
                                              {"\xc3\xbcmlaut", true},
                                              {"\"dq\"", false},
                                              {"'sq'", false}};

// Options are applied in order, and each walks its path from the top. Only the last step may
// create something: a new key goes last, and an index equal to the length appends. With l = [1,2],
// index 2 gives [1,2,3], index 1 replaces the 2, and index 3 is refused. A step that meets the
// wrong kind of value is an error that names the whole path. The output is indented by two spaces
// and has no line break at its end.
TEST(JsonConfig, Cases) {
  run_cases(
      patch_json_text,
      {
          {"a missing file with one option",
           "{}",
           {option({K("fov")}, "90")},
           "{\n  \"fov\": 90\n}"},
          {"options create only the last level",
           "{}",
           {option({K("video"), K("fov")}, "90")},
           "invalid config file structure: expected object while applying option "
           "[\"video\",\"fov\"]",
           true},
          {"an existing key keeps its place",
           R"({"a":1,"b":2})",
           {option({K("a")}, "3")},
           "{\n  \"a\": 3,\n  \"b\": 2\n}"},
          {"a new key goes last",
           R"({"a":1,"b":2})",
           {option({K("c")}, "3")},
           "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}"},
          {"a dotted key is one key", "{}", {option({K("a.b")}, "true")}, "{\n  \"a.b\": true\n}"},
          {"object values keep their order",
           "{}",
           {option({K("x")}, R"({"z":1,"a":[]})")},
           "{\n  \"x\": {\n    \"z\": 1,\n    \"a\": []\n  }\n}"},
          {"index at the length appends",
           R"({"l":[1,2]})",
           {option({K("l"), I(2)}, "3")},
           "{\n  \"l\": [\n    1,\n    2,\n    3\n  ]\n}"},
          {"index below the length replaces",
           R"({"l":[1,2]})",
           {option({K("l"), I(1)}, "9")},
           "{\n  \"l\": [\n    1,\n    9\n  ]\n}"},
          {"index beyond the length",
           R"({"l":[1,2]})",
           {option({K("l"), I(3)}, "9")},
           "invalid config file structure: cannot access index while applying option [\"l\",3]",
           true},
          {"a key on an array",
           R"({"l":[1]})",
           {option({K("l"), K("k")}, "1")},
           "invalid config file structure: expected object while applying option [\"l\",\"k\"]",
           true},
          {"an index on an object",
           R"({"o":{}})",
           {option({K("o"), I(0)}, "1")},
           "invalid config file structure: expected array while applying option [\"o\",0]",
           true},
          {"an empty path replaces the document", R"({"a":1})", {option({}, "[1]")}, "[\n  1\n]"},
          {"two options on one key keep the second",
           "{}",
           {option({K("a")}, "1"), option({K("a")}, "2")},
           "{\n  \"a\": 2\n}"},
          {"no options rewrites in the output form", R"( {"a" : [ ] } )", {}, "{\n  \"a\": []\n}"},
      });
}

// A text that cannot be read is a different kind of error from an option that does not fit. It
// carries the parser's own error as its source, and its message is a fixed beginning followed by
// that source's message.
TEST(JsonConfig, UnparsableTextIsAParseError) {
  auto patched = patch_json_text("{\"a\": }", std::vector<ConfigOption>{});
  ASSERT_FALSE(patched.has_value());
  ASSERT_TRUE(patched.error().is<ConfigPatchError::ParseJsonConfig>());
  EXPECT_THAT(patched.error().message(),
              testing::StartsWith("failed to parse/serialize config file: "));
  // The next check reads through this pointer, so a missing source has to end the test here.
  ASSERT_NE(patched.error().source(), nullptr);
  EXPECT_THAT(patched.error().message(), testing::EndsWith(patched.error().source()->message()));
  EXPECT_EQ(patched.error().debug(), "ParseJsonConfig");
}

// The patcher works on entries, which may span lines, and not on single lines. A line that ends in
// an odd number of backslashes goes on in the next. Setting "list" in an entry of three lines
// leaves the one line "list=d", and "b=c" inside such a value is no entry for "b". When the text
// ends in an open entry "a=1\", the new "b=2" is put after a blank line, since directly below it
// would become part of the value of "a".
TEST(PropertiesConfig, Cases) {
  run_cases(
      patch_properties_text,
      {
          {"a replaced line drops its spacing",
           "# comment\nname = old\n",
           {option({K("name")}, "\"new\"")},
           "# comment\nname=new\n"},
          {"new lines take the first entry's separator",
           "a: 1\n",
           {option({K("k")}, "\"v\"")},
           "a: 1\nk:v\n"},
          {"an empty file gets \"=\"", "", {option({K("k")}, "\"v\"")}, "k=v\n"},
          {"a replaced line keeps its own separator",
           "a=1\nb:2\n",
           {option({K("b")}, "3")},
           "a=1\nb:3\n"},
          {"CRLF becomes LF", "a=1\r\nb=2\r\n", {option({K("a")}, "3")}, "a=3\nb=2\n"},
          {"a last line without a break gets one", "a=1", {option({K("b")}, "2")}, "a=1\nb=2\n"},
          {"value texts",
           "",
           {option({K("f")}, "2.0"), option({K("g")}, "0.1"), option({K("h")}, "1.5"),
            option({K("i")}, "-5"), option({K("u")}, "18446744073709551615"),
            option({K("b")}, "false")},
           "f=2.0\ng=0.1\nh=1.5\ni=-5\nu=18446744073709551615\nb=false\n"},
          {"a one-string array is a key", "k=1\n", {option({K("k")}, "2")}, "k=2\n"},
          {"two keys are refused",
           "",
           {option({K("a"), K("b")}, "1")},
           "invalid config file structure: properties config keys must be a single string while "
           "applying option [\"a\",\"b\"]",
           true},
          {"an index is refused",
           "",
           {option({I(0)}, "1")},
           "invalid config file structure: properties config keys must be a single string while "
           "applying option [0]",
           true},
          {"an empty path is refused",
           "",
           {option({}, "1")},
           "invalid config file structure: properties config keys must be a single string while "
           "applying option []",
           true},
          {"null is refused",
           "",
           {option({K("k")}, "null")},
           "invalid config file structure: properties config values must be strings, booleans, "
           "or numbers while applying option [\"k\"]",
           true},
          {"objects are refused",
           "",
           {option({K("k")}, "{}")},
           "invalid config file structure: properties config values must be strings, booleans, "
           "or numbers while applying option [\"k\"]",
           true},
          {"two options on one key keep the second",
           "",
           {option({K("k")}, "1"), option({K("k")}, "2")},
           "k=2\n"},
          {"leading white space and spacing are dropped",
           "  k : v\n",
           {option({K("k")}, "\"n\"")},
           "k:n\n"},
          {"Unicode white space before a key", "\u3000k=1\n", {option({K("k")}, "2")}, "k=2\n"},
          {"comment lines are not entries",
           "!k=1\n#k=1\n",
           {option({K("k")}, "2")},
           "!k=1\n#k=1\nk=2\n"},
          {"a line without a separator is no entry",
           "k v\n",
           {option({K("k")}, "2")},
           "k v\nk=2\n"},
          {"only the first matching line changes",
           "k=1\nk=2\n",
           {option({K("k")}, "3")},
           "k=3\nk=2\n"},
          {"values are written verbatim", "", {option({K("k")}, R"("a\\b\nc")")}, "k=a\\b\nc\n"},
          {"a continued value is one entry",
           "list=a,\\\n  b=c\n",
           {option({K("b")}, "2")},
           "list=a,\\\n  b=c\nb=2\n"},
          {"a continued entry is replaced with all its lines",
           "list=a,\\\n  b,\\\r\n\tc\nx=1\n",
           {option({K("list")}, "\"d\"")},
           "list=d\nx=1\n"},
          {"the key is read from the whole entry",
           "ke\\\n  y=1\n",
           {option({K("key")}, "2")},
           "key=2\n"},
          {"an even number of backslashes ends the entry",
           "a=x\\\\\nb=1\n",
           {option({K("b")}, "2")},
           "a=x\\\\\nb=2\n"},
          {"comments and blank lines do not go on",
           "# note \\\nb=1\n",
           {option({K("b")}, "2")},
           "# note \\\nb=2\n"},
          {"an entry left open at the end is closed before a new one",
           "a=1\\",
           {option({K("b")}, "2")},
           "a=1\\\n\nb=2\n"},
          {"a blank line ends a continuation",
           "a=1\\\n\nb=1\n",
           {option({K("b")}, "2")},
           "a=1\\\n\nb=2\n"},
          {"nothing in, nothing out", "", {}, ""},
      });
}

// java.util.Properties reads the patched files with the patched key's new value and every other
// entry as before, continued entries included.
TEST(PropertiesConfig, JavaReadsEveryOtherEntryAsBefore) {
  struct Case {
    std::string text;
    std::string key;
  };
  // The rows mix keys that have an entry with keys that do not. In the first row "b" occurs only
  // inside the continued value of "list", so it must be added as a new entry while "list" stays
  // whole.
  const std::vector<Case> cases = {
      {"list=a,\\\n  b=c\nx=1\n", "b"},
      {"list=a,\\\n  b,\\\r\n\tc\nx=1\n", "list"},
      {"x=1\nlist = a,\\\n    b\n", "x"},
      {"# comment \\\nk=1\n", "k"},
      {"a=1\\", "b"},
      {"a=1\\\n\nb=1\n", "b"},
      {"a=x\\\\\nb=1\n", "b"},
      {"key\\\n  : v\n", "n"},
  };
  test::TempDir dir;
  std::vector<Viewed> files;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto patched = patch_properties_text(
        cases[i].text, std::vector{option({EitherUntagged(cases[i].key)}, "\"new value\"")});
    ASSERT_TRUE(patched.has_value()) << patched.error().message();
    // Each case writes its text twice, before and after the patch, and lists the two files in that
    // order. Case i thus owns files 2i and 2i + 1, which come back as the four lines from 4i on.
    write_file(dir.path() / fmt::format("{}.before", i), cases[i].text);
    write_file(dir.path() / fmt::format("{}.after", i), *patched);
    files.push_back({cases[i].key, dir.path() / fmt::format("{}.before", i)});
    files.push_back({cases[i].key, dir.path() / fmt::format("{}.after", i)});
  }
  const auto view = java_properties_view(files);
  // The skip comes after the patching, so a machine without Java still checks that every case can
  // be patched.
  if (!view) GTEST_SKIP() << "no JDK";
  ASSERT_EQ(view->size(), 4 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    // Of the four lines of a case, 4i is the old document without the key, 4i + 1 the old value,
    // 4i + 2 the new document without the key and 4i + 3 the new value. The old value is not
    // compared, as in some cases the key did not exist.
    EXPECT_EQ((*view)[4 * i + 2], (*view)[4 * i]);
    EXPECT_EQ((*view)[4 * i + 3], "\"new value\"");
  }
}

// The first '=' or ':' ends the key, so "a:b=c" gives "a" with ':'. White space around the key is
// dropped but kept inside it, so "a b=c" gives "a b". White space alone does not separate, which
// makes "key value" no entry, while "=v" is one with an empty key.
TEST(PropertiesConfig, ParsesLines) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, char>> expected;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},        {"   ", std::nullopt},     {"# x=1", std::nullopt},
      {"  ! x:1", std::nullopt}, {"key", std::nullopt},     {"key value", std::nullopt},
      {"k=v", {{"k", '='}}},     {"  k : v", {{"k", ':'}}}, {"=v", {{"", '='}}},
      {"a:b=c", {{"a", ':'}}},   {"k\t=v", {{"k", '='}}},   {"a b=c", {{"a b", '='}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parse_properties_line(c.line);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->key, c.expected->first);
    EXPECT_EQ(parsed->separator, c.expected->second);
  }
}

// The document is written anew in block style, but a plain scalar that no option touches keeps its
// spelling: "yes", "0123" and "1.50" come out as they went in. Texts set by options get quotes
// when a reader could take them for another type. In "d: [on, 1e3]" with index 1 set to the text
// "1e3", the result is a plain on and a quoted "1e3". A document without content takes keys like
// an empty mapping, whereas a null written out is refused.
TEST(YamlConfig, Cases) {
  run_cases(
      patch_yaml_text,
      {
          {"plain scalars are typed, quoted ones stay strings",
           "a: 1\nb: '1'\nc: true\nd: 'true'\ne: ~\nf: null\ng: ''\nh: 1.5\ni: yes\nj: 0123\n"
           "k: -2\nl: 1e3\nm: .inf\nn: 12345678901234567890123\n",
           {},
           "a: 1\nb: \"1\"\nc: true\nd: \"true\"\ne: null\nf: null\ng: \"\"\nh: 1.5\ni: yes\n"
           "j: 0123\nk: -2\nl: 1e3\nm: .inf\nn: 12345678901234567890123\n"},
          {"strings that would read as another type are quoted",
           "{}",
           {option({K("t")}, "\"true\""), option({K("n")}, "\"null\""), option({K("o")}, "\"1\""),
            option({K("e")}, "\"\""), option({K("f")}, "\"2.5\""), option({K("s")}, "\"text\"")},
           "t: \"true\"\n\"n\": \"null\"\no: \"1\"\ne: \"\"\nf: \"2.5\"\ns: text\n"},
          {"nested keys and lists in block style",
           "a:\n  b: 1\n",
           {option({K("a"), K("c")}, "[1, 2]")},
           "a:\n  b: 1\n  c:\n    - 1\n    - 2\n"},
          {"floats keep a dot and a signed exponent",
           "{}",
           {option({K("x")}, "2.0"), option({K("y")}, "1e300")},
           "x: 2.0\n\"y\": 1.0e+300\n"},
          {"a missing file reads as an empty mapping", "---\n", {option({K("x")}, "1")}, "x: 1\n"},
          {"so does an empty one", "", {option({K("x")}, "1")}, "x: 1\n"},
          {"and one of comments and markers",
           "%YAML 1.2\n--- # nothing yet\n...\n",
           {option({K("x")}, "1")},
           "x: 1\n"},
          {"a null written out is no mapping",
           "--- ~\n",
           {option({K("x")}, "1")},
           "invalid config file structure: expected object while applying option [\"x\"]",
           true},
          {"an empty path replaces the document", "---\n", {option({}, R"({"a": 1})")}, "a: 1\n"},
          {"an empty document is written as an empty mapping", "---\n", {}, "{}\n"},
          {"unchanged plain scalars keep their spelling, replaced ones do not",
           "a: yes\nb: 0755\nc: 1.50\nd: [on, 1e3]\ne: {f: 0x1F}\n",
           {option({K("a")}, "\"yes\""), option({K("d"), I(1)}, "\"1e3\""),
            option({K("e")}, R"({"f": "0x1F"})")},
           "a: \"yes\"\nb: 0755\nc: 1.50\nd:\n  - on\n  - \"1e3\"\ne:\n  f: \"0x1F\"\n"},
          {"keys are quoted like texts unless written plain",
           "'on': 1\n1: 2\n",
           {option({K("yes")}, "3")},
           "\"on\": 1\n1: 2\n\"yes\": 3\n"},
          {"a later duplicate key wins in the first one's place",
           "a: 1\nb: 2\na: 3\n",
           {},
           "a: 3\nb: 2\n"},
          {"two documents are refused",
           "a: 1\n---\nb: 2\n",
           {},
           "failed to parse/serialize config file: deserializing from YAML containing more than "
           "one document is not supported",
           true},
          {"complex keys are refused",
           "? [a, b]\n: 1\n",
           {},
           "failed to parse/serialize config file: YAML mapping keys must be scalars, not "
           "mappings or sequences",
           true},
      });
}

// Patching one key leaves every other scalar as a YAML 1.1 reader read it before, quoted or
// plain, key or value; and a text set by an option reads as that text.
TEST(YamlConfig, AYaml11ReaderReadsWhatThePatchLeftAsBefore) {
  // The same content is made in two ways. The string holds it as YAML text, and the options in
  // set_texts build it from nothing in the same order, so both must read alike in the end.
  std::string quoted = "patched: 0\n";
  std::vector<ConfigOption> set_texts = {option({K("patched")}, "0")};
  for (std::size_t i = 0; i < kTrickyTexts.size(); ++i) {
    const std::string& tricky = kTrickyTexts[i].text;
    // A string written as JSON is also a double-quoted YAML scalar, so this one spelling serves
    // for texts with quotes, line breaks or leading blanks. Text 0, "off", gives the lines q0:
    // "off" and "off": 0.
    const std::string text = json::write(json::FreeValue(tricky));
    quoted += fmt::format("q{}: {}\n{}: {}\n", i, text, text, i);
    set_texts.push_back({{EitherUntagged("q" + std::to_string(i))}, json::FreeValue(tricky)});
    set_texts.push_back({{EitherUntagged(tricky)}, json::FreeValue(i)});
  }
  // Each plain text as a value and as a key, in a mapping and in a list (apart from the quoted
  // ones, which stand for the same keys here).
  std::string plain = "plain:\n";
  // Inside a list a text is tried both as an item and as the key of a small mapping, places where
  // the writer could quote differently from an ordinary mapping.
  std::string list = "list:\n";
  for (std::size_t i = 0; i < kTrickyTexts.size(); ++i) {
    if (!kTrickyTexts[i].plain) continue;
    const std::string& text = kTrickyTexts[i].text;
    plain += fmt::format("  p{}: {}\n  {}: k{}\n", i, text, text, i);
    list += fmt::format("  - {}\n  - {}: k{}\n", text, text, i);
  }
  // The plain texts stand below "plain" and "list", so their keys do not meet the quoted keys of
  // the same texts at the top level.
  const std::string source = quoted + plain + list;
  // The new value is itself a text that YAML 1.1 reads as a boolean when it stands without quotes.
  auto patched = patch_yaml_text(source, std::vector{option({K("patched")}, "\"yes\"")});
  ASSERT_TRUE(patched.has_value()) << patched.error().message();
  auto built = patch_yaml_text("", set_texts);
  ASSERT_TRUE(built.has_value()) << built.error().message();

  test::TempDir dir;
  write_file(dir.path() / "source.yml", source);
  write_file(dir.path() / "patched.yml", *patched);
  write_file(dir.path() / "quoted.yml", quoted);
  write_file(dir.path() / "built.yml", *built);
  // Four files give eight lines, two for each file: the source on 0 and 1, the patched text on 2
  // and 3, the quoted text on 4 and 5, the built one on 6 and 7.
  const auto view = yaml_1_1_view({{"patched", dir.path() / "source.yml"},
                                   {"patched", dir.path() / "patched.yml"},
                                   {"", dir.path() / "quoted.yml"},
                                   {"", dir.path() / "built.yml"}});
  ASSERT_EQ(view.size(), 8u);
  // Needed before the comparison below: if the reader refused both files with the same error, the
  // two lines would be equal and prove nothing.
  EXPECT_THAT(view[0], testing::Not(testing::StartsWith("error")));
  EXPECT_EQ(view[2], view[0]) << *patched;
  // The quotes are part of the printed value and show that the reader took it for a text and not
  // for true.
  EXPECT_EQ(view[3], "'yes'");
  EXPECT_THAT(view[4], testing::Not(testing::StartsWith("error")));
  EXPECT_EQ(view[6], view[4]) << *built;
}

// The comparison covers types as well as contents. The value holds texts that look like a boolean
// or null, the largest unsigned 64-bit number, a negative one, an empty object beside an empty
// list, and texts with a line break or with ": " and " #" in them.
TEST(YamlConfig, TypedValuesReadBackAsWritten) {
  const json::FreeValue value = J(
      R"({"s":"yes","t":"true","n":null,"i":-7,"u":18446744073709551615,"f":0.1,
          "l":["a",1,false,{"k":"~"}],"e":{},"z":[],"m":"line\nbreak","q":"a: b #c"})");
  auto written = detail::write_yaml_values(value);
  ASSERT_TRUE(written.has_value()) << written.error();
  auto read = detail::read_yaml_values(*written);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, value) << *written;
}

TEST(HostileInputsYaml, LimitsAndBadTextFailCleanly) {
  std::string bomb =
      "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  // Each level is a list of nine aliases of the level before it. The first level has 9 texts, the
  // second stands for 81, and the tenth, "j", for 9 to the power of 10, about 3.5 billion. The
  // written text stays below a kilobyte, so a limit on its length would not help: the values have
  // to be counted while the aliases are expanded. The seventh level, with about 4.8 million, is
  // already past the million.
  for (char level = 'b'; level <= 'j'; ++level) {
    const char previous = static_cast<char>(level - 1);
    bomb +=
        fmt::format("{0}: &{0} [*{1},*{1},*{1},*{1},*{1},*{1},*{1},*{1},*{1}]\n", level, previous);
  }
  struct Case {
    std::string name;
    std::string text;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"an alias bomb", bomb, "more than a million values"},
      {"deep nesting below the parser's limit",
       "a: " + std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
      {"deep nesting beyond the parser's limit", std::string(100000, '['), ""},
      {"unclosed flow sequence", "a: [1, 2\n", ""},
      {"bad indentation", "a:\n  b: 1\n c: 2\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No options are given, so each refusal comes from reading the text and not from applying
    // something to it.
    auto patched = patch_yaml_text(c.text, std::vector<ConfigOption>{});
    ASSERT_FALSE(patched.has_value());
    EXPECT_TRUE(patched.error().is<ConfigPatchError::ParseYamlConfig>());
    EXPECT_THAT(patched.error().message(),
                testing::StartsWith("failed to parse/serialize config file: "));
    EXPECT_THAT(patched.error().message(), testing::HasSubstr(c.message_part));
  }
}

// ---- The config stage on real files -----------------------------------------------------------

using Task = instance::ConfigTask;

// These fixtures are read straight from the source tree. A test that patches them has to work on a
// copy, as the stage writes to the paths it is given.
fs::path data_dir() { return fs::path(TARVIN_SOURCE_DIR) / "tests/backend/install/data"; }

// The config tasks of a metadata's config rules, as the content synchronisation makes them.
std::vector<Task> tasks_of(const instance::InstanceMetadata& metadata, const fs::path& game_dir) {
  // Rules of other kinds are passed over and the rest keep their order. The order matters because
  // a later task on the same file reads what an earlier one wrote.
  std::vector<Task> tasks;
  for (const instance::ContentRule& rule : metadata.content_rules) {
    const auto* config = std::get_if<instance::ConfigRule>(&rule.kind);
    if (config == nullptr) continue;
    auto path = utils::checked_join_relative(game_dir, rule.path);
    EXPECT_TRUE(path.has_value()) << rule.path;
    tasks.push_back({*path, config->config_type, config->options});
  }
  return tasks;
}

TEST(ConfigStage, PatchesAGameFolderFromMetadata) {
  test::TempDir dir;
  const fs::path game = dir.path() / "minecraft";
  // The whole input folder is copied first, so the patching happens in the temporary folder and
  // the fixtures stay as they are.
  fs::copy(data_dir() / "game/input", game, fs::copy_options::recursive);
  auto metadata = json::read<instance::InstanceMetadata>(read_file(data_dir() / "game/meta.json"));
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
  const std::vector<Task> tasks = tasks_of(*metadata, game);
  // Fixes the number of config rules in the fixture, so a rule that is no longer recognised as one
  // shows up here and not as a puzzling difference in a file.
  ASSERT_EQ(tasks.size(), 5u);

  auto applied = apply_config_tasks(tasks);
  ASSERT_TRUE(applied.has_value()) << applied.error().message();
  // The walk goes over the expected tree, so each file in it must exist in the game folder with
  // the same bytes. A file that the game folder has beyond those is not looked at.
  for (const auto& entry : fs::recursive_directory_iterator(data_dir() / "game/expected")) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), data_dir() / "game/expected");
    SCOPED_TRACE(relative.string());
    EXPECT_EQ(read_file(game / relative), read_file(entry.path()));
  }
}

// Tasks run in order and the first failure ends the run without undoing anything: the file of the
// first task stays written, and the third task is never begun.
TEST(ConfigStage, StopsAtAFolderStandingAtAConfigPath) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "config.json");
  const std::vector<Task> tasks = {
      {dir.path() / "first.json", ConfigType::Json, {option({K("a")}, "1")}},
      {dir.path() / "config.json", ConfigType::Json, {option({K("a")}, "1")}},
      {dir.path() / "third.json", ConfigType::Json, {option({K("a")}, "1")}},
  };
  auto applied = apply_config_tasks(tasks);
  ASSERT_FALSE(applied.has_value());
  EXPECT_TRUE(applied.error().is<ConfigPatchError::ReadConfig>());
  // The text ends in the system's own words and number for the error; 21 is the number Linux gives
  // to reading a folder as a file.
  EXPECT_EQ(applied.error().message(), "failed to read config file: Is a directory (os error 21)");
  // Unlike a parse error, a read error carries no further error as its source: its whole text is
  // in the message.
  EXPECT_EQ(applied.error().source(), nullptr);
  EXPECT_EQ(applied.error().debug(), "ReadConfig");
  EXPECT_EQ(read_file(dir.path() / "first.json"), "{\n  \"a\": 1\n}");
  EXPECT_FALSE(fs::exists(dir.path() / "third.json"));
}

TEST(ConfigStage, FailuresAndWhatTheyLeave) {
  test::TempDir dir;
  const fs::path base = dir.path();
  write_file(base / "two.yml", "a: 1\n---\nb: 2\n");
  // The literal is split because a hexadecimal escape takes as many hex digits as follow: "\xdfe"
  // would be read as one character too large for a byte. The bytes fc and df are letters in
  // Latin-1, but fc can never occur in UTF-8.
  write_file(base / "latin1.properties",
             "name=Gr\xfc\xdf"
             "e\n");
  write_file(base / "bad.toml", "[t]\nk = \"v\"\n");
  struct Case {
    std::string name;
    Task task;
    std::string message;
  };
  // Structure errors have more text here than in the tables for the patchers: the stage puts the
  // format and the path of the file before "expected object while applying option". The other
  // messages come without a path.
  const std::vector<Case> cases = {
      {"a missing parent folder is not created",
       {base / "missing/options.txt", ConfigType::Properties, {option({K("k")}, "1")}},
       "failed to write config file: No such file or directory (os error 2)"},
      {"a structure message names the format and the file",
       {base / "new.json", ConfigType::Json, {option({K("video"), K("fov")}, "90")}},
       "invalid config file structure: Json config " + (base / "new.json").string() +
           ": expected object while applying option [\"video\",\"fov\"]"},
      {"TOML structure messages too",
       {base / "bad.toml", ConfigType::Toml, {option({K("t"), K("k"), K("x")}, "1")}},
       "invalid config file structure: Toml config " + (base / "bad.toml").string() +
           ": expected table while applying option [\"t\",\"k\",\"x\"]"},
      {"two YAML documents",
       {base / "two.yml", ConfigType::Yaml, {}},
       "failed to parse/serialize config file: deserializing from YAML containing more than one "
       "document is not supported"},
      {"bytes that are not UTF-8",
       {base / "latin1.properties", ConfigType::Properties, {}},
       "failed to read config file: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Noted before the call, since a failed task must leave a target that was missing still
    // missing, and one that was there with the same contents.
    const bool existed = fs::exists(c.task.target);
    const std::string before = existed ? read_file(c.task.target) : "";
    auto applied = apply_config_task(c.task.target, c.task.config_type, c.task.options);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().message(), c.message);
    EXPECT_EQ(fs::exists(c.task.target), existed);
    if (existed) {
      EXPECT_EQ(read_file(c.task.target), before);
    }
  }
  EXPECT_FALSE(fs::exists(base / "missing"));
  // The folder must hold the three files written above and nothing else. This catches a new.json
  // made too early and also a temporary file left beside a target.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(base))
    names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, testing::UnorderedElementsAre("two.yml", "latin1.properties", "bad.toml"));
}

// A task without options is not skipped: it reads the file, or starts from an empty document when
// there is none, and writes the result. A missing file thus comes into being as "{}" for JSON,
// "{}" and a line break for YAML, and no bytes at all for TOML and properties.
TEST(ConfigStage, TasksWithoutOptionsWriteTheOutputForm) {
  test::TempDir dir;
  write_file(dir.path() / "a.json", R"({"a":[1,2]})");
  const std::vector<Task> tasks = {
      {dir.path() / "a.json", ConfigType::Json, {}},
      {dir.path() / "b.json", ConfigType::Json, {}},
      {dir.path() / "c.yml", ConfigType::Yaml, {}},
      {dir.path() / "d.toml", ConfigType::Toml, {}},
      {dir.path() / "e.properties", ConfigType::Properties, {}},
  };
  ASSERT_TRUE(apply_config_tasks(tasks).has_value());
  EXPECT_EQ(read_file(dir.path() / "a.json"), "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(read_file(dir.path() / "b.json"), "{}");
  EXPECT_EQ(read_file(dir.path() / "c.yml"), "{}\n");
  // For TOML and properties the contents alone would not tell an empty file from none, so the file
  // itself is checked first.
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "d.toml"));
  EXPECT_EQ(read_file(dir.path() / "d.toml"), "");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "e.properties"));
  EXPECT_EQ(read_file(dir.path() / "e.properties"), "");
}

// The first task reads "a=1" through the link and puts an ordinary file with "a=1" and "b=2" in
// the link's place. The second task starts from that file and sets "a" to 3. The file the link
// pointed to keeps its old text.
TEST(ConfigStage, LaterTasksSeeEarlierWritesAndLinksAreNeverWrittenThrough) {
  test::TempDir dir;
  write_file(dir.path() / "real/options.txt", "a=1\n");
  fs::create_symlink(dir.path() / "real/options.txt", dir.path() / "options.txt");
  const std::vector<Task> tasks = {
      {dir.path() / "options.txt", ConfigType::Properties, {option({K("b")}, "2")}},
      {dir.path() / "options.txt", ConfigType::Properties, {option({K("a")}, "3")}},
  };
  ASSERT_TRUE(apply_config_tasks(tasks).has_value());
  // symlink_status looks at the link itself. Asking with the plain path would follow a link that
  // was still there and find the ordinary file behind it.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / "options.txt")));
  EXPECT_EQ(read_file(dir.path() / "options.txt"), "a=3\nb=2\n");
  EXPECT_EQ(read_file(dir.path() / "real/options.txt"), "a=1\n");
}

// Follows links, so for a link it gives the mode of the file behind it. The mask keeps just the
// permission bits, so the result compares directly with the modes the tests set.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

// The mode is checked on the file, not through a refused write: the tests run as root, which
// every permission lets through.
TEST(ConfigStage, AReplacedFileKeepsItsPermissionBits) {
  test::TempDir dir;
  // None of these modes is what a new file gets under the common umask of 022, which would be
  // 0644. A writer that replaced the file without carrying the mode over would fail in every
  // round, and with 0600 it would open a file with a password in it to other users.
  for (const fs::perms mode :
       {fs::perms(0600), fs::perms(0640), fs::perms(0666), fs::perms(0700)}) {
    SCOPED_TRACE(fmt::format("{:o}", static_cast<unsigned>(mode)));
    const fs::path file = dir.path() / "server.properties";
    write_file(file, "rcon.password=secret\nmotd=A server\n");
    // Set after the writing in each round, because the file is the one from the round before and
    // still has that round's mode.
    fs::permissions(file, mode);
    ASSERT_TRUE(apply_config_task(file, ConfigType::Properties,
                                  std::vector{option({K("motd")}, "\"Hello\"")}));
    EXPECT_EQ(read_file(file), "rcon.password=secret\nmotd=Hello\n");
    EXPECT_EQ(mode_of(file), mode);
  }
}

TEST(ConfigStage, ReadOnlyFilesAndHardLinkedFilesAreLeftAlone) {
  test::TempDir dir;
  const fs::path read_only = dir.path() / "config/read-only.toml";
  write_file(read_only, "a = 1\n");
  fs::permissions(read_only, fs::perms(0444));
  const fs::path outside = dir.path() / "elsewhere/notes.yml";
  const fs::path linked = dir.path() / "config/linked.yml";
  write_file(outside, "notes: keep\n");
  // One file now has two names, one inside the config folder and one outside. The task is given
  // the inner name.
  fs::create_hard_link(outside, linked);
  struct Case {
    fs::path path;
    ConfigType type;
    std::string message;
  };
  const std::vector<Case> cases = {
      {read_only, ConfigType::Toml,
       "failed to write config file: " + read_only.string() +
           " is read-only; it was left unchanged"},
      {linked, ConfigType::Yaml,
       "failed to write config file: " + linked.string() +
           " has other hard links; it was left unchanged, as writing it would change the file "
           "under its other names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const std::string before = read_file(c.path);
    const fs::perms mode = mode_of(c.path);
    // The option would really change both files, so the refusal cannot be explained by there being
    // nothing to write.
    auto applied = apply_config_task(c.path, c.type, std::vector{option({K("a")}, "2")});
    ASSERT_FALSE(applied.has_value());
    EXPECT_TRUE(applied.error().is<ConfigPatchError::WriteConfig>());
    EXPECT_EQ(applied.error().message(), c.message);
    EXPECT_EQ(read_file(c.path), before);
    EXPECT_EQ(mode_of(c.path), mode);
  }
  std::error_code names_error;  // the library's count is always 1 on Windows
  // Equal contents would not show that the link survived: a copy put in place of linked.yml would
  // read the same. Two names on the outside file prove that both still lead to one file.
  EXPECT_EQ(utils::platform::number_of_hard_links(outside, names_error), 2u)
      << names_error.message();
  EXPECT_EQ(read_file(outside), "notes: keep\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path() / "config")) {
    names.push_back(entry.path().filename().string());
  }
  // Both refusals must also clean up after themselves, so no temporary file may stand beside the
  // targets.
  EXPECT_THAT(names, testing::UnorderedElementsAre("read-only.toml", "linked.yml"));
}

// ---- Real config files --------------------------------------------------------------------------

std::vector<fs::path> config_documents() {
  // The folder in the source tree is always searched. The environment variable can add a second
  // one, which is passed over without complaint when it has no "configs" folder in it.
  std::vector<fs::path> folders = {data_dir() / "configs"};
  if (const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES")) {
    if (fs::is_directory(fs::path(extra) / "configs"))
      folders.push_back(fs::path(extra) / "configs");
  }
  // Whole trees: configs often sit in folders named after their mods.
  std::vector<fs::path> files;
  for (const fs::path& folder : folders) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  // Directories are listed in no fixed order. Sorting makes each run take the files in the same
  // order, so the output of two runs can be compared.
  std::sort(files.begin(), files.end());
  return files;
}

// Splits at line feeds and keeps a carriage return as part of its line. A line break at the very
// end adds no empty line, so "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may have no break. Its end is then the end of the text, and the next start
    // lies one past that, which ends the loop.
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Every value of a TOML table by its path, printed by toml++.
void flatten(const toml::node& node, const std::string& path,
             std::map<std::string, std::string>& out) {
  // Only tables are taken apart. An array is printed whole under its own path, so a change inside
  // it shows as a change of that one value. With b = 1 in table [a] the result is "/a/b" with the
  // text "1".
  if (const auto* table = node.as_table()) {
    for (const auto& [key, child] : *table) {
      flatten(child, path + "/" + std::string(key.str()), out);
    }
    return;
  }
  std::ostringstream text;
  // toml++ hands the lambda the node in its real type, which is what makes the printing work for
  // every kind of value.
  node.visit([&](const auto& value) { text << value; });
  out[path] = text.str();
}

// A scalar leaf written on one line, with a new value for it.
struct TomlTarget {
  // The same leaf is named twice: path is what the patcher takes, and flat is the key that flatten
  // gives it. Both grow together in pick_toml_target, so they cannot drift apart.
  Path path;
  std::string flat;
  json::FreeValue value;
  std::string text;  // its default form
};

std::optional<TomlTarget> pick_toml_target(const toml::table& table, Path prefix,
                                           const std::string& flat) {
  // Goes through the tables depth first and returns the first value that suits. Floats, dates and
  // arrays match none of the branches, so the search moves on to the next key.
  for (const auto& [key, node] : table) {
    Path path = prefix;
    path.emplace_back(std::string(key.str()));
    const std::string child_flat = flat + "/" + std::string(key.str());
    if (const auto* child = node.as_table()) {
      if (auto found = pick_toml_target(*child, path, child_flat)) return found;
      continue;
    }
    // check_toml_document expects exactly one line to change, which would not hold for a value
    // spread over several lines.
    if (node.source().begin.line != node.source().end.line) continue;
    if (const auto* number = node.as_integer()) {
      // Adding 1 to the largest 64-bit integer would overflow, so that value goes down by one. Any
      // other number goes up, as 41 to 42.
      const std::int64_t next = number->get() == INT64_MAX ? number->get() - 1 : number->get() + 1;
      return TomlTarget{path, child_flat, json::FreeValue(next), std::to_string(next)};
    }
    if (const auto* flag = node.as_boolean()) {
      return TomlTarget{path, child_flat, json::FreeValue(!flag->get()),
                        flag->get() ? "false" : "true"};
    }
    if (const auto* text = node.as_string()) {
      // A text with a quote, a backslash or a line break would need escaping when written. The
      // expected text is put together by hand without escapes, so such values are passed over.
      if (text->get().find_first_of("\"\\\n") != std::string::npos) continue;
      return TomlTarget{path, child_flat, json::FreeValue(text->get() + "-patched"),
                        "\"" + text->get() + "-patched\""};
    }
  }
  return std::nullopt;
}

void check_toml_document(const std::string& text) {
  toml::table original;
  ASSERT_NO_THROW(original = toml::parse(text));
  // With no options the text comes back byte for byte.
  EXPECT_EQ(patch_toml_text(text, std::vector<ConfigOption>{}), text);
  const auto target = pick_toml_target(original, {}, "");
  ASSERT_TRUE(target.has_value()) << "no single-line scalar to patch";
  auto patched = patch_toml_text(text, std::vector<ConfigOption>{{target->path, target->value}});
  ASSERT_TRUE(patched.has_value()) << patched.error().message();
  // One line differs, and it holds the new value's text.
  const auto before = lines_of(text);
  const auto after = lines_of(*patched);
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(before.size(), after.size());
  std::size_t changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    ++changed;
    EXPECT_THAT(after[i], testing::HasSubstr(target->text));
  }
  EXPECT_EQ(changed, 1u);
  std::map<std::string, std::string> old_values;
  std::map<std::string, std::string> new_values;
  flatten(original, "", old_values);
  flatten(toml::parse(*patched), "", new_values);
  // Taking exactly one entry out of each map proves that the patched key existed before and still
  // exists. The changed value is then out of the way, and the two maps must be equal in everything
  // else.
  ASSERT_EQ(old_values.erase(target->flat), 1u);
  ASSERT_EQ(new_values.erase(target->flat), 1u);
  EXPECT_EQ(old_values, new_values);
}

// Patched copies of real files, for an independent reader to compare with the originals.
class IndependentCheck {
 public:
  void add(const fs::path& original, const std::string& key, const std::string& patched) {
    // The number in front keeps files of the same name from different folders apart. It is the
    // size of the list, which grows by two with each call, so the copies begin with 0-, 2-, 4-.
    const fs::path copy =
        dir_.path() / fmt::format("{}-{}", files_.size(), original.filename().string());
    write_file(copy, patched);
    // The original goes in first and its copy right after it, and expect_same relies on these
    // pairs. The copies lie in a folder owned by this object, so the reader has to run while the
    // object lives.
    files_.push_back({key, original});
    files_.push_back({key, copy});
  }

  // Each patched copy reads as its original but for the key, which reads as `value`. An
  // original the reader cannot read tells nothing.
  void expect_same(const std::optional<std::vector<std::string>>& view,
                   std::string_view value) const {
    // The reader is not installed, so there is nothing to compare and the check passes.
    if (!view) return;
    ASSERT_EQ(view->size(), 2 * files_.size());
    for (std::size_t i = 0; i < files_.size(); i += 2) {
      SCOPED_TRACE(files_[i].file.string());
      const std::string& original = (*view)[2 * i];
      if (original.starts_with("error: ")) continue;
      EXPECT_EQ((*view)[2 * i + 2], original) << read_file(files_[i + 1].file);
      EXPECT_EQ((*view)[2 * i + 3], value);
    }
  }

  const std::vector<Viewed>& files() const { return files_; }

 private:
  test::TempDir dir_;
  std::vector<Viewed> files_;
};

// The first key of the top object, set to a text it did not hold. Returns the key and the new
// text.
template <class Read>
std::optional<std::pair<std::string, std::string>> check_tree_document(const std::string& text,
                                                                       Patch patch, Read read) {
  // The same reader is used for the text before and after the patch. This function returns a
  // value, and an ASSERT works only in functions that return nothing, so each condition is an
  // EXPECT followed by a return.
  auto original = read(text);
  EXPECT_TRUE(original.has_value());
  if (!original) return std::nullopt;
  EXPECT_TRUE(original->is_object() && !original->empty()) << "no top-level key to patch";
  // An empty object has no first key, and begin() below may not be read for it.
  if (!original->is_object() || original->empty()) return std::nullopt;
  const std::string key = original->begin().key();
  auto patched =
      patch(text, std::vector<ConfigOption>{option({EitherUntagged(key)}, "\"patched value\"")});
  EXPECT_TRUE(patched.has_value()) << patched.error().message();
  if (!patched) return std::nullopt;
  auto reread = read(*patched);
  EXPECT_TRUE(reread.has_value()) << *patched;
  if (!reread) return std::nullopt;
  // The expected document is the original with this one value exchanged, so a patch that lost or
  // altered anything else fails the comparison.
  json::FreeValue expected = *original;
  expected[key] = "patched value";
  EXPECT_EQ(*reread, expected) << *patched;
  return std::pair{key, std::move(*patched)};
}

// Counts the backslashes at the end of a line, where an odd number means that the entry continues.
// For "a=1\" the last other character is at 2 and the size is 4, which leaves 1, so it goes on;
// "a=x\\" leaves 2, so it ends. A line made of backslashes alone counts in full. A carriage return
// at the end would hide them and has to be taken off first.
bool goes_on(std::string_view line) {
  const std::size_t last = line.find_last_not_of('\\');
  const std::size_t backslashes = line.size() - (last == std::string_view::npos ? 0 : last + 1);
  return backslashes % 2 == 1;
}

// The first entry whose separator stands on its first line is set; only the lines that entry
// spans change. Returns the key and the new text.
std::optional<std::pair<std::string, std::string>> check_properties_document(
    const std::string& text) {
  std::vector<std::string> before = lines_of(text);
  // The patcher writes LF alone, so the carriage returns are dropped from the lines that serve as
  // the expected text. goes_on needs this as well.
  for (std::string& line : before) {
    if (line.ends_with('\r')) line.pop_back();
  }
  // With no options the text comes back as it was, with LF line breaks.
  std::string unchanged;
  for (const std::string& line : before) unchanged += line + "\n";
  EXPECT_EQ(patch_properties_text(text, std::vector<ConfigOption>{}), unchanged);

  std::optional<PropertiesLine> entry;
  std::size_t first = 0;
  std::size_t end = 0;
  // Moves from entry to entry and not from line to line: i jumps to end, which lies behind the
  // last line of the entry. An entry with no separator on its first line is passed over with all
  // its lines, so a continued line is never taken for an entry of its own.
  for (std::size_t i = 0; i < before.size() && !entry;) {
    const std::string_view start = utils::trim_white_space(before[i]);
    end = i + 1;
    // Blank lines and comments stand alone even when they end in a backslash, so end is not moved
    // on for them.
    if (!start.empty() && start.front() != '#' && start.front() != '!') {
      while (end < before.size() && goes_on(before[end - 1])) ++end;
      entry = parse_properties_line(before[i]);
      first = i;
    }
    i = end;
  }
  EXPECT_TRUE(entry.has_value()) << "no entry to patch";
  if (!entry) return std::nullopt;
  const std::string key(entry->key);
  auto patched = patch_properties_text(
      text, std::vector<ConfigOption>{option({EitherUntagged(key)}, "\"patched value\"")});
  EXPECT_TRUE(patched.has_value()) << patched.error().message();
  if (!patched) return std::nullopt;
  std::vector<std::string> expected = before;
  expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                 expected.begin() + static_cast<std::ptrdiff_t>(end));
  // The entry keeps its own separator, but the white space around the key and the separator is
  // dropped.
  expected[first] = key + entry->separator + "patched value";
  EXPECT_EQ(lines_of(*patched), expected);
  return std::pair{key, std::move(*patched)};
}

// Every file of the folder has one key set; the rest reads as before, to this program's readers
// and to independent ones (PyYAML, java.util.Properties).
TEST(RealDocumentsConfigs, OneKeyOfEveryFileCanBeSet) {
  const auto files = config_documents();
  ASSERT_FALSE(files.empty());
  // The patched files are gathered during the loop and checked after it, so each outside reader is
  // started once for all files of its format.
  IndependentCheck yaml_files;
  IndependentCheck properties_files;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string text = read_file(file);
    const std::string extension = file.extension().string();
    // The extension decides how a file is checked, and a file with another extension is passed
    // over. TOML and JSON are checked with parsers in this program alone, so their patched text is
    // not kept.
    if (extension == ".toml") {
      check_toml_document(text);
    } else if (extension == ".json") {
      check_tree_document(text, patch_json_text,
                          [](std::string_view t) { return json::parse_free(t); });
    } else if (extension == ".yml" || extension == ".yaml") {
      auto patched = check_tree_document(
          text, patch_yaml_text, [](std::string_view t) { return detail::read_yaml_values(t); });
      if (patched) yaml_files.add(file, patched->first, patched->second);
    } else if (extension == ".properties") {
      auto patched = check_properties_document(text);
      if (patched) properties_files.add(file, patched->first, patched->second);
    }
  }
  // Without this, a folder that lost its YAML or properties files would let the outside checks
  // pass on empty lists.
  ASSERT_FALSE(yaml_files.files().empty());
  ASSERT_FALSE(properties_files.files().empty());
  // The two views quote a text differently: the Python one prints single quotes, the Java one
  // double quotes.
  yaml_files.expect_same(yaml_1_1_view(yaml_files.files()), "'patched value'");
  properties_files.expect_same(java_properties_view(properties_files.files()), "\"patched value\"");
}

}  // namespace
}  // namespace tarvin::backend
