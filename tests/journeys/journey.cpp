/*
 * Drives the launcher as a user would, with keys and clicks sent to its window, and judges the
 * outcome from window screenshots, lines on its standard output and files in its data directory.
 * SetUp prepares the folders and the X server; a test then starts the world, whose endpoints file
 * the launcher is pointed at, and after it the launcher. Screen checks are plain functions over an
 * image, and watch_window, shot_until and click_until poll with them until they hold, time runs
 * out or the launcher crashes. Most steps report failure by an empty or false result, so callers
 * have to assert on it. TearDown ends the processes and keeps their output only for a failed test.
 */
#include "journeys/journey.hpp"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <signal.h>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/net/endpoints.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Searches for buttons and tabs start at this x, so nothing drawn in the sidebar can count as one.
constexpr int kSidebarWidth = 240;
// The command palette's top edge in the window.
constexpr int kPaletteTop = 96;
// The border of a focused text input, and the background of the sidebar's entry of the page shown.
const QColor kFocusRing(0xa3, 0xa3, 0xa3);
const QColor kActiveEntry(0x26, 0x26, 0x26);
// Run only to describe the screen when click_until gives up.
constexpr const char* kXdotool = "/usr/bin/xdotool";

// Gives for example "JourneyFirstStart.RussianFirstSteps", so each test has folders of its own.
// GoogleTest has no current test outside a running one, so this may be called from SetUp on but
// not earlier.
std::string test_name() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(test->test_suite_name()) + "." + test->name();
}

}  // namespace

// `lang` becomes the launcher's LANG. The other words are typed into the command palette, so they
// have to find their entries in that language.
Words russian_words() {
  return {.lang = "ru_RU.UTF-8",
          .backends = "Бэкенды",
          .accounts = "Аккаунты",
          .library = "Библиотека",
          .play = "Играть"};
}

// A failed run leaves its folder behind, and screenshots stay after any run, so both are cleared
// before use. The data directory is only named here, not created, which lets a journey begin as a
// new user's first start.
void Journey::SetUp() {
  const fs::path output(TARVIN_TEST_OUTPUT_DIR);
  folder_ = output / "journeys" / test_name();
  screenshots_dir_ = output / "screenshots" / test_name();
  fs::remove_all(folder_);
  fs::remove_all(screenshots_dir_);
  data_dir_ = folder_ / "data";
  world_dir_ = folder_ / "world";
  fs::create_directories(world_dir_);
  fs::create_directories(screenshots_dir_);
  x_ = XServer::start();
  ASSERT_TRUE(x_);
}

// The crash check comes first because its failure counts in the HasFailure() tests below, which
// decide what is kept. The launcher ends before the world it talks to, and the X server goes last,
// after its client.
void Journey::TearDown() {
  if (const std::string crash = crash_report(); !crash.empty()) {
    ADD_FAILURE() << "the launcher crashed:\n" << crash;
  }
  if (launcher_) {
    // The output is written after the wait so that it includes what the launcher prints while
    // ending.
    launcher_->send_signal(SIGTERM);
    launcher_->wait_for(30s);
    if (HasFailure()) {
      write_file(folder_ / "launcher.stdout", launcher_->stdout_text());
      write_file(folder_ / "launcher.stderr", launcher_->stderr_text());
    }
  }
  if (world_process_) {
    world_process_->send_signal(SIGTERM);
    world_process_->wait_for(30s);
    if (HasFailure()) write_file(folder_ / "world.stderr", world_process_->stderr_text());
  }
  launcher_.reset();
  world_process_.reset();
  x_.reset();
  if (HasFailure()) {
    std::fprintf(stderr, "The journey's data directory is kept in %s\n", folder_.c_str());
  } else {
    // Only the journey's folder goes; the screenshots lie outside it and remain.
    fs::remove_all(folder_);
  }
}

// start_world(true, {"/a"}) passes the world's folder, the options of world_options(), then
// "--hostile", "--hold", "/a". world.json is read only after the "world ready" line, since before
// it the file may be absent or incomplete.
bool Journey::start_world(bool hostile, const std::vector<std::string>& held) {
  std::vector<std::string> args = {world_dir_.string()};
  for (std::string& option : world_options()) args.push_back(std::move(option));
  if (hostile) args.emplace_back("--hostile");
  for (const std::string& path : held) {
    args.emplace_back("--hold");
    args.push_back(path);
  }
  auto world = ChildProcess::spawn({.program = TARVIN_WORLD_EXE, .args = std::move(args)});
  EXPECT_TRUE(world) << world.error();
  if (!world) return false;
  world_process_.emplace(std::move(*world));
  if (!world_process_->wait_for_stdout("world ready ", kPatience)) {
    ADD_FAILURE() << "the world did not start: " << world_process_->stderr_text();
    return false;
  }
  world_ = nlohmann::json::parse(read_file(world_dir_ / "world.json"));
  return true;
}

// SIGUSR2 asks the world to write its requests to a file. The number in the awaited line tells
// this dump from earlier ones: the third call waits for "requests written 3", so an older line
// cannot pass a stale file off as new. Without a world, or on a timeout, the result is an empty
// array, which a polling caller reads as "not requested yet".
nlohmann::json Journey::world_requests() {
  if (!world_process_) return nlohmann::json::array();
  world_process_->send_signal(SIGUSR2);
  const std::string done = fmt::format("requests written {}\n", ++request_dumps_);
  if (!world_process_->wait_for_stdout(done, kPatience)) return nlohmann::json::array();
  return nlohmann::json::parse(read_file(world_dir_ / "requests.json"));
}

// The newline closes the path, so waiting for "/a" is not satisfied by a line about "/ab".
bool Journey::wait_for_held(std::string_view path) {
  return world_process_ &&
         world_process_->wait_for_stdout("world holding " + std::string(path) + "\n", kPatience);
}

// Returns only after the world has confirmed, so the next step does not race with the signal.
bool Journey::release_world() {
  if (!world_process_) return false;
  world_process_->send_signal(SIGHUP);
  return world_process_->wait_for_stdout("world released", kPatience);
}

// `world_process_` stays set, so TearDown still signals the process, waits for it and can save its
// errors.
bool Journey::stop_world() {
  if (!world_process_) return false;
  world_process_->send_signal(SIGUSR1);
  return world_process_->wait_for_stdout("world stopped", kPatience);
}

// One launcher at a time; after a successful quit() another may start on the same data directory.
// The window must be shown before it can take the focus, hence the wait for the log line. If that
// wait fails, `launcher_` stays set and TearDown ends the process and saves its output.
bool Journey::start_launcher(std::string lang) {
  if (launcher_) {
    ADD_FAILURE() << "the launcher runs already";
    return false;
  }
  auto launcher = ChildProcess::spawn(launcher_options(lang));
  EXPECT_TRUE(launcher) << launcher.error();
  if (!launcher) return false;
  launcher_.emplace(std::move(*launcher));
  if (!launcher_->wait_for_stdout("Main window shown", kPatience)) {
    ADD_FAILURE() << "no window: " << launcher_->stdout_text() << launcher_->stderr_text();
    return false;
  }
  return x_->focus_window(std::string(kWindowTitle));
}

// LANGUAGE, LC_ALL and LC_MESSAGES take precedence over LANG, so they are given no value;
// otherwise the host's settings could choose the language of the journey.
ChildProcess::Options Journey::launcher_options(const std::string& lang) {
  return {.program = TARVIN_LAUNCHER_EXE,
          .env = {{"TARVIN_LAUNCHER_DATA_DIR", data_dir_.string()},
                  {"TARVIN_LAUNCHER_LOG", "debug"},
                  {"TARVIN_LAUNCHER_ENDPOINTS", (world_dir_ / "endpoints.json").string()},
                  {"QT_QPA_PLATFORM", "xcb"},
                  {"DISPLAY", x_->display()},
                  {"LANG", lang},
                  // As a release: the update check runs, against the world's home server.
                  {"TARVIN_LAUNCHER_DEV_RUN", std::nullopt},
                  {"LANGUAGE", std::nullopt},
                  {"LC_ALL", std::nullopt},
                  {"LC_MESSAGES", std::nullopt}}};
}

bool Journey::wait_for_log(std::string_view needle, std::chrono::milliseconds timeout) {
  return launcher_ && launcher_->wait_for_stdout(needle, timeout);
}

// alt+F4 goes to whichever window has the focus, so the launcher's is focused first. An empty
// result means there was no launcher, the key was not sent or the process did not end in time; in
// the last two cases TearDown still ends it.
std::optional<ExitStatus> Journey::quit() {
  if (!launcher_) return std::nullopt;
  x_->focus_window(std::string(kWindowTitle));
  if (!x_->key("alt+F4")) return std::nullopt;
  auto status = launcher_->wait_for(kPatience);
  if (status) {
    // Resetting `launcher_` below drops the captured output, and TearDown could no longer save it.
    if (HasFailure() || !status->exited || status->code != 0) {
      write_file(folder_ / "launcher.stdout", launcher_->stdout_text());
      write_file(folder_ / "launcher.stderr", launcher_->stderr_text());
    }
    launcher_.reset();
  }
  return status;
}

bool Journey::palette_open(const QImage& image) {
  // Right of the query's placeholder, its input is all pop-up grey; nothing else is drawn there.
  const QRect input(image.width() / 2 + 10, kPaletteTop + 8, 230, 28);
  // The area holds 230 * 28 = 6440 pixels, of which 6118 must match. Multiplying before dividing
  // matters: 95 / 100 alone is 0 in integers.
  return pixels_near(image, input, QColor(0x17, 0x17, 0x17), 4) >=
         input.width() * input.height() * 95 / 100;
}

// Types `query` and presses Return on the entry `below` places under the one selected at first.
// True says only that the keys were sent; callers confirm the new page with a screenshot.
bool Journey::palette(const std::string& query, int below) {
  // ctrl+k opens it over the main view only, not over the update screen of the start or a
  // dialog still closing, and a window busy changing pages may lose the key: it is pressed again
  // until the palette opens. Keys typed before it has opened would go to the page.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    if (!x_->key("ctrl+k")) return false;
    // Filled even when the palette does not show, so that the failure can keep the screen that was
    // there instead.
    std::optional<QImage> last;
    if (watch_window(palette_open, 10s, &last)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (last) keep("no-palette", *last);
      ADD_FAILURE() << "the command palette did not open for " << query;
      return false;
    }
  }
  if (!type(query)) return false;
  for (int i = 0; i < below; ++i) {
    if (!x_->key("Down")) return false;
  }
  return x_->key("Return");
}

// Takes window coordinates and adds the window's origin on the screen: with the window at (100,
// 50), a click at (40, 20) lands on (140, 70). The origin is asked for each time, so a moved
// window does no harm. True does not mean that the launcher reacted.
bool Journey::click(int x, int y) {
  auto origin = x_->window_origin(std::string(kWindowTitle));
  if (!origin) return false;
  return x_->click(origin->first + x, origin->second + y);
}

// With a condition that any image meets and no time to wait, this comes down to a single look at
// the window.
std::optional<QImage> Journey::shot(std::string_view name) {
  return shot_until(
      name, [](const QImage&) { return true; }, 0ms);
}

// Each round takes a screenshot before looking at the clock, so a timeout of 0 still gives one
// look. `last`, if given, receives the newest screenshot whether or not `done` held, and is
// emptied when the dump failed. A crash ends the wait early.
std::optional<QImage> Journey::watch_window(const std::function<bool(const QImage&)>& done,
                                            std::chrono::milliseconds timeout,
                                            std::optional<QImage>* last) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto image = x_->dump_window(std::string(kWindowTitle), folder_ / "window.xwd");
    const bool held = image && done(*image);
    if (last != nullptr) *last = image;
    if (held) return image;
    if (std::chrono::steady_clock::now() >= deadline || crashed()) return std::nullopt;
    std::this_thread::sleep_for(250ms);
  }
}

// Saves the last screenshot whether or not the condition held, but returns it only if it did. A
// timeout with an image records no test failure by itself; the caller's assertion does that.
std::optional<QImage> Journey::shot_until(std::string_view name,
                                          const std::function<bool(const QImage&)>& done,
                                          std::chrono::milliseconds timeout) {
  std::optional<QImage> image;
  const bool held = watch_window(done, timeout, &image).has_value();
  if (image) {
    keep(name, *image);
  } else {
    // The number is used up all the same, so a gap in the saved names marks the missing
    // screenshot.
    ++shots_;
    ADD_FAILURE() << "xwd gave no image of the window for " << name;
  }
  // A screen that never showed what was awaited is no answer, only a kept screenshot.
  if (!held) return std::nullopt;
  return image;
}

// The third screenshot, named "library", becomes "03-library.png", so the files sort in the order
// they were taken.
void Journey::keep(std::string_view name, const QImage& image) {
  ++shots_;
  const fs::path file = screenshots_dir_ / fmt::format("{:02}-{}.png", shots_, name);
  EXPECT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
}

// Clicks, watches for up to 5 s, and clicks again if `done` has not held, until kPatience is over.
// The outer loop runs once per click and the inner one once per screenshot. `done` is not asked
// before the first click, and a slow reaction may bring a second one, so it should also accept
// states beyond the one awaited.
std::optional<QImage> Journey::click_until(const Target& at, std::string_view name,
                                           const std::function<bool(const QImage&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  auto image = x_->dump_window(std::string(kWindowTitle), folder_ / "window.xwd");
  for (;;) {
    // The target is looked up in the newest screenshot before every click, so a button that has
    // moved is followed.
    const std::optional<QPoint> point = image ? at(*image) : std::nullopt;
    if (point) click(point->x(), point->y());
    // Without a target there is nothing to give time to: the next screenshot looks again.
    const auto again = std::chrono::steady_clock::now() + (point ? 5s : 0s);
    for (;;) {
      image = x_->dump_window(std::string(kWindowTitle), folder_ / "window.xwd");
      if (image && done(*image)) {
        keep(name, *image);
        return image;
      }
      // Checked after `done`, so a last screenshot that meets the condition still counts.
      if (std::chrono::steady_clock::now() >= deadline || crashed()) {
        // What the X server saw, for the cause of a click that never takes.
        auto [listed, windows] = x_->run(kXdotool, {"search", "--onlyvisible", "--name", ""});
        auto [located, pointer] = x_->run(kXdotool, {"getmouselocation"});
        auto [focused, focus] = x_->run(kXdotool, {"getwindowfocus", "getwindowname"});
        ADD_FAILURE() << "clicking "
                      << (point ? std::to_string(point->x()) + "," + std::to_string(point->y())
                                : std::string("nothing (no target shows)"))
                      << " did not lead to " << name << "; visible windows: " << windows
                      << "pointer: " << pointer << "focus: " << focus;
        if (image) keep(name, *image);
        return std::nullopt;
      }
      std::this_thread::sleep_for(250ms);
      if (std::chrono::steady_clock::now() >= again) break;
    }
  }
}

// Asks for the exact number of buttons because an index means little while the page changes: (1,
// 2) gives the second button's centre when two show, and no target when one or three do. The
// values are captured by copy, as the returned function outlives this call.
Journey::Target Journey::primary_button_at(std::size_t index, std::size_t count) {
  return [index, count](const QImage& image) -> std::optional<QPoint> {
    const auto buttons = primary_buttons(image);
    if (buttons.size() != count || index >= count) return std::nullopt;
    return buttons[index].center();
  };
}

// Gives no target until the whole toolbar of ten shows, since a missing icon would shift the
// indices after it.
Journey::Target Journey::log_tool_at(std::size_t index) {
  return [index](const QImage& image) -> std::optional<QPoint> {
    const auto tools = log_tools(image);
    if (tools.size() != 10 || index >= tools.size()) return std::nullopt;
    return tools[index].center();
  };
}

// Judges by how far blue stands out: (59, 130, 246) passes, while white fails because 255 is not
// above 255 + 60.
bool Journey::primary_blue(const QColor& colour) {
  return colour.blue() > 100 && colour.blue() > colour.red() + 60 &&
         colour.blue() > colour.green() + 30;
}

// Gives a single rectangle, so it suits pages with one primary button; primary_buttons tells
// several apart.
std::optional<QRect> Journey::primary_button(const QImage& image) {
  return bounding_box(image, QRect(kSidebarWidth, 0, image.width() - kSidebarWidth, image.height()),
                      primary_blue);
}

std::vector<QRect> Journey::primary_buttons(const QImage& image) {
  return patches(image, QRect(kSidebarWidth, 0, image.width() - kSidebarWidth, image.height()),
                 primary_blue, 300);
}

// Counts ring-coloured pixels in the whole band and asks for two thirds of its width: 320 for a
// band 480 wide. The band is taller than the border, so the edge may lie a few pixels off, and the
// missing third allows for gaps.
bool Journey::focused_edge(const QImage& image, const QRect& band) {
  return pixels_near(image, band, kFocusRing, 4) >= band.width() * 2 / 3;
}

// Looks for the active background in the sidebar's foot, measured from the window's bottom. 3990
// of the 5700 pixels must match; the rest leaves room for what is drawn on the entry.
bool Journey::accounts_page(const QImage& image) {
  const QRect footer(16, image.height() - 44, 190, 30);
  return pixels_near(image, footer, kActiveEntry, 3) >= footer.width() * footer.height() * 7 / 10;
}

// The ASSERT macros only return from this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE
// to stop as well.
void Journey::add_world_backend(const Words& words) {
  ASSERT_TRUE(palette(words.backends));
  auto page = shot_until("backends-page",
                         [](const QImage& image) { return primary_button(image).has_value(); });
  ASSERT_TRUE(page);
  // The manifest URL input stands left of the "Add backend" button, its top edge level with the
  // button's. Both move down once the configured backends' list has its final height.
  const Target input = [](const QImage& image) -> std::optional<QPoint> {
    const auto add = primary_button(image);
    if (!add) return std::nullopt;
    return QPoint(add->left() - 200, add->center().y());
  };
  const auto input_focused = [](const QImage& image) {
    const auto add = primary_button(image);
    // Covers the three rows above and below the button's top edge, and ends 20 px left of the
    // button so that its own pixels stay out.
    return add && focused_edge(image, QRect(add->left() - 500, add->top() - 3, 480, 7));
  };
  const std::string catalog = world().at("catalog");
  ASSERT_TRUE(click_until(input, "url-input", input_focused));
  ASSERT_TRUE(type(catalog));
  shot("url-typed");
  ASSERT_TRUE(key("Return"));
  // These two instances are the two cards, each with a primary button, that the library checks
  // count later.
  ASSERT_TRUE(wait_for_log("Fetched backend manifest from " + catalog + ": 2 published instances"));
  // The home server's backend, fetched at start, stands above it on the library: once both are
  // in, the library's layout is final.
  ASSERT_TRUE(wait_for_log("Fetched backend manifest from " + world_base() +
                           std::string(utils::kDefaultCatalogPath) + ": 0 published instances"));
  shot("backend-added");
  EXPECT_NE(read_file(data_dir() / "settings.json").find(catalog), std::string::npos);
}

// The input is found by fixed coordinates, not from a button as the backend's is, so this holds
// only at the window's first size and while no account is listed.
void Journey::add_offline_account(const Words& words, const std::string& name) {
  ASSERT_TRUE(palette(words.accounts));
  ASSERT_TRUE(shot_until("accounts-page", accounts_page));
  // The offline nickname input of the empty page's "Add account" card.
  ASSERT_TRUE(click_until(QPoint(700, 231), "nickname-input", [](const QImage& image) {
    return focused_edge(image, QRect(605, 211, 185, 7));
  }));
  ASSERT_TRUE(type(name));
  ASSERT_TRUE(key("Return"));
  // Polled because the file is written some time after the key press, and a read in between may
  // not find the name yet.
  ASSERT_TRUE(eventually([&] {
    const auto file = data_dir() / "auth_data.json";
    return fs::exists(file) && read_file(file).find(name) != std::string::npos;
  })) << "the offline account was not stored";
  shot("account-added");
}

// The last step only sends keys. Callers wait for the library's cards themselves before clicking
// on one.
void Journey::open_library_as_steve(const Words& words) {
  ASSERT_NO_FATAL_FAILURE(add_world_backend(words));
  ASSERT_NO_FATAL_FAILURE(add_offline_account(words, "Steve"));
  ASSERT_TRUE(palette(words.library));
}

// Needs the library page with both cards still to be installed. Returns the path of the launch
// log, or an empty path if a step failed.
fs::path Journey::install_vanilla() {
  auto library =
      shot_until("library", [](const QImage& image) { return primary_buttons(image).size() == 2; });
  if (!library || primary_buttons(*library).size() != 2) {
    ADD_FAILURE() << "the library shows no two cards";
    return {};
  }
  // Cards sort by folder name: "Fabric Pack" first, then "Vanilla 1.20.1".
  // Its Install turns into Cancel as the install starts, which makes the instance's folder.
  if (!click_until(primary_button_at(1, 2), "installing",
                   [&](const QImage& image) {
                     // Either sign will do: a quick install may be over between two screenshots,
                     // with two blue buttons showing again, but the folder it made remains.
                     return primary_buttons(image).size() != 2 ||
                            instance_folder("vanilla").has_value();
                   }) ||
      !wait_for_log("Instance install completed for " + world().at("vanilla").get<std::string>())) {
    ADD_FAILURE() << "the vanilla instance did not install";
    return {};
  }
  auto folder = instance_folder("vanilla");
  if (!folder) {
    ADD_FAILURE() << "no instance folder";
    return {};
  }
  const fs::path log = launch_log(*folder);
  // "Launch after install" is on at first: the game runs once and ends by itself.
  if (!wait_for_game_output(log)) {
    ADD_FAILURE() << "the game did not run after the install";
    return {};
  }
  // Installed, it sorts first and offers Play again once the run has ended.
  if (!shot_until("installed", [](const QImage& image) {
        const auto buttons = primary_buttons(image);
        // A running game's card shows Kill, which is not blue, so two blue buttons mean that the
        // run is over.
        return buttons.size() == 2 && buttons[0].left() < buttons[1].left();
      })) {
    return {};
  }
  return log;
}

// The returned screenshot shows the complete toolbar, so callers can pass it to log_tools for the
// positions to click.
std::optional<QImage> Journey::open_logs_tab(std::string_view name) {
  auto page = shot_until("instance-page",
                         [](const QImage& image) { return instance_tabs(image).has_value(); });
  if (!page || !instance_tabs(*page)) {
    ADD_FAILURE() << "no instance page";
    return std::nullopt;
  }
  const Target logs_tab = [](const QImage& image) -> std::optional<QPoint> {
    const auto tabs = instance_tabs(image);
    if (!tabs) return std::nullopt;
    // Logs is the strip's last tab, so a point just inside the right end hits it without knowing
    // the widths of the others.
    return QPoint(tabs->right() - 20, tabs->center().y());
  };
  return click_until(logs_tab, name,
                     [](const QImage& image) { return log_tools(image).size() == 10; });
}

// A folder "instances/vanilla" gives "logs/launch-vanilla.log". The file need not exist yet.
fs::path Journey::launch_log(const fs::path& folder) const {
  return data_dir_ / "logs" / ("launch-" + folder.filename().string() + ".log");
}

// The fake game prints this text near its start, before it exits or waits. Finding it shows that a
// run got that far, not that it has ended, and text left from an earlier run would match too.
bool Journey::wait_for_game_output(const fs::path& log) {
  return eventually([&] {
    return fs::exists(log) && read_file(log).find("fake game error output") != std::string::npos;
  });
}

// Passing `error` makes a missing "instances" directory look empty instead of throwing, as it may
// be before the first install. Directory order is unspecified, so the prefix should fit one folder
// only; case matters.
std::optional<fs::path> Journey::instance_folder(std::string_view prefix) const {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data_dir_ / "instances", error)) {
    if (entry.path().filename().string().starts_with(prefix)) return entry.path();
  }
  return std::nullopt;
}

// Also serves to tell whether an instance page shows at all: without the strip the result is
// empty.
std::optional<QRect> Journey::instance_tabs(const QImage& image) {
  // The strip under the page's title, in the tab bar's grey (as is the log file select under
  // it).
  const QRect under_title(kSidebarWidth, 55, image.width() - kSidebarWidth, 60);
  const auto found = patches(
      image, under_title,
      [](const QColor& colour) {
        // 0x17 is 23, so each channel may lie between 20 and 26.
        return std::abs(colour.red() - 0x17) <= 3 && std::abs(colour.green() - 0x17) <= 3 &&
               std::abs(colour.blue() - 0x17) <= 3;
      },
      2000);
  // Starting at the page's padding, unlike the palette's input, which is centred.
  for (const QRect& patch : found) {
    // The limit is x = 280, which leaves the strip some room to shift.
    if (patch.left() < kSidebarWidth + 40) return patch;
  }
  return std::nullopt;
}

// Finds the icons by scanning columns from the tabs' right end to the window's edge; a column
// counts if one of its pixels in the row is light. The result runs from left to right, and callers
// pick tools by that order. Each rectangle has the row's full height, so its centre lies in the
// middle of the row.
std::vector<QRect> Journey::log_tools(const QImage& image) {
  const auto tabs = instance_tabs(image);
  if (!tabs) return {};
  // The toolbar is the row under the tabs, its icons light strokes right of the file select.
  const int top = tabs->bottom() + 14;
  const int bottom = top + 32;
  std::vector<QRect> tools;
  for (int x = tabs->right(); x < image.width(); ++x) {
    bool light = false;
    for (int y = top; y < bottom && !light; ++y) {
      const QColor c = image.pixelColor(x, y);
      light = c.red() > 150 && c.green() > 150 && c.blue() > 150;
    }
    if (!light) continue;
    // Strokes of one icon may have dark columns between them, so gaps of up to three are bridged:
    // with light columns 500 to 506, one at 510 extends the same icon, while one at 511 starts the
    // next.
    if (!tools.empty() && x - tools.back().right() <= 4) {
      tools.back().setRight(x);
    } else {
      tools.emplace_back(x, top, 1, bottom - top);
    }
  }
  return tools;
}

// Hides the free function of the same name, so the `test::` below is needed: without it the method
// would call itself without end. A crash ends the wait at once and gives false, even if `done`
// holds by then.
bool Journey::eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test::eventually([&] { return done() || crashed(); }, timeout) && !crashed();
}

}  // namespace tarvin::test
