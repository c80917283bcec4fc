/*
 * Checks how the launcher settings are written, read and reset, using real files in temporary
 * folders. A load takes one of three paths: a readable file is used and left untouched, a missing
 * one is replaced by defaults without a word, and a broken one is moved to a numbered backup,
 * reset and reported in a notice. The load also sets the language of the process, from the stored
 * value or else from the system. Tests therefore fix the system language before they load wherever
 * the result depends on it.
 */
#include "backend/settings_file.hpp"

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/system_language.hpp"
#include "support/temp_dir.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

using test::SystemLanguage;

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

utils::Endpoints test_endpoints() {
  return utils::Endpoints::all_at(*utils::Url::parse("http://127.0.0.1:9/"));
}

// The whole file name has to match, so settings.json itself is not counted, nor is a backup whose
// suffix is anything but digits.
std::vector<fs::path> corrupt_backups(const fs::path& dir) {
  std::vector<fs::path> found;
  static const std::regex name(R"(settings\.json\.corrupt-[0-9]+)");
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (std::regex_match(entry.path().filename().string(), name)) found.push_back(entry.path());
  }
  return found;
}

class SettingsFile : public test::TempDataDirTest {
 protected:
  fs::path file() const { return data_dir() / "settings.json"; }
  // Notices gather in the fixture's list, so a test that loads several times clears it in between.
  std::expected<LauncherSettings, utils::WriteJsonFileError> load() {
    return load_launcher_settings(data_dir(), test_endpoints(), notices_);
  }
  std::vector<StartupNotice> notices_;
};

TEST_F(SettingsFile, WritesTheFileByteForByte) {
  LauncherSettings settings;
  // Parsing normalizes the URL: scheme and host become lower case and the empty path becomes "/",
  // which is the form expected in the file.
  settings.backend_urls = {*utils::Url::parse("HTTPS://Example.COM"),
                           *utils::Url::parse("http://127.0.0.1:8080/a/b.json?x=1")};
  settings.hide_usernames_in_cards = true;
  settings.language = "ru";
  ASSERT_TRUE(save_launcher_settings(data_dir(), settings));
  // The format is fixed to the byte: two spaces of indent, this key order and no line break at the
  // end.
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"backend_urls\": [\n"
            "    \"https://example.com/\",\n"
            "    \"http://127.0.0.1:8080/a/b.json?x=1\"\n"
            "  ],\n"
            "  \"hide_window_after_launch\": false,\n"
            "  \"hide_usernames_in_cards\": true,\n"
            "  \"language\": \"ru\"\n"
            "}");
  // An unset language is written as null, not left out, and an empty list stays on one line.
  EXPECT_EQ(serialize_launcher_settings(LauncherSettings{}),
            "{\n"
            "  \"backend_urls\": [],\n"
            "  \"hide_window_after_launch\": false,\n"
            "  \"hide_usernames_in_cards\": false,\n"
            "  \"language\": null\n"
            "}");
}

TEST_F(SettingsFile, DefaultsHoldTheHomeServersCatalogOnly) {
  auto settings = default_launcher_settings(test_endpoints());
  ASSERT_EQ(settings.backend_urls.size(), 1U);
  EXPECT_EQ(settings.backend_urls[0].href(), "http://127.0.0.1:9/data/instance_manifest.json");
  EXPECT_FALSE(settings.hide_window_after_launch);
  EXPECT_FALSE(settings.hide_usernames_in_cards);
  EXPECT_FALSE(settings.language);
}

TEST_F(SettingsFile, ReadsBothFormsWithTheValuesOfAbsentKeys) {
  // Most cases store no language, so the "en" expected from each of them comes from here.
  SystemLanguage lang("en_US.UTF-8");
  struct Case {
    std::string text;
    std::vector<std::string> urls;
    bool hide_window;
    bool hide_names;
  };
  // The object form goes by key, the array form by position: URLs, hide window, hide names,
  // language. Either may stop short. An absent URL list reads as empty, not as the default
  // catalog, and unknown keys are ignored.
  const Case cases[] = {
      {"{}", {}, false, false},
      {R"({"backend_urls": [], "language": "en"})", {}, false, false},
      {R"({"other": {"x": [1]}, "hide_usernames_in_cards": true, "language": null})",
       {},
       false,
       true},
      {R"([["http://A.test"], true])", {"http://a.test/"}, true, false},
      {R"([["http://a.test/c.json"], false, true, "en"])", {"http://a.test/c.json"}, false, true},
      {" \n[] \t\n", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(file(), c.text);
    notices_.clear();
    auto settings = load();
    ASSERT_TRUE(settings);
    std::vector<std::string> urls;
    for (const auto& url : settings->backend_urls) urls.push_back(url.href());
    EXPECT_EQ(urls, c.urls);
    EXPECT_EQ(settings->hide_window_after_launch, c.hide_window);
    EXPECT_EQ(settings->hide_usernames_in_cards, c.hide_names);
    EXPECT_EQ(settings->language, "en");
    // Short files are valid, so they must cause neither a notice nor a backup.
    EXPECT_TRUE(notices_.empty());
    EXPECT_TRUE(corrupt_backups(data_dir()).empty());
  }
}

TEST_F(SettingsFile, RefusesTheWholeFileAndResetsWithBackupAndNotice) {
  // Russian differs from the "en" stored in some of the broken files, so a value salvaged from
  // them would show.
  SystemLanguage lang("ru_RU.UTF-8");
  // One fault rejects everything: the good URL next to the 5 is not kept. Repeated keys, text
  // after the document, a fifth array element and a leading byte order mark count as faults too.
  const std::string cases[] = {
      R"({"hide_window_after_launch": true, "hide_window_after_launch": false})",
      R"({"hide_window_after_launch": "true"})",
      R"({"backend_urls": ["/relative/catalog.json"]})",
      R"({"backend_urls": ["http://a.test/", 5]})",
      R"({"language": 1})",
      "",
      " \n ",
      R"({"language": "en"} x)",
      R"({"language": "en"}{})",
      R"([[], false, false, null, 1])",
      "[1]",
      "\"settings\"",
      "\xEF\xBB\xBF{}",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    // A fresh folder for each case keeps the count of backups at one.
    test::TempDir dir;
    write_file(dir.path() / "settings.json", text);
    std::vector<StartupNotice> notices;
    test::LogCapture logs;
    auto settings = load_launcher_settings(dir.path(), test_endpoints(), notices);
    ASSERT_TRUE(settings);
    // The reset gives the defaults plus the system language, which default_launcher_settings
    // leaves unset.
    EXPECT_EQ(*settings, [] {
      auto fresh = default_launcher_settings(test_endpoints());
      fresh.language = "ru";
      return fresh;
    }());
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0].level, NotificationLevel::Warning);
    EXPECT_EQ(notices[0].text, "Настройки лаунчера были повреждены и сброшены по умолчанию");
    auto backups = corrupt_backups(dir.path());
    ASSERT_EQ(backups.size(), 1U);
    // The backup keeps the broken text byte for byte, so the user can still recover from it.
    EXPECT_EQ(read_file(backups[0]), text);
    EXPECT_EQ(read_file(dir.path() / "settings.json"), serialize_launcher_settings(*settings));
    EXPECT_TRUE(logs.contains(utils::log::Level::Warn, "launcher_backend",
                              "failed to parse JSON file from disk: "));
    EXPECT_EQ(utils::current_language(), utils::Language::Russian);
  }
}

TEST_F(SettingsFile, MissingFileTakesDefaultsAndTheSystemLanguageSilently) {
  SystemLanguage lang("ru_RU.UTF-8");
  auto settings = load();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->backend_urls.size(), 1U);
  EXPECT_EQ(settings->language, "ru");
  EXPECT_TRUE(notices_.empty());
  // The first load also writes the file, with the detected language in it; later loads then read
  // that language as a stored one.
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"backend_urls\": [\n"
            "    \"http://127.0.0.1:9/data/instance_manifest.json\"\n"
            "  ],\n"
            "  \"hide_window_after_launch\": false,\n"
            "  \"hide_usernames_in_cards\": false,\n"
            "  \"language\": \"ru\"\n"
            "}");
}

TEST_F(SettingsFile, StoredLanguageDecidesAndIsNeverRewritten) {
  SystemLanguage lang("en_US.UTF-8");
  struct Case {
    std::string stored;
    utils::Language applied;
  };
  // A region after "ru" is accepted with either separator. Case matters, so "RU" is not taken for
  // Russian, and "de" ends up as English.
  for (const auto& c :
       {Case{"ru-RU", utils::Language::Russian}, Case{"ru_RU", utils::Language::Russian},
        Case{"de", utils::Language::English}, Case{"RU", utils::Language::English}}) {
    SCOPED_TRACE(c.stored);
    // The unknown key would be lost if the settings were saved again, so it helps to show that the
    // load did not rewrite the file.
    const std::string text = R"({"language": ")" + c.stored + R"(", "extra": 1})";
    write_file(file(), text);
    auto settings = load();
    ASSERT_TRUE(settings);
    // The stored text is kept as it was, even where another language is applied.
    EXPECT_EQ(settings->language, c.stored);
    EXPECT_EQ(utils::current_language(), c.applied);
    EXPECT_EQ(read_file(file()), text);  // the file exists, so it is left as it is
  }
}

TEST_F(SettingsFile, UnreadableFileIsResetAndAFailedSaveFailsTheLoad) {
  SystemLanguage lang("en_US.UTF-8");
  // A folder where the file should be cannot be read; it is moved aside like a corrupt file.
  fs::create_directories(file());
  auto settings = load();
  ASSERT_TRUE(settings);
  EXPECT_EQ(notices_.size(), 1U);
  // The folder has made way for a regular file with the new settings, and it now counts as the one
  // backup.
  EXPECT_TRUE(fs::is_regular_file(file()));
  EXPECT_EQ(corrupt_backups(data_dir()).size(), 1U);

  // A data directory that is a file: nothing can be written below it.
  test::TempDir dir;
  write_file(dir.path() / "data", "");
  std::vector<StartupNotice> notices;
  // With nothing to read, the load falls back to defaults and has to save them. That save fails,
  // and its error becomes the result of the load.
  auto failed = load_launcher_settings(dir.path() / "data", test_endpoints(), notices);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<utils::WriteJsonFileError::Io>());
}

}  // namespace
}  // namespace tarvin::backend
