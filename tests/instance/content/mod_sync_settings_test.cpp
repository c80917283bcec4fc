/*
 * Pins the JSON forms of ModSyncSettings, OptionalModSet and SyncPolicy, and the texts of
 * ModSyncError. Accepted settings and sets go through expect_round_trip, which takes the JSON to
 * read and the JSON that must be written back, so defaults and key order show in the second text.
 * Refused input goes through refusal, which yields the error text to compare. The larger tests
 * keep their cases in tables, and the refusal tables print the JSON of a failing case.
 */
#include "instance/content/mod_sync_settings.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "instance/content/mod_sync_error.hpp"
#include "instance/record_checks.hpp"
#include "utils/error.hpp"

namespace tarvin::instance {
namespace {

using testing::expect_round_trip;
using testing::read_as;
using testing::refusal;
using ::testing::StartsWith;

// Has its keys in the order in which they are written and leaves none out, so the same text serves
// as input and as expected output. The Cyrillic name must come back as it is, not as escapes.
constexpr std::string_view kSet =
    R"({"id":"shaders","display_name":{"en":"Shaders","ru":"Шейдеры"},"enabled_by_default":true,"mod_ids":["iris","sodium"]})";

TEST(ModSyncSettings, FillsDefaultsAndWritesEveryKey) {
  const std::string set(kSet);
  struct Case {
    std::string json;
    std::string written;
  };
  // The delta object shows a variant given as a one-key object with null, beside an unknown key
  // that is skipped. The mirror_fast case gives the keys in reverse and gets them back in the
  // fixed order. An array is read by position, and what is left off its end takes the default:
  // ["delta"] yields three empty lists.
  const Case cases[] = {
      {R"({"mode":"mirror"})",
       R"({"mode":"mirror","required":[],"blocked":[],"optional_sets":[]})"},
      {R"({"mode":{"delta":null},"extra":{"x":[1,2]}})",
       R"({"mode":"delta","required":[],"blocked":[],"optional_sets":[]})"},
      {R"({"optional_sets":[)" + set +
           R"(],"blocked":["b"],"required":["a","c"],"mode":"mirror_fast"})",
       R"({"mode":"mirror_fast","required":["a","c"],"blocked":["b"],"optional_sets":[)" + set +
           "]}"},
      {R"(["delta"])", R"({"mode":"delta","required":[],"blocked":[],"optional_sets":[]})"},
      {R"(["delta",["a"],["b"],[]])",
       R"({"mode":"delta","required":["a"],"blocked":["b"],"optional_sets":[]})"},
  };
  for (const Case& c : cases) expect_round_trip<ModSyncSettings>(c.json, c.written);
}

TEST(ModSyncSettings, RefusesFaultySettings) {
  const std::string set(kSet);
  struct Case {
    std::string json;
    std::string_view text;
  };
  // Leaving out a list gives an empty one, but null in its place is refused. The mode has no
  // default, so an empty array fails where ["delta"] passes, and a fifth element is one too many.
  const Case cases[] = {
      {R"({"required":["a"]})", "missing field `mode`"},
      {R"({"mode":"Mirror"})",
       "unknown variant `Mirror`, expected one of `delta`, `mirror`, `mirror_fast`"},
      {R"({"mode":"full"})",
       "unknown variant `full`, expected one of `delta`, `mirror`, `mirror_fast`"},
      {R"({"mode":null})", "expected value"},
      {R"({"mode":"delta","mode":"delta"})", "duplicate field `mode`"},
      {R"({"mode":"delta","required":null})", "invalid type: null, expected a sequence"},
      {R"({"mode":"delta","blocked":[1]})", "invalid type: integer `1`, expected a string"},
      {"[]", "invalid length 0, expected struct ModSyncSettings with 4 elements"},
      {R"(["delta",[],[],[],1])", "trailing characters"},
      {R"({"mode":"delta","optional_sets":[)" + set + R"(,{"id":"x","display_name":"X"}]})",
       "missing field `mod_ids`"},
  };
  for (const Case& c : cases) {
    // Compares just the beginning, so whatever follows the listed text is left open.
    EXPECT_THAT(refusal<ModSyncSettings>(c.json), StartsWith(c.text)) << c.json;
  }
}

TEST(OptionalModSet, ReadsObjectAndArrayForms) {
  expect_round_trip<OptionalModSet>(kSet, kSet);
  // The flag is missing from the input and must be written as false.
  expect_round_trip<OptionalModSet>(
      R"({"mod_ids":[],"id":"x","display_name":"X"})",
      R"({"id":"x","display_name":"X","enabled_by_default":false,"mod_ids":[]})");
  expect_round_trip<OptionalModSet>(
      R"(["x","X",true,["a"]])",
      R"({"id":"x","display_name":"X","enabled_by_default":true,"mod_ids":["a"]})");
  struct Case {
    std::string_view json;
    std::string_view text;
  };
  // Unlike the settings above, an array here needs its four elements, although the object form may
  // leave out the flag. In ["x","X",["a"]] the list stands where the flag belongs, so the type
  // error comes before the length is judged.
  const Case cases[] = {
      {R"({"id":"x","mod_ids":[]})", "missing field `display_name`"},
      {R"({"id":"x","display_name":null,"mod_ids":[]})",
       "data did not match any variant of untagged enum LocalizedString"},
      {R"({"id":"x","display_name":"X","enabled_by_default":true})", "missing field `mod_ids`"},
      {R"({"display_name":"X","mod_ids":[]})", "missing field `id`"},
      {R"({"id":"x","display_name":"X","mod_ids":[],"enabled_by_default":null})",
       "invalid type: null, expected a boolean"},
      {R"(["x","X",true])", "invalid length 3, expected struct OptionalModSet with 4 elements"},
      {R"(["x","X",["a"]])", "invalid type: sequence, expected a boolean"},
      {R"(["x","X",true,[],1])", "trailing characters"},
      {R"({"id":"x","id":"y","display_name":"X","mod_ids":[]})", "duplicate field `id`"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(refusal<OptionalModSet>(c.json), StartsWith(c.text)) << c.json;
  }
}

TEST(SyncPolicy, ReadsTheThreeTextsOnly) {
  EXPECT_EQ(read_as<SyncPolicy>(R"("on_update")").value(), SyncPolicy::OnUpdate);
  // A policy too may be written as a one-key object holding null.
  EXPECT_EQ(read_as<SyncPolicy>(R"({"always":null})").value(), SyncPolicy::Always);
  EXPECT_EQ(utils::json::write(SyncPolicy::AlwaysFast), R"("always_fast")");
  EXPECT_EQ(refusal<SyncPolicy>(R"("never")"),
            "unknown variant `never`, expected one of `on_update`, `always`, `always_fast`");
  EXPECT_EQ(refusal<SyncPolicy>(R"("Always")"),
            "unknown variant `Always`, expected one of `on_update`, `always`, `always_fast`");
}

TEST(ModSyncError, TextsAndDiagnosticForms) {
  const ModSyncError missing = ModSyncError::OptionalModMissingFilename{"iris"};
  EXPECT_EQ(missing.message(), "optional mod entry has no jar filename: iris");
  EXPECT_EQ(missing.debug(), R"(OptionalModMissingFilename("iris"))");
  EXPECT_EQ(missing.source(), nullptr);

  // Three layers deep: the mod sync error holds a listing error, which holds the I/O error. The
  // message joins one part from each layer, and find_cause must reach the innermost one.
  const ModSyncError listing = ModSyncError::EnumerateMods{
      utils::ListFilesError::Io{utils::IoError::custom(utils::IoError::Kind::NotFound, "gone")}};
  EXPECT_EQ(listing.message(), "failed to enumerate mod files: failed to get files in dir: gone");
  EXPECT_THAT(listing.debug(), StartsWith("EnumerateMods(Io("));
  ASSERT_NE(listing.source(), nullptr);
  EXPECT_NE(utils::find_cause<utils::IoError>(listing), nullptr);
}

}  // namespace
}  // namespace tarvin::instance
