/*
 * Covers notifications from the backend's message to the card on screen. notification_from_event
 * shortens a message, NotificationEntries stores the toasts, gives them ids and lets them expire,
 * and ToastColumn shows the entries as cards whose buttons remove them again. The entries announce
 * each push and removal through changed, and expiry depends on a running event loop, so the timer
 * tests pump events until a condition holds. Shortened lifetimes keep those waits brief.
 */
#include "frontend/notifications.hpp"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frontend/component/applied_theme.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/toasts.hpp"
#include "qt_app.hpp"
#include "support/eventually.hpp"
#include "support/language_scope.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using Kind = NotificationKind;

// Ids in stored order, oldest first, so a comparison checks both which toasts are left and their
// order.
std::vector<std::uint64_t> ids(const NotificationEntries& entries) {
  std::vector<std::uint64_t> out;
  for (const Notification& toast : entries.notifications()) out.push_back(toast.id);
  return out;
}

// Runs the event loop in slices of up to 5 ms until done() holds or the time limit passes. The
// limit is converted to milliseconds to match elapsed(). The final call decides the result, so a
// condition met in the very last slice still counts.
template <class Done>
bool process_until(Done done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < test::kEventually.count() * 1000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return done();
}

TEST(FrontendNotifications, KeepsTheNewestFiveAndNeverReusesAnId) {
  testing::qt_app();
  NotificationEntries entries;
  QSignalSpy changes(&entries, &NotificationEntries::changed);
  for (int i = 0; i < 6; ++i) entries.push(Kind::Error, fmt::format("toast {}", i));
  // Ids start at 0, so the sixth push drops toast 0 and leaves 1 to 5. That push still signals
  // once, giving 6 changes for 6 pushes.
  EXPECT_EQ(ids(entries), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(entries.notifications().front().text, "toast 1");
  EXPECT_EQ(changes.count(), 6);

  entries.remove(5);
  entries.remove(5);  // gone already: still a change
  EXPECT_EQ(changes.count(), 8);
  entries.push(Kind::Info, "after");
  // Removing 5 does not free its number: the next toast gets 6, so a late removal aimed at 5
  // cannot hit it.
  EXPECT_EQ(ids(entries), (std::vector<std::uint64_t>{1, 2, 3, 4, 6}));
  EXPECT_EQ(entries.next_id(), 7u);
}

TEST(FrontendNotifications, TimersByKindErrorsStay) {
  testing::qt_app();
  // 1/100: Info and Success leave after 50 ms, Warning after 80 ms, Error never.
  NotificationEntries entries(0.01);
  QElapsedTimer clock;
  clock.start();
  // When each toast left, in the clock's milliseconds.
  std::map<std::uint64_t, qint64> left;
  std::vector<std::uint64_t> shown;
  // Compares the ids before and after each change and notes the time for those that vanished.
  // emplace keeps the first time should an id come up twice.
  QObject::connect(&entries, &NotificationEntries::changed, [&] {
    const std::vector<std::uint64_t> now = ids(entries);
    for (std::uint64_t id : shown) {
      if (std::find(now.begin(), now.end(), id) == now.end()) left.emplace(id, clock.elapsed());
    }
    shown = now;
  });
  // The ids follow the push order: error 0, warning 1, info 2, success 3.
  entries.push(Kind::Error, "error");
  entries.push(Kind::Warning, "warning");
  entries.push(Kind::Info, "info");
  entries.push(Kind::Success, "success");
  ASSERT_TRUE(process_until([&] { return entries.notifications().size() == 1; }));
  EXPECT_EQ(ids(entries), (std::vector<std::uint64_t>{0}));
  ASSERT_EQ(left.size(), 3u);
  // Qt's coarse timers may fire up to 5 % early (seen on Windows: 79 ms for 80).
  EXPECT_GE(left.at(2), 47);
  // The bounds allow for the 5 % early firing: 50 ms may become 47.5, and 80 ms may become 76.
  EXPECT_GE(left.at(3), 47);
  EXPECT_GE(left.at(1), 76);
  // The warning was pushed before the other two yet must leave last. Equality is allowed because
  // the clock counts whole milliseconds.
  EXPECT_GE(left.at(1), std::max(left.at(2), left.at(3))) << "the warning left first";

  // Nothing else was due by the time a toast shown now has left.
  entries.push(Kind::Info, "later");
  // The new toast has id 4. Once it is gone only the error is left, which has no lifetime.
  ASSERT_TRUE(process_until([&] { return left.contains(4); }));
  EXPECT_EQ(ids(entries), (std::vector<std::uint64_t>{0}));
  EXPECT_FALSE(notification_lifetime(Kind::Error).has_value());
  EXPECT_EQ(notification_lifetime(Kind::Warning), std::chrono::milliseconds(8000));
  EXPECT_EQ(notification_lifetime(Kind::Success), std::chrono::milliseconds(5000));
}

// A value outside the enumerators falls back to the Info lifetime and title instead of failing.
TEST(FrontendNotifications, AKindThisLauncherDoesNotKnowReadsAsInfo) {
  const test::LanguageScope english(utils::Language::English);
  const auto newer = static_cast<Kind>(9);
  EXPECT_EQ(notification_lifetime(newer), notification_lifetime(Kind::Info));
  EXPECT_EQ(notification_lifetime(newer), std::chrono::milliseconds(5000));
  EXPECT_EQ(notification_title(newer), "Info");
}

TEST(FrontendNotifications, ATimerOutlivingItsEntityDoesNothing) {
  testing::qt_app();
  // Allocated by hand so that it can be deleted while its 5 ms timer is still pending.
  auto* entries = new NotificationEntries(0.001);
  entries->push(Kind::Info, "short");
  delete entries;
  // The deleted one's timer was due first: a dangling one would have crashed by now.
  NotificationEntries later(0.001);
  later.push(Kind::Info, "later");
  EXPECT_TRUE(process_until([&] { return later.notifications().empty(); }));
}

// Only the first non-blank line counts, trimmed before it is split at ": ". The first and last
// pieces stay: "Install failed: a: b: c " gives "Install failed: c". Because trimming comes first,
// "op: cause: " with a wide blank ends as "op: cause:" and not with an empty cause.
TEST(FrontendNotifications, ToastTextFromANotice) {
  struct Row {
    std::string message;
    std::string toast;
  };
  const std::string long_text(200, 'x');
  const std::string exactly(180, 'y');
  std::string cyrillic;
  // 181 characters but 362 bytes, one character over the limit. The cut keeps 179 and adds an
  // ellipsis, 180 in all, so the length is counted in characters and no letter is split.
  for (int i = 0; i < 181; ++i) cyrillic += "ж";
  std::string cyrillic_cut;
  for (int i = 0; i < 179; ++i) cyrillic_cut += "ж";
  const Row rows[] = {
      {"Install failed: download: connection reset", "Install failed: connection reset"},
      {"Install failed: a: b: c ", "Install failed: c"},
      {"Install failed: disk full", "Install failed: disk full"},
      {"Install failed: a:  ", "Install failed: a:"},
      {"Install failed: a: b: \u3000", "Install failed: b:"},
      {"op: cause: \u3000", "op: cause:"},
      {"  first line \r\nsecond: line: here", "first line"},
      {"\n\n  lead: x: y\nmore", "lead: y"},
      {"no separator:here", "no separator:here"},
      {"", ""},
      {long_text, std::string(179, 'x') + "\u2026"},
      {exactly, exactly},
      {cyrillic, cyrillic_cut + "\u2026"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(notification_from_event(row.message), row.toast) << row.message;
  }
}

TEST(FrontendNotifications, ToastKeepsWhatCurlSaysWentWrong) {
  struct Row {
    std::string message;
    std::string toast;
  };
  // Notices as the backend sends them: the launcher's lower-case phrases around the error
  // curl wrote into its error buffer, whose own ": " leads to a bare host name.
  const std::string url =
      "https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar";
  const Row rows[] = {
      {"Install failed: network request failed while downloading file: error connecting for url (" +
           url + "): Could not resolve host: libraries.minecraft.net",
       "Install failed: Could not resolve host: libraries.minecraft.net"},
      {"Ошибка установки: network request failed while downloading file: error connecting for "
       "url (" +
           url + "): Could not resolve host: libraries.minecraft.net",
       "Ошибка установки: Could not resolve host: libraries.minecraft.net"},
      {"Install failed: network request failed while downloading file: error connecting for url ("
       "http://127.0.0.1:1/x.jar): Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't "
       "connect to server",
       "Install failed: Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to "
       "server"},
      {"Install failed: network request failed while downloading file: error sending request for "
       "url (https://h.example/a): SSL certificate problem: self-signed certificate",
       "Install failed: SSL certificate problem: self-signed certificate"},
      // An innermost cause of the system's reads as before.
      {"Failed to save launcher settings: failed to write JSON file to disk: Permission denied "
       "(os error 13)",
       "Failed to save launcher settings: Permission denied (os error 13)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(notification_from_event(row.message), row.toast) << row.message;
  }

  // As the user sees it.
  testing::AppliedTheme theme;
  for (const char* language : {"en", "ru"}) {
    utils::set_language_code(language);
    QWidget window;
    window.setAutoFillBackground(true);
    window.resize(720, 300);
    NotificationEntries entries;
    ToastColumn column(entries, &window);
    window.show();
    // The comparison serves as an index: false picks row 0, the English notice, and true picks row
    // 1, the Russian one. Those two rows must stay first in the table.
    entries.push(Kind::Error,
                 notification_from_event(rows[std::string_view(language) == "ru"].message));
    QCoreApplication::processEvents();
    testing::save_screenshot(window, QString("toast-curl-chain-") + language);
  }
  // The language is global and is set directly here, without a scope that restores it, so it is
  // put back for the tests that follow.
  utils::set_language_code("en");
}

using test::LanguageScope;

// Reports a missing or duplicate button as a failure without ending the test. The result may be
// null, so a caller has to check it before use.
QPushButton* find_unique_button(QWidget& root, const QString& id) {
  const auto found = root.findChildren<QPushButton*>(id);
  EXPECT_EQ(found.size(), 1) << id.toStdString();
  return found.empty() ? nullptr : found.front();
}

TEST(FrontendToasts, ColumnTopRightDismissRemovesTheToast) {
  testing::AppliedTheme theme;
  for (const auto language : {utils::Language::English, utils::Language::Russian}) {
    LanguageScope scope(language);
    const bool russian = language == utils::Language::Russian;
    QWidget window;
    window.setObjectName("launcher-root");
    window.setAutoFillBackground(true);
    window.resize(960, 600);
    NotificationEntries entries;
    ToastColumn column(entries, &window);
    window.show();
    entries.push(Kind::Info, russian ? "Скопировано" : "Copied");
    entries.push(Kind::Success, russian ? "Ссылка скопирована" : "Link copied");
    entries.push(Kind::Warning, russian ? "Не удалось прочитать settings.json: неверный JSON"
                                        : "Failed to read settings.json: invalid JSON");
    // An error with no text must still get a card with its title and a dismiss button.
    entries.push(Kind::Error, "");
    QCoreApplication::processEvents();

    // The column's font size in pixels serves as the margin from the top and the right edge.
    const int rem = column.fontInfo().pixelSize();
    EXPECT_EQ(column.width(), 360);
    // QRect::right() is the last column inside the rectangle, hence the added 1.
    EXPECT_EQ(column.geometry().right() + 1, window.width() - rem);
    EXPECT_EQ(column.y(), rem);

    // Id 3 is the fourth toast, the error. The pointer is kept to compare with the button found
    // after another toast is dismissed.
    QPushButton* empty_error = find_unique_button(window, "dismiss-notification-3");
    ASSERT_NE(empty_error, nullptr);
    EXPECT_EQ(empty_error->text(), russian ? "Закрыть" : "Dismiss");
    const auto titles = column.findChildren<QLabel*>();
    QStringList texts;
    for (const QLabel* label : titles) texts << label->text();
    const std::array<const char*, 4> english_titles{"Info", "Success", "Warning", "Error"};
    const std::array<const char*, 4> russian_titles{"Информация", "Успех", "Предупреждение",
                                                    "Ошибка"};
    for (const char* title : russian ? russian_titles : english_titles) {
      EXPECT_TRUE(texts.contains(QString::fromUtf8(title))) << title;
    }
    testing::save_screenshot(window, russian ? "toasts-ru" : "toasts-en");

    // Id 1 is the success toast, from the middle of the column, so cards on both sides have to
    // survive.
    QTest::mouseClick(find_unique_button(window, "dismiss-notification-1"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(ids(entries), (std::vector<std::uint64_t>{0, 2, 3}));
    EXPECT_TRUE(window.findChildren<QPushButton*>("dismiss-notification-1").isEmpty());
    // The surviving cards are the same widgets, so focus and hover survive a change.
    EXPECT_EQ(find_unique_button(window, "dismiss-notification-3"), empty_error);
  }
}

// The overlay is black at alpha 140 of 255, about 55 % opaque.
TEST(FrontendTheme, DarkWithTheLaunchersOverlayAndPopover) {
  const component::Theme theme = component::launcher_theme();
  EXPECT_EQ(theme.overlay.toRgb().rgba(), qRgba(0, 0, 0, 140));
  EXPECT_EQ(theme.popover, theme.tab_bar);
  EXPECT_EQ(theme.tab_bar, QColor("#171717"));
  EXPECT_LT(theme.background.lightness(), 40);

  // A toast card is filled with the popover colour and edged with its kind's colour.
  testing::AppliedTheme applied;
  NotificationEntries entries;
  // A level this launcher does not know yet (a newer backend's) is drawn as Info.
  for (const auto& [kind, edge] : {std::pair{Kind::Info, theme.blue},
                                   {Kind::Error, theme.red},
                                   {static_cast<Kind>(9), theme.blue}}) {
    // Created without a parent, so the unique_ptr is the sole owner and deletes the card after
    // each round.
    std::unique_ptr<QWidget> card(toast_card(Notification{"Text", 1, kind}, entries, nullptr));
    // An effect on the card would change the grabbed pixels, and the checks below compare exact
    // colours.
    card->setGraphicsEffect(nullptr);
    // The fixed size places the sample points: (120, 116) lies inside near the bottom, (120, 0) on
    // the top edge and (0, 60) on the left one. They are image pixels, so this holds at a device
    // pixel ratio of 1.
    card->resize(240, 120);
    const QImage image = card->grab().toImage();
    EXPECT_EQ(image.pixelColor(120, 116), theme.popover);
    EXPECT_EQ(image.pixelColor(120, 0), edge);
    EXPECT_EQ(image.pixelColor(0, 60), edge);
  }
}

}  // namespace
}  // namespace tarvin::frontend
