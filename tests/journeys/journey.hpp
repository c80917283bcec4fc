#pragma once

// A journey: the test build's launcher on its own X server, against the loopback world program,
// driven by keys, typing and clicks as a user drives it and read by screenshots and by its files.
//
//   class JourneyFirstStart : public Journey {};
//   TEST_F(JourneyFirstStart, ...) {
//     ASSERT_TRUE(start_world());
//     ASSERT_TRUE(start_launcher());
//     palette("Backends");
//     shot("backends");                     // screenshots/<suite>.<test>/01-backends.png
//     ...
//   }
//
// Each journey's data directory and world folder live under build/test/journeys/<suite>.<test>/,
// removed when it passes and kept when it fails; its screenshots stay in either case.

#include <QImage>
#include <QPoint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/xvfb/x_server.hpp"

namespace tarvin::test {

inline constexpr std::string_view kWindowTitle = "Tarvin Launcher";
// Sanitized builds start slowly on a busy machine, and the world compiles its Java first.
inline constexpr std::chrono::seconds kPatience{120};

// What a user types into the palette, in the interface's language.
struct Words {
  std::string lang = "en_US.UTF-8";
  std::string backends = "Backends";
  std::string accounts = "Accounts";
  std::string library = "Library";
  std::string play = "Play";  // the palette's "Play <instance>"
};
Words russian_words();

class Journey : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& world_dir() const { return world_dir_; }
  const std::filesystem::path& screenshots_dir() const { return screenshots_dir_; }
  XServer& x() { return *x_; }

  // The world program, started; its world.json as read. The answers of each `held` path wait
  // until release_world().
  bool start_world(bool hostile = false, const std::vector<std::string>& held = {});
  // Waits until a held request of `path` has come in.
  bool wait_for_held(std::string_view path);
  // Lets the held answers go; later ones are served at once.
  bool release_world();
  const nlohmann::json& world() const { return world_; }
  std::string world_base() const { return world_.value("base", ""); }
  // Every request the world has answered so far: {"method", "path", "body"}.
  nlohmann::json world_requests();
  // Stops the world's server (every later request fails to connect); the program stays.
  bool stop_world();

  // The launcher, started in `lang` until its window is shown and has the focus.
  bool start_launcher(std::string lang = "en_US.UTF-8");
  ChildProcess& launcher() { return *launcher_; }
  // Waits for a line of the launcher's log on its standard output.
  bool wait_for_log(std::string_view needle, std::chrono::milliseconds timeout = kPatience);
  // alt+F4, then the launcher's end; its exit status.
  std::optional<ExitStatus> quit();

  // The world's backend added on the backends page by typing its catalog URL, waited for until
  // its two instances are fetched.
  void add_world_backend(const Words& words);
  // An offline account added on the accounts page, waited for until it is stored.
  void add_offline_account(const Words& words, const std::string& name);
  // Both of the above, the account named "Steve", then the library page shown by the palette.
  void open_library_as_steve(const Words& words);
  // The vanilla instance installed from the library page shown, by its card's Install, waited
  // for until the run that follows the install has ended; its launch log (empty on failure).
  std::filesystem::path install_vanilla();
  // The launch log of the instance in `folder`.
  std::filesystem::path launch_log(const std::filesystem::path& folder) const;
  // Waits until a launch log holds the fake game's last line of a run.
  bool wait_for_game_output(const std::filesystem::path& log);
  // The folder below <data>/instances that was created for an instance whose folder name
  // starts with `prefix`; none when there is none.
  std::optional<std::filesystem::path> instance_folder(std::string_view prefix) const;

  // The command palette: ctrl+k (again while it does not open), the query typed once it has
  // opened, Return on the first match, or on the match `below` rows under it.
  bool palette(const std::string& query, int below = 0);
  // Whether the command palette shows on a screenshot.
  static bool palette_open(const QImage& image);
  // Keys (xdotool chords, space-separated) and typed text into the focused widget.
  bool key(const std::string& chords) { return x_->key(chords); }
  virtual bool type(const std::string& text) { return x_->type(text); }
  // The text on the launcher's display's clipboard; none when nothing holds one.
  std::optional<std::string> clipboard() const { return x_->clipboard(); }
  // A click at a point of the launcher's window.
  bool click(int x, int y);

  // The window now, saved as the next numbered screenshot "<NN>-<name>.png".
  std::optional<QImage> shot(std::string_view name);
  // Reads the window until `done` holds for it (or the time is up); that image, saved nowhere.
  // `last`, when given, receives the last image read.
  std::optional<QImage> watch_window(const std::function<bool(const QImage&)>& done,
                                     std::chrono::milliseconds timeout = kPatience,
                                     std::optional<QImage>* last = nullptr);
  // Takes screenshots until `done` holds for one (or the time is up); the last one is saved, and
  // returned only when `done` held for it.
  std::optional<QImage> shot_until(std::string_view name,
                                   const std::function<bool(const QImage&)>& done,
                                   std::chrono::milliseconds timeout = kPatience);
  // Where to click, found on a screenshot of the window; none while it does not show.
  using Target = std::function<std::optional<QPoint>(const QImage&)>;
  // Clicks the target until `done` holds for a screenshot, again every few seconds (a click the
  // window takes while it lays out, or while a popup closes, is lost); that screenshot, kept as
  // the next numbered one, or none when the time is up. The target is found anew on the latest
  // screenshot before each click: one taken while the window laid out may show it elsewhere.
  std::optional<QImage> click_until(const Target& at, std::string_view name,
                                    const std::function<bool(const QImage&)>& done);
  // The same at a fixed point of the window.
  std::optional<QImage> click_until(QPoint at, std::string_view name,
                                    const std::function<bool(const QImage&)>& done) {
    return click_until([at](const QImage&) { return std::optional(at); }, name, done);
  }
  // The centre of the primary button `index` (as primary_buttons orders them) while `count`
  // show.
  static Target primary_button_at(std::size_t index, std::size_t count);
  // The centre of the log view's toolbar button `index` (see log_tools) while all ten show.
  static Target log_tool_at(std::size_t index);
  // Whether a text input's top or bottom edge runs through `band` with the focus ring's colour.
  static bool focused_edge(const QImage& image, const QRect& band);
  // Whether the accounts page shows (the sidebar's account entry is marked as the page shown).
  static bool accounts_page(const QImage& image);
  // The blue of primary buttons (also when disabled, dimmed over the background).
  static bool primary_blue(const QColor& colour);
  // The bounding box of the primary buttons in the page area (right of the sidebar).
  static std::optional<QRect> primary_button(const QImage& image);
  // Each primary button of the page area, top to bottom, then left to right.
  static std::vector<QRect> primary_buttons(const QImage& image);

  // On the instance page: its last tab, Logs, clicked until the log view shows; the screenshot
  // "<NN>-<name>.png" of the view, none when it did not show.
  std::optional<QImage> open_logs_tab(std::string_view name);
  // The tab strip of the instance page (its last tab is Logs).
  static std::optional<QRect> instance_tabs(const QImage& image);
  // The log view's toolbar buttons by their icons, left to right (the last three: Copy, Upload,
  // Open file).
  static std::vector<QRect> log_tools(const QImage& image);

  // Polls `done` until it holds, the time is up or the launcher has crashed.
  bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience);

  // How the launcher starts in `lang`: the test build's program, its data directory named by
  // TARVIN_LAUNCHER_DATA_DIR. A journey of another build starts that one (and says where its data
  // directory is with use_data_dir()).
  virtual ChildProcess::Options launcher_options(const std::string& lang);
  // What the world program is started with after its folder, besides --hostile and --hold.
  virtual std::vector<std::string> world_options() const { return {}; }
  // What a build that records crashes of the launcher recorded (a backtrace), or nothing.
  virtual std::string crash_report() const { return {}; }
  bool crashed() const { return !crash_report().empty(); }
  const std::filesystem::path& folder() const { return folder_; }
  void use_data_dir(std::filesystem::path dir) { data_dir_ = std::move(dir); }

 private:
  // Saves `image` as the next numbered screenshot "<NN>-<name>.png".
  void keep(std::string_view name, const QImage& image);

  std::filesystem::path folder_;
  std::filesystem::path data_dir_;
  std::filesystem::path world_dir_;
  std::filesystem::path screenshots_dir_;
  std::optional<XServer> x_;
  std::optional<ChildProcess> world_process_;
  std::optional<ChildProcess> launcher_;
  nlohmann::json world_ = nlohmann::json::object();
  int shots_ = 0;
  int request_dumps_ = 0;
};

}  // namespace tarvin::test
