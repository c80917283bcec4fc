/*
 * Checks how a mod id is found, first in the separate text rules and then in whole jars. The jar
 * tests describe archives as JSON, have make_archives write them to a temporary folder, read the
 * bytes back and pass them to read_mod_id_from_jar. outcome() turns each result into a short
 * string, so one table can hold ids, "none" and error kinds side by side. The last test goes
 * through the path-based function, which adds the guess from the file name and its warning.
 */
#include "utils/mod_id/mod_id.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/archives.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::utils {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using log::Level;

// "id <id>", "none" or "error <variant>".
std::string outcome(const ModIdResult& result) {
  // The result is an optional inside an expected, so the order of the checks matters: a failure
  // first, then a search that worked but found nothing, and only then the id behind the second
  // dereference.
  if (!result) return "error " + std::string(result.error().variant_name());
  if (!*result) return "none";
  return "id " + **result;
}

// Copies by length rather than up to a NUL, so archive bytes that contain zeros arrive whole.
std::vector<std::byte> bytes_of(std::string_view text) {
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return std::vector<std::byte>(data, data + text.size());
}

Json file(std::string name, std::string data, std::string method = "deflated") {
  return Json{{"name", std::move(name)}, {"data", std::move(data)}, {"method", std::move(method)}};
}
// JSON strings hold Unicode text, so content that is not valid UTF-8, such as a lone ff byte, has
// to be given as hex.
Json hex_file(std::string name, std::string hex) {
  return Json{{"name", std::move(name)}, {"data_hex", std::move(hex)}};
}
// The entries are described the same way as those of an outer archive, so jars can be nested to
// several levels. The method says how the finished inner jar is stored in the outer one.
Json jar(std::string name, Json entries, std::string method = "deflated") {
  return Json{{"name", std::move(name)},
              {"zip", {{"entries", std::move(entries)}}},
              {"method", std::move(method)}};
}
// The id is pasted in without escaping, so it must not contain quotes or backslashes unless broken
// JSON is wanted.
std::string fabric(std::string_view id) { return "{\"id\": \"" + std::string(id) + "\"}"; }
Json fabric_file(std::string_view id) { return file("fabric.mod.json", fabric(id)); }
std::string mods_toml(std::string_view id) {
  return "modLoader = \"javafml\"\n[[mods]]\nmodId = \"" + std::string(id) + "\"\n";
}

TEST(ModIdFromFileName, TheNameTable) {
  struct Case {
    std::string name;
    std::optional<std::string> id;
  };
  // The name is split at hyphens and ends before the first version-like part: "my-mod-1.0.0.jar"
  // keeps "my" and "mod" and gives "my_mod". If the first part is already version-like, as in
  // "fabric-tools-0.92.0+1.20.1.jar", there is no id. Without a hyphen nothing is cut, so the
  // Mapper name keeps its version. Letters become lower case, runs of other characters become one
  // underscore, and underscores at the ends go. The endings "-all" and "-universal" are removed in
  // lower case only.
  const std::vector<Case> cases = {
      {"gizmo-1.20.1-forge-15.2.0.27.jar", "gizmo"},
      {"lumen-fabric-0.5.8+mc1.20.1.jar", "lumen"},
      {"orchard-neoforge-mc1.21-3.0.5.jar", "orchard"},
      {"Petals-1.20.1-440-FORGE.jar", "petals"},
      {"fabric-tools-0.92.0+1.20.1.jar", std::nullopt},
      {"1.20-somemod.jar", std::nullopt},
      {"2ae-1.0.jar", std::nullopt},
      {"V1.jar", std::nullopt},
      {"123.jar", std::nullopt},
      {"gx2-15.0.jar", "gx2"},
      {"Mapper_Mini_23.9.7_Forge_1.20.jar", "mapper_mini_23_9_7_forge_1_20"},
      {"MyMod-all.jar", "mymod"},
      {"mod-all-universal.jar", "mod"},
      {"examplemod-forge-all.jar", "examplemod"},
      {"mod-1.0-all.jar", "mod"},
      {"mod-Forge.jar", "mod"},
      {"mod-FABRIC.jar", "mod"},
      {"mod-V2-fabric.jar", "mod"},
      {"Mod-V3.jar", "mod"},
      {"v.jar", "v"},
      {"mod- 1.0.jar", "mod"},
      {"mod-\u3000 1.0.jar", "mod"},
      {"mod-name_1.0.jar", "mod_name_1_0"},
      {"Cool Mod V2.jar", "cool_mod_v2"},
      {"my-mod-1.0.0.jar", "my_mod"},
      {"mod--name-1.0.jar", "mod_name"},
      {"-mod-1.0.jar", "mod"},
      {"_test-1.0.jar", "test"},
      {"mod_.jar", "mod"},
      {"a.b.c.jar", "a_b_c"},
      {".jar", "jar"},
      {"\xC3\xBC"
       "ber-mod-1.0.jar",
       "ber_mod"},
      {"\xD0\xBC\xD0\xBE\xD0\xB4.jar", std::nullopt},
      {"9lives-1.0.jar", std::nullopt},
      {"lives_9.jar", "lives_9"},
      {"mods/sub/gizmo-1.0.jar", "gizmo"},
      {"mods\\gizmo-1.0.jar", "gizmo"},
      {"noextension", "noextension"},
      {"mod-ALL.jar", "mod_all"},
      {"mod-Universal.jar", "mod_universal"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"mods/..", std::nullopt},
      {"...", std::nullopt},
      {"+++.jar", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mod_id_from_file_name(c.name), c.id) << debug_quote(c.name);
  }
}

TEST(ModIdFromFileName, VersionLikeParts) {
  // Space around a part is ignored. What remains must start with a digit, or with v and a digit,
  // or be exactly a loader name in upper or lower case.
  for (std::string_view part : {"1", "1.20", " 2a", "\t3", "v3", "V3.1", "forge", "Forge", "FABRIC",
                                "NeoForge", " fabric "}) {
    EXPECT_TRUE(is_version_like_name_part(part)) << debug_quote(part);
  }
  // A lone "v" lacks its digit, and loader names must match whole, so "forged" and "fabric2" are
  // ordinary words. "mc1.20" is not version-like either. The last part is a non-ASCII digit, which
  // does not count.
  for (std::string_view part :
       {"", " ", "v", "V", "va", "mc1.20", "forged", "fabric2", "neo", "x1", "\xD9\xA1"}) {
    EXPECT_FALSE(is_version_like_name_part(part)) << debug_quote(part);
  }
}

TEST(ModInfoText, LenientJsonReplacesControlCharactersOnlyWhenStrictParsingFails) {
  struct Case {
    std::string text;
    std::optional<std::string> id;  // member "id" of the result; nullopt: the parse fails
  };
  // The first parse is strict, and its result is kept if it succeeds. Otherwise control characters
  // become spaces and the text is parsed once more. That second pass treats the whole text alike:
  // 7F is legal in a JSON string, but becomes a space in the "nul" case because 01 next to it made
  // the first parse fail. Spaces cannot mend a missing brace or trailing text, and a byte order
  // mark is not removed at this level.
  const std::vector<Case> cases = {
      {"{\"id\": \"plain\"}", "plain"},
      {"{\"id\": \"tab\there\"}", "tab here"},
      {"{\"id\": \"line\nfeed\"}", "line feed"},
      {"{\"id\": \"cr\rlf\n\"}", "cr lf "},
      {"{\"id\": \"nul\x01\x1F\x7F\"}", "nul   "},
      // U+0080 to U+009F are legal in strings, so only a failed first parse replaces them (one
      // space each); U+00A0 is never replaced.
      {"{\"id\": \"c1\xC2\x80\xC2\x85\xC2\x9F\"}", "c1\xC2\x80\xC2\x85\xC2\x9F"},
      {"{\"id\": \"c1\xC2\x80\xC2\x85\xC2\x9F\xC2\xA0\t\"}", "c1   \xC2\xA0 "},
      {"{\"id\": \"escaped\\ttab\"}", "escaped\ttab"},  // parses strictly: kept
      {"{\"id\": \"dup\", \"id\": \"later\"}", "later"},
      {"\xEF\xBB\xBF{\"id\": \"bom\"}", std::nullopt},
      {"{\"id\": \"open\"", std::nullopt},
      {"{\"id\": \"x\"} trailing", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_mod_info_json_lenient(c.text);
    if (!c.id) {
      EXPECT_FALSE(parsed) << debug_quote(c.text);
      // For a case that must fail there is no member to look at.
      continue;
    }
    ASSERT_TRUE(parsed) << debug_quote(c.text) << ": " << parsed.error().message();
    EXPECT_EQ(parsed->at("id").get<std::string>(), *c.id) << debug_quote(c.text);
  }
  // The error given is the second parse's: it points into the spaced copy.
  auto failed = parse_mod_info_json_lenient("{\n\"id\": 1,\n\"x\": }");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("line 1"), std::string::npos) << failed.error().message();
}

TEST(ModInfoText, LineBreakRepair) {
  // Reading from the left, two line feeds in a row become the two characters backslash and n, and
  // a single one is removed. Three therefore give one escape, with the third dropped, and four
  // give two. Carriage returns stay, so "\r\n" leaves "\r".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a\nb", "ab"},
      {"a\n\nb", "a\\nb"},
      {"a\n\n\nb", "a\\nb"},
      {"a\n\n\n\nb", "a\\n\\nb"},
      {"\n", ""},
      {"a\r\nb", "a\rb"},
      {"no breaks", "no breaks"},
  };
  for (const auto& [text, repaired] : cases) {
    EXPECT_EQ(repair_info_line_breaks(text), repaired) << debug_quote(text);
  }
}

TEST(ModInfoText, McmodRule) {
  struct Case {
    std::string json;
    std::optional<std::string> id;
  };
  // A top-level array, or an array under modList, is decisive: its first element gives the id or
  // there is none. Later elements are not tried, and an empty modList does not fall back to the
  // object's own modid. If modList is not an array it is ignored, so the case with an object there
  // gives "z". The id must be a string that is not empty, and the key must be spelled exactly
  // "modid".
  const std::vector<Case> cases = {
      {R"([{"modid": "x"}, {"modid": "later"}])", "x"},
      {R"({"modListVersion": 2, "modList": [{"modid": "y"}]})", "y"},
      {R"({"modid": "z"})", "z"},
      {R"({"modid": "z", "modList": []})", std::nullopt},
      {R"({"modid": "z", "modList": {"modid": "w"}})", "z"},
      {R"([{"name": "a"}, {"modid": "b"}])", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["x"])", std::nullopt},
      {R"([{"modid": ""}])", std::nullopt},
      {R"([{"modid": 3}])", std::nullopt},
      {R"({"modList": [{"modid": "first"}], "modid": "own"})", "first"},
      {R"({"modId": "case"})", std::nullopt},
      {R"("modid")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_mcmod_info_mod_id(json::FreeValue::parse(c.json)), c.id) << c.json;
  }
}

// Every jar of one table is written by one run of the producer.
struct JarCase {
  // Used as the file name without ".jar" and as the label of a failure, so it must be unique
  // within a table.
  std::string name;
  Json entries;
  // In the form that outcome() returns.
  std::string expected;
};

// Writes all jars first and then reads them one by one. The temporary folder has to live until the
// second loop has finished.
void expect_jar_table(const std::vector<JarCase>& cases) {
  test::TempDir dir;
  Json archives = Json::array();
  for (const JarCase& c : cases) {
    archives.push_back({{"file", c.name + ".jar"}, {"entries", c.entries}});
  }
  test::make_archives(archives, dir.path());
  for (const JarCase& c : cases) {
    const std::string data = test::read_file(dir.path() / (c.name + ".jar"));
    EXPECT_EQ(outcome(read_mod_id_from_jar(bytes_of(data))), c.expected) << c.name;
  }
}

// The metadata files are tried in a fixed order, whatever their order in the archive:
// fabric.mod.json, neoforge.mods.toml, mods.toml, then mcmod.info and its relatives. A file that
// parses but has no usable id passes the search on; a file that fails to parse ends it with an
// error, even if a later one would give an id.
TEST(ModIdFromJar, CandidateOrderAndPrecedence) {
  // The inner braces hold objects, which the JSON library turns into an array of entries; the
  // archive without entries needs Json::array() because empty braces would make a null. Entry
  // names must match exactly, including case and a leading "./" or "/". If a name occurs twice,
  // the later entry is the one read: a broken later copy gives an error although the earlier one
  // was fine.
  expect_jar_table({
      {"fabric-over-toml",
       {fabric_file("alpha"), file("META-INF/mods.toml", mods_toml("beta"))},
       "id alpha"},
      {"fabric-empty-id",
       {fabric_file(""), file("META-INF/mods.toml", mods_toml("beta"))},
       "id beta"},
      {"fabric-number-id",
       {file("fabric.mod.json", R"({"id": 5})"), file("mcmod.info", R"([{"modid": "gamma"}])")},
       "id gamma"},
      {"fabric-not-object",
       {file("fabric.mod.json", R"(["x"])"), file("neimod.info", R"({"modid": "n"})")},
       "id n"},
      {"fabric-broken",
       {file("fabric.mod.json", R"({"id": "alpha")"), file("META-INF/mods.toml", mods_toml("b"))},
       "error Json"},
      {"neoforge-first",
       {file("META-INF/mods.toml", mods_toml("forge")),
        file("META-INF/neoforge.mods.toml", mods_toml("neo"))},
       "id neo"},
      {"neoforge-without-mods",
       {file("META-INF/neoforge.mods.toml", "modLoader = \"javafml\"\n"),
        file("META-INF/mods.toml", mods_toml("beta"))},
       "id beta"},
      {"neoforge-broken",
       {file("META-INF/neoforge.mods.toml", "[[mods]\nmodId ="),
        file("META-INF/mods.toml", mods_toml("beta"))},
       "error Toml"},
      {"toml-before-mcmod",
       {file("mcmod.info", R"([{"modid": "legacy"}])"),
        file("META-INF/mods.toml", mods_toml("forge"))},
       "id forge"},
      {"mcmod-family-order",
       {file("neimod.info", R"({"modid": "nei"})"), file("cccmod.info", R"({"modid": "ccc"})"),
        file("META-INF/mcmod.info", R"({"modid": "meta"})"), file("mcmod.info", R"([])")},
       "id meta"},
      {"mcmod-then-ccc",
       {file("cccmod.info", R"({"modid": "ccc"})"), file("mcmod.info", R"({"name": "x"})")},
       "id ccc"},
      {"first-failure-ends",
       {file("mcmod.info", "not json"), file("cccmod.info", R"({"modid": "ccc"})")},
       "error Json"},
      {"names-are-exact",
       {file("META-INF/MODS.TOML", mods_toml("y")), file("./fabric.mod.json", fabric("z")),
        file("sub/fabric.mod.json", fabric("w")), file("Fabric.mod.json", fabric("v")),
        file("/mcmod.info", R"({"modid": "u"})"), file("META-INF/neoforge.mods.TOML", "x")},
       "none"},
      {"later-duplicate-wins", {fabric_file("old"), fabric_file("new")}, "id new"},
      {"later-duplicate-read", {fabric_file("old"), file("fabric.mod.json", "{")}, "error Json"},
      {"id-as-stored", {fabric_file("My Mod-1")}, "id My Mod-1"},
      {"empty-archive", Json::array(), "none"},
      {"classes-only", {file("a/B.class", "cafe"), file("META-INF/MANIFEST.MF", "x")}, "none"},
  });
}

TEST(ModIdFromJar, TomlFiles) {
  // Only the first element of the mods array counts, in either TOML notation; a single [mods]
  // table is not an array and gives nothing. Dates, times and numbers are valid TOML but not
  // strings, so they yield no id instead of an error. A repeated key is a TOML syntax error,
  // unlike in JSON, where the later value wins. One byte order mark is accepted, while a second
  // one is left in the text and breaks the parse.
  expect_jar_table({
      {"two-mods",
       {file("META-INF/mods.toml", "[[mods]]\nmodId = \"first\"\n[[mods]]\nmodId = \"second\"\n")},
       "id first"},
      {"mods-as-table", {file("META-INF/mods.toml", "[mods]\nmodId = \"x\"\n")}, "none"},
      {"inline-array",
       {file("META-INF/mods.toml", "mods = [{modId = \"inline\"}]\n")},
       "id inline"},
      {"first-not-table",
       {file("META-INF/mods.toml", "mods = [\"x\", {modId = \"y\"}]\n")},
       "none"},
      {"empty-array", {file("META-INF/mods.toml", "mods = []\n")}, "none"},
      {"date-id", {file("META-INF/mods.toml", "[[mods]]\nmodId = 1979-05-27\n")}, "none"},
      {"time-id", {file("META-INF/mods.toml", "[[mods]]\nmodId = 07:32:00\n")}, "none"},
      {"number-id", {file("META-INF/mods.toml", "[[mods]]\nmodId = 3\n")}, "none"},
      {"empty-id-falls-through",
       {file("META-INF/mods.toml", "[[mods]]\nmodId = \"\"\n"),
        file("mcmod.info", R"({"modid": "legacy"})")},
       "id legacy"},
      {"later-element-ignored",
       {file("META-INF/mods.toml", "[[mods]]\nversion = \"1\"\n[[mods]]\nmodId = \"second\"\n")},
       "none"},
      {"syntax-error",
       {file("META-INF/mods.toml", "[[mods]]\nmodId = \"unterminated\n")},
       "error Toml"},
      {"duplicate-key",
       {file("META-INF/mods.toml", "[[mods]]\nmodId = \"a\"\nmodId = \"b\"\n")},
       "error Toml"},
      {"one-bom",
       {hex_file("META-INF/mods.toml",
                 "efbbbf"
                 "5b5b6d6f64735d5d0a6d6f644964203d2022626f6d220a")},
       "id bom"},
      {"two-boms",
       {hex_file("META-INF/mods.toml",
                 "efbbbfefbbbf"
                 "5b5b6d6f64735d5d0a6d6f644964203d2022626f6d220a")},
       "error Toml"},
      {"crlf", {file("META-INF/mods.toml", "[[mods]]\r\nmodId = \"crlf\"\r\n")}, "id crlf"},
  });
}

TEST(ModIdFromJar, LenientJsonLineBreakRepairAndText) {
  // cccmod.info and neimod.info get the line break repair before parsing, the other files do not.
  // An id split as "ab", line feed, "cd" is therefore joined to "abcd" there, while mcmod.info
  // gives "ab cd" through the lenient parse. The repair does not look at strings: an empty line
  // inside one becomes a valid escape, but between members or after the end it leaves a stray
  // backslash and n that no JSON parse accepts. In "raw-c1" the tab in the description forces the
  // second parse, which also changes the id.
  expect_jar_table({
      {"raw-tab", {file("fabric.mod.json", "{\"id\": \"a\tb\"}")}, "id a b"},
      {"raw-control",
       {file("fabric.mod.json",
             "{\"id\": \"a\x01"
             "b\"}")},
       "id a b"},
      {"raw-c1",
       {file("mcmod.info",
             "{\"modid\": \"a\xC2\x85"
             "b\", \"description\": \"x\ty\"}")},
       "id a b"},
      {"c1-kept",
       {file("mcmod.info",
             "{\"modid\": \"a\xC2\x85"
             "b\"}")},
       "id a\xC2\x85"
       "b"},
      {"ccc-joins-split-id", {file("cccmod.info", "{\"modid\": \"ab\ncd\"}")}, "id abcd"},
      {"mcmod-spaces-split-id", {file("mcmod.info", "{\"modid\": \"ab\ncd\"}")}, "id ab cd"},
      {"nei-joins-split-id", {file("neimod.info", "{\"modid\": \"ab\ncd\"}")}, "id abcd"},
      {"ccc-empty-line-in-string",
       {file("cccmod.info", "{\"modid\": \"c\", \"description\": \"x\n\ny\"}")},
       "id c"},
      {"mcmod-empty-line-in-string",
       {file("mcmod.info", "{\"modid\": \"m\", \"description\": \"x\n\ny\"}")},
       "id m"},
      {"ccc-empty-line-outside",
       {file("cccmod.info", "{\"modid\": \"c\",\n\n\"version\": \"1\"}")},
       "error Json"},
      {"ccc-empty-line-after", {file("cccmod.info", "[{\"modid\": \"c\"}]\n\n")}, "error Json"},
      {"ccc-crlf", {file("cccmod.info", "{\"modid\":\r\n \"crlf\"}\r\n")}, "id crlf"},
      {"bom",
       {hex_file("fabric.mod.json",
                 "efbbbf"
                 "7b226964223a22626f6d227d")},
       "id bom"},
      {"two-boms",
       {hex_file("fabric.mod.json",
                 "efbbbfefbbbf"
                 "7b226964223a22626f6d227d")},
       "error Json"},
      {"invalid-utf8",
       {hex_file("fabric.mod.json", "7b226964223a2261ff62227d")},
       "id a\xEF\xBF\xBD"
       "b"},
      {"utf16-is-not-json", {hex_file("fabric.mod.json", "fffe7b00")}, "error Json"},
  });
}

// Nested jars are looked at only when the outer jar's own metadata gives no id, so a broken one
// does no harm below a jar that names itself. Each is searched to its full depth before its
// neighbour. One without an id passes the search on, but one that cannot be opened or parsed ends
// it with that error.
TEST(ModIdFromJar, NestedJarsInNameOrderDepthFirst) {
  // Json::array states that this is a list even though it has one element, rather than leaving
  // that to the braces.
  const Json alpha = Json::array({fabric_file("alpha")});
  const Json beta = Json::array({fabric_file("beta")});
  // Names are compared by bytes, not by archive order or alphabet: "-" (2D) sorts before "." (2E),
  // so a-b.jar comes before a.jar, and "B" (42) comes before "a" (61). A nested jar must lie below
  // META-INF/jarjar/ and end in ".jar", both in exactly this case; deeper folders are fine. A
  // non-ASCII name counts when its entry is flagged as UTF-8 and is skipped when it is not.
  expect_jar_table({
      {"name-order",
       {jar("META-INF/jarjar/b.jar", beta), jar("META-INF/jarjar/a.jar", alpha)},
       "id alpha"},
      {"first-without-id",
       {jar("META-INF/jarjar/a.jar", {file("readme.txt", "x")}),
        jar("META-INF/jarjar/b.jar", beta)},
       "id beta"},
      {"byte-order",
       {jar("META-INF/jarjar/a.jar", alpha), jar("META-INF/jarjar/a-b.jar", beta)},
       "id beta"},
      {"capitals-first",
       {jar("META-INF/jarjar/a.jar", alpha), jar("META-INF/jarjar/B.jar", beta)},
       "id beta"},
      {"prefix-first",
       {jar("META-INF/jarjar/a.jar.jar", beta), jar("META-INF/jarjar/a.jar", alpha)},
       "id alpha"},
      {"depth-first",
       {jar("META-INF/jarjar/b.jar", beta),
        jar("META-INF/jarjar/a.jar",
            {file("readme.txt", "x"),
             jar("META-INF/jarjar/inner.jar", {fabric_file("inner")}, "stored")})},
       "id inner"},
      {"sub-folder", {jar("META-INF/jarjar/deps/x.jar", alpha)}, "id alpha"},
      {"not-nested",
       {jar("META-INF/jarjar/lib.JAR", alpha), jar("META-INF/jars/x.jar", alpha),
        jar("META-INF/jarjar/x.jar.bak", alpha), jar("meta-inf/jarjar/x.jar", alpha),
        jar("x/META-INF/jarjar/y.jar", alpha)},
       "none"},
      {"top-level-first", {jar("META-INF/jarjar/a.jar", alpha), fabric_file("top")}, "id top"},
      {"top-level-id-skips-broken-nested",
       {file("META-INF/jarjar/a.jar", "not a jar"), file("META-INF/mods.toml", mods_toml("t"))},
       "id t"},
      {"top-level-failure-first",
       {jar("META-INF/jarjar/a.jar", alpha), file("fabric.mod.json", "{")},
       "error Json"},
      {"corrupt-first",
       {file("META-INF/jarjar/a.jar", "not a jar at all, only text"),
        jar("META-INF/jarjar/b.jar", beta)},
       "error Zip"},
      {"empty-entry",
       {file("META-INF/jarjar/a.jar", ""), jar("META-INF/jarjar/b.jar", beta)},
       "error Zip"},
      {"nested-failure",
       {jar("META-INF/jarjar/a.jar", {file("META-INF/mods.toml", "[[mods")}),
        jar("META-INF/jarjar/b.jar", beta)},
       "error Toml"},
      {"stored-nested", {jar("META-INF/jarjar/s.jar", alpha, "stored")}, "id alpha"},
      {"flagged-utf8-name",
       {{{"raw_name_hex", "4d4554412d494e462f6a61726a61722fc3bc2e6a6172"},  // .../ü.jar
         {"utf8_flag", true},
         {"zip", {{"entries", alpha}}}}},
       "id alpha"},
      {"legacy-name-is-skipped",
       {{{"raw_name_hex", "4d4554412d494e462f6a61726a61722f812e6a6172"},  // .../<0x81>.jar
         {"utf8_flag", false},
         {"zip", {{"entries", alpha}}}}},
       "none"},
  });
}

TEST(ModIdFromJar, ZipFailuresOfTheJarAndOfEntriesThatAreRead) {
  // Nothing at all, a lone entry signature, and plain text: each lacks the end record through
  // which a zip is opened.
  for (std::string_view data : {std::string_view(""), std::string_view("PK\x03\x04"),
                                std::string_view("plain text that is long enough to look")}) {
    auto result = read_mod_id_from_jar(bytes_of(data));
    EXPECT_EQ(outcome(result), "error Zip") << debug_quote(data);
  }
  // Checks the full message, because outcome() shows just the kind of error.
  auto short_data = read_mod_id_from_jar(bytes_of("PK"));
  ASSERT_FALSE(short_data);
  EXPECT_EQ(short_data.error().message(),
            "failed to read mod jar as zip archive: unable to locate the end of central directory "
            "record.");

  test::TempDir dir;
  // The two "unread" jars place the damage or the bzip2 method in a class file that the search has
  // no reason to open, so they must still give their id. The truncated jar fails even though its
  // metadata comes first, because a zip is opened through the directory at its end.
  test::make_archives(
      Json::array({
          {{"file", "damaged.jar"},
           {"entries", {file("fabric.mod.json", fabric("x"))}},
           {"damage", "deflate"}},
          {{"file", "crc.jar"},
           {"entries", {file("fabric.mod.json", fabric("x"), "stored")}},
           {"damage", "crc"}},
          {{"file", "bzip2.jar"}, {"entries", {file("fabric.mod.json", fabric("x"), "bzip2")}}},
          {{"file", "unread-damaged.jar"},
           {"entries", {file("a/B.class", std::string(300, 'c')), fabric_file("fine")}},
           {"damage", "deflate"}},
          {{"file", "unread-bzip2.jar"},
           {"entries", {file("a/B.class", "c", "bzip2"), fabric_file("fine")}}},
          {{"file", "truncated.jar"},
           {"entries", {fabric_file("x"), file("pad", std::string(2000, 'p'), "stored")}},
           {"damage", "truncate"}},
          {{"file", "zip64.jar"},
           {"entries", {file("readme", "x"), fabric_file("sixty-four")}},
           {"zip64", true}},
      }),
      dir.path());
  // Damage found while an entry is being read counts as Io, both for a broken deflate stream and
  // for a wrong checksum. A compression method that cannot be read counts as Zip, like a broken
  // archive.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"damaged.jar", "error Io"},     {"crc.jar", "error Io"},
      {"bzip2.jar", "error Zip"},      {"unread-damaged.jar", "id fine"},
      {"unread-bzip2.jar", "id fine"}, {"truncated.jar", "error Zip"},
      {"zip64.jar", "id sixty-four"},
  };
  for (const auto& [name, result] : expected) {
    EXPECT_EQ(outcome(read_mod_id_from_jar(bytes_of(test::read_file(dir.path() / name)))), result)
        << name;
  }
}

// Meeting a bound is not an error. The jar concerned simply yields no id, and the search goes on
// with the next nested jar, if there is one.
TEST(ModIdFromJar, BoundsEndTheSearchOfTheJarThatMeetsThem) {
  const Json alpha = Json::array({fabric_file("alpha")});
  test::TempDir dir;
  // The depth bound lies between eight and nine levels. Metadata may have 16 << 20 = 16,777,216
  // bytes: fabric("b") has 11 characters and the padding fills the rest exactly, while one byte
  // more ends the search before mods.toml is tried. The big nested jar merely declares 256 << 20
  // plus one byte, so it is skipped without such a file being written. In the last jar the 17 MiB
  // entry ends the search of a.jar, but b.jar is still read.
  test::make_archives(
      Json::array({
          {{"file", "eight.jar"},
           {"entries", {fabric_file("deep")}},
           {"nest", {{"depth", 8}, {"name", "META-INF/jarjar/n.jar"}}}},
          {{"file", "nine.jar"},
           {"entries", {fabric_file("deep")}},
           {"nest", {{"depth", 9}, {"name", "META-INF/jarjar/n.jar"}}}},
          {{"file", "big-metadata.jar"},
           {"entries",
            {{{"name", "fabric.mod.json"}, {"zeros", (16 << 20) + 1}},
             file("META-INF/mods.toml", mods_toml("t"))}}},
          {{"file", "metadata-at-bound.jar"},
           {"entries",
            {{{"name", "fabric.mod.json"},
              {"data", fabric("b") + std::string((16 << 20) - 11, ' ')}}}}},
          {{"file", "big-nested.jar"},
           {"entries",
            {{{"name", "META-INF/jarjar/a.jar"},
              {"zip", {{"entries", {fabric_file("hidden")}}}},
              {"declared_size", (256 << 20) + 1}},
             jar("META-INF/jarjar/b.jar", alpha)}}},
          {{"file", "big-metadata-nested.jar"},
           {"entries",
            {jar("META-INF/jarjar/a.jar", {{{"name", "mcmod.info"}, {"zeros", 17 << 20}}}),
             jar("META-INF/jarjar/b.jar", alpha)}}},
      }),
      dir.path());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"eight.jar", "id deep"},       {"nine.jar", "none"},
      {"big-metadata.jar", "none"},   {"metadata-at-bound.jar", "id b"},
      {"big-nested.jar", "id alpha"}, {"big-metadata-nested.jar", "id alpha"},
  };
  for (const auto& [name, result] : expected) {
    EXPECT_EQ(outcome(read_mod_id_from_jar(bytes_of(test::read_file(dir.path() / name)))), result)
        << name;
  }
}

TEST(ModIdFromJarFile, FallsBackToTheFileNameOnlyWhenTheJarNamesNoId) {
  test::TempDir dir;
  // The names of the "real" and broken jars would also give an id, "named" and "broken". So these
  // cases show that the name is ignored when the jar has its own id and when reading it fails.
  test::make_archives(Json::array({
                          {{"file", "foo-1.0.jar"}, {"entries", {file("a/B.class", "x")}}},
                          {{"file", "1.0-nothing.jar"}, {"entries", {file("a/B.class", "x")}}},
                          {{"file", "named-1.0.jar"}, {"entries", {fabric_file("real")}}},
                          {{"file", "broken-1.0.jar"}, {"entries", {file("fabric.mod.json", "{")}}},
                      }),
                      dir.path());
  test::write_file(dir.path() / "text-1.0.jar", "not a zip archive, only some text");

  struct Case {
    std::string file;
    std::string expected;
    // The exact messages expected, in order; empty means that the case must log nothing under this
    // target.
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"foo-1.0.jar", "id foo", {"Using filename fallback for mod id 'foo': foo-1.0.jar"}},
      {"1.0-nothing.jar", "none", {}},
      {"named-1.0.jar", "id real", {}},
      {"broken-1.0.jar", "error Json", {}},
      {"text-1.0.jar", "error Zip", {}},
      {"missing-1.0.jar", "error Io", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A new capture for each case keeps the warnings of earlier cases out of the comparison.
    test::LogCapture logs;
    EXPECT_EQ(outcome(read_mod_id_from_jar_file(dir.path() / c.file)), c.expected);
    std::vector<std::string> warnings;
    // Records of other targets are left out, so unrelated logging cannot fail the test.
    for (const test::CapturedRecord& record : logs.with_target("utils::mod_id")) {
      EXPECT_EQ(record.level, Level::Warn);
      warnings.push_back(record.message);
    }
    EXPECT_EQ(warnings, c.warnings);
  }

  auto missing = read_mod_id_from_jar_file(dir.path() / "missing-1.0.jar");
  ASSERT_FALSE(missing);
  // Only the start is compared, since the rest of the message depends on the operating system.
  EXPECT_TRUE(missing.error().message().starts_with("file I/O failed while reading mod jar: "))
      << missing.error().message();
  // A folder exists but has no bytes to read, so it must fail as Io and not as a broken zip.
  auto folder = read_mod_id_from_jar_file(dir.path());
  EXPECT_EQ(outcome(folder), "error Io");
}

}  // namespace
}  // namespace tarvin::utils
