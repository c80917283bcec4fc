// The opener of Linux desktops: xdg-open, played by a fake on the search path.

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include "frontend/qt_app.hpp"
#include "frontend/system_open.hpp"
#include "support/fake_xdg_open.hpp"
#include "support/language_scope.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using test::LanguageScope;

class SystemOpen : public test::FakeXdgOpen {
 protected:
  void SetUp() override {
    test::FakeXdgOpen::SetUp();
    testing::qt_app();
  }
  std::filesystem::path odd_data_dir() const {
    auto dir = temp().path() / "a b&c^\"d";
    std::filesystem::create_directories(dir);
    return dir;
  }
  static std::vector<Notification> toasts(const NotificationEntries& entries) {
    return entries.notifications();
  }
};

TEST_F(SystemOpen, OpensThatVeryFolderAsOneArgumentAndSaysNothing) {
  install_recording_opener();
  NotificationEntries notifications;
  const auto dir = odd_data_dir();
  open_launcher_directory(*utils::platform::system_path_opener(), dir, notifications);
  EXPECT_EQ(wait_for_record(), "1\n" + dir.string() + "\n");
  EXPECT_TRUE(notifications.notifications().empty());
}

TEST_F(SystemOpen, AnOpenerThatCannotStartGivesOneErrorToastThatStays) {
  use_only_bin();
  const auto dir = odd_data_dir();
  // Not the system's "No such file or directory", which reads as if the folder were missing.
  const std::string no_opener_en = "no program was found that can open it";
  const std::string no_opener_ru = "не найдена программа, которая может её открыть";
  struct Case {
    const char* name;
    utils::Language language;
    void (*open)(const std::filesystem::path&, NotificationEntries&);
    std::optional<std::string> toast;
  };
  const auto launcher_dir = [](const std::filesystem::path& dir, NotificationEntries& entries) {
    open_launcher_directory(*utils::platform::system_path_opener(), dir, entries);
  };
  const auto instance_dir = [](const std::filesystem::path& dir, NotificationEntries& entries) {
    open_instance_folder(*utils::platform::system_path_opener(), dir, entries);
  };
  const auto log_file = [](const std::filesystem::path& dir, NotificationEntries&) {
    open_log_file(*utils::platform::system_path_opener(), dir / "latest.log");
  };
  const Case cases[] = {
      {"launcher, en", utils::Language::English, launcher_dir,
       "Failed to open launcher directory: " + no_opener_en},
      {"launcher, ru", utils::Language::Russian, launcher_dir,
       "Не удалось открыть папку лаунчера: " + no_opener_ru},
      {"instance, en", utils::Language::English, instance_dir,
       "Failed to open instance folder: " + no_opener_en},
      {"instance, ru", utils::Language::Russian, instance_dir,
       "Не удалось открыть папку инстанса: " + no_opener_ru},
      {"log file", utils::Language::English, log_file, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LanguageScope language(c.language);
    NotificationEntries notifications(0.001);
    c.open(dir, notifications);
    if (!c.toast) {
      EXPECT_TRUE(notifications.notifications().empty());
      continue;
    }
    ASSERT_EQ(notifications.notifications().size(), 1u);
    EXPECT_EQ(notifications.notifications()[0].kind, NotificationKind::Error);
    EXPECT_EQ(notifications.notifications()[0].text, *c.toast);
    // An Error toast has no timer, however fast the others run.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(notifications.notifications().size(), 1u);
  }
}

TEST_F(SystemOpen, AnOpenerThatIsThereButCannotRunKeepsTheSystemsText) {
  test::write_file(bin() / "xdg-open", "#!/bin/sh\n");
  std::filesystem::permissions(
      bin() / "xdg-open", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  use_only_bin();
  LanguageScope language(utils::Language::English);
  NotificationEntries notifications;
  open_instance_folder(*utils::platform::system_path_opener(), odd_data_dir(), notifications);
  ASSERT_EQ(notifications.notifications().size(), 1u);
  EXPECT_EQ(notifications.notifications()[0].text,
            "Failed to open instance folder: Permission denied (os error 13)");
}

TEST_F(SystemOpen, CopiesPutExactlyTheTextOnTheClipboardAndSayCopied) {
  LanguageScope language(utils::Language::English);
  NotificationEntries notifications(0.01);  // 5 s become 50 ms
  QClipboard* clipboard = QGuiApplication::clipboard();

  // A folder name that is not UTF-8 shows its bad byte as U+FFFD.
  copy_instance_path(std::filesystem::path("/data/instances/pack\xff one"), notifications);
  EXPECT_EQ(clipboard->text(), QString::fromUtf8("/data/instances/pack\xEF\xBF\xBD one"));
  EXPECT_EQ(clipboard->mimeData()->formats(), QStringList{"text/plain"});

  const QString log = "line one\nline two: \"quoted\" & <tags>\n";
  copy_log_text(log, notifications);
  EXPECT_EQ(clipboard->text(), log);

  ASSERT_EQ(notifications.notifications().size(), 2u);
  for (const Notification& toast : notifications.notifications()) {
    EXPECT_EQ(toast.kind, NotificationKind::Info);
    EXPECT_EQ(toast.text, "Copied");
  }
  EXPECT_NE(notifications.notifications()[0].id, notifications.notifications()[1].id);
  QElapsedTimer timer;
  timer.start();
  while (!notifications.notifications().empty() && timer.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  EXPECT_TRUE(notifications.notifications().empty());  // both leave on their own timers

  LanguageScope russian(utils::Language::Russian);
  copy_log_text("", notifications);
  EXPECT_EQ(notifications.notifications().back().text, "Скопировано");
}

}  // namespace
}  // namespace tarvin::frontend
