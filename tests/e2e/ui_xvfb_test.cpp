// The real executable on a real X server (Xvfb), as a user sees it: screenshots with xwd and keys
// from outside with xdotool.

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/qt_app.hpp"
#include "support/child_process.hpp"
#include "support/loopback_only.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb/x_server.hpp"

namespace tarvin::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 60s;  // sanitized builds start slowly on a busy machine
constexpr const char* kWindowTitle = "Tarvin Launcher";

// The launcher on the X server, in English and as a release: the update check runs (and cannot
// reach the home server, which is a loopback port that refuses it). `extra` adds to the
// environment; a `wrapper` program runs first and is given the launcher's path as its last
// argument.
std::expected<ChildProcess, std::string> start_launcher(
    const XServer& x, const std::filesystem::path& data_dir,
    std::map<std::string, std::optional<std::string>> extra = {},
    std::vector<std::string> wrapper = {}) {
  std::map<std::string, std::optional<std::string>> env = {
      {"TARVIN_LAUNCHER_DATA_DIR", data_dir.string()},
      {"TARVIN_LAUNCHER_LOG", "debug"},
      {"TARVIN_LAUNCHER_ENDPOINTS",
       write_endpoints_file(data_dir.parent_path() / "endpoints.json").string()},
      {"QT_QPA_PLATFORM", "xcb"},
      {"DISPLAY", x.display()},
      {"LANG", "en_US.UTF-8"},
      {"TARVIN_LAUNCHER_DEV_RUN", std::nullopt},
      {"LANGUAGE", std::nullopt},
      {"LC_ALL", std::nullopt},
      {"LC_MESSAGES", std::nullopt}};
  extra.merge(env);
  if (wrapper.empty()) {
    return ChildProcess::spawn({.program = TARVIN_LAUNCHER_EXE, .env = std::move(extra)});
  }
  wrapper.emplace_back(TARVIN_LAUNCHER_EXE);
  return ChildProcess::spawn({.program = wrapper.front(),
                              .args = {wrapper.begin() + 1, wrapper.end()},
                              .env = std::move(extra)});
}

// Runs the launcher with `data_dir` as a read-only file system, mounted in a user namespace of
// its own (`unshare`); nullopt where the system allows none.
std::optional<std::vector<std::string>> read_only_mount_wrapper(
    const std::filesystem::path& data_dir) {
  std::filesystem::create_directories(data_dir);
  const std::vector<std::string> wrapper = {
      "/usr/bin/unshare",
      "--map-root-user",
      "--mount",
      "sh",
      "-c",
      R"(mount -t tmpfs -o ro tarvin-read-only "$0" && exec "$1")",
      data_dir.string()};
  std::vector<std::string> probe_args(wrapper.begin() + 1, wrapper.end());
  probe_args.emplace_back("/bin/true");
  auto probe = ChildProcess::spawn({.program = wrapper.front(), .args = std::move(probe_args)});
  if (!probe) return std::nullopt;
  auto status = probe->wait_for(kPatience);
  if (!status || !status->exited || status->code != 0) return std::nullopt;
  return wrapper;
}

// build/<preset>/screenshots/<suite>.<test>/<name>.png
void save_screenshot(const QImage& shot, const std::string& name = "xvfb_window") {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString folder = QCoreApplication::applicationDirPath() + "/../screenshots/" +
                         test->test_suite_name() + "." + test->name();
  QDir().mkpath(folder);
  shot.save(folder + "/" + QString::fromStdString(name) + ".png");
}

TEST(UiXvfb, NewerDataShowsTheUpdateScreenAndItsToastAndAltF4EndsTheLauncher) {
  frontend::testing::qt_app();  // for saving the screenshot
  auto x = XServer::start();
  ASSERT_TRUE(x);
  TempDir temp;
  const auto data_dir = temp.path() / "data";
  write_file(data_dir / "data_format", "2");
  auto launcher = start_launcher(*x, data_dir);
  ASSERT_TRUE(launcher) << launcher.error();
  ASSERT_TRUE(launcher->wait_for_stdout("Main window shown", kPatience))
      << launcher->stdout_text() << launcher->stderr_text();

  // The Error toast about the newer data stands in the top-right corner: its red border on the
  // popover colour. The update check cannot reach its server, so the update screen stays.
  const QColor red("#ef4444");
  const QColor popover("#171717");
  std::optional<QImage> shot;
  QRect corner;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    shot = x->dump_window(kWindowTitle, temp.path() / "window.xwd");
    if (shot) {
      corner = QRect(shot->width() - 400, 0, 400, 160);
      if (pixels_near(*shot, corner, red) > 100 && pixels_near(*shot, corner, popover, 2) > 2000) {
        break;
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(shot) << "xwd gave no image of the window";
  save_screenshot(*shot);
  EXPECT_GT(pixels_near(*shot, corner, red), 100);
  EXPECT_GT(pixels_near(*shot, corner, popover, 2), 2000);
  // The update screen's text is drawn in the foreground colour left of the toast.
  EXPECT_GT(
      pixels_near(*shot, QRect(0, 0, shot->width() - 400, shot->height()), QColor("#fafafa"), 40),
      20);

  // The keys go through the X server's input path (XTEST) to the focused window, as a user's.
  ASSERT_TRUE(x->focus_window(kWindowTitle));
  ASSERT_TRUE(x->key("alt+F4"));
  auto ended = launcher->wait_for(kPatience);
  ASSERT_TRUE(ended) << "alt+F4 did not end the launcher";
  EXPECT_TRUE(ended->exited) << ended->signal;
  EXPECT_EQ(ended->code, 0) << launcher->stderr_text();
}

TEST(UiXvfb, AtAScaleFactorOfTwoTheWindowAndItsToastFitTheScreen) {
  frontend::testing::qt_app();
  auto x = XServer::start();
  ASSERT_TRUE(x);
  TempDir temp;
  const auto data_dir = temp.path() / "data";
  write_file(data_dir / "data_format", "2");  // for an Error toast in the top-right corner
  // 1280 x 800 device pixels are 640 x 400 logical ones, less than the window's usual minimum.
  auto launcher = start_launcher(*x, data_dir, {{"QT_SCALE_FACTOR", "2"}});
  ASSERT_TRUE(launcher) << launcher.error();
  ASSERT_TRUE(launcher->wait_for_stdout("Main window shown", kPatience))
      << launcher->stdout_text() << launcher->stderr_text();

  const QColor red("#ef4444");
  std::optional<QImage> shot;
  std::optional<QRect> toast;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    shot = x->dump_window(kWindowTitle, temp.path() / "window.xwd");
    if (shot) {
      const QRect top_right(shot->width() / 4, 0, shot->width() - shot->width() / 4,
                            std::min(shot->height(), 400));
      toast = bounding_box(*shot, top_right, [&](const QColor& pixel) {
        return std::abs(pixel.red() - red.red()) < 12 &&
               std::abs(pixel.green() - red.green()) < 12 &&
               std::abs(pixel.blue() - red.blue()) < 12;
      });
      if (toast && toast->width() > 200) break;
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(shot) << "xwd gave no image of the window";
  save_screenshot(*shot);
  const auto origin = x->window_origin(kWindowTitle);
  ASSERT_TRUE(origin);
  EXPECT_GE(origin->first, 0);
  EXPECT_GE(origin->second, 0);
  EXPECT_LE(origin->first + shot->width(), XServer::kWidth);
  EXPECT_LE(origin->second + shot->height(), XServer::kHeight);
  // The toast's red border, Dismiss button inside it, stands whole in the window.
  ASSERT_TRUE(toast);
  EXPECT_GT(toast->width(), 200);
  EXPECT_LT(toast->right(), shot->width() - 1);
  EXPECT_GT(toast->left(), 0);

  ASSERT_TRUE(x->focus_window(kWindowTitle));
  ASSERT_TRUE(x->key("alt+F4"));
  ASSERT_TRUE(launcher->wait_for(kPatience));
}

// The notice window as the user sees it: its coloured icon, its text, and Escape closes it and
// ends the launcher with 1.
void check_notice_window(const XServer& x, ChildProcess& launcher, const QColor& icon,
                         const std::filesystem::path& scratch, const std::string& name) {
  std::optional<QImage> shot;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    shot = x.dump_window(kWindowTitle, scratch / (name + ".xwd"));
    if (shot && pixels_near(*shot, shot->rect(), icon, 30) > 40 &&
        pixels_near(*shot, shot->rect(), QColor("#fafafa"), 40) > 100) {
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(shot) << "xwd gave no image of the window";
  save_screenshot(*shot, name);
  EXPECT_GT(pixels_near(*shot, shot->rect(), icon, 30), 40) << name;
  EXPECT_GT(pixels_near(*shot, shot->rect(), QColor("#fafafa"), 40), 100) << name;
  EXPECT_LT(shot->width(), 700);  // a small window of its own, not the main window
  ASSERT_TRUE(x.focus_window(kWindowTitle));
  ASSERT_TRUE(x.key("Escape"));
  auto ended = launcher.wait_for(kPatience);
  ASSERT_TRUE(ended) << "Escape did not close the notice";
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 1);
}

TEST(UiXvfb, ASecondLauncherAndAFailedStartSayWhyInAWindowInBothLanguages) {
  frontend::testing::qt_app();  // for saving the screenshots
  auto x = XServer::start();
  ASSERT_TRUE(x);
  for (const std::string lang : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(lang);
    const std::string suffix = lang.substr(0, 2);
    TempDir temp;
    const auto data_dir = temp.path() / "data";
    // The first one runs offscreen, so the only window on the X server is the notice.
    auto first = start_launcher(*x, data_dir, {{"LANG", lang}, {"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->wait_for_stdout("Main window shown", kPatience)) << first->stderr_text();
    auto second = start_launcher(*x, data_dir, {{"LANG", lang}});
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(second->wait_for_stderr("is in use by another launcher", kPatience))
        << second->stderr_text();
    check_notice_window(*x, *second, QColor("#eab308"), temp.path(), "in-use-" + suffix);
    first->send_signal(SIGTERM);
    ASSERT_TRUE(first->wait_for(kPatience));

    const auto file = temp.path() / "file";
    write_file(file, "a file, not a folder");
    auto failed = start_launcher(*x, file, {{"LANG", lang}});
    ASSERT_TRUE(failed) << failed.error();
    ASSERT_TRUE(failed->wait_for_stderr("Error: Not a directory (os error 20)", kPatience));
    check_notice_window(*x, *failed, QColor("#ef4444"), temp.path(), "failed-" + suffix);

    const auto read_only = temp.path() / "read-only";
    auto wrapper = read_only_mount_wrapper(read_only);
    if (!wrapper) {
      std::printf("no user namespaces here: the read-only start is not tried\n");
      continue;
    }
    auto refused = start_launcher(*x, read_only, {{"LANG", lang}}, *wrapper);
    ASSERT_TRUE(refused) << refused.error();
    ASSERT_TRUE(refused->wait_for_stderr("Error: Read-only file system (os error 30)", kPatience))
        << refused->stderr_text();
    check_notice_window(*x, *refused, QColor("#ef4444"), temp.path(), "read-only-" + suffix);
  }
}

}  // namespace
}  // namespace tarvin::test
