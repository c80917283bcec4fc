/*
 * Checks how applying launcher settings normalises the language tag, switches the process's texts,
 * writes settings.json and sends events to the frontend channel. The fixture gives each test a
 * fresh state, temporary directory and channel; a test calls the handler, then drains the channel
 * and compares events by position. One test covers successful saves, the other a save that cannot
 * succeed.
 */
#include "backend/handlers/launcher_settings_command.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "utils/runtime.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace runtime = utils::runtime;

class LauncherSettingsCommand : public ::testing::Test {
 protected:
  LauncherSettingsCommand() {
    // Only the path is set here; the directory is not created, so a successful save has to work
    // without it.
    state.data_dir = dir.path() / "data";
    std::tie(tx, rx) = runtime::channel<bridge::BackendEvent>();
  }
  // The language is global to the process, so a test ending in Russian would otherwise affect
  // later ones.
  ~LauncherSettingsCommand() override { utils::set_language(utils::Language::English); }

  // Empties the channel until try_recv yields nothing, so each loop pass counts only its own
  // events.
  std::vector<bridge::BackendEvent> take_events() {
    std::vector<bridge::BackendEvent> events;
    while (auto event = rx.try_recv()) events.push_back(std::move(*event));
    return events;
  }

  test::TempDir dir;
  BackendState state;
  runtime::Sender<bridge::BackendEvent> tx;
  runtime::Receiver<bridge::BackendEvent> rx;
};

TEST_F(LauncherSettingsCommand, StoresRuOrEnAndSwitchesTheTexts) {
  struct Case {
    std::string tag;
    std::string stored;
    utils::Language language;
  };
  const std::vector<Case> cases = {
      {"ru-RU", "ru", utils::Language::Russian},   {"ru", "ru", utils::Language::Russian},
      {"ru_UA", "ru", utils::Language::Russian},   {"de", "en", utils::Language::English},
      {"english", "en", utils::Language::English}, {"", "en", utils::Language::English},
      {"RU", "en", utils::Language::English},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    apply_launcher_settings(state, tx,
                            {.language = c.tag,
                             .hide_window_after_launch = true,
                             .hide_usernames_in_cards = c.tag.empty()});
    EXPECT_EQ(state.settings.language, c.stored);
    EXPECT_EQ(utils::current_language(), c.language);
    const std::string file = test::read_file(state.data_dir / "settings.json");
    EXPECT_THAT(file, ::testing::HasSubstr("\"language\": \"" + c.stored + "\""));
    EXPECT_THAT(file, ::testing::HasSubstr("\"hide_window_after_launch\": true"));
    EXPECT_THAT(file, ::testing::HasSubstr(std::string("\"hide_usernames_in_cards\": ") +
                                           (c.tag.empty() ? "true" : "false")));
    auto events = take_events();
    ASSERT_EQ(events.size(), 4U);  // one publish, no notice
    const auto& shown = std::get<bridge::SettingsChanged>(events[1]).settings;
    EXPECT_EQ(shown.language, c.stored);
  }
}

TEST_F(LauncherSettingsCommand, AFailedSaveIsToldInTheNewLanguageAndStillPublished) {
  // A non-empty directory occupies the file's path, so settings.json cannot be written.
  fs::create_directories(state.data_dir / "settings.json" / "in the way");
  apply_launcher_settings(state, tx, {.language = "ru-RU"});
  auto events = take_events();
  // The error notice comes first, followed by the usual four events: 1 + 4 = 5.
  ASSERT_EQ(events.size(), 5U);
  const auto& notice = std::get<bridge::Notify>(events[0]);
  EXPECT_THAT(notice.text, ::testing::StartsWith("Не удалось сохранить настройки лаунчера: "));
  EXPECT_EQ(notice.level, bridge::NotificationLevel::Error);
  EXPECT_TRUE(std::holds_alternative<bridge::InstancesChanged>(events[4]));
  // The new language stays in memory even though it never reached disk.
  EXPECT_EQ(state.settings.language, "ru");
}

}  // namespace
}  // namespace tarvin::backend
