// The real executable on a real X server (Xvfb), as a user sees it: screenshots with xwd and keys
// from outside with xdotool.

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "frontend/qt_app.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb/x_server.hpp"

namespace tarvin::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 60s;  // sanitized builds start slowly on a busy machine
constexpr const char* kWindowTitle = "Tarvin Launcher";

TEST(UiXvfb, NewerDataShowsTheUpdateScreenAndItsToastAndAltF4EndsTheLauncher) {
  frontend::testing::qt_app();  // for saving the screenshot
  auto x = XServer::start();
  ASSERT_TRUE(x);
  TempDir temp;
  const auto data_dir = temp.path() / "data";
  write_file(data_dir / "data_format", "2");
  auto launcher = ChildProcess::spawn({.program = TARVIN_LAUNCHER_EXE,
                                       .env = {{"TARVIN_LAUNCHER_DATA_DIR", data_dir.string()},
                                               {"TARVIN_LAUNCHER_LOG", "debug"},
                                               {"QT_QPA_PLATFORM", "xcb"},
                                               {"DISPLAY", x->display()},
                                               {"LANG", "en_US.UTF-8"},
                                               // As a release: the update check runs (and
                                               // cannot reach the home server's reserved name).
                                               {"TARVIN_LAUNCHER_DEV_RUN", std::nullopt},
                                               {"LANGUAGE", std::nullopt},
                                               {"LC_ALL", std::nullopt},
                                               {"LC_MESSAGES", std::nullopt}}});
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
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString folder = QCoreApplication::applicationDirPath() + "/../screenshots/" +
                         test->test_suite_name() + "." + test->name();
  QDir().mkpath(folder);
  shot->save(folder + "/xvfb_window.png");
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

}  // namespace
}  // namespace tarvin::test
