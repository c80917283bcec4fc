// A new user's first start: the update check, the main view and its empty library, the world's
// backend added by typing its URL, an offline account "Steve", then the vanilla instance
// installed, played, killed and played again before quitting; once in English and once in
// Russian (the first steps).

#include <algorithm>
#include <csignal>
#include <regex>

#include <gtest/gtest.h>

#include "journeys/journey.hpp"
#include "support/fake_game.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool requested(const nlohmann::json& requests, std::string_view path) {
  for (const auto& request : requests) {
    if (request.value("path", "") == path) return true;
  }
  return false;
}

// The pids the fake game printed in its launch log, in order.
std::vector<int> game_pids(const std::string& log) {
  std::vector<int> pids;
  const std::regex pid_line(R"((?:^|\n)pid:(\d+))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), pid_line);
       it != std::sregex_iterator(); ++it) {
    pids.push_back(std::stoi((*it)[1].str()));
  }
  return pids;
}

bool alive(int pid) { return ::kill(pid, 0) == 0; }

class JourneyFirstStart : public Journey {
 protected:
  void first_steps(const Words& words) {
    ASSERT_TRUE(start_world());
    ASSERT_TRUE(start_launcher(words.lang));
    shot("main-view");
    EXPECT_TRUE(eventually([&] {
      return requested(world_requests(), "/launcher/linux/version.txt");
    })) << "no update check";
    ASSERT_NO_FATAL_FAILURE(open_library_as_steve(words));
    // Both cards offer Install.
    ASSERT_TRUE(shot_until("library",
                           [](const QImage& image) { return primary_buttons(image).size() == 2; }));
  }

  void TearDown() override {
    for (int pid : games_) ::kill(pid, SIGKILL);
    Journey::TearDown();
  }

  std::vector<int> games_;  // games that wait, ended when the journey ends
};

TEST_F(JourneyFirstStart, EnglishFromAnEmptyDataDirToAGameThatOutlivesTheLauncher) {
  const Words words;
  ASSERT_NO_FATAL_FAILURE(first_steps(words));
  const std::string vanilla = world().at("vanilla");

  // Cards sort by folder name: "Fabric Pack" first, then "Vanilla 1.20.1".
  ASSERT_TRUE(shot("before-install"));
  // Its Install turns into Cancel as the install starts, which makes the instance's folder.
  ASSERT_TRUE(click_until(primary_button_at(1, 2), "installing", [&](const QImage& image) {
    return primary_buttons(image).size() != 2 || instance_folder("vanilla").has_value();
  }));
  ASSERT_TRUE(wait_for_log("Instance install completed for " + vanilla));
  auto folder = instance_folder("vanilla");
  ASSERT_TRUE(folder) << "no instance folder";
  const fs::path launch_log = this->launch_log(*folder);
  // "Launch after install" is on at first: the game runs once and ends by itself.
  ASSERT_TRUE(wait_for_game_output(launch_log)) << "the game did not run after the install";
  const std::string after_install = read_file(launch_log);
  EXPECT_NE(after_install.find("arg:--username\narg:Steve\n"), std::string::npos) << after_install;
  // Installed, it sorts first and offers Play.
  auto installed = shot_until("installed", [](const QImage& image) {
    const auto buttons = primary_buttons(image);
    return buttons.size() == 2 && buttons[0].left() < buttons[1].left();
  });
  ASSERT_TRUE(installed);
  const QRect play = primary_buttons(*installed).at(0);

  // A run that waits: its lines reach the launch log while it runs.
  auto new_pid = [&](const std::vector<int>& known) -> std::optional<int> {
    if (!fs::exists(launch_log)) return std::nullopt;
    const std::string log = read_file(launch_log);
    if (log.find("waiting") == std::string::npos) return std::nullopt;
    for (int pid : game_pids(log)) {
      if (std::find(known.begin(), known.end(), pid) == known.end()) return pid;
    }
    return std::nullopt;
  };
  write_file(*folder / "minecraft" / "fake-game-mode", "wait");
  std::vector<int> known = game_pids(after_install);
  ASSERT_TRUE(palette(words.play + " Vanilla"));
  ASSERT_TRUE(eventually([&] { return new_pid(known).has_value(); }))
      << "the game did not start: " << read_file(launch_log);
  const int first = *new_pid(known);
  known.push_back(first);
  games_.push_back(first);
  EXPECT_NE(read_file(launch_log).find("arg:--username\narg:Steve\n"), std::string::npos);
  // Kill, an outline button, stands where Play was: only the other card's Install is blue.
  ASSERT_TRUE(shot_until("running",
                         [](const QImage& image) { return primary_buttons(image).size() == 1; }));

  // Its lines are in the page's log view, "Current run", while it runs: Copy takes them all. No
  // "Play" entry precedes the page's while it runs.
  ASSERT_TRUE(palette("Vanilla 1.20.1"));
  auto logs = open_logs_tab("current-run");
  ASSERT_TRUE(logs);
  const std::vector<QRect> tools = log_tools(*logs);
  ASSERT_EQ(tools.size(), 10U) << "the log view's toolbar is not all there";
  // Its two streams interleave as they come; once both have their last line it writes no more.
  ASSERT_TRUE(eventually([&] {
    const std::string log = read_file(launch_log);
    return log.ends_with("\n") && log.find("\nwaiting\n") != std::string::npos &&
           log.rfind("fake game error output\n") > log.rfind("\npid:");
  })) << read_file(launch_log);
  std::string running_log = read_file(launch_log);
  running_log.pop_back();
  // Copied again while a click is lost.
  EXPECT_TRUE(eventually([&] {
    click(tools[7].center().x(), tools[7].center().y());
    return eventually([&] { return clipboard() == running_log; }, 3s);
  })) << "Copy gave "
      << clipboard().value_or("nothing") << "\ninstead of\n"
      << running_log;
  ASSERT_TRUE(alive(first));

  // Kill stands where Play was; the card returns to Play.
  ASSERT_TRUE(palette(words.library));
  ASSERT_TRUE(shot_until("library-running", [&](const QImage& image) {
    return !instance_tabs(image).has_value() && !primary_buttons(image).empty();
  }));
  auto killed = [&](const QImage& image) {
    auto buttons = primary_buttons(image);
    return buttons.size() == 2 && buttons[0].intersects(play);
  };
  ASSERT_TRUE(click_until(play.center(), "kill-clicked",
                          [&](const QImage& image) { return !alive(first) || killed(image); }));
  ASSERT_TRUE(eventually([&] { return !alive(first); })) << "Kill left the game running";
  ASSERT_TRUE(shot_until("killed", killed));

  // A second run, then alt+F4: the launcher ends with 0 and the game lives on.
  ASSERT_TRUE(palette(words.play + " Vanilla"));
  ASSERT_TRUE(eventually([&] { return new_pid(known).has_value(); }))
      << "the second run did not start: " << read_file(launch_log);
  const int second = *new_pid(known);
  games_.push_back(second);
  auto ended = quit();
  ASSERT_TRUE(ended) << "alt+F4 did not end the launcher";
  EXPECT_TRUE(ended->exited && ended->code == 0) << ended->code << " " << ended->signal;
  // With the launcher gone, the game still answers: nothing ended it or is ending it.
  EXPECT_TRUE(fake_game_answers(*folder / "minecraft", second, kPatience))
      << "closing the launcher ended the game";
}

TEST_F(JourneyFirstStart, RussianFirstSteps) {
  const Words words = russian_words();
  ASSERT_NO_FATAL_FAILURE(first_steps(words));
  // Then the instance's page, its log view and the upload's question, in Russian too.
  ASSERT_FALSE(install_vanilla().empty());
  ASSERT_TRUE(palette("Vanilla 1.20.1", 1));
  auto logs = open_logs_tab("logs");
  ASSERT_TRUE(logs);
  const std::vector<QRect> tools = log_tools(*logs);
  ASSERT_EQ(tools.size(), 10U);
  // The question's Upload joins the page's Play.
  ASSERT_TRUE(click_until(log_tool_at(8), "upload-confirm",
                          [](const QImage& image) { return primary_buttons(image).size() == 2; }));
  ASSERT_TRUE(key("Escape"));
  auto ended = quit();
  ASSERT_TRUE(ended) << "alt+F4 did not end the launcher";
  EXPECT_TRUE(ended->exited && ended->code == 0) << ended->code << " " << ended->signal;
}

}  // namespace
}  // namespace tarvin::test
