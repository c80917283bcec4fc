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

namespace tarvin::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 60s;  // sanitized builds start slowly on a busy machine
constexpr const char* kWindowTitle = "Tarvin Launcher";

// An X window dump (xwd's format: a big-endian header, a colour table, then the pixels in the
// server's byte order) of a true-colour screen with 32 bits a pixel, as an image.
std::optional<QImage> read_xwd(const std::string& bytes) {
  auto card32 = [&bytes](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  if (bytes.size() < 100 || card32(4) != 7 || card32(8) != 2) return std::nullopt;
  const std::uint32_t header_size = card32(0);
  const std::uint32_t width = card32(16);
  const std::uint32_t height = card32(20);
  const bool lsb_first = card32(28) == 0;
  const std::uint32_t bits_per_pixel = card32(44);
  const std::uint32_t bytes_per_line = card32(48);
  const std::uint32_t masks[3] = {card32(56), card32(60), card32(64)};
  const std::uint32_t colours = card32(76);
  const std::size_t start = std::size_t{header_size} + std::size_t{colours} * 12;
  if (bits_per_pixel != 32 || bytes.size() < start + std::size_t{bytes_per_line} * height) {
    return std::nullopt;
  }
  auto channel = [](std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1U) == 0) ++shift;
    return static_cast<int>((pixel & mask) >> shift);
  };
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = start + std::size_t{y} * bytes_per_line + std::size_t{x} * 4;
      std::uint32_t pixel = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[at + (lsb_first ? 3 - i : i)]);
        pixel = pixel << 8 | byte;
      }
      image.setPixelColor(
          static_cast<int>(x), static_cast<int>(y),
          QColor(channel(pixel, masks[0]), channel(pixel, masks[1]), channel(pixel, masks[2])));
    }
  }
  return image;
}

// How many pixels of `area` are within `slack` of `colour` in every channel.
int pixels_near(const QImage& image, const QRect& area, const QColor& colour, int slack = 12) {
  int count = 0;
  const QRect box = area.intersected(image.rect());
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (std::abs(pixel.red() - colour.red()) <= slack &&
          std::abs(pixel.green() - colour.green()) <= slack &&
          std::abs(pixel.blue() - colour.blue()) <= slack) {
        ++count;
      }
    }
  }
  return count;
}

class XServer {
 public:
  // Starts Xvfb on a display it picks itself; the test fails when it cannot.
  static std::optional<XServer> start() {
    auto server = ChildProcess::spawn(
        {.program = "/usr/bin/Xvfb",
         .args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}});
    EXPECT_TRUE(server) << "Xvfb (tools/bootstrap installs it): " << server.error();
    if (!server) return std::nullopt;
    EXPECT_TRUE(server->wait_for_stdout("\n", kPatience)) << server->stderr_text();
    std::string number = server->stdout_text();
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) return std::nullopt;
    return XServer(std::move(*server), ":" + number);
  }

  const std::string& display() const noexcept { return display_; }

  // Runs an X client to its end; its exit status and standard output.
  std::pair<std::optional<ExitStatus>, std::string> run(const std::string& program,
                                                        std::vector<std::string> args) const {
    auto child = ChildProcess::spawn(
        {.program = program, .args = std::move(args), .env = {{"DISPLAY", display_}}});
    EXPECT_TRUE(child) << program << " (tools/bootstrap installs it): " << child.error();
    if (!child) return {std::nullopt, ""};
    auto status = child->wait_for(kPatience);
    EXPECT_TRUE(status && status->exited) << program << ": " << child->stderr_text();
    return {status, child->stdout_text()};
  }

  // The launcher's window as xwd dumps it.
  std::optional<QImage> dump_window(const std::filesystem::path& file) const {
    auto [status, out] =
        run("/usr/bin/xwd", {"-silent", "-name", kWindowTitle, "-out", file.string()});
    if (!status || status->code != 0) return std::nullopt;
    return read_xwd(read_file(file));
  }

 private:
  XServer(ChildProcess server, std::string display)
      : server_(std::make_unique<ChildProcess>(std::move(server))), display_(std::move(display)) {}
  std::unique_ptr<ChildProcess> server_;  // ended with the object
  std::string display_;
};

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
    shot = x->dump_window(temp.path() / "window.xwd");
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
  auto [found, windows] = x->run("/usr/bin/xdotool", {"search", "--sync", "--onlyvisible", "--name",
                                                      std::string("^") + kWindowTitle + "$"});
  ASSERT_TRUE(found && found->code == 0) << windows;
  const std::string window = windows.substr(0, windows.find('\n'));
  auto [focused, focus_out] = x->run("/usr/bin/xdotool", {"windowfocus", "--sync", window});
  ASSERT_TRUE(focused && focused->code == 0) << focus_out;
  auto [pressed, key_out] = x->run("/usr/bin/xdotool", {"key", "--clearmodifiers", "alt+F4"});
  ASSERT_TRUE(pressed && pressed->code == 0) << key_out;
  auto ended = launcher->wait_for(kPatience);
  ASSERT_TRUE(ended) << "alt+F4 did not end the launcher";
  EXPECT_TRUE(ended->exited) << ended->signal;
  EXPECT_EQ(ended->code, 0) << launcher->stderr_text();
}

}  // namespace
}  // namespace tarvin::test
