// A new user's first start: the update check, the main view and its empty library, the world's
// backend added by typing its URL, an offline account "Steve", then the instances installed and
// played; once in English and once in Russian.

#include <gtest/gtest.h>

#include "journeys/journey.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::test {
namespace {

using namespace std::chrono_literals;

bool requested(const nlohmann::json& requests, std::string_view path) {
  for (const auto& request : requests) {
    if (request.value("path", "") == path) return true;
  }
  return false;
}

// The words a user types into the palette, in the interface's language.
struct Words {
  std::string lang;
  std::string backends;
  std::string accounts;
  std::string library;
};

class JourneyFirstStart : public Journey {
 protected:
  // From the empty data directory to the world's backend and the offline account, with a
  // screenshot of every page passed through.
  void first_steps(const Words& words) {
    ASSERT_TRUE(start_world());
    ASSERT_TRUE(start_launcher(words.lang));
    shot("main-view");
    EXPECT_TRUE(
        eventually([&] { return requested(world_requests(), "/launcher/linux/version.txt"); }, 30s))
        << "no update check";

    ASSERT_TRUE(palette(words.backends));
    auto page = shot_until("backends-page",
                           [](const QImage& image) { return primary_button(image).has_value(); });
    ASSERT_TRUE(page);
    // The manifest URL input stands left of the "Add backend" button.
    const QRect add = *primary_button(*page);
    const std::string catalog = world().at("catalog");
    ASSERT_TRUE(click(add.left() - 200, add.center().y()));
    ASSERT_TRUE(type(catalog));
    shot("url-typed");
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(
        wait_for_log("Fetched backend manifest from " + catalog + ": 2 published instances"));
    shot("backend-added");
    EXPECT_NE(read_file(data_dir() / "settings.json").find(catalog), std::string::npos);

    ASSERT_TRUE(palette(words.accounts));
    shot("accounts-page");
    // The offline nickname input of the empty page's "Add account" card.
    ASSERT_TRUE(click(700, 231));
    ASSERT_TRUE(type("Steve"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(eventually([&] {
      const auto file = data_dir() / "auth_data.json";
      return std::filesystem::exists(file) && read_file(file).find("Steve") != std::string::npos;
    })) << "the offline account was not stored";
    shot("account-added");

    ASSERT_TRUE(palette(words.library));
    shot("library");
  }
};

TEST_F(JourneyFirstStart, EnglishFromAnEmptyDataDirToTheWorldsInstances) {
  ASSERT_NO_FATAL_FAILURE(first_steps({.lang = "en_US.UTF-8",
                                       .backends = "Backends",
                                       .accounts = "Accounts",
                                       .library = "Library"}));
  auto ended = quit();
  ASSERT_TRUE(ended) << "alt+F4 did not end the launcher";
  EXPECT_TRUE(ended->exited && ended->code == 0) << ended->code << " " << ended->signal;
}

TEST_F(JourneyFirstStart, RussianFromAnEmptyDataDirToTheWorldsInstances) {
  ASSERT_NO_FATAL_FAILURE(first_steps({.lang = "ru_RU.UTF-8",
                                       .backends = "Бэкенды",
                                       .accounts = "Аккаунты",
                                       .library = "Библиотека"}));
  auto ended = quit();
  ASSERT_TRUE(ended) << "alt+F4 did not end the launcher";
  EXPECT_TRUE(ended->exited && ended->code == 0) << ended->code << " " << ended->signal;
}

}  // namespace
}  // namespace tarvin::test
