// The log view in the real window, reached through an instance's page and its Logs tab, with the
// real backend: a game run written to the launch log while the view follows it, a new run
// replacing an old one, an instance that has not run yet, and an upload to the loopback paste
// service that ends with the link on the clipboard.

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/ui_harness.hpp"
#include "frontend/pages/log_view/log_view.hpp"
#include "support/form_fields.hpp"
#include "support/temp_dir.hpp"
#include "utils/tr.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void append(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A local instance in folder `folder`, as the launcher stores one.
std::string add_local_instance(UiHarness& ui, const std::string& folder, const std::string& uuid) {
  const std::string handle = "local:" + uuid;
  write_file(ui.data_dir() / "instances" / folder / "local_instance.json",
             "{\"handle\": \"" + handle + "\", \"state\": \"installed\"}");
  return handle;
}

// Opens the instance's page from its card, then its Logs tab; the view the tab shows.
frontend::LogView* open_logs(UiHarness& ui, const std::string& handle) {
  const std::string card = "card-" + handle;
  if (!ui.wait_for([&] { return ui.visible(card); }) || !ui.click(card)) {
    ADD_FAILURE() << "no card " << card;
    return nullptr;
  }
  if (!ui.wait_for([&] { return ui.visible("instance-tabs"); })) {
    ADD_FAILURE() << "no instance page";
    return nullptr;
  }
  QWidget* tabs = ui.find("instance-tabs");
  QAbstractButton* logs = nullptr;
  std::string logs_tab;
  ui.wait_for([&] {
    for (int i = 0; i < 8 && logs == nullptr; ++i) {
      const std::string id = "instance-tabs-tab-" + std::to_string(i);
      auto* tab = tabs->findChild<QAbstractButton*>(QString::fromStdString(id));
      if (tab != nullptr && tab->isVisible() && (tab->text() == "Logs" || tab->text() == "Логи")) {
        logs = tab;
        logs_tab = id;
      }
    }
    return logs != nullptr;
  });
  if (logs == nullptr) {
    ADD_FAILURE() << "no Logs tab";
    return nullptr;
  }
  if (!ui.click(logs_tab)) return nullptr;
  if (!ui.wait_for([&] { return ui.visible("log-view"); })) {
    ADD_FAILURE() << "the Logs tab shows no log view";
    return nullptr;
  }
  return qobject_cast<frontend::LogView*>(ui.find("log-view"));
}

TEST(UiLogView, FollowsAGameRunAsItIsWrittenAndStartsOverWithANewOne) {
  UiHarness ui({.lang = "en_US.UTF-8"});
  const std::string handle = add_local_instance(ui, "pack", "5e0c2ba8-5b1e-4b8e-9f3e-1f6f3c2a9d10");
  const fs::path launch_log = ui.data_dir() / "logs" / "launch-pack.log";
  write_file(launch_log, "[12:00:00] [main/INFO]: Loading Minecraft\n");
  ui.start();
  frontend::LogView* view = open_logs(ui, handle);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(
      ui.wait_for([&] { return view->text() == "[12:00:00] [main/INFO]: Loading Minecraft"; }));

  // The game writes on a thread of its own, a line cut in two now and then; each complete line
  // shows as the view follows the file, a half line not before it is complete. (How soon is the
  // tick's matter, which the view's own tests step through.)
  std::mutex mutex;
  std::vector<std::string> written;
  std::atomic<bool> done{false};
  std::jthread writer([&] {
    for (int i = 0; i < 12; ++i) {
      const std::string line = "[12:00:01] [Render thread/INFO]: line " + std::to_string(i);
      std::string end = line + "\n";
      if (i % 4 == 1) {
        append(launch_log, line.substr(0, 20));
        std::this_thread::sleep_for(120ms);
        end = line.substr(20) + "\r\n";
      }
      {
        // Noted before it is complete, so the view never shows a line not noted yet.
        std::lock_guard lock(mutex);
        written.push_back(line);
      }
      append(launch_log, end);
      std::this_thread::sleep_for(90ms);
    }
    done = true;
  });
  std::size_t seen = 0;
  ASSERT_TRUE(ui.wait_for([&] {
    std::lock_guard lock(mutex);
    const std::string& text = view->text();
    while (seen < written.size() && text.find(written[seen]) != std::string::npos) ++seen;
    // Never a half line.
    EXPECT_TRUE(text.ends_with(seen == 0 ? "Loading Minecraft" : written[seen - 1])) << text;
    return done && seen == written.size();
  }));
  writer.join();
  EXPECT_EQ(view->line_data().line_marks.size(), 13u);
  EXPECT_EQ(view->text().find('\r'), std::string::npos);

  // A new run: the file is emptied and written longer before the next poll.
  const std::string old_run(1024, 'o');
  write_file(launch_log, old_run + "\n");
  ASSERT_TRUE(ui.wait_for([&] { return view->text() == old_run; }));
  std::string new_run;
  while (new_run.size() < 8192) new_run += "[12:05:00] [main/INFO]: new run\n";
  write_file(launch_log, new_run);
  new_run.pop_back();
  ASSERT_TRUE(ui.wait_for([&] { return view->text() == new_run; }));
  EXPECT_EQ(view->text().find('o'), std::string::npos);
}

TEST(UiLogView, ANeverLaunchedInstanceWaitsForItsFirstRun) {
  struct Run {
    const char* lang;
    const char* no_log;
    const char* suffix;
  };
  for (const Run& run : {Run{"en_US.UTF-8", "No launch log yet", "en"},
                         Run{"ru_RU.UTF-8", "Лога запуска пока нет", "ru"}}) {
    SCOPED_TRACE(run.lang);
    UiHarness ui({.lang = run.lang});
    const std::string handle =
        add_local_instance(ui, "fresh", "6f1d3cb9-6c2f-4c9f-8a4f-2a7a4d3b0e21");
    ui.start();
    frontend::LogView* view = open_logs(ui, handle);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(
        ui.wait_for([&] { return view->empty_state_text() == QString::fromUtf8(run.no_log); }));
    EXPECT_TRUE(ui.visible("log-empty-state"));
    EXPECT_FALSE(ui.find("log-open")->isEnabled());
    ui.screenshot(std::string("no-launch-log-") + run.suffix);
    const fs::path launch_log = ui.data_dir() / "logs" / "launch-fresh.log";
    fs::create_directories(launch_log.parent_path());
    write_file(launch_log, "[12:00:00] [main/INFO]: first run\n[12:00:01] [main/WARN]: low\n");
    ASSERT_TRUE(ui.wait_for([&] { return view->line_data().line_marks.size() == 2; }));
    EXPECT_EQ(view->text(), "[12:00:00] [main/INFO]: first run\n[12:00:01] [main/WARN]: low");
    EXPECT_EQ(view->empty_state_text(), "");
    EXPECT_FALSE(ui.visible("log-empty-state"));
    EXPECT_TRUE(ui.find("log-open")->isEnabled());
    ui.screenshot(std::string("first-run-") + run.suffix);
    ASSERT_TRUE(ui.click("log-open"));
    EXPECT_EQ(ui.opener().paths(), (std::vector<fs::path>{launch_log}));
  }
}

TEST(UiLogView, AnUploadPostsTheShownTextAndCopiesTheLink) {
  UiHarness ui({.lang = "en_US.UTF-8"});
  std::mutex mutex;
  std::vector<std::string> posted;
  int answered = 0;
  ui.server().route("POST", "/1/log", [&](const FakeHttpServer::Request& request) {
    std::lock_guard lock(mutex);
    posted.push_back(form_fields(request.body)["content"]);
    ++answered;
    return FakeHttpServer::Response{.body =
                                        "{\"success\":true,\"url\":\"https://paste.example/log" +
                                        std::to_string(answered) + "\"}"};
  });
  const std::string handle = add_local_instance(ui, "pack", "5e0c2ba8-5b1e-4b8e-9f3e-1f6f3c2a9d10");
  const std::string text = "  two spaces ~ * \xc3\xa9 & = + %20\nsecond line\n\n\tthird";
  write_file(ui.data_dir() / "logs" / "launch-pack.log", text + "\n");
  ui.start();
  frontend::LogView* view = open_logs(ui, handle);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(ui.wait_for([&] { return view->text() == text; }));

  struct Run {
    utils::Language language;
    const char* toast;
  };
  int round = 0;
  for (const Run& run : {Run{utils::Language::English, "Link copied"},
                         Run{utils::Language::Russian, "Ссылка скопирована"}}) {
    SCOPED_TRACE(run.toast);
    utils::set_language(run.language);
    ASSERT_TRUE(ui.click("log-upload"));
    ASSERT_TRUE(ui.wait_for([&] { return ui.visible("confirm-dialog-confirm"); }));
    if (run.language == utils::Language::English) {
      ui.screenshot("confirm-en");
      // It names the service the backend posts to, not the built-in one.
      bool named = false;
      for (const QLabel* label : ui.window()->findChildren<QLabel*>())
        named |= label->isVisible() && label->text() == "Upload the log to 127.0.0.1?";
      EXPECT_TRUE(named) << "the confirmation names another host";
    }
    ASSERT_TRUE(ui.click("confirm-dialog-confirm"));
    const std::string link = "https://paste.example/log" + std::to_string(++round);
    ASSERT_TRUE(ui.wait_for([&] { return ui.clipboard_text().toStdString() == link; }));
    bool toast = false;
    ASSERT_TRUE(ui.wait_for([&] {
      for (const QLabel* label : ui.window()->findChildren<QLabel*>())
        toast |= label->text() == QString::fromUtf8(run.toast);
      return toast;
    }));
  }
  utils::set_language(utils::Language::English);
  std::lock_guard lock(mutex);
  EXPECT_EQ(posted, (std::vector<std::string>{text, text}));
}

}  // namespace
}  // namespace tarvin::test
