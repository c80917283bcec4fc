/*
 * Pins down how content records are read from JSON and written back, and how a record's path is
 * resolved below the game folder. Round trips compare the written text exactly, while refusals
 * compare only the start of the error message. Object is tested first, then ModEntry, which nests
 * an Object, and finally resolve_content_path, which must give either a path inside the base or an
 * error.
 */
#include "instance/content/content.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "instance/record_checks.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using testing::expect_round_trip;
using ::testing::HasSubstr;
using testing::read_as;
using testing::refusal;
using ::testing::StartsWith;

// Fields stand in the order the writer uses and the URL is already in normal form, so the same
// text serves as input and as expected output.
constexpr std::string_view kObject =
    R"({"path":"mods/a.jar","sha1":"da39a3ee5e6b4b0d3255bfef95601890afd80709","size":12,"url":"https://cdn.example/a.jar"})";

TEST(ContentObject, ReadsAndWritesTheFourFields) {
  struct Case {
    std::string_view json;
    std::string_view written;
  };
  // The second case shows that unknown fields are dropped and that empty path and digest are
  // accepted; the third takes the largest 64-bit size and a URL whose scheme and host are lowered
  // and given a "/". The last is the positional form, which is written back as an object.
  const Case cases[] = {
      {kObject, kObject},
      {R"({"url":"https://cdn.example/a.jar","size":0,"name":"x","sha1":"","path":""})",
       R"({"path":"","sha1":"","size":0,"url":"https://cdn.example/a.jar"})"},
      {R"({"path":"a\\b","sha1":"s","size":18446744073709551615,"url":"HTTPS://CDN.Example"})",
       R"({"path":"a\\b","sha1":"s","size":18446744073709551615,"url":"https://cdn.example/"})"},
      {R"(["config/x.toml","s",1,"http://h/x"])",
       R"({"path":"config/x.toml","sha1":"s","size":1,"url":"http://h/x"})"},
  };
  for (const Case& c : cases) expect_round_trip<Object>(c.json, c.written);
}

TEST(ContentObject, RefusesFaultyFields) {
  struct Case {
    std::string_view json;
    std::string_view starts;
  };
  // Sizes must be written as integers: 1.0 and 1e3 are refused although their values are whole,
  // and 18446744073709551616 is one above the largest 64-bit value.
  const Case cases[] = {
      {R"({"path":"p","sha1":"s","size":-1,"url":"http://h/"})", "invalid value: integer `-1`"},
      {R"({"path":"p","sha1":"s","size":1.0,"url":"http://h/"})", "invalid type: floating point"},
      {R"({"path":"p","sha1":"s","size":1e3,"url":"http://h/"})", "invalid type: floating point"},
      {R"({"path":"p","sha1":"s","size":18446744073709551616,"url":"http://h/"})", "invalid type"},
      {R"({"path":"p","sha1":"s","size":"1","url":"http://h/"})", "invalid type: string"},
      {R"({"path":"p","sha1":"s","size":1})", "missing field `url`"},
      {R"({"path":"p","sha1":"s","size":1,"url":null})", "invalid type: null"},
      {R"({"path":"p","sha1":"s","size":1,"url":""})", ""},
      {R"({"path":"p","sha1":"s","size":1,"url":"mods/a.jar"})", ""},
      {R"({"sha1":"s","size":1,"url":"http://h/"})", "missing field `path`"},
      {R"({"path":"p","size":1,"url":"http://h/"})", "missing field `sha1`"},
      {R"({"path":"p","sha1":"s","sha1":"s","size":1,"url":"http://h/"})",
       "duplicate field `sha1`"},
      {R"(["p","s",1])", "invalid length 3, expected struct Object with 4 elements"},
      {"null", "invalid type: null, expected struct Object"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(refusal<Object>(c.json), StartsWith(c.starts)) << c.json;
    // An empty expected start matches any text, so the two faulty URL cases rest on this check,
    // which sees that reading failed at all.
    EXPECT_NE(refusal<Object>(c.json), "<accepted>") << c.json;
  }
}

TEST(ModEntry, WritesTheOsListOnlyWhenItHoldsNames) {
  const std::string object(kObject);
  expect_round_trip<ModEntry>(R"({"mod_id":"sodium","object":)" + object + "}",
                              R"({"mod_id":"sodium","object":)" + object + "}");
  expect_round_trip<ModEntry>(R"({"os":[],"mod_id":"sodium","object":)" + object + "}",
                              R"({"mod_id":"sodium","object":)" + object + "}");
  expect_round_trip<ModEntry>(
      R"({"mod_id":"m","object":)" + object + R"(,"os":["linux","windows"]})",
      R"({"mod_id":"m","object":)" + object + R"(,"os":["linux","windows"]})");
  // The positional form may leave out the trailing os list, and names in it keep their case, as
  // "Windows" does below.
  expect_round_trip<ModEntry>(R"(["m",)" + object + "]",
                              R"({"mod_id":"m","object":)" + object + "}");
  expect_round_trip<ModEntry>(R"(["m",)" + object + R"(,["Windows"]])",
                              R"({"mod_id":"m","object":)" + object + R"(,"os":["Windows"]})");
}

TEST(ModEntry, ListsAreAllOrNothing) {
  const std::string object(kObject);
  EXPECT_EQ(read_as<std::vector<ModEntry>>("[]").value(), std::vector<ModEntry>{});
  struct Case {
    std::string json;
    std::string_view starts;
  };
  // An os of null is refused although leaving the field out is allowed. In the two-entry case the
  // first entry is sound, yet the fault in the second refuses the whole list.
  const Case cases[] = {
      {"null", "invalid type: null, expected a sequence"},
      {"{}", "invalid type: map, expected a sequence"},
      {R"([{"mod_id":"m","object":)" + object + R"(,"os":null}])", "invalid type: null"},
      {R"([{"object":)" + object + "}]", "missing field `mod_id`"},
      {R"([{"mod_id":"m"}])", "missing field `object`"},
      {R"([{"mod_id":"a","object":)" + object + R"(},{"mod_id":"b","object":{}}])",
       "missing field `path`"},
      {R"([["m"]])", "invalid length 1, expected struct ModEntry with 3 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(refusal<std::vector<ModEntry>>(c.json), StartsWith(c.starts)) << c.json;
  }
}

TEST(ContentPath, StaysInsideTheGameFolder) {
  const fs::path base = "/data/instances/pack/minecraft";
  struct Case {
    std::string_view path;
    std::optional<fs::path> resolved;
  };
  // A ".." is allowed while the path stays below the base: "config/../options.txt" goes down one
  // and back up, but "a/../../x" goes one higher than it came. "a/.." and "." end at the base
  // itself, which names no file. The explicit length 3 keeps the NUL, where a plain literal would
  // end at "a".
  const Case cases[] = {
      {"mods/a.jar", base / "mods" / "a.jar"},
      {"./config//x.toml", base / "config" / "x.toml"},
      {"config/../options.txt", base / "options.txt"},
      {"a/./b/", base / "a" / "b"},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a/..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"mods\\..\\..\\x", std::nullopt},
      {"C:/x", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_content_path(base, c.path);
    if (c.resolved) {
      // Stops before the dereference below, which is undefined when the result holds an error.
      ASSERT_TRUE(resolved.has_value()) << c.path << ": " << resolved.error().message();
      EXPECT_EQ(*resolved, *c.resolved) << c.path;
    } else {
      EXPECT_FALSE(resolved.has_value()) << c.path << " -> " << resolved.value_or(fs::path());
    }
  }
}

}  // namespace
}  // namespace tarvin::instance
