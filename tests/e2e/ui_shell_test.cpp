// The window's frame with the real backend: the update screen, the toasts above either page and
// the keys of the main view.

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/corrupt_backup_names.hpp"
#include "support/temp_dir.hpp"
#include "ui_harness.hpp"
#include "utils/tr.hpp"

namespace tarvin::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kVersionPath = "/launcher/linux/version.txt";
constexpr std::string_view kCatalogPath = "/data/instance_manifest.json";

// When the widget named `name` was first shown and then hidden, seen through every event of the
// application as it is delivered, so the test's own polling and screenshots take nothing away.
class ShowAndHideTimes final : public QObject {
 public:
  explicit ShowAndHideTimes(QString name) : name_(std::move(name)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~ShowAndHideTimes() override { QCoreApplication::instance()->removeEventFilter(this); }

  std::optional<std::chrono::steady_clock::time_point> shown;
  std::optional<std::chrono::steady_clock::time_point> hidden;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched->isWidgetType() && watched->objectName() == name_) {
      if (event->type() == QEvent::Show && !shown) shown = std::chrono::steady_clock::now();
      if (event->type() == QEvent::Hide && shown && !hidden) {
        hidden = std::chrono::steady_clock::now();
      }
    }
    return false;
  }

 private:
  QString name_;
};

QString label_text(const UiHarness& ui, std::string_view id) {
  auto* label = qobject_cast<QLabel*>(ui.find(id));
  return label == nullptr ? QString() : label->text();
}

// The toast column's place in the window: 1 rem from the top and right edges, 360 px wide.
void expect_top_right(UiHarness& ui) {
  QWidget* column = ui.find("toasts");
  ASSERT_NE(column, nullptr);
  QMainWindow* window = ui.window();
  const QRect in_window(column->mapTo(window, QPoint(0, 0)), column->size());
  const int rem = column->fontInfo().pixelSize();
  EXPECT_EQ(in_window.width(), 360);
  EXPECT_EQ(in_window.right() + 1, window->width() - rem);
  EXPECT_EQ(in_window.top(), window->centralWidget()->mapTo(window, QPoint(0, 0)).y() + rem);
}

TEST(UiShell, TheUpdateScreenShowsWhileTheCheckRunsThenTheMainView) {
  struct Run {
    const char* lang;
    const char* checking;
  };
  for (const Run& run : {Run{"ru_RU.UTF-8", "Проверка обновлений..."},
                         Run{"en_US.UTF-8", "Checking for updates..."}}) {
    SCOPED_TRACE(run.lang);
    UiHarness ui({.lang = run.lang, .update_check = true});
    // Not newer than this build: the check ends up to date.
    ui.server().serve(std::string(kVersionPath), {.body = "0.1.0", .delay = 2s});
    ui.server().serve(std::string(kCatalogPath), {.status = 404});
    ui.start();
    ASSERT_TRUE(ui.wait_for([&] {
      return ui.visible("update-status") &&
             label_text(ui, "update-status") == QString::fromUtf8(run.checking);
    }));
    EXPECT_FALSE(ui.visible("launcher-ui"));
    ui.screenshot(std::string("checking-") + (run.lang[0] == 'r' ? "ru" : "en"));
    ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launcher-ui"); }));
    EXPECT_FALSE(ui.visible("update-status"));
    ui.screenshot(std::string("main-view-") + (run.lang[0] == 'r' ? "ru" : "en"));
  }
}

TEST(UiShell, NewerDataFailsTheUpdateWithAnErrorToastThatOutlivesTheScreen) {
  UiHarness ui({.lang = "en_US.UTF-8", .update_check = true, .toast_delay_scale = 0.01});
  std::filesystem::create_directories(ui.data_dir());
  write_file(ui.data_dir() / "data_format", "2\n");
  ui.server().serve(std::string(kVersionPath), {.status = 500});
  ui.start();
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("update-proceed"); }));
  EXPECT_TRUE(label_text(ui, "update-status").startsWith("Update failed: "))
      << label_text(ui, "update-status").toStdString();
  ASSERT_TRUE(ui.wait_for([&] { return ui.count("dismiss-notification-0") == 1; }));
  expect_top_right(ui);
  ui.screenshot("failed");
  // Past the longest scaled lifetime, a warning's, armed after the error's toast: an error stays.
  bridge::send_backend_event(ui.events(),
                             bridge::Notify{"later", bridge::NotificationLevel::Warning});
  ASSERT_TRUE(ui.wait_for([&] { return ui.count("dismiss-notification-1") == 1; }));
  ASSERT_TRUE(ui.wait_for([&] { return ui.count("dismiss-notification-1") == 0; }));
  EXPECT_TRUE(ui.visible("dismiss-notification-0"));

  ASSERT_TRUE(ui.click("update-proceed"));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launcher-ui"); }));
  EXPECT_TRUE(ui.visible("dismiss-notification-0"));
  expect_top_right(ui);
  // Drawn above the page: the card's button is what lies at its centre.
  QWidget* dismiss = ui.find("dismiss-notification-0");
  ASSERT_NE(dismiss, nullptr);
  const QPoint centre = dismiss->mapTo(ui.window(), dismiss->rect().center());
  EXPECT_EQ(ui.window()->childAt(centre), dismiss);
  ui.screenshot("proceeded");
}

TEST(UiShell, CorruptSettingsGiveAWarningToastThatLeavesAfterItsScaledTime) {
  UiHarness ui({.lang = "en_US.UTF-8", .toast_delay_scale = 0.05});
  std::filesystem::create_directories(ui.data_dir());
  write_file(ui.data_dir() / "settings.json", "{\"language\": ");
  ui.server().serve(std::string(kVersionPath), {.body = "0.1.0"});
  ui.server().serve(std::string(kCatalogPath), {.status = 404});
  ShowAndHideTimes toast("dismiss-notification-0");
  ui.start();
  // 8 s at 1/20 is 400 ms.
  ASSERT_TRUE(ui.wait_for([&] { return ui.count("dismiss-notification-0") == 1; }));
  bool shown_text = false;
  for (const QLabel* label : ui.window()->findChildren<QLabel*>()) {
    shown_text |=
        label->text() == "Launcher settings were corrupted and have been reset to defaults";
  }
  EXPECT_TRUE(shown_text);
  ui.screenshot("warning");
  ASSERT_TRUE(ui.wait_for([&] { return ui.count("dismiss-notification-0") == 0; }));
  ASSERT_TRUE(toast.shown.has_value());
  ASSERT_TRUE(toast.hidden.has_value());
  EXPECT_GE(*toast.hidden - *toast.shown, 300ms);
}

// The start-up must write the settings; when it cannot, the backend ends, and the window says so
// instead of checking for updates for ever.
TEST(UiShell, ABackendThatCannotSaveItsSettingsAtStartIsShownAsStopped) {
  const std::pair<const char*, const char*> languages[] = {
      {"en_US.UTF-8",
       "Launcher backend stopped with an error: failed to write JSON file to disk: "},
      {"ru_RU.UTF-8",
       "Бэкенд лаунчера остановился с ошибкой: failed to write JSON file to disk: "}};
  for (const auto& [lang, text] : languages) {
    SCOPED_TRACE(lang);
    UiHarness ui({.lang = lang, .backend_fails = true});
    // A corrupt file that cannot be moved aside (every backup name is taken) nor replaced.
    std::filesystem::create_directories(ui.data_dir() / "settings.json" / "in the way");
    take_corrupt_backup_names(ui.data_dir() / "settings.json", 10);
    ui.start();
    ASSERT_TRUE(ui.wait_for([&] {
      return ui.visible("update-status") &&
             label_text(ui, "update-status").startsWith(QString::fromUtf8(text));
    })) << label_text(ui, "update-status").toStdString();
    EXPECT_FALSE(ui.visible("update-proceed"));
    ui.screenshot(std::string("stopped-") + (lang[0] == 'e' ? "en" : "ru"));
  }
}

}  // namespace
}  // namespace tarvin::test
