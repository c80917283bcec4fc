// The Windows build as a user gets it: tarvin-launcher.exe of the unzipped package under Wine, on
// the journey's own X server and in a Wine prefix of its own, so that its data directory starts
// as nothing under the Wine user's roaming application data. The main view in English and in
// Russian, the world's backend added, the vanilla instance installed and played with the
// journeys' Windows java.exe as the game, its lines in the log view, Kill, quit. And the
// self-update: a signed newer launcher.exe from the home server replaces the running executable,
// which restarts into it.
//
// tools/test-windows runs these with TARVIN_WINDOWS_PACKAGE (the unzipped package's folder) and
// TARVIN_WINDOWS_TESTS (the Windows build's folder of test programs: java.exe, the stand-in game
// and Java, and update_probe_b.exe, the new launcher); without them they are skipped.

#include <algorithm>
#include <cstdlib>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "journeys/journey.hpp"
#include "support/eventually.hpp"
#include "support/fake_game.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kWine = "/usr/lib/wine/wine64";
constexpr const char* kWineServer = "/usr/lib/wine/wineserver";

// A Unix path as the Windows program sees it (Wine maps / to Z:).
std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// The text of a log of CR LF lines, in lines that end in LF.
std::string lines(const fs::path& path) {
  std::string text = read_file(path);
  std::erase(text, '\r');
  return text;
}

bool requested(const nlohmann::json& requests, std::string_view path) {
  for (const auto& request : requests) {
    if (request.value("path", "") == path) return true;
  }
  return false;
}

std::vector<std::string> pid_lines(const std::string& log) {
  std::vector<std::string> pids;
  const std::regex pid_line(R"((?:^|\n)pid:(\d+))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), pid_line);
       it != std::sregex_iterator(); ++it) {
    pids.push_back((*it)[1].str());
  }
  return pids;
}

// Wine shows a window black until its first paint.
bool painted(const QImage& image) {
  return bounding_box(image, image.rect(),
                      [](const QColor& colour) {
                        return colour.red() + colour.green() + colour.blue() > 60;
                      })
      .has_value();
}

class WindowsJourney : public Journey {
 protected:
  void SetUp() override {
    const char* package = std::getenv("TARVIN_WINDOWS_PACKAGE");
    const char* tests = std::getenv("TARVIN_WINDOWS_TESTS");
    if (package == nullptr || tests == nullptr) {
      GTEST_SKIP() << "TARVIN_WINDOWS_PACKAGE and TARVIN_WINDOWS_TESTS name no Windows build";
    }
    package_ = package;
    exe_ = package_ / "tarvin-launcher.exe";
    java_ = fs::path(tests) / "java.exe";
    new_launcher_ = fs::path(tests) / "update_probe_b.exe";
    for (const fs::path& file : {exe_, java_, new_launcher_}) ASSERT_TRUE(fs::exists(file)) << file;
    journey_set_up_ = true;
    ASSERT_NO_FATAL_FAILURE(Journey::SetUp());
    prefix_ = folder() / "wine-prefix";
    ASSERT_TRUE(run_wine({"wineboot", "--init"})) << "no Wine prefix";
    write_file(folder() / "prefix.reg", prefix_settings());
    ASSERT_TRUE(run_wine({"regedit", "/S", windows_path(folder() / "prefix.reg")}));
    ASSERT_TRUE(run_wine(
        {"regedit", "/S", windows_path(fs::path(TARVIN_SOURCE_DIR) / "tools/windows/fonts.reg")}));
    // The registry reaches its files once the prefix's server has ended.
    ASSERT_TRUE(end_wine_server());
    std::optional<fs::path> user;
    for (const auto& entry : fs::directory_iterator(prefix_ / "drive_c" / "users")) {
      if (entry.path().filename() != "Public") user = entry.path();
    }
    ASSERT_TRUE(user) << "no Wine user in " << prefix_;
    use_data_dir(*user / "AppData" / "Roaming" / "tarvin-launcher");
    ASSERT_FALSE(fs::exists(data_dir()));
  }

  // Wine takes the Windows user's locale from the C library's for LANG, which a machine may not
  // have: the journey compiles the ones it starts with into a folder of its own.
  bool make_locale(const std::string& lang) {
    const auto dot = lang.find('.');
    if (dot == std::string::npos) return false;
    fs::create_directories(folder() / "locales");
    auto child =
        ChildProcess::spawn({.program = "/usr/bin/localedef",
                             .args = {"-i", lang.substr(0, dot), "-f", lang.substr(dot + 1),
                                      (folder() / "locales" / lang).string()}});
    if (!child) {
      ADD_FAILURE() << "localedef (the locales package): " << child.error();
      return false;
    }
    auto status = child->wait_for(kPatience);
    EXPECT_TRUE(status && status->exited && status->code == 0) << child->stderr_text();
    return status && status->exited && status->code == 0;
  }

  // Wine does not see the key mapping xdotool makes for a character the keyboard lacks, so such
  // text is pasted from the X clipboard as a user of another layout would type it.
  bool type(const std::string& text) override {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii) return Journey::type(text);
    clipboard_owner_.reset();
    write_file(folder() / "typed.txt", text);
    auto owner = ChildProcess::spawn(
        {.program = "/usr/bin/xclip",
         .args = {"-quiet", "-selection", "clipboard", "-in", (folder() / "typed.txt").string()},
         .env = {{"DISPLAY", x().display()}}});
    if (!owner) {
      ADD_FAILURE() << owner.error();
      return false;
    }
    clipboard_owner_.emplace(std::move(*owner));
    if (!eventually([&] { return clipboard() == text; })) {
      ADD_FAILURE() << "xclip did not take the clipboard";
      return false;
    }
    return key("ctrl+v");
  }

  void TearDown() override {
    if (!journey_set_up_) return;
    clipboard_owner_.reset();
    // winedbg ends the crashed program once it has written the backtrace.
    if (crashed()) test::eventually([&] { return !runs("winedbg.exe"); });
    // Every Windows program of the prefix, the launcher and its games included, ends with its
    // server.
    if (!prefix_.empty()) end_wine_server(true);
    Journey::TearDown();
  }

  ChildProcess::Options launcher_options(const std::string& lang) override {
    ChildProcess::Options options{
        .program = kWine,
        .args = {exe_.string(), "-platform", "windows"},
        .env = wine_env(),
    };
    options.env.insert({{"TARVIN_LAUNCHER_LOG", "debug"},
                        {"TARVIN_LAUNCHER_ENDPOINTS", windows_path(world_dir() / "endpoints.json")},
                        {"LANG", lang},
                        {"LOCPATH", (folder() / "locales").string()},
                        {"TARVIN_LAUNCHER_DATA_DIR", std::nullopt},
                        {"TARVIN_LAUNCHER_DEV_RUN", std::nullopt},
                        {"LANGUAGE", std::nullopt},
                        {"LC_ALL", std::nullopt},
                        {"LC_MESSAGES", std::nullopt}});
    for (const auto& [name, value] : extra_env_) options.env[name] = value;
    return options;
  }

  std::vector<std::string> world_options() const override {
    std::vector<std::string> options = {"--windows-java", java_.string()};
    if (offer_update_) {
      options.emplace_back("--windows-update");
      options.push_back(new_launcher_.string());
    }
    return options;
  }

  // The package copied into the journey's folder, so that the update replaces that copy's
  // executable; its path.
  fs::path own_package() {
    const fs::path copy = folder() / "package";
    fs::copy(package_, copy, fs::copy_options::recursive);
    exe_ = copy / "tarvin-launcher.exe";
    return exe_;
  }

  std::string crash_report() const override { return read_file(crash_file()); }

  bool offer_update_ = false;
  std::map<std::string, std::optional<std::string>> extra_env_;
  const fs::path& new_launcher() const { return new_launcher_; }
  fs::path exe_in_package() const { return package_ / "tarvin-launcher.exe"; }

  // Whether a Windows program of this prefix runs whose command line holds `needle`.
  bool runs(std::string_view needle) const {
    const std::string prefix_variable = "WINEPREFIX=" + prefix_.string();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string environ = read_file(entry.path() / "environ");
      if (environ.find(prefix_variable + '\0') == std::string::npos) continue;
      if (read_file(entry.path() / "cmdline").find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  fs::path crash_file() const { return folder() / "crash.txt"; }

  // A crash of a Windows program in the prefix ends it at once with winedbg's backtrace in
  // crash.txt. By default Wine shows a crash dialog on the display and the program hangs in it,
  // and the backtrace of a program without a console goes nowhere.
  std::string prefix_settings() const {
    std::string crash_file_text = windows_path(crash_file());
    std::string escaped;
    for (char c : crash_file_text) {
      if (c == '\\') escaped += '\\';
      escaped += c;
    }
    return "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"
           "\"ShowCrashDialog\"=dword:00000000\r\n"
           "\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\r\n"
           "\"Auto\"=\"1\"\r\n"
           "\"Debugger\"=\"C:\\\\windows\\\\system32\\\\cmd.exe /c "
           "C:\\\\windows\\\\system32\\\\winedbg.exe --auto %ld %ld > " +
           escaped + " 2>&1\"\r\n";
  }

  std::map<std::string, std::optional<std::string>> wine_env() {
    return {{"WINEPREFIX", prefix_.string()},
            {"WINEARCH", "win64"},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
            // The package's own DLLs, nothing of the build's.
            {"WINEPATH", std::nullopt},
            {"DISPLAY", x().display()}};
  }

  bool run_wine(std::vector<std::string> args) {
    auto child =
        ChildProcess::spawn({.program = kWine, .args = std::move(args), .env = wine_env()});
    if (!child) {
      ADD_FAILURE() << child.error();
      return false;
    }
    auto status = child->wait_for(kPatience);
    EXPECT_TRUE(status && status->exited && status->code == 0)
        << child->stdout_text() << child->stderr_text();
    return status && status->exited && status->code == 0;
  }

  bool end_wine_server(bool kill = false) {
    auto child = ChildProcess::spawn(
        {.program = kWineServer, .args = {kill ? "-k" : "-w"}, .env = wine_env()});
    if (!child) return false;
    auto status = child->wait_for(kPatience);
    return status.has_value();
  }

  bool journey_set_up_ = false;
  std::optional<ChildProcess> clipboard_owner_;
  fs::path package_;
  fs::path exe_;
  fs::path java_;
  fs::path new_launcher_;
  fs::path prefix_;
};

TEST_F(WindowsJourney, EnglishFromAnEmptyAppDataFolderToAKilledGame) {
  const Words words;
  ASSERT_TRUE(make_locale(words.lang));
  ASSERT_TRUE(start_world());
  ASSERT_TRUE(start_launcher(words.lang));
  ASSERT_TRUE(shot_until("main-view", painted));
  EXPECT_TRUE(
      eventually([&] { return requested(world_requests(), "/launcher/windows/version.txt"); }, 30s))
      << "no update check for Windows";
  EXPECT_TRUE(fs::exists(data_dir() / "settings.json")) << data_dir();
  ASSERT_NO_FATAL_FAILURE(open_library_as_steve(words));

  // The install fetches the Windows runtime and runs the game once, which ends by itself.
  const fs::path launch_log = install_vanilla();
  ASSERT_FALSE(launch_log.empty());
  const auto folder = instance_folder("vanilla");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::exists(data_dir() / "java")) << "no Java runtime unpacked";
  // The log holds the game's output as it came, in lines that end in CR LF.
  const std::string after_install = read_file(launch_log);
  EXPECT_NE(after_install.find("arg:--username\r\narg:Steve\r\n"), std::string::npos)
      << after_install;

  // Installed, it sorts first and offers Play.
  auto installed = shot_until("installed", [](const QImage& image) {
    const auto buttons = primary_buttons(image);
    return buttons.size() == 2 && buttons[0].left() < buttons[1].left();
  });
  ASSERT_TRUE(installed);
  const QRect play = primary_buttons(*installed).at(0);

  // A run that waits: Kill stands where Play was, only the other card's Install is blue.
  write_file(*folder / "minecraft" / std::string(kFakeGameModeFile), "wait");
  const std::vector<std::string> known = pid_lines(lines(launch_log));
  ASSERT_TRUE(palette(words.play + " Vanilla"));
  ASSERT_TRUE(eventually([&] {
    const std::string log = lines(launch_log);
    const auto pids = pid_lines(log);
    return !pids.empty() && std::find(known.begin(), known.end(), pids.back()) == known.end() &&
           log.find("\nwaiting\n") != std::string::npos;
  })) << "the game did not start: "
      << read_file(launch_log);
  ASSERT_TRUE(runs("java.exe")) << "no java.exe runs in the prefix";
  ASSERT_TRUE(shot_until("running",
                         [](const QImage& image) { return primary_buttons(image).size() == 1; }));

  // Its lines in the page's log view: Copy takes them all.
  ASSERT_TRUE(palette("Vanilla 1.20.1"));
  auto logs = open_logs_tab("current-run");
  ASSERT_TRUE(logs);
  const std::vector<QRect> tools = log_tools(*logs);
  ASSERT_EQ(tools.size(), 10U) << "the log view's toolbar is not all there";
  // Shown, and copied, as lines.
  std::string running_log = lines(launch_log);
  running_log.pop_back();
  EXPECT_TRUE(eventually([&] {
    click(tools[7].center().x(), tools[7].center().y());
    return eventually([&] { return clipboard() == running_log; }, 3s);
  })) << "Copy gave "
      << clipboard().value_or("nothing") << "\ninstead of\n"
      << running_log;

  // Kill, where Play was on the library's card, ends the game; the card offers Play again.
  ASSERT_TRUE(palette(words.library));
  ASSERT_TRUE(shot_until("library-running", [&](const QImage& image) {
    return !instance_tabs(image).has_value() && primary_buttons(image).size() == 1;
  }));
  auto killed = [&](const QImage& image) {
    auto buttons = primary_buttons(image);
    return buttons.size() == 2 && buttons[0].intersects(play);
  };
  ASSERT_TRUE(click_until(play.center(), "kill-clicked",
                          [&](const QImage& image) { return !runs("java.exe") || killed(image); }));
  ASSERT_TRUE(eventually([&] { return !runs("java.exe"); })) << "Kill left the game running";
  ASSERT_TRUE(shot_until("killed", killed));

  auto ended = quit();
  ASSERT_TRUE(ended) << "alt+F4 did not end the launcher";
  EXPECT_TRUE(ended->exited && ended->code == 0) << ended->code << " " << ended->signal;
}

TEST_F(WindowsJourney, RussianMainViewAndLibrary) {
  const Words words = russian_words();
  ASSERT_TRUE(make_locale(words.lang));
  ASSERT_TRUE(start_world());
  ASSERT_TRUE(start_launcher(words.lang));
  ASSERT_TRUE(shot_until("main-view", painted));
  ASSERT_NO_FATAL_FAILURE(open_library_as_steve(words));
  ASSERT_TRUE(shot_until("library",
                         [](const QImage& image) { return primary_buttons(image).size() == 2; }));
  auto ended = quit();
  ASSERT_TRUE(ended) << "alt+F4 did not end the launcher";
  EXPECT_TRUE(ended->exited && ended->code == 0) << ended->code << " " << ended->signal;
}

// A newer launcher.exe, signed, replaces the running executable of the package, and the launcher
// starts it with the arguments it was started with; the new program (a probe that writes its
// arguments to the marker file named by TARVIN_UPDATE_MARKER) runs. Windows refuses to overwrite
// a running executable, so the old one has to be moved aside first. The update is applied before
// the window need be shown, so the launcher is watched as a process.
TEST_F(WindowsJourney, ReplacesTheRunningExecutableWithASignedNewerOneAndRestartsIntoIt) {
  const Words words;
  ASSERT_TRUE(make_locale(words.lang));
  const fs::path exe = own_package();
  const fs::path marker = folder() / "restarted";
  offer_update_ = true;
  extra_env_["TARVIN_UPDATE_MARKER"] = windows_path(marker);
  ASSERT_TRUE(start_world());
  auto launcher = ChildProcess::spawn(launcher_options(words.lang));
  ASSERT_TRUE(launcher) << launcher.error();
  ASSERT_TRUE(eventually([&] { return fs::exists(marker); }))
      << "the new launcher did not start: " << launcher->stdout_text();
  EXPECT_EQ(lines(marker), "-platform\nwindows\n");
  EXPECT_EQ(read_file(exe), read_file(new_launcher()));
  // The old executable, moved aside while it ran, waits beside it for the next start.
  EXPECT_EQ(read_file(fs::path(exe.string() + ".old")), read_file(exe_in_package()));
  auto ended = launcher->wait_for(kPatience);
  ASSERT_TRUE(ended) << "the old launcher did not end";
  EXPECT_TRUE(ended->exited && ended->code == 0) << ended->code << " " << ended->signal;
  EXPECT_THAT(launcher->stdout_text(),
              ::testing::HasSubstr("Updated the launcher to 9.9.9; restarting"));
}

}  // namespace
}  // namespace tarvin::test
