/*
 * Tests the Qt frontend inside the test process, with the test itself playing the backend. Events
 * go into a channel or a bridge, either before run_frontend opens the window or afterwards, and
 * the test then turns the event loop and looks at widgets, captured log records or the state of
 * the channel. The loop turns in short passes through process_until where a test waits for a
 * state, and in QApplication::exec where it expects the application to quit. The tests share one
 * QApplication, so the theme, asset source, palette and message handler they change are put back
 * afterwards, and tests that compare translated text choose the language first.
 */
#include "frontend/app.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "frontend/component/applied_theme.hpp"
#include "frontend/component/icons.hpp"
#include "frontend/event_pump.hpp"
#include "frontend/main_window.hpp"
#include "frontend/qt_log.hpp"
#include "qt_app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using namespace std::chrono_literals;
namespace runtime = utils::runtime;

QApplication& app() { return testing::qt_app(); }

// Runs the event loop until `done` holds or five seconds pass.
template <class Done>
bool process_until(Done done) {
  QElapsedTimer timer;
  timer.start();
  // The condition is asked before the first pass, so one that already holds processes no events at
  // all. Each pass is limited to 10 ms of events, which keeps the condition and the five-second
  // limit checked often.
  while (!done() && timer.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Asked once more, so that a condition met during the last pass counts even when the time has
  // run out.
  return done();
}

// Serves a single icon from memory. The empty path gives success without a value and other unknown
// paths give an error, which is how a test reaches the handling of a missing icon.
class TestAssets final : public component::AssetSource {
 public:
  std::expected<std::optional<Bytes>, component::AssetError> load(
      std::string_view path) const override {
    if (path == "icons/square.svg") {
      return Bytes(reinterpret_cast<const unsigned char*>(kSquare.data()), kSquare.size());
    }
    if (path.empty()) return std::nullopt;
    return std::unexpected(component::AssetError(std::string(path)));
  }
  std::vector<std::string> list(std::string_view) const override { return {"icons/square.svg"}; }

  // The stroke uses currentColor, so the drawn colour has to come from the code that renders the
  // icon. It is 4 units wide and centred on the rectangle's edge at x = 2, so it covers x from 0
  // to 4 and leaves the middle empty.
  static constexpr std::string_view kSquare =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )"
      R"(stroke="currentColor" stroke-width="4"><rect x="2" y="2" width="20" height="20" /></svg>)";
};

TEST(FrontendEventPump, AppliesQueuedEventsThenWakesForLaterOnesAndEndsWithTheChannel) {
  app();
  auto [sender, receiver] = runtime::channel<bridge::BackendEvent>();
  // The callback keeps a copy of this pointer. Once the local one is reset below, the pump's
  // callback is the only owner, so the weak pointer expires exactly when the pump lets go of the
  // callback.
  auto held_by_apply = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held_by_apply;
  int applied = 0;
  EventPump pump(std::move(receiver),
                 [&applied, held_by_apply](bridge::BackendEvent) { ++applied; });
  held_by_apply.reset();
  for (int i = 0; i < 10; ++i) sender.send(bridge::BackendStopped{});
  // Applies what is already queued at once, before start and without the event loop: the count is
  // 10 on the next line.
  pump.drain();
  EXPECT_EQ(applied, 10);
  pump.start();

  // A send from another thread wakes the pump with no other input.
  std::jthread backend([sender] { sender.send(bridge::BackendStopped{}); });
  // The thread's own copy of the sender is gone after the join, so the one in this function is the
  // last the test holds.
  backend.join();
  EXPECT_TRUE(process_until([&] { return applied == 11; }));
  // A live sender keeps the channel open, so an emptied queue alone must not end the pump.
  EXPECT_FALSE(pump.ended());

  sender.send(bridge::BackendStopped{});
  sender.send(bridge::BackendStopped{});
  // Drops the last sender while two events may still be queued. They must be applied before the
  // pump ends: 10 drained, 1 from the thread and 2 here make 13.
  sender = {};
  EXPECT_TRUE(process_until([&] { return pump.ended(); }));
  EXPECT_EQ(applied, 13);
  EXPECT_TRUE(watch.expired());  // what the pump held is released when it ends
}

TEST(FrontendEventPump, EventsNeverAppliedAreReleasedWithThePump) {
  app();
  auto [sender, receiver] = runtime::channel<bridge::BackendEvent>();
  auto pump =
      std::make_unique<EventPump>(std::move(receiver), [](bridge::BackendEvent) { FAIL(); });
  pump->start();
  sender.send(bridge::BackendStopped{});
  pump.reset();  // before the queued call runs
  // Turns the loop once with the pump gone: a queued call that still reached the callback would
  // fail the test there.
  QCoreApplication::processEvents();
  // The sender sees the channel closed only if the receiver was destroyed along with the pump.
  EXPECT_TRUE(sender.is_closed());
}

class FrontendWindow : public test::TempDataDirTest {
 protected:
  void SetUp() override {
    app();
    component::install_asset_source(std::make_shared<TestAssets>());
  }
  // The asset source is global to the process, so it is taken out again before the next test.
  void TearDown() override { component::install_asset_source(nullptr); }

  // run_frontend applies the launcher's look to the application; later tests get theirs back.
  testing::AppliedTheme theme_;

  // Finds the window among the application's top-level widgets, since run_frontend hands none
  // back. Only a visible one counts, so null also serves the tests as the sign that the window has
  // closed.
  static QMainWindow* main_window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* window = qobject_cast<QMainWindow*>(widget); window && window->isVisible())
        return window;
    }
    return nullptr;
  }
};

TEST_F(FrontendWindow, OpensTitledWindowAndQuitsOnAQueuedBackendStopped) {
  test::LogCapture logs;
  bridge::Bridge bridge = bridge::make_bridge();
  bridge::send_backend_event(bridge.backend.events, bridge::BackendStopped{});
  // Returns with the window open and the loop not yet running; the queued stop can end the
  // application only once exec runs below.
  run_frontend(data_dir(), std::move(bridge.frontend), app());
  QMainWindow* window = main_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Tarvin Launcher");
  EXPECT_EQ(window->minimumSize(), QSize(720, 420));
  EXPECT_EQ(QGuiApplication::desktopFileName(), "com.marrowlynden.tarvin_launcher");

  // Keeps a missing quit from hanging the test: after ten seconds it records a failure and quits
  // by itself. Being single-shot, it is still active after exec only if the application quit on
  // its own.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    ADD_FAILURE() << "did not quit";
    QCoreApplication::quit();
  });
  guard.start(10000);
  QApplication::exec();
  EXPECT_TRUE(guard.isActive());
  // The interface went with the event loop: its command sender too.
  EXPECT_EQ(main_window(), nullptr);
  // Closed, as opposed to merely empty, means that no command sender is left alive in the
  // interface.
  EXPECT_EQ(bridge.backend.commands.try_recv().error(), runtime::TryRecvError::Closed);
}

TEST_F(FrontendWindow, EventsQueuedBeforeTheWindowAreAppliedInOrderThenThePumpTakesOver) {
  test::LogCapture logs;
  utils::set_language(utils::Language::English);
  bridge::Bridge bridge = bridge::make_bridge();
  for (int i = 0; i < 10; ++i) {
    bridge::send_backend_event(
        bridge.backend.events,
        bridge::Notify{"event " + std::to_string(i), bridge::NotificationLevel::Error});
  }
  run_frontend(data_dir(), std::move(bridge.frontend), app());
  QMainWindow* window = main_window();
  ASSERT_NE(window, nullptr);
  // All ten are in before run_frontend returns: the newest five toasts, oldest at the top.
  int last_y = -1;
  // Toast ids count up from 0 in order of arrival. Of the ten, 0 to 4 must have no button left and
  // 5 to 9 exactly one each.
  for (int id = 0; id < 10; ++id) {
    const auto buttons =
        window->findChildren<QPushButton*>(QString("dismiss-notification-%1").arg(id));
    ASSERT_EQ(buttons.size(), id < 5 ? 0 : 1) << id;
    if (id < 5) continue;
    // A button's own position is relative to its parent, so it is mapped to the window to compare
    // toasts with each other.
    const int y = buttons[0]->mapTo(window, QPoint(0, 0)).y();
    EXPECT_GT(y, last_y);
    last_y = y;
  }
  // The window opens on the update screen.
  auto* status = window->findChild<QLabel*>("update-status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), "Checking for updates...");
  EXPECT_TRUE(status->isVisible());

  // Sent afterwards: the pump applies them, in order, and the stop ends the application.
  bridge::send_backend_event(bridge.backend.events,
                             bridge::UpdateStatus{bridge::UpdateState::Idle{}});
  bridge::send_backend_event(bridge.backend.events, bridge::BackendStopped{});
  bool main_view_at_quit = false;
  // isHidden reports a widget's own state, so it still tells the two pages apart when a closed
  // window makes isVisible false for both.
  auto watch = QObject::connect(&app(), &QCoreApplication::aboutToQuit, [&] {
    // Quitting closes the window first: ask which page the root keeps current.
    main_view_at_quit = window->findChild<QWidget*>("update-page")->isHidden() &&
                        !window->findChild<QWidget*>("launcher-ui")->isHidden();
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    ADD_FAILURE() << "did not quit";
    QCoreApplication::quit();
  });
  guard.start(10000);
  QApplication::exec();
  // The application outlives this test, and the slot refers to local variables, so it must not
  // stay connected.
  QObject::disconnect(watch);
  EXPECT_TRUE(guard.isActive());
  EXPECT_TRUE(main_view_at_quit);
}

// A backend that ends on its own never answers the update check: the window must say that it
// stopped, with the error it gave, rather than check for updates for ever.
TEST_F(FrontendWindow, ABackendThatEndsIsShownInsteadOfAnEndlessCheck) {
  test::LogCapture logs;
  utils::set_language(utils::Language::English);
  // A quit called before exec would have no effect, so it is posted to run as soon as the loop
  // starts. Running the loop to its end is what takes the window away before the next one is
  // opened.
  auto quit = [] {
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QApplication::exec();
  };

  // It could not start and said why.
  bridge::Bridge failed = bridge::make_bridge();
  bridge::send_backend_event(
      failed.backend.events,
      bridge::BackendStopped{
          "failed to write JSON file to disk: Read-only file system (os error 30)"});
  // The channel closes right behind the stop event, so the frontend meets both endings; the status
  // must carry the error from the event.
  failed.backend.events = {};
  run_frontend(data_dir(), std::move(failed.frontend), app());
  QMainWindow* window = main_window();
  ASSERT_NE(window, nullptr);
  auto* status = window->findChild<QLabel*>("update-status");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(process_until([&] {
    return status->isVisible() &&
           status->text() ==
               "Launcher backend stopped with an error: failed to write JSON file to disk: "
               "Read-only file system (os error 30)";
  }));
  // The button exists but stays hidden: a stopped backend does not offer the way on that a failed
  // update does.
  EXPECT_FALSE(window->findChild<QPushButton*>("update-proceed")->isVisible());
  testing::save_screenshot(*window, "backend-stopped-window-en");
  quit();
  EXPECT_EQ(main_window(), nullptr);

  // Its channel ended without a word while the window was checking for updates.
  bridge::Bridge silent = bridge::make_bridge();
  run_frontend(data_dir(), std::move(silent.frontend), app());
  window = main_window();
  ASSERT_NE(window, nullptr);
  // The label found earlier belonged to the first window, so it is looked up again in the new one.
  status = window->findChild<QLabel*>("update-status");
  EXPECT_EQ(status->text(), "Checking for updates...");
  // Closing the channel with no stop event before it leaves no error to show, hence the plain text
  // expected below.
  silent.backend.events = {};
  EXPECT_TRUE(process_until(
      [&] { return status->text() == "Launcher backend stopped. Restart the launcher."; }));
  EXPECT_TRUE(status->isVisible());
  quit();
}

TEST_F(FrontendWindow, TerminationSignalClosesTheWindowAsANormalClose) {
  test::LogCapture logs;
  bridge::Bridge bridge = bridge::make_bridge();
  run_frontend(data_dir(), std::move(bridge.frontend), app());
  ASSERT_NE(main_window(), nullptr);
  EXPECT_TRUE(process_until([&] {
    return logs.contains(utils::log::Level::Debug, "launcher_frontend", "Main window shown");
  }));
  // Raised from inside the running loop. Without a handler installed, SIGTERM's default action
  // would end the whole test process.
  QTimer::singleShot(0, [] { std::raise(SIGTERM); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    ADD_FAILURE() << "did not close";
    QCoreApplication::quit();
  });
  guard.start(10000);
  QApplication::exec();
  EXPECT_TRUE(guard.isActive());
  EXPECT_EQ(main_window(), nullptr);
}

TEST_F(FrontendWindow, TheLibraryIsLoggedAsShownOnceWithTheInstancesItLists) {
  test::LogCapture logs;
  utils::set_language(utils::Language::English);
  bridge::Bridge bridge = bridge::make_bridge();
  // Idle takes the window from the update screen to the main view, where the library is.
  bridge::send_backend_event(bridge.backend.events,
                             bridge::UpdateStatus{bridge::UpdateState::Idle{}});
  run_frontend(data_dir(), std::move(bridge.frontend), app());
  ASSERT_NE(main_window(), nullptr);
  auto library_records = [&] {
    std::vector<std::string> texts;
    for (const auto& record : logs.with_target("launcher_frontend")) {
      if (record.message.starts_with("Library shown")) texts.push_back(record.message);
    }
    return texts;
  };
  // The window paints before any instance list comes: nothing is listed yet.
  ASSERT_TRUE(process_until([&] {
    return logs.contains(utils::log::Level::Debug, "launcher_frontend", "Main window shown");
  }));
  // One more turn lets work still pending run before the absence of a record is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(library_records().empty());

  auto views = [](int count) {
    std::vector<bridge::InstanceView> list;
    for (int i = 0; i < count; ++i) {
      bridge::InstanceView view;
      view.handle = "local:" + std::to_string(i);
      view.display_name = "World " + std::to_string(i);
      view.folder_name = view.display_name;
      view.folder_exists = true;
      view.installed = true;
      view.status = bridge::InstanceStatus::Installed{};
      list.push_back(std::move(view));
    }
    return std::make_shared<const std::vector<bridge::InstanceView>>(std::move(list));
  };
  bridge::send_backend_event(bridge.backend.events, bridge::InstancesChanged{views(3)});
  EXPECT_TRUE(process_until([&] { return !library_records().empty(); }));
  // A second, longer list must add no record. The loop below gives a wrong one half a second to
  // appear, and comparing the whole vector checks both the single record and its count of 3.
  bridge::send_backend_event(bridge.backend.events, bridge::InstancesChanged{views(5)});
  QElapsedTimer later;
  later.start();
  while (later.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(library_records(), std::vector<std::string>{"Library shown with 3 instances"});

  bridge::send_backend_event(bridge.backend.events, bridge::BackendStopped{});
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    ADD_FAILURE() << "did not quit";
    QCoreApplication::quit();
  });
  guard.start(10000);
  QApplication::exec();
  EXPECT_TRUE(guard.isActive());
}

TEST_F(FrontendWindow, IconsAreDrawnFromTheAssetSourceInTheTextColour) {
  test::LogCapture logs;
  QPalette palette = QApplication::palette();
  // The normal and disabled states get different colours, so the test can tell which palette group
  // each pixmap was drawn from.
  palette.setColor(QPalette::Active, QPalette::WindowText, QColor(200, 30, 40));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(90, 90, 90));
  QApplication::setPalette(palette);

  QIcon square = component::icon("icons/square.svg");
  ASSERT_FALSE(square.isNull());
  QImage drawn = square.pixmap(24, 24).toImage();
  // At 24 by 24 pixels one SVG unit is one pixel: x = 2 lies in the middle of the left stroke, and
  // (12, 12) inside the unfilled square.
  EXPECT_EQ(drawn.pixelColor(2, 12), QColor(200, 30, 40));  // on the stroke
  EXPECT_EQ(drawn.pixelColor(12, 12).alpha(), 0);           // fill none
  QImage disabled = square.pixmap(QSize(24, 24), QIcon::Disabled).toImage();
  EXPECT_EQ(disabled.pixelColor(2, 12), QColor(90, 90, 90));

  // A failed load gives a null icon and a warning naming the path, so the caller can carry on
  // without a picture.
  EXPECT_TRUE(component::icon("icons/missing.svg").isNull());
  EXPECT_TRUE(logs.contains(utils::log::Level::Warn, "launcher_frontend::component",
                            "could not find asset at path \"icons/missing.svg\""));
  QApplication::setPalette(QPalette());
}

TEST(FrontendQtMessages, GoThroughTheLoggerWithTheirCategoryAsTarget) {
  test::LogCapture logs;
  install_qt_message_handler();
  // A message without a category of its own is expected under the target "qt", while a named
  // category keeps its name.
  qWarning("plain %d", 1);
  QLoggingCategory category("tarvin.test");
  qCInfo(category) << "with category";
  qCritical("critical");
  // Null brings back Qt's default handler, so messages from later tests do not go through the
  // logger.
  qInstallMessageHandler(nullptr);
  EXPECT_TRUE(logs.contains(utils::log::Level::Warn, "qt", "plain 1"));
  EXPECT_TRUE(logs.contains(utils::log::Level::Info, "tarvin.test", "with category"));
  EXPECT_TRUE(logs.contains(utils::log::Level::Error, "qt", "critical"));
}

}  // namespace
}  // namespace tarvin::frontend
