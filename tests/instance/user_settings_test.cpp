/*
 * Pins down how the per-instance user settings are stored as JSON: the exact text a save produces,
 * the inputs a load accepts, and what happens when either one fails. The fixture tests go through
 * real files in a temporary data directory, usually writing a text, loading it, and comparing both
 * the settings and the file afterwards. The document tests pass strings straight to the
 * deserializer, where a refusal comes back as an error, while the file load turns the same refusal
 * into default settings. Only a read failure other than a missing file reaches the caller of the
 * load as an error.
 */
#include "instance/user_settings.hpp"

#include <cerrno>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Both constants hold the same UUID and differ only in letter case. The lower case form is the one
// a save writes, so tests feed in the upper case form and expect this one back.
constexpr std::string_view kProvider = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kProviderUpper = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// The exact bytes of a saved default: two-space indent, fixed key order, no newline at the end.
// Unset values are written as null rather than left out, but the preset is written by name and an
// empty set map as {}. A new field or a reordering has to be reflected here.
const std::string kDefaultsText =
    "{\n"
    "  \"selected_account\": null,\n"
    "  \"account_override\": null,\n"
    "  \"xmx_mb\": null,\n"
    "  \"jvm_opts\": null,\n"
    "  \"jvm_gc_opts\": \"default\",\n"
    "  \"java_path\": null,\n"
    "  \"use_native_glfw\": null,\n"
    "  \"optional_mod_sets\": {}\n"
    "}";

// The parse result is dereferenced without a check, so the provider must be a valid UUID string.
// The user name is taken as it is, which lets tests build keys with an empty name or with bytes
// that are not UTF-8.
AccountKey key(std::string_view provider, std::string_view username) {
  return AccountKey{.provider_id = *utils::Uuid::parse(provider),
                    .username = std::string(username)};
}

// The helpers rebuild the paths from data_dir() on each call and keep no state, so what a test
// carries from one step to the next lives on disk.
class InstanceSettingsFile : public test::TempDataDirTest {
 protected:
  InstanceDir dir() const { return InstanceDir(data_dir(), "pack"); }
  fs::path file() const { return dir().settings_file_path(); }
};

TEST_F(InstanceSettingsFile, MissingFileGivesTheDefaults) {
  auto loaded = load_instance_user_settings(dir());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, InstanceUserSettings{});
  EXPECT_EQ(loaded->jvm_gc_opts, JvmGcPreset::Default);
  EXPECT_TRUE(loaded->optional_mod_sets.empty());
  // Loading must not create the file as a side effect; only a save does.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(InstanceSettingsFile, EmptyObjectLoadsAsDefaultsAndSavesEveryKey) {
  write_file(file(), "{}");
  auto loaded = load_instance_user_settings(dir());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, InstanceUserSettings{});
  ASSERT_TRUE(save_instance_user_settings(dir(), *loaded));
  EXPECT_EQ(read_file(file()), kDefaultsText);
}

// Compares against literal text before reading back, because a round trip alone would also pass if
// save and load changed the format in the same way.
TEST_F(InstanceSettingsFile, EveryFieldIsWrittenInOrderAndReadsBack) {
  // The values are picked to strain the writer. The memory value is 2^64 - 1, the largest unsigned
  // 64-bit number, which a detour through a double would round. The quotes and backslashes need
  // escaping, while the Cyrillic letters are expected unescaped in the output.
  InstanceUserSettings settings{
      .selected_account = key(kProvider, "Steve"),
      .account_override = key("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "Алекс \"x\""),
      .xmx_mb = 18446744073709551615u,
      .jvm_opts = "-XX:+UseStringDeduplication -Dfile.encoding=UTF-8",
      .jvm_gc_opts = JvmGcPreset::G1gc,
      .java_path = "C:\\Program Files\\Java\\bin\\java.exe",
      .use_native_glfw = false,
      .optional_mod_sets = {{"shaders", true}},
  };
  ASSERT_TRUE(save_instance_user_settings(dir(), settings));
  // An account is stored as a two-element array of UUID and user name, not as an object with named
  // keys.
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"selected_account\": [\n"
            "    \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
            "    \"Steve\"\n"
            "  ],\n"
            "  \"account_override\": [\n"
            "    \"6ba7b810-9dad-11d1-80b4-00c04fd430c8\",\n"
            "    \"Алекс \\\"x\\\"\"\n"
            "  ],\n"
            "  \"xmx_mb\": 18446744073709551615,\n"
            "  \"jvm_opts\": \"-XX:+UseStringDeduplication -Dfile.encoding=UTF-8\",\n"
            "  \"jvm_gc_opts\": \"g1gc\",\n"
            "  \"java_path\": \"C:\\\\Program Files\\\\Java\\\\bin\\\\java.exe\",\n"
            "  \"use_native_glfw\": false,\n"
            "  \"optional_mod_sets\": {\n"
            "    \"shaders\": true\n"
            "  }\n"
            "}");
  auto loaded = load_instance_user_settings(dir());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, settings);

  // With several sets only the reloaded map is compared, so the order in which the entries appear
  // in the file is not fixed by this test.
  settings.optional_mod_sets = {{"a", true}, {"b", false}, {"c", true}};
  ASSERT_TRUE(save_instance_user_settings(dir(), settings));
  loaded = load_instance_user_settings(dir());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->optional_mod_sets, settings.optional_mod_sets);
}

// The load could not read such a file back: the user's settings would all fall back to the
// defaults.
TEST_F(InstanceSettingsFile, SettingsTheLoadCouldNotReadAreNeverWritten) {
  // A good file is put in place first, so that each refused save can be shown to leave its bytes
  // untouched.
  const InstanceUserSettings kept{.xmx_mb = 4096};
  ASSERT_TRUE(save_instance_user_settings(dir(), kept));
  const std::string kept_text = read_file(file());
  struct Case {
    std::string_view label;
    InstanceUserSettings settings;
  };
  // Each case breaks UTF-8 in its own way: a byte that never occurs in it, a three-byte sequence
  // cut after two bytes, an overlong encoding of the slash, and a lone continuation byte. The last
  // one sits in a map key, so keys have to be checked as well as values.
  const Case cases[] = {
      {"user name", {.selected_account = key(kProvider, "St\xffve")}},
      {"JVM options", {.jvm_opts = "-Xss2m \xe2\x82"}},
      {"Java path", {.java_path = "/opt/\xc0\xaf/java"}},
      {"mod set id", {.optional_mod_sets = {{"hd\x80", true}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto saved = save_instance_user_settings(dir(), c.settings);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().is<utils::WriteJsonFileError::Json>()) << saved.error().debug();
    EXPECT_EQ(saved.error().message(),
              "failed to serialize JSON payload: a text to write is not UTF-8");
    EXPECT_EQ(read_file(file()), kept_text);
    // No temporary file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()),
              1);
  }
}

TEST_F(InstanceSettingsFile, UpperCaseUuidsReloadInLowerCase) {
  // Doubled braces are literal ones for fmt, so the triple braces around the second placeholder
  // produce a UUID wrapped in one pair of braces. The load therefore meets both the plain and the
  // braced form, and a save reduces both to plain lower case.
  write_file(file(), fmt::format(R"({{"selected_account": ["{}", "Steve"],
      "account_override": ["{{{}}}", "Alex"]}})",
                                 kProviderUpper, kProviderUpper));
  auto loaded = load_instance_user_settings(dir());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->selected_account, key(kProvider, "Steve"));
  EXPECT_EQ(loaded->account_override, key(kProvider, "Alex"));
  ASSERT_TRUE(save_instance_user_settings(dir(), *loaded));
  const std::string saved = read_file(file());
  EXPECT_THAT(saved,
              testing::HasSubstr(fmt::format("[\n    \"{}\",\n    \"Steve\"\n  ]", kProvider)));
  EXPECT_THAT(saved,
              testing::HasSubstr(fmt::format("[\n    \"{}\",\n    \"Alex\"\n  ]", kProvider)));
  EXPECT_THAT(saved, testing::Not(testing::HasSubstr(kProviderUpper)));
  auto reloaded = load_instance_user_settings(dir());
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(*reloaded, *loaded);
}

// A document is taken as a whole or not at all: valid neighbours of a bad field are dropped too.
// The text stays on disk, so the user's other values are not lost by a load.
TEST_F(InstanceSettingsFile, OneBadFieldGivesAllDefaultsAndLeavesTheFileAlone) {
  // Holds the fields without the enclosing braces, so a bad field can be appended after a comma
  // and the result still be one JSON object.
  const std::string good_fields =
      fmt::format(R"("selected_account": ["{}", "Steve"], "xmx_mb": 4096, "jvm_opts": "-Xss2m",
                  "use_native_glfw": true, "optional_mod_sets": {{"hd": true}})",
                  kProvider);
  // The preset has to be a known lower case name and, unlike the nullable fields, does not accept
  // null. An account has to be an array of exactly two strings with a valid UUID first; one,
  // three, or an object with named keys is refused.
  const std::string bad_fields[] = {
      R"("xmx_mb": 4096.5)",
      R"("xmx_mb": -1)",
      R"("xmx_mb": "4096")",
      R"("xmx_mb": 18446744073709551616)",
      R"("xmx_mb": 4e3)",
      R"("jvm_gc_opts": "ZGC")",
      R"("jvm_gc_opts": null)",
      R"("jvm_gc_opts": "parallel")",
      R"("account_override": ["not-a-uuid", "Alex"])",
      fmt::format(R"("account_override": ["{}", "Alex", "extra"])", kProvider),
      fmt::format(R"("account_override": ["{}"])", kProvider),
      fmt::format(R"("account_override": ["{}", 7])", kProvider),
      fmt::format(R"("account_override": {{"provider_id": "{}", "username": "Alex"}})", kProvider),
      R"("account_override": "Alex")",
      R"("use_native_glfw": 1)",
      R"("use_native_glfw": "true")",
      R"("optional_mod_sets": null)",
      R"("optional_mod_sets": {"hd": 1})",
      R"("optional_mod_sets": {"hd": null})",
      R"("optional_mod_sets": ["hd"])",
      R"("java_path": 5)",
      R"("jvm_flags": "-Xmx1G")",  // together with "jvm_opts" among the good fields
      R"("xmx_mb": 1, "xmx_mb": 2)",
  };
  for (const std::string& bad : bad_fields) {
    SCOPED_TRACE(bad);
    const std::string text = fmt::format("{{{}, {}}}", good_fields, bad);
    write_file(file(), text);
    // Created anew for each case and before the load, so it covers that load alone. Falling back
    // to the defaults is expected to be silent.
    test::LogCapture logs;
    auto loaded = load_instance_user_settings(dir());
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, InstanceUserSettings{});
    EXPECT_EQ(read_file(file()), text);
    EXPECT_EQ(logs.size(), 0u);
    // The settings file must stay the only entry, so the load may not leave a backup or renamed
    // copy beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir().path()), fs::directory_iterator()), 1);
  }
  // The same fields without the bad one do load.
  write_file(file(), fmt::format("{{{}}}", good_fields));
  auto loaded = load_instance_user_settings(dir());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->xmx_mb, 4096u);
}

TEST_F(InstanceSettingsFile, UnparsableDocumentsGiveTheDefaults) {
  // Several of these are valid JSON but still not settings: a bare string, number or null, an
  // array whose first element is not an account, and one with nine elements where there are eight
  // fields. Text after the object and a leading byte order mark are refused as well.
  for (std::string_view text :
       {"", " ", "nul", "{", "{} x", "{}{}", "[1]", "\"text\"", "null", "7",
        "[null, null, null, null, \"default\", null, null, {}, null]", "\xef\xbb\xbf{}"}) {
    SCOPED_TRACE(text);
    write_file(file(), text);
    auto loaded = load_instance_user_settings(dir());
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, InstanceUserSettings{});
    EXPECT_EQ(read_file(file()), text);
  }
}

TEST_F(InstanceSettingsFile, ReadFailuresOtherThanAMissingFileAreReturned) {
  // A directory at the settings path makes the read fail with something other than NotFound, on
  // which the load must not fall back to defaults.
  fs::create_directories(file());
  auto loaded = load_instance_user_settings(dir());
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().kind(), utils::IoError::Kind::NotFound) << loaded.error().debug();
  EXPECT_NE(loaded.error().os_code(), 0) << loaded.error().debug();

  // A failed save leaves the folder in the way as it was.
  write_file(file() / "keep", "x");
  auto saved = save_instance_user_settings(dir(), InstanceUserSettings{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(read_file(file() / "keep"), "x");
}

// The top level may also be an array, matched by position in the order the fields are saved.
// Missing elements at the end keep their defaults, so [null, null, 2048] sets just the third
// field, xmx_mb. Unknown keys are skipped whatever their value, and a repeated id inside
// optional_mod_sets takes the last value, whereas a repeated settings field is refused.
TEST(InstanceSettingsDocuments, AcceptedFormsAndAliases) {
  struct Case {
    std::string name;
    std::string document;
    InstanceUserSettings expected;
  };
  const Case cases[] = {
      {"jvm_flags alone", R"({"jvm_flags": "-Xss4m"})", {.jvm_opts = "-Xss4m"}},
      {"jvm_opts alone", R"({"jvm_opts": "-Xss4m"})", {.jvm_opts = "-Xss4m"}},
      {"presets", R"({"jvm_gc_opts": "zgc"})", {.jvm_gc_opts = JvmGcPreset::Zgc}},
      {"preset as one-key object",
       R"({"jvm_gc_opts": {"g1gc": null}})",
       {.jvm_gc_opts = JvmGcPreset::G1gc}},
      {"preset none", R"({"jvm_gc_opts": "none"})", {.jvm_gc_opts = JvmGcPreset::None}},
      {"nulls",
       R"({"selected_account": null, "xmx_mb": null, "jvm_opts": null,
                   "java_path": null, "use_native_glfw": null})",
       {}},
      {"memory", R"({"xmx_mb": 4096})", {.xmx_mb = 4096}},
      {"zero memory", R"({"xmx_mb": 0})", {.xmx_mb = 0}},
      {"last duplicate set wins",
       R"({"optional_mod_sets": {"hd": true, "hd": false, "x": true}})",
       {.optional_mod_sets = {{"hd", false}, {"x", true}}}},
      {"lookalike key skipped", R"({"optional_mod_set": 5, "extra": {"deep": [null]}})", {}},
      {"simple uuid form",
       R"({"selected_account": ["0F8FAD5BD9CB469FA16570867728950E", "Steve"]})",
       {.selected_account = key(kProvider, "Steve")}},
      {"urn uuid form",
       R"({"account_override": ["urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", ""]})",
       {.account_override = key(kProvider, "")}},
      {"short array", R"([null, null, 2048])", {.xmx_mb = 2048}},
      {"empty array", R"([])", {}},
      {"full array",
       R"([null, null, 1, "-X", "zgc", "/usr/bin/java", true, {"hd": true}])",
       {.xmx_mb = 1,
        .jvm_opts = "-X",
        .jvm_gc_opts = JvmGcPreset::Zgc,
        .java_path = "/usr/bin/java",
        .use_native_glfw = true,
        .optional_mod_sets = {{"hd", true}}}},
      {"white space around", " \r\n\t{} \n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = deserialize_instance_user_settings(c.document);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, c.expected);
  }
}

// Only the start of each message is compared. Giving both jvm_flags and jvm_opts counts as a
// duplicate, reported under jvm_opts whichever comes first. A negative integer is an invalid
// value, but a fraction is an invalid type.
TEST(InstanceSettingsDocuments, RefusalsNameWhatFailed) {
  struct Case {
    std::string document;
    std::string starts_with;
  };
  const Case cases[] = {
      {R"({"jvm_opts": "a", "jvm_flags": "b"})", "duplicate field `jvm_opts`"},
      {R"({"jvm_flags": "a", "jvm_opts": "b"})", "duplicate field `jvm_opts`"},
      {R"({"selected_account": ["x", "Steve"]})", "UUID parsing failed: "},
      {R"({"jvm_gc_opts": "ZGC"})",
       "unknown variant `ZGC`, expected one of `default`, `zgc`, `g1gc`, `none`"},
      {R"({"xmx_mb": -1})", "invalid value: "},
      {R"({"xmx_mb": 1.5})", "invalid type: "},
      {R"({} 1)", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto read = deserialize_instance_user_settings(c.document);
    ASSERT_FALSE(read) << c.document;
    EXPECT_THAT(read.error().message(), testing::StartsWith(c.starts_with)) << c.document;
  }
}

// The names are what the settings file stores, so renaming one would make files that hold the old
// name load as defaults unless the old name stays accepted. The numbers are not written there, but
// are pinned as well, so new presets must not shift them.
TEST(JvmGcPresets, NamesAndFixedValues) {
  EXPECT_EQ(jvm_gc_preset_name(JvmGcPreset::Default), "default");
  EXPECT_EQ(jvm_gc_preset_name(JvmGcPreset::Zgc), "zgc");
  EXPECT_EQ(jvm_gc_preset_name(JvmGcPreset::G1gc), "g1gc");
  EXPECT_EQ(jvm_gc_preset_name(JvmGcPreset::None), "none");
  EXPECT_EQ(static_cast<int>(JvmGcPreset::Default), 0);
  EXPECT_EQ(static_cast<int>(JvmGcPreset::Zgc), 1);
  EXPECT_EQ(static_cast<int>(JvmGcPreset::G1gc), 2);
  EXPECT_EQ(static_cast<int>(JvmGcPreset::None), 3);
}

}  // namespace
}  // namespace tarvin::instance
