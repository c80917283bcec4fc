#include "journeys/journey.hpp"

#include <thread>

#include <fmt/format.h>
#include <signal.h>

#include "support/temp_dir.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string test_name() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(test->test_suite_name()) + "." + test->name();
}

}  // namespace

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

void Journey::TearDown() {
  if (launcher_) {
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
    fs::remove_all(folder_);
  }
}

bool Journey::start_world(bool hostile) {
  std::vector<std::string> args = {world_dir_.string()};
  if (hostile) args.emplace_back("--hostile");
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

nlohmann::json Journey::world_requests() {
  if (!world_process_) return nlohmann::json::array();
  world_process_->send_signal(SIGUSR2);
  const std::string done = fmt::format("requests written {}\n", ++request_dumps_);
  if (!world_process_->wait_for_stdout(done, kPatience)) return nlohmann::json::array();
  return nlohmann::json::parse(read_file(world_dir_ / "requests.json"));
}

bool Journey::stop_world() {
  if (!world_process_) return false;
  world_process_->send_signal(SIGUSR1);
  return world_process_->wait_for_stdout("world stopped", kPatience);
}

bool Journey::start_launcher(std::string lang) {
  if (launcher_) {
    ADD_FAILURE() << "the launcher runs already";
    return false;
  }
  auto launcher = ChildProcess::spawn(
      {.program = TARVIN_LAUNCHER_EXE,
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
               {"LC_MESSAGES", std::nullopt}}});
  EXPECT_TRUE(launcher) << launcher.error();
  if (!launcher) return false;
  launcher_.emplace(std::move(*launcher));
  if (!launcher_->wait_for_stdout("Main window shown", kPatience)) {
    ADD_FAILURE() << "no window: " << launcher_->stdout_text() << launcher_->stderr_text();
    return false;
  }
  return x_->focus_window(std::string(kWindowTitle));
}

bool Journey::wait_for_log(std::string_view needle, std::chrono::milliseconds timeout) {
  return launcher_ && launcher_->wait_for_stdout(needle, timeout);
}

std::optional<ExitStatus> Journey::quit() {
  if (!launcher_) return std::nullopt;
  x_->focus_window(std::string(kWindowTitle));
  if (!x_->key("alt+F4")) return std::nullopt;
  auto status = launcher_->wait_for(kPatience);
  if (status) {
    if (HasFailure() || !status->exited || status->code != 0) {
      write_file(folder_ / "launcher.stdout", launcher_->stdout_text());
      write_file(folder_ / "launcher.stderr", launcher_->stderr_text());
    }
    launcher_.reset();
  }
  return status;
}

bool Journey::palette(const std::string& query) {
  if (!x_->key("ctrl+k")) return false;
  std::this_thread::sleep_for(300ms);
  if (!x_->type(query)) return false;
  std::this_thread::sleep_for(200ms);
  return x_->key("Return");
}

bool Journey::click(int x, int y) {
  auto origin = x_->window_origin(std::string(kWindowTitle));
  if (!origin) return false;
  return x_->click(origin->first + x, origin->second + y);
}

std::optional<QImage> Journey::shot(std::string_view name) {
  return shot_until(
      name, [](const QImage&) { return true; }, 0ms);
}

std::optional<QImage> Journey::shot_until(std::string_view name,
                                          const std::function<bool(const QImage&)>& done,
                                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<QImage> image;
  for (;;) {
    image = x_->dump_window(std::string(kWindowTitle), folder_ / "window.xwd");
    if (image && done(*image)) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(250ms);
  }
  ++shots_;
  if (image) {
    const fs::path file = screenshots_dir_ / fmt::format("{:02}-{}.png", shots_, name);
    EXPECT_TRUE(image->save(QString::fromStdString(file.string()))) << file;
  } else {
    ADD_FAILURE() << "xwd gave no image of the window for " << name;
  }
  return image;
}

bool Journey::primary_blue(const QColor& colour) {
  return colour.blue() > 100 && colour.blue() > colour.red() + 60 &&
         colour.blue() > colour.green() + 30;
}

std::optional<QRect> Journey::primary_button(const QImage& image) {
  constexpr int kSidebarWidth = 240;
  return bounding_box(image, QRect(kSidebarWidth, 0, image.width() - kSidebarWidth, image.height()),
                      primary_blue);
}

bool Journey::eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

}  // namespace tarvin::test
