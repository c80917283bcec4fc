#include "support/xvfb/x_server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s;  // sanitized builds start slowly on a busy machine
constexpr const char* kXdotool = "/usr/bin/xdotool";

}  // namespace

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
  // While a window of another visual (a translucent pop-up) overlaps the dumped one, xwd merges
  // the two into 24 bits a pixel in 3 bytes, the lines still as long as 4 bytes a pixel take.
  const std::size_t pixel_bytes = bits_per_pixel / 8;
  if ((bits_per_pixel != 32 && bits_per_pixel != 24) ||
      bytes_per_line < std::size_t{width} * pixel_bytes ||
      bytes.size() < start + std::size_t{bytes_per_line} * height) {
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
      const std::size_t at = start + std::size_t{y} * bytes_per_line + std::size_t{x} * pixel_bytes;
      std::uint32_t pixel = 0;
      for (std::size_t i = 0; i < pixel_bytes; ++i) {
        const auto byte =
            static_cast<unsigned char>(bytes[at + (lsb_first ? pixel_bytes - 1 - i : i)]);
        pixel = pixel << 8 | byte;
      }
      image.setPixelColor(
          static_cast<int>(x), static_cast<int>(y),
          QColor(channel(pixel, masks[0]), channel(pixel, masks[1]), channel(pixel, masks[2])));
    }
  }
  return image;
}

int pixels_near(const QImage& image, const QRect& area, const QColor& colour, int slack) {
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

std::optional<QRect> bounding_box(const QImage& image, const QRect& area,
                                  const std::function<bool(const QColor&)>& wanted) {
  std::optional<QRect> box;
  const QRect within = area.intersected(image.rect());
  for (int y = within.top(); y <= within.bottom(); ++y) {
    for (int x = within.left(); x <= within.right(); ++x) {
      if (!wanted(image.pixelColor(x, y))) continue;
      box = box ? box->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
    }
  }
  return box;
}

std::vector<QRect> patches(const QImage& image, const QRect& area,
                           const std::function<bool(const QColor&)>& wanted, int min_pixels) {
  const QRect within = area.intersected(image.rect());
  const int width = within.width();
  const int height = within.height();
  std::vector<char> state(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  auto at = [&](int x, int y) -> char& {
    return state[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)];
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (wanted(image.pixelColor(within.left() + x, within.top() + y))) at(x, y) = 1;
    }
  }
  std::vector<QRect> found;
  std::vector<std::pair<int, int>> stack;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (at(x, y) != 1) continue;
      QRect box(x, y, 1, 1);
      int count = 0;
      at(x, y) = 2;
      stack.assign(1, {x, y});
      while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        ++count;
        box = box.united(QRect(px, py, 1, 1));
        const std::pair<int, int> next[] = {{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
        for (auto [nx, ny] : next) {
          if (nx < 0 || ny < 0 || nx >= width || ny >= height || at(nx, ny) != 1) continue;
          at(nx, ny) = 2;
          stack.emplace_back(nx, ny);
        }
      }
      if (count >= min_pixels) found.push_back(box.translated(within.topLeft()));
    }
  }
  std::sort(found.begin(), found.end(), [](const QRect& a, const QRect& b) {
    return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
  });
  return found;
}

// An X display number held with the lock file every X server honours ("/tmp/.X<n>-lock", the
// holder's pid in ten columns). Xvfb cannot be left to pick the number itself: it takes the lowest
// one free in its own network, and every test program has a network of its own, so the servers of
// programs running side by side took the same number, and with it the same compiled keymap file,
// which one server then overwrote while the other loaded it ("Failed to compile keymap").
class XServer::DisplayLock {
 public:
  // The first number from a random start that no server and no other lock holds.
  static std::shared_ptr<DisplayLock> take() {
    std::random_device device;
    const int first = 1000 + static_cast<int>(device() % 20000);
    for (int number = first; number < first + 10000; ++number) {
      if (claim(number)) return std::shared_ptr<DisplayLock>(new DisplayLock(number));
    }
    ADD_FAILURE() << "no free X display from " << first;
    return nullptr;
  }
  // Once the server has ended: a killed one leaves its socket behind.
  ~DisplayLock() {
    ::unlink(socket_file(number_).c_str());
    ::unlink(lock_file(number_).c_str());
  }
  DisplayLock(const DisplayLock&) = delete;
  DisplayLock& operator=(const DisplayLock&) = delete;

  int number() const noexcept { return number_; }

 private:
  explicit DisplayLock(int number) : number_(number) {}

  static std::string lock_file(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }
  static std::string socket_file(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

  static bool claim(int number) {
    std::error_code error;
    if (fs::exists(socket_file(number), error)) return false;
    const std::string file = lock_file(number);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
      if (fd >= 0) {
        const std::string pid = fmt::format("{:10}\n", ::getpid());
        const bool written =
            ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
        ::close(fd);
        if (written) return true;
        ::unlink(file.c_str());
        return false;
      }
      if (errno != EEXIST) return false;
      // A holder that has ended left its lock behind: an X server takes it over as well.
      const pid_t holder = static_cast<pid_t>(std::atol(read_file(file).c_str()));
      if (holder <= 0 || ::kill(holder, 0) == 0 || errno != ESRCH) return false;
      ::unlink(file.c_str());
    }
    return false;
  }

  int number_;
};

std::optional<XServer> XServer::start() {
  auto lock = DisplayLock::take();
  if (!lock) return std::nullopt;
  const std::string display = ":" + std::to_string(lock->number());
  // No reset when the last client leaves: the keymap set below stays for the clients that follow.
  // The number written to standard output says that the server takes clients.
  auto server =
      ChildProcess::spawn({.program = "/usr/bin/Xvfb",
                           .args = {display, "-displayfd", "1", "-noreset", "-screen", "0",
                                    std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
                                    "-nolisten", "tcp"}});
  EXPECT_TRUE(server) << "Xvfb (tools/bootstrap installs it): " << server.error();
  if (!server) return std::nullopt;
  EXPECT_TRUE(server->wait_for_stdout("\n", kPatience)) << server->stderr_text();
  if (server->stdout_text() != std::to_string(lock->number()) + "\n") return std::nullopt;
  XServer x(std::move(lock), std::move(*server), display);
  // A Russian group beside the US one: xdotool types Cyrillic by switching to it, which each key
  // event carries, instead of binding a spare keycode for a moment that a busy program may miss.
  auto [keymap, out] = x.run("/usr/bin/setxkbmap", {"-layout", "us,ru"});
  if (!keymap || keymap->code != 0) return std::nullopt;
  return x;
}

std::pair<std::optional<ExitStatus>, std::string> XServer::run(
    const std::string& program, std::vector<std::string> args) const {
  auto child = ChildProcess::spawn(
      {.program = program, .args = std::move(args), .env = {{"DISPLAY", display_}}});
  EXPECT_TRUE(child) << program << " (tools/bootstrap installs it): " << child.error();
  if (!child) return {std::nullopt, ""};
  auto status = child->wait_for(kPatience);
  EXPECT_TRUE(status && status->exited) << program << ": " << child->stderr_text();
  return {status, child->stdout_text()};
}

std::string XServer::find_window(const std::string& title) const {
  auto [found, windows] =
      run(kXdotool, {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
  if (!found || found->code != 0) return {};
  return windows.substr(0, windows.find('\n'));
}

bool XServer::focus_window(const std::string& title) const {
  const std::string window = find_window(title);
  if (window.empty()) return false;
  // There is no window manager to activate it: the focus alone.
  auto [focused, out] = run(kXdotool, {"windowfocus", "--sync", window});
  return focused && focused->code == 0;
}

bool XServer::key(const std::string& chords) const {
  std::vector<std::string> args = {"key", "--clearmodifiers", "--delay", "60"};
  std::size_t from = 0;
  while (from <= chords.size()) {
    const std::size_t to = std::min(chords.find(' ', from), chords.size());
    if (to > from) args.push_back(chords.substr(from, to - from));
    from = to + 1;
  }
  auto [status, out] = run(kXdotool, std::move(args));
  return status && status->code == 0;
}

bool XServer::type(const std::string& text) const {
  auto [status, out] = run(kXdotool, {"type", "--clearmodifiers", "--delay", "40", "--", text});
  return status && status->code == 0;
}

bool XServer::click(int x, int y) const {
  auto [status, out] =
      run(kXdotool, {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
  return status && status->code == 0;
}

std::optional<std::string> XServer::clipboard() const {
  auto [status, out] =
      run("/usr/bin/xclip", {"-out", "-selection", "clipboard", "-target", "UTF8_STRING"});
  if (!status || status->code != 0) return std::nullopt;
  return out;
}

std::optional<std::pair<int, int>> XServer::window_origin(const std::string& title) const {
  const std::string window = find_window(title);
  if (window.empty()) return std::nullopt;
  auto [status, out] = run(kXdotool, {"getwindowgeometry", "--shell", window});
  if (!status || status->code != 0) return std::nullopt;
  std::optional<int> x;
  std::optional<int> y;
  std::size_t from = 0;
  while (from < out.size()) {
    const std::size_t to = std::min(out.find('\n', from), out.size());
    const std::string line = out.substr(from, to - from);
    if (line.starts_with("X=")) x = std::atoi(line.c_str() + 2);
    if (line.starts_with("Y=")) y = std::atoi(line.c_str() + 2);
    from = to + 1;
  }
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

std::optional<QImage> XServer::dump_window(const std::string& title,
                                           const std::filesystem::path& file) const {
  auto [status, out] = run("/usr/bin/xwd", {"-silent", "-name", title, "-out", file.string()});
  if (!status || status->code != 0) return std::nullopt;
  return read_xwd(read_file(file));
}

}  // namespace tarvin::test
