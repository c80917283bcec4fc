#pragma once

// A real X server (Xvfb) for whole-program tests, with the X clients that act as a user: xdotool
// for keys, typing and clicks, xwd for screenshots, xclip for the clipboard.
//
//   auto x = tarvin::test::XServer::start();   // fails the test when Xvfb cannot start
//   ... start the program with DISPLAY = x->display() and QT_QPA_PLATFORM = xcb ...
//   x->focus_window("Tarvin Launcher");
//   x->key("ctrl+k");
//   x->type("Backends");
//   std::optional<QImage> shot = x->dump_window("Tarvin Launcher", scratch / "w.xwd");

#include <QColor>
#include <QImage>
#include <QRect>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"

namespace tarvin::test {

// An X window dump (xwd's format: a big-endian header, a colour table, then the pixels in the
// server's byte order) of a true-colour screen with 32 bits a pixel (24 where it merged the
// visuals of overlapping windows), as an image.
std::optional<QImage> read_xwd(const std::string& bytes);

// How many pixels of `area` are within `slack` of `colour` in every channel.
int pixels_near(const QImage& image, const QRect& area, const QColor& colour, int slack = 12);

// The smallest rectangle holding every pixel of `area` that `wanted` accepts; none when no pixel
// does. Widgets are found on screenshots by their colours this way.
std::optional<QRect> bounding_box(const QImage& image, const QRect& area,
                                  const std::function<bool(const QColor&)>& wanted);

// The bounding boxes of the connected patches of accepted pixels of `area` (touching sideways or
// up and down) that hold at least `min_pixels`, top to bottom, then left to right.
std::vector<QRect> patches(const QImage& image, const QRect& area,
                           const std::function<bool(const QColor&)>& wanted, int min_pixels);

class XServer {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 800;

  // Starts Xvfb on a free display; the test fails when it cannot.
  static std::optional<XServer> start();

  const std::string& display() const noexcept { return display_; }

  // Runs an X client to its end; its exit status and standard output. The test fails when the
  // client cannot run or ends badly.
  std::pair<std::optional<ExitStatus>, std::string> run(const std::string& program,
                                                        std::vector<std::string> args) const;

  // A window whose title is exactly `title`, waited for; "" when none shows in time.
  std::string find_window(const std::string& title) const;
  // Gives that window the keyboard focus; false when it is not there.
  bool focus_window(const std::string& title) const;
  // Key chords as xdotool names them ("ctrl+k", "Tab", "Return", "alt+F4"), one after another.
  bool key(const std::string& chords) const;
  // Text typed as keystrokes into whatever has the focus.
  bool type(const std::string& text) const;
  // A left click at a point of the screen.
  bool click(int x, int y) const;
  // The text on the clipboard (the CLIPBOARD selection, as UTF-8); none when no program holds
  // one.
  std::optional<std::string> clipboard() const;
  // The screen position of the window's top-left corner.
  std::optional<std::pair<int, int>> window_origin(const std::string& title) const;

  // The window as xwd dumps it (written to `file` on the way).
  std::optional<QImage> dump_window(const std::string& title,
                                    const std::filesystem::path& file) const;

 private:
  class DisplayLock;

  XServer(std::shared_ptr<DisplayLock> lock, ChildProcess server, std::string display)
      : lock_(std::move(lock)),
        server_(std::make_unique<ChildProcess>(std::move(server))),
        display_(std::move(display)) {}
  std::shared_ptr<DisplayLock> lock_;     // the display's number, given back after the server ended
  std::unique_ptr<ChildProcess> server_;  // ended with the object
  std::string display_;
};

}  // namespace tarvin::test
