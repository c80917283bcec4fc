/*
 * Runs the real backend and the real Qt interface in one process against the harness's own server,
 * and lets tests drive the window by widget ids. The constructor makes the bridge and keeps a
 * command and an event sender for itself; starting moves each end into its side, so each side can
 * start only once. Input methods look up the widget, send the Qt events and then pump the event
 * loop, and waiting means pumping until a condition holds. Teardown stops the backend first, then
 * drops the harness's senders and quits the interface. The recording opener and restarter take the
 * desktop's place and keep what they were asked to do.
 */
#include "e2e/ui_harness.hpp"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>
#include <httplib.h>

#include "backend/run_loop.hpp"
#include "backend/update/update.hpp"
#include "frontend/app.hpp"
#include "frontend/component/dialog_layer.hpp"
#include "frontend/component/icons.hpp"
#include "frontend/entity/backends.hpp"
#include "frontend/entity/instances.hpp"
#include "frontend/keystroke.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/qt_app.hpp"
#include "launcher/assets.hpp"
#include "utils/url/url.hpp"

namespace tarvin::test {
namespace {

using namespace std::chrono_literals;

// Tells the watchdog's exit in run_until_quit() apart from a normal quit, which ends the loop with
// 0.
constexpr int kQuitTimedOut = 99;
// Set by the tests' environment: the backend then skips the update check.
const std::string kDevRunVariable(backend::kDevRunVariable);

// The length is passed along because a string_view need not end in a zero byte.
QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Walks from the widget itself up through its parents. Leaving out closing dialogs keeps a dialog
// opened again from being counted twice.
bool inside_closing_dialog(const QWidget* widget) {
  for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
    if (auto* dialog = qobject_cast<const frontend::component::Dialog*>(at)) {
      if (dialog->closing()) return true;
    }
  }
  return false;
}

// Hidden widgets are included; callers that care check `isVisible()` themselves.
std::vector<QWidget*> widgets_named(std::string_view id) {
  const QString name = qt_text(id);
  std::vector<QWidget*> found;
  for (QWidget* widget : QApplication::allWidgets()) {
    if (widget->objectName() == name && !inside_closing_dialog(widget)) found.push_back(widget);
  }
  return found;
}

// processEvents() does not run deferred deletions, so they are sent separately. Otherwise widgets
// released with deleteLater() would stay in `allWidgets()` and still be found by id.
void settle() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

RecordingOpener::~RecordingOpener() {
  // The visits use this object, so it has to wait for them before its members go.
  std::vector<std::jthread> browsers;
  {
    std::lock_guard lock(mutex_);
    browsers.swap(browsers_);
  }
  // jthreads join here, outside the lock their visits take.
}

void RecordingOpener::act_as_browser(bool browse) {
  std::lock_guard lock(mutex_);
  browse_ = browse;
}

// A link that `openable_link` rejects is returned as an error and not recorded. What is recorded
// is the checked link, not the raw argument.
std::expected<void, utils::IoError> RecordingOpener::open_link(std::string_view url) {
  auto link = utils::platform::openable_link(url);
  if (!link) return std::unexpected(link.error());
  std::lock_guard lock(mutex_);
  links_.push_back(*link);
  // Visited on a thread of its own, so the caller does not wait for the request. The visit takes
  // the mutex only to store its result, after this call has released it.
  if (browse_) browsers_.emplace_back([this, visited = *link] { visit(visited); });
  return {};
}

std::expected<void, utils::IoError> RecordingOpener::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  paths_.push_back(path);
  return {};
}

// Returns a copy made under the lock, since the backend and the interface share one opener and may
// call it from different threads.
std::vector<std::string> RecordingOpener::links() const {
  std::lock_guard lock(mutex_);
  return links_;
}

std::vector<std::filesystem::path> RecordingOpener::paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

std::vector<RecordingOpener::Visit> RecordingOpener::visits() const {
  std::lock_guard lock(mutex_);
  return visits_;
}

// Every visit is recorded, even if the link does not parse or the request fails; status and body
// then keep their defaults.
void RecordingOpener::visit(std::string link) {
  Visit visit;
  visit.link = link;
  auto url = utils::Url::parse(link);
  if (url) {
    // The client wants the origin apart from the target: port 8080 ends up in the origin, while
    // path "/a" with query "b=1" becomes the target "/a?b=1". An empty path becomes "/".
    std::string origin = std::string(url->scheme()) + "://" + std::string(url->host());
    if (url->port()) origin += ":" + std::to_string(*url->port());
    std::string target(url->path().empty() ? "/" : url->path());
    if (auto query = url->query()) target += "?" + std::string(*query);
    httplib::Client client(origin);
    // With redirects followed, the recorded status and body are those of the last page.
    client.set_follow_location(true);
    client.set_connection_timeout(10s);
    client.set_read_timeout(30s);
    if (auto answer = client.Get(target)) {
      visit.status = answer->status;
      visit.body = answer->body;
    }
  }
  // Locked only now, so that a slow request does not hold up the other methods.
  std::lock_guard lock(mutex_);
  visits_.push_back(std::move(visit));
}

// Hands back an error in every case, because the test process has to go on after the call.
utils::IoError RecordingRestarter::restart() {
  ++restarts_;
  return utils::IoError::custom(utils::IoError::Kind::Other, "restart is recorded by the test");
}

UiHarness::UiHarness(UiHarnessOptions options)
    : options_(std::move(options)), data_dir_(temp_.path() / "data") {
  // The language has to be in place before the interface is built.
  if (options_.lang) language_.emplace(options_.lang->c_str());
  if (options_.update_check) {
    // Saved only if it was set, so the destructor can tell "was unset" from "had a value".
    if (const char* dev_run = std::getenv(kDevRunVariable.c_str())) saved_dev_run_ = dev_run;
    ::unsetenv(kDevRunVariable.c_str());
  }
  frontend::testing::qt_app();
  frontend::component::install_asset_source(std::make_shared<launcher::LauncherAssets>());
  bridge::Bridge bridge = bridge::make_bridge();
  // These copies have to be taken before the two ends are moved away below.
  commands_ = bridge.frontend.commands;
  events_ = bridge.backend.events;
  frontend_end_ = std::move(bridge.frontend);
  backend_end_ = std::move(bridge.backend);
}

UiHarness::~UiHarness() {
  if (backend_.valid()) {
    // The join has a deadline, so a backend that does not stop fails the test instead of hanging
    // it.
    backend_.abort();
    EXPECT_TRUE(backend_.join_until(utils::runtime::Clock::now() + kEventually))
        << "the backend did not stop";
  }
  events_ = {};
  commands_ = {};
  quit_interface();
  // Removed only after the interface has quit, as its widgets draw on it.
  frontend::component::install_asset_source(nullptr);
  if (saved_dev_run_) ::setenv(kDevRunVariable.c_str(), saved_dev_run_->c_str(), 1);
}

// Built anew on each call, for the backend, the interface and let_backend_catch_up(), so the
// adjusting hook runs several times and must give the same result each time.
utils::Endpoints UiHarness::endpoints() const {
  auto endpoints = utils::Endpoints::all_at(*utils::Url::parse(server_.base_url()));
  if (options_.adjust_endpoints) options_.adjust_endpoints(endpoints);
  return endpoints;
}

void UiHarness::start() {
  start_backend();
  start_frontend();
}

void UiHarness::start_backend() {
  // A second start would find `backend_end_` already moved away. The ASSERT leaves only this
  // method, so start() would still go on to the interface.
  ASSERT_FALSE(backend_.valid()) << "the backend runs already";
  backend::BackendOptions options;
  options.endpoints = endpoints();
  options.tick_period = options_.tick_period;
  options.link_opener = opener_;
  options.restarter = restarter_;
  backend_ = utils::runtime::Runtime::process().spawn(
      "backend", [dir = data_dir_, options = std::move(options), fails = options_.backend_fails,
                  handle = std::move(backend_end_)](std::stop_token stop) mutable {
        auto ended =
            backend::run_backend(std::move(dir), std::move(options), std::move(handle.commands),
                                 std::move(handle.events), stop);
        // An error ends the test in failure unless the options announce one with `backend_fails`.
        if (!ended && !fails) ADD_FAILURE() << "the backend ended with " << ended.error().message();
      });
}

void UiHarness::start_frontend() {
  ASSERT_FALSE(frontend_started_) << "the interface runs already";
  frontend_started_ = true;
  frontend_alive_ = true;
  // The application object outlives the harness and serves later ones, so the connection must end
  // with the first quit; otherwise a later quit would call into a destroyed harness.
  QObject::connect(
      qApp, &QCoreApplication::aboutToQuit, qApp, [this] { frontend_alive_ = false; },
      Qt::SingleShotConnection);
  frontend::FrontendOptions options;
  options.openers.paths = opener_;
  options.openers.links = opener_;
  options.toast_delay_scale = options_.toast_delay_scale;
  options.log_paste = endpoints().log_paste;
  frontend::run_frontend(data_dir_, std::move(frontend_end_), frontend::testing::qt_app(),
                         std::move(options));
  settle();
}

// Also false when the backend was never started.
bool UiHarness::backend_finished() const { return backend_.valid() && backend_.is_finished(); }

QMainWindow* UiHarness::window() const {
  // After the quit no window is reported, even if the application still holds one.
  if (!frontend_alive_) return nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<QMainWindow*>(widget)) return window;
  }
  return nullptr;
}

std::size_t UiHarness::count(std::string_view id) const { return widgets_named(id).size(); }

// Records a test failure unless exactly one widget has the id. Where absence is a valid answer,
// use visible() or count().
QWidget* UiHarness::find(std::string_view id) const {
  auto found = widgets_named(id);
  if (found.size() != 1) {
    ADD_FAILURE() << found.size() << " widgets have the id \"" << id << "\"";
    return nullptr;
  }
  return found.front();
}

bool UiHarness::visible(std::string_view id) const {
  auto found = widgets_named(id);
  return found.size() == 1 && found.front()->isVisible();
}

// Pages through the library from the top, because an entry may have no visible widget until its
// part is scrolled into view.
bool UiHarness::scroll_to(std::string_view id) {
  QMainWindow* top = window();
  auto* area = top == nullptr ? nullptr : top->findChild<QScrollArea*>("library-scroll");
  if (area == nullptr || !area->isVisible()) {
    ADD_FAILURE() << "no library is shown to scroll to \"" << id << "\"";
    return false;
  }
  QScrollBar* bar = area->verticalScrollBar();
  for (int y = bar->minimum();; y += bar->pageStep()) {
    // The last step is clipped to the end: with a page of 400 and a maximum of 900 the stops are
    // 0, 400, 800 and 900.
    bar->setValue(std::min(y, bar->maximum()));
    settle();
    const auto found = widgets_named(id);
    if (found.size() == 1 && found.front()->isVisible()) {
      // A widget can count as visible while it lies outside the viewport, so it is scrolled fully
      // into view.
      area->ensureWidgetVisible(found.front());
      settle();
      return true;
    }
    if (y >= bar->maximum()) break;
  }
  ADD_FAILURE() << "the library shows no \"" << id << "\" from its top to its end";
  return false;
}

bool UiHarness::click(std::string_view id) {
  QWidget* widget = find(id);
  if (widget == nullptr) return false;
  if (!widget->isVisible()) {
    ADD_FAILURE() << "\"" << id << "\" is not visible";
    return false;
  }
  QWidget* top = widget->window();
  const QPoint at = widget->mapTo(top, widget->rect().center());
  // The click goes to whatever lies at the widget's centre, as with a real mouse: a child of the
  // widget or something covering it. True therefore means the click was sent, not that the widget
  // took it.
  QWidget* hit = top->childAt(at);
  if (hit == nullptr) hit = top;
  QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(top, at));
  settle();
  return true;
}

bool UiHarness::type(std::string_view id, std::string_view text) {
  QWidget* widget = find(id);
  if (widget == nullptr) return false;
  widget->setFocus(Qt::MouseFocusReason);
  settle();
  QWidget* focused = QApplication::focusWidget();
  // A composite widget may pass the focus to an inner field, which then receives the keys. With no
  // focus at all this check fails too.
  if (focused != widget && !widget->isAncestorOf(focused)) {
    ADD_FAILURE() << "\"" << id << "\" does not take the focus";
    return false;
  }
  // QTest's own typing knows ASCII only; other characters go as the text of an unnamed key.
  for (char32_t character : qt_text(text).toUcs4()) {
    // The printable ASCII range. Going by code points keeps a character outside the basic plane as
    // one key instead of two halves.
    if (character >= 0x20 && character < 0x7f) {
      QTest::keyClick(focused, static_cast<char>(character));
    } else {
      QTest::sendKeyEvent(QTest::Click, focused, Qt::Key_unknown, QString::fromUcs4(&character, 1),
                          Qt::NoModifier);
    }
  }
  settle();
  return true;
}

bool UiHarness::key(std::string_view keystrokes) {
  auto sequence = frontend::parse_keystroke(keystrokes);
  if (!sequence) {
    ADD_FAILURE() << sequence.error().message();
    return false;
  }
  for (int i = 0; i < sequence->count(); ++i) {
    // Looked up anew for each chord, since the one before may have moved the focus, for instance
    // by opening a palette.
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr) target = window();
    if (target == nullptr) {
      ADD_FAILURE() << "no window takes the keys";
      return false;
    }
    const QKeyCombination combination = (*sequence)[i];
    QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
    settle();
  }
  return true;
}

// Records no failure itself; callers wrap it in an EXPECT or ASSERT. The condition is tested
// before the clock, so one that already holds succeeds even with a zero timeout.
bool UiHarness::wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() >= timeout.count()) return false;
    settle();
  }
  return true;
}

// Covers work already queued, and does not wait for later timers or other threads; those need
// wait_for().
void UiHarness::run_queued() {
  // Each round runs what the one before queued: an event's application queues its page's
  // render, which queues layouts.
  for (int round = 0; round < 16; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

void UiHarness::let_backend_catch_up() {
  // The Refresh marks the home server's backend Refreshing in the state it publishes, and the
  // state published with the answer of the fetch it starts comes after that, its instances last:
  // once the interface has applied those, it has applied every event the backend sent before.
  // (The fetch's request reaching the server says less: the backend publishes after starting the
  // fetch, and the request may be served first.) The fetch of the start goes first, so that its
  // Refreshing is not taken for the Refresh's.
  auto* main_view = window() == nullptr ? nullptr : window()->findChild<frontend::InstancesPage*>();
  if (main_view == nullptr) {
    ADD_FAILURE() << "no main view to catch up with";
    return;
  }
  const frontend::LauncherContext& context = main_view->context();
  const utils::Url home = endpoints().default_catalog_url();
  // Has three answers: nullopt means the home backend is missing or not yet fetched, and it
  // compares equal to neither true nor false.
  auto home_refreshing = [&]() -> std::optional<bool> {
    for (const bridge::BackendView& backend : context.backends->backends()) {
      if (backend.url != home) continue;
      if (std::holds_alternative<bridge::BackendFetchStatus::NotFetched>(backend.status)) break;
      return std::holds_alternative<bridge::BackendFetchStatus::Refreshing>(backend.status);
    }
    return std::nullopt;
  };
  EXPECT_TRUE(wait_for([&] { return home_refreshing() == false; }))
      << "the home server's backend was not fetched at start";
  // Advances strictly in this order, so an instance change that arrives before the Refresh's
  // answer does not count.
  enum class Seen { Nothing, Refreshing, Fetched, Everything } seen = Seen::Nothing;
  const QMetaObject::Connection backends_watch =
      QObject::connect(context.backends, &frontend::BackendList::changed, qApp, [&] {
        const std::optional<bool> refreshing = home_refreshing();
        if (seen == Seen::Nothing && refreshing == true) seen = Seen::Refreshing;
        if (seen == Seen::Refreshing && refreshing == false) seen = Seen::Fetched;
      });
  const QMetaObject::Connection instances_watch =
      QObject::connect(context.instances, &frontend::InstanceEntries::changed, qApp, [&] {
        if (seen == Seen::Fetched) seen = Seen::Everything;
      });
  // Sent only after both watches are connected, or the Refreshing state could pass unseen.
  bridge::send_ui_command(commands_, bridge::Refresh{});
  EXPECT_TRUE(wait_for([&] { return seen == Seen::Everything; }))
      << "the backend did not get to the Refresh sent after the test's commands";
  // The watches refer to local variables and hang on the application object, so they must be cut
  // before this method returns.
  QObject::disconnect(backends_watch);
  QObject::disconnect(instances_watch);
  run_queued();
}

bool UiHarness::run_until_quit(std::chrono::milliseconds timeout) {
  if (!frontend_alive_) return true;
  // Lives on the stack, so it cannot fire into a later event loop once this method has returned.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, qApp,
                   [] { QCoreApplication::exit(kQuitTimedOut); });
  watchdog.start(timeout);
  const int code = QApplication::exec();
  return code != kQuitTimedOut;
}

void UiHarness::quit_interface() {
  if (!frontend_alive_) return;
  // Queued to run inside the loop started next, because a quit before exec() would have no effect.
  // Leaving that loop emits aboutToQuit, which clears `frontend_alive_`.
  QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
  QApplication::exec();
}

QString UiHarness::screenshot(std::string_view name) {
  // Needs a running test, whose suite and name form the folder. The same name used twice in one
  // test overwrites the picture, so tests that loop over languages add a suffix.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString folder = QCoreApplication::applicationDirPath() + "/../screenshots/" +
                         QString::fromUtf8(test->test_suite_name()) + "." +
                         QString::fromUtf8(test->name());
  QDir().mkpath(folder);
  const QString path = folder + "/" + qt_text(name) + ".png";
  QWidget* shown = window();
  if (shown == nullptr) {
    ADD_FAILURE() << "no window to take a screenshot of";
    return {};
  }
  // A failed save is recorded, yet the path is still returned; only a missing window gives an
  // empty string.
  EXPECT_TRUE(shown->grab().save(path)) << path.toStdString();
  return path;
}

QString UiHarness::clipboard_text() const { return QGuiApplication::clipboard()->text(); }

}  // namespace tarvin::test
