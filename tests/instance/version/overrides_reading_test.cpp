// Reading the table texts: both record forms, nulls, duplicates and what is refused.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "instance/version/overrides.hpp"

namespace tarvin::instance {
namespace {

using testing::HasSubstr;

// The text is wrapped in whitespace and repeats key "a", so the table must tolerate blanks at both
// ends and let the last value of a repeated key win: "a" ends as "2". An empty object is a valid,
// empty table.
TEST(LibraryTableReading, VersionTable) {
  auto table = deserialize_lwjgl_version_matches(
      " \n{\"1.20.1\": \"3.3.1\", \"a\": \"1\", \"a\": \"2\"}\n ");
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(*table, (LwjglVersionMatches{{"1.20.1", "3.3.1"}, {"a", "2"}}));
  EXPECT_EQ(*deserialize_lwjgl_version_matches("{}"), LwjglVersionMatches{});

  // A version must be a string, the document must be an object, and nothing but whitespace may
  // follow it. The split literal is one list element: adjacent literals join into {"a": "1"}x, so
  // it tests trailing text, not two inputs.
  for (const char* text :
       {R"({"a": 1})", R"({"a": null})", R"([])", R"(["a"])", "null", R"({"a": "1"} {})",
        R"({"a": "1"})"
        "x",
        ""}) {
    EXPECT_FALSE(deserialize_lwjgl_version_matches(text)) << text;
  }
}

// An empty message still demands a refusal but leaves its wording open, because HasSubstr("")
// matches whatever the error says.
struct Refusal {
  std::string text;
  std::string message;  // part of the error text
};

TEST(LibraryTableReading, OverrideTableForms) {
  // The object form ignores fields it doesn't know, at the top (uid) and inside a set
  // (formatVersion, conflicts, volatile). The group ids are read into a set, so the doubled
  // "org.lwjgl" leaves two members of the three listed.
  auto object = deserialize_library_overrides(
      R"({"uid": "skipped", "lwjgl_group_ids": ["org.lwjgl", "org.lwjgl", "net.java.jinput"],
          "overrides": [{"libraries": [{"name": "org.lwjgl:lwjgl:3.3.1"}], "version": "3.3.1",
                         "formatVersion": 1, "conflicts": [{"uid": "org.lwjgl"}], "volatile": true}]})");
  ASSERT_TRUE(object) << object.error().message();
  EXPECT_EQ(object->lwjgl_group_ids,
            (std::unordered_set<std::string>{"org.lwjgl", "net.java.jinput"}));
  ASSERT_EQ(object->overrides.size(), 1u);
  EXPECT_EQ(object->overrides[0],
            (Replacement{{Library{.name = "org.lwjgl:lwjgl:3.3.1"}}, "3.3.1"}));

  // In the array form, position replaces the field name: group ids then overrides, and within a
  // set libraries then version. Both forms may mix in one list, and named fields may come in
  // either order, as the second set shows with its version first.
  auto array =
      deserialize_library_overrides(R"([["g"], [[[], "1"], {"version": "2", "libraries": []}]])");
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(*array, (LibraryOverrides{{"g"}, {Replacement{{}, "1"}, Replacement{{}, "2"}}}));

  // Both fields are required, null doesn't count as an empty list, and known fields may not repeat
  // even with equal values, unlike keys of the version table. The array form needs its exact
  // length: [[]] holds one element of two and [[], [], []] one too many.
  const std::vector<Refusal> refusals = {
      {R"({"overrides": []})", "missing field `lwjgl_group_ids`"},
      {R"({"lwjgl_group_ids": []})", "missing field `overrides`"},
      {R"({"lwjgl_group_ids": null, "overrides": []})", "invalid type: null"},
      {R"({"lwjgl_group_ids": [1], "overrides": []})", "invalid type: integer `1`"},
      {R"({"lwjgl_group_ids": "org.lwjgl", "overrides": []})", "invalid type"},
      {R"({"lwjgl_group_ids": [], "lwjgl_group_ids": [], "overrides": []})",
       "duplicate field `lwjgl_group_ids`"},
      {R"([[]])", "invalid length 1, expected struct LibraryOverrides with 2 elements"},
      {R"([[], [], []])", ""},
      {R"("text")", "expected struct LibraryOverrides"},
      {R"(null)", "expected struct LibraryOverrides"},
      {R"({"lwjgl_group_ids": [], "overrides": [null]})", "expected struct Replacement"},
      {R"({"lwjgl_group_ids": [], "overrides": [[[]]]})",
       "invalid length 1, expected struct Replacement with 2 elements"},
      {R"({"lwjgl_group_ids": [], "overrides": [{"version": "1"}]})", "missing field `libraries`"},
      {R"({"lwjgl_group_ids": [], "overrides": [{"libraries": []}]})", "missing field `version`"},
      {R"({"lwjgl_group_ids": [], "overrides": [{"libraries": [], "version": "1", "version": "1"}]})",
       "duplicate field `version`"},
      {R"({"lwjgl_group_ids": [], "overrides": [{"libraries": [null], "version": "1"}]})",
       "expected struct Library"},
      {R"({"lwjgl_group_ids": [], "overrides": []} [])", ""},
  };
  // The ASSERT ends the test at the first text that is accepted, because the next line reads
  // error(), which needs a failed result.
  for (const Refusal& refusal : refusals) {
    auto result = deserialize_library_overrides(refusal.text);
    ASSERT_FALSE(result) << refusal.text;
    EXPECT_THAT(result.error().message(), HasSubstr(refusal.message)) << refusal.text;
  }
}

TEST(LibraryTableReading, PatchTableForms) {
  // The four entries cover null optionals, an object with mixed contents, the positional form and
  // present but empty values. The repeated "a:b:1" collapses to one match.
  auto entries = deserialize_library_patches(R"([
      {"_comment": "skipped", "match": ["a:b:1", "a:b:1"], "override": null, "additionalLibraries": null},
      {"match": [], "override": {"rules": [{"action": "allow"}], "natives": null, "downloads": {}}},
      [["c:d:2"], [null, {"osx": "natives-osx"}, null], [{"name": "e:f:3"}]],
      {"match": ["g:h:4"], "override": {}, "additionalLibraries": []}
  ])");
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[0], (LibraryPatches{.match = {"a:b:1"}}));
  // A null inside the patch counts as absent too, so natives stays unset, while the empty
  // downloads object gives a set but empty value.
  EXPECT_EQ((*entries)[1], (LibraryPatches{.match = {},
                                           .override_patch = LibraryPatch{
                                               .downloads = LibraryDownloads{},
                                               .rules = std::vector<Rule>{{.action = "allow"}}}}));
  // Position decides here as well: match, override, additional libraries. In the inner array of
  // three, natives is the second place, and the nulls around it leave their fields unset.
  EXPECT_EQ((*entries)[2],
            (LibraryPatches{
                .match = {"c:d:2"},
                .override_patch = LibraryPatch{.natives =
                                                   std::unordered_map<std::string, std::string>{
                                                       {"osx", "natives-osx"}}},
                .additional_libraries = std::vector<Library>{{.name = "e:f:3"}}}));
  // An empty object or list isn't the same as null: both optionals hold a value here, whereas in
  // the first entry neither does.
  EXPECT_EQ((*entries)[3], (LibraryPatches{.match = {"g:h:4"},
                                           .override_patch = LibraryPatch{},
                                           .additional_libraries = std::vector<Library>{}}));

  // Null is accepted for optional fields alone: it fails as match, as a member of match and as a
  // natives value. Wrong lengths, repeated fields and trailing text are refused as in the override
  // table.
  const std::vector<Refusal> refusals = {
      {R"({})", "expected a sequence"},
      {R"([{"override": null}])", "missing field `match`"},
      {R"([{"match": null}])", "invalid type: null"},
      {R"([{"match": [null]}])", "invalid type: null"},
      {R"([{"match": [], "match": []}])", "duplicate field `match`"},
      {R"([[[]]])", "invalid length 1, expected struct LibraryPatches with 3 elements"},
      {R"([[[], null, null, null]])", ""},
      {R"([null])", "expected struct LibraryPatches"},
      {R"([{"match": [], "override": 5}])",
       "invalid type: integer `5`, expected struct LibraryPatch"},
      {R"([{"match": [], "override": [null]}])",
       "invalid length 1, expected struct LibraryPatch with 3 elements"},
      {R"([{"match": [], "override": {"rules": {}}}])", "invalid type"},
      {R"([{"match": [], "override": {"natives": {"osx": null}}}])", "invalid type: null"},
      {R"([{"match": [], "override": {"rules": [], "rules": []}}])", "duplicate field `rules`"},
      {R"([{"match": [], "additionalLibraries": {}}])", "invalid type"},
      {R"([] x)", ""},
  };
  for (const Refusal& refusal : refusals) {
    auto result = deserialize_library_patches(refusal.text);
    ASSERT_FALSE(result) << refusal.text;
    EXPECT_THAT(result.error().message(), HasSubstr(refusal.message)) << refusal.text;
  }
}

}  // namespace
}  // namespace tarvin::instance
