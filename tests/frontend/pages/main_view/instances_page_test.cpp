/*
 * Drives the launcher's main page inside a window. Tests put instances, backends, settings and
 * sign-in prompts into the shared entities, or send keys and clicks, then read the outcome from
 * the page's state, its widgets and the commands it queued. The fixture holds both ends of the
 * bridge, so no backend runs and a test reads the commands itself. The page renders later than the
 * change that caused it, so events have to be settled before widgets are checked. The page pointer
 * is null until build() has run.
 */
#include "frontend/pages/main_view/instances_page.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "assets/embedded_icons.hpp"
#include "frontend/component/dialog_layer.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/icons.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/dialogs/command_palette.hpp"
#include "frontend/dialogs/create_local/create_local_dialog.hpp"
#include "frontend/pages/main_view/page_table.hpp"
#include "frontend/pages/main_view/sidebar.hpp"
#include "frontend/processor.hpp"
#include "frontend/qt_app.hpp"
#include "support/language_scope.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using bridge::InstanceStatus;

using test::LanguageScope;

// The page takes ownership of this object, so the counts live in integers outside it, where the
// test can still read them.
struct RecordedOps final : WindowOps {
  int* minimised;
  int* activated;
  RecordedOps(int* m, int* a) : minimised(m), activated(a) {}
  void minimise() override { ++*minimised; }
  void activate() override { ++*activated; }
};

bridge::InstanceView instance(std::string handle, std::string name, InstanceStatus status,
                              std::optional<std::string_view> backend = std::nullopt) {
  bridge::InstanceView view;
  view.handle = std::move(handle);
  view.display_name = std::move(name);
  // Tests rely on this form: handle "h1" gives "folder-h1", which the palette finds by folder
  // name, and handle "a" gives the log name "launch-folder-a.log".
  view.folder_name = "folder-" + view.handle;
  view.status = std::move(status);
  // Every status but Available counts as installed, Launching, Running and Installing included.
  view.installed = !std::holds_alternative<InstanceStatus::Available>(view.status);
  // The result is dereferenced unchecked, so callers must pass a URL that parses.
  if (backend) view.backend_url = *utils::Url::parse(*backend);
  return view;
}

bridge::BackendView backend(std::string_view url, bridge::BackendFetchStatus status) {
  bridge::BackendView view;
  view.url = *utils::Url::parse(url);
  view.status = std::move(status);
  return view;
}

// Expects exactly one match under `root`. Zero or several record a failure without stopping the
// test: the caller then gets null or the first match, so a caller that goes on to use the pointer
// should assert on it.
template <class T>
T* by_id(QWidget* root, const QString& id) {
  const auto found = root->findChildren<T*>(id);
  EXPECT_EQ(found.size(), 1) << id.toStdString();
  return found.empty() ? nullptr : found.front();
}

// Runs several rounds because handling one event can post another. Deferred deletions are sent by
// hand, since processEvents leaves objects passed to deleteLater alive while no event loop is
// running; without this, closed widgets could still be found by id.
void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The program's own icons, so the screenshots show them.
class EmbeddedAssets final : public component::AssetSource {
 public:
  std::expected<std::optional<Bytes>, component::AssetError> load(
      std::string_view path) const override {
    // The launcher's table is searched first, so its icon wins where both tables hold the same
    // path. An unknown path is an error, not an empty optional.
    for (const auto table : {assets::launcher_icons(), assets::kit_icons()}) {
      for (const auto& file : table) {
        if (file.path == path) return file.bytes;
      }
    }
    return std::unexpected(component::AssetError(std::string(path)));
  }
  std::vector<std::string> list(std::string_view) const override { return {}; }
};

constexpr std::string_view kOne = "http://127.0.0.1:4001/one";
constexpr std::string_view kTwo = "http://127.0.0.1:4002/two";

// Every page and the create-local dialog in `view`, as the launcher's window has them: the
// pages keep their own inputs.
void install_pages(InstancesPage& view) {
  for (const PageRow& row : kPageRows) view.set_page_widget(row.kind, row.make(view));
  view.set_create_local_dialog(new CreateLocalDialog(view));
}

// Shared set-up for the page tests. Member order matters: the entities and the bridge come before
// the context built from them, and before the window, so they are still alive when the window is
// destroyed and takes the page with it.
class MainView : public ::testing::Test {
 protected:
  void build() {
    // Installed before the page is made, so that icons loaded during its construction are found.
    component::install_asset_source(std::make_shared<EmbeddedAssets>());
    page = new InstancesPage(context);
    page->set_window_ops(std::make_unique<RecordedOps>(&minimised, &activated));
    // The window now owns the page and deletes it, so `page` is only a borrowed pointer.
    window.setCentralWidget(page);
    window.resize(1100, 700);
    window.show();
    window.activateWindow();
    // Focus is only reported in an active window, and several tests check which widget has it.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    // Focus starts on the page, so a test can tell whether it comes back there after a dialog
    // closes.
    page->setFocus();
    settle();
  }

  // Replaces the whole list: an instance left out of `list` is gone as far as the page can tell.
  void publish(std::vector<bridge::InstanceView> list) {
    entities.instances.replace(
        std::make_shared<const std::vector<bridge::InstanceView>>(std::move(list)));
    settle();
  }
  void publish_backends(std::vector<bridge::BackendView> list) {
    entities.backends.replace(
        std::make_shared<const std::vector<bridge::BackendView>>(std::move(list)));
    settle();
  }
  void hide_after_launch(bool on) {
    entities.settings.replace({.language = "en", .hide_window_after_launch = on});
    settle();
  }

  // Empties the queue, so a command is returned once and a later call sees only what was sent
  // since. Tests also call it just to throw earlier commands away.
  std::vector<bridge::UiCommand> sent() {
    std::vector<bridge::UiCommand> commands;
    while (auto command = bridge_.backend.commands.try_recv())
      commands.push_back(std::move(*command));
    return commands;
  }

  // A key press sent to the focused widget, the way a user types it; true when something took it.
  bool press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    // The event goes straight to `target`, whichever widget has the focus. A widget that does not
    // want the key ignores it and Qt offers it to the parents, so the flag is left set only if one
    // of them took it.
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &event);
    settle();
    return event.isAccepted();
  }

  component::Dialog* topmost() { return component::DialogLayer::of(page).topmost(); }

  // Must stay ahead of `window`, since no widget can be built before the QApplication exists.
  QApplication& app_ = testing::qt_app();
  bridge::Bridge bridge_ = bridge::make_bridge();
  UiEntities entities;
  // Gets the sending end of the command queue; sent() reads from the other end.
  LauncherContext context{"/data", entities, bridge_.frontend.commands};
  QMainWindow window;
  InstancesPage* page = nullptr;
  int minimised = 0;
  int activated = 0;
};

TEST_F(MainView, InputsCarryTheirIdsAndPlaceholdersThatFollowTheLanguage) {
  struct Input {
    const char* id;
    const char* en;
    const char* ru;
  };
  const Input inputs[] = {
      {"manifest-url-input", "Manifest URL", "URL манифеста"},
      {"offline-nickname-input", "Offline nickname", "Офлайн-ник"},
      {"telegram-url-input", "Telegram auth base URL", "Базовый URL авторизации Telegram"},
      {"client-id-input", "Client ID", "Client ID"},
      {"client-secret-input", "Client secret", "Client secret"},
      {"launcher-name-input", "Launcher name", "Имя лаунчера"},
      {"jvm-options-input", "Extra JVM options", "Дополнительные опции JVM"},
      {"java-path-input", "(auto-detect)", "(автоопределение)"},
      {"instance-name-input", "My instance", "Мой инстанс"},
  };
  // Set before build(), so the first placeholders checked are the Russian ones and the later
  // switch to English is a real change.
  LanguageScope russian(utils::Language::Russian);
  build();
  install_pages(*page);
  settle();
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.id);
    auto* edit = by_id<QLineEdit>(page, input.id);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->placeholderText(), QString::fromUtf8(input.ru));
    EXPECT_EQ(edit->echoMode(), std::string_view(input.id) == "client-secret-input"
                                    ? QLineEdit::Password
                                    : QLineEdit::Normal);
  }
  // The backend's settings event switches the language: the view renders again, and the
  // inputs' placeholders follow it like every other text.
  auto shows = [this](const QString& text) {
    // The search also returns labels on pages that are not on show, hence the visibility test.
    const auto labels = page->findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) {
      return label->text() == text && label->isVisible();
    });
  };
  EXPECT_TRUE(shows(QString::fromUtf8("Библиотека")));
  // Goes through the event handler instead of replacing the settings entity, because the current
  // language has to change as well.
  apply_backend_event(context, bridge::SettingsChanged{{.language = "en"}});
  settle();
  EXPECT_EQ(utils::current_language(), utils::Language::English);
  EXPECT_TRUE(shows("Library"));
  EXPECT_FALSE(shows(QString::fromUtf8("Библиотека")));
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.id);
    EXPECT_EQ(by_id<QLineEdit>(page, input.id)->placeholderText(), QString::fromUtf8(input.en));
  }

  // A page built once English is already current must start out in English, without a switch to
  // trigger it. It has its own widget tree, so by_id still finds one input for each id.
  InstancesPage english(context);
  install_pages(english);
  for (const Input& input : inputs) {
    EXPECT_EQ(by_id<QLineEdit>(&english, input.id)->placeholderText(), QString::fromUtf8(input.en));
  }
  EXPECT_EQ(page->objectName(), "launcher");
  // The language switch must leave the shown page and the focus as they were.
  EXPECT_EQ(page->state().page, Page(page::Library{}));
  EXPECT_TRUE(page->hasFocus());
}

TEST_F(MainView, EnterInTheJavaInputsSendsOnlyWhileTheirPageIsShown) {
  build();
  install_pages(*page);
  publish({instance("a", "A", InstanceStatus::Installed{})});
  auto* jvm_options = by_id<QLineEdit>(page, "jvm-options-input");
  auto* java_path = by_id<QLineEdit>(page, "java-path-input");
  ASSERT_NE(jvm_options, nullptr);
  ASSERT_NE(java_path, nullptr);

  jvm_options->setText("-Xss1m");
  // Emitting the signal reaches the handler although the input is hidden, so it is the handler
  // that has to see that another page is shown and send nothing.
  emit jvm_options->returnPressed();
  EXPECT_TRUE(sent().empty());  // the library is shown

  page->navigate_to(page::Instance{"a"});
  settle();
  // Blank text means no value, so the options go out as nullopt. The path below loses only its
  // outer whitespace: the space inside "java 17" stays.
  jvm_options->setText("   ");
  emit jvm_options->returnPressed();
  java_path->setText("  /opt/java 17/bin/java \t");
  emit java_path->returnPressed();
  const auto commands = sent();
  ASSERT_EQ(commands.size(), 2u);
  const auto& jvm = std::get<bridge::SetJvmOptions>(commands[0]);
  EXPECT_EQ(jvm.handle, "a");
  EXPECT_EQ(jvm.options, std::nullopt);
  const auto& java = std::get<bridge::SetJavaPath>(commands[1]);
  EXPECT_EQ(java.path, std::optional<std::string>("/opt/java 17/bin/java"));
}

TEST_F(MainView, MinimisesWhenAGameRunsAndActivatesWhenItEnds) {
  build();
  hide_after_launch(true);
  publish({instance("a", "A", InstanceStatus::Launching{})});
  EXPECT_EQ(minimised, 0);
  publish({instance("a", "A", InstanceStatus::Running{})});
  // A second list with the same status must not minimise again: what counts is the change to
  // Running, so the counter stays at 1.
  publish({instance("a", "A", InstanceStatus::Running{})});
  EXPECT_EQ(minimised, 1);
  EXPECT_EQ(activated, 0);
  publish({instance("a", "A", InstanceStatus::Installed{})});
  EXPECT_EQ(minimised, 1);
  EXPECT_EQ(activated, 1);

  // With the setting off, a full run from start to end leaves both counters at 1.
  hide_after_launch(false);
  publish({instance("a", "A", InstanceStatus::Running{})});
  publish({instance("a", "A", InstanceStatus::Installed{})});
  EXPECT_EQ(minimised, 1);
  EXPECT_EQ(activated, 1);
}

TEST_F(MainView, ManyChangesInOneTurnRenderOnce) {
  build();
  // Created after build(), so the first renders are not counted.
  QSignalSpy renders(page, &InstancesPage::rendered);
  for (int i = 0; i < 30; ++i) {
    // No events are handled inside the loop, so thirty replacements are pending together and must
    // end in a single render.
    entities.instances.replace(std::make_shared<const std::vector<bridge::InstanceView>>());
  }
  settle();
  EXPECT_EQ(renders.count(), 1);
}

// Qt buttons read "&J" in their text as an Alt+J shortcut and do not draw the ampersand. Names
// come from outside, so the text must read back unchanged and no shortcut may be set.
TEST(Sidebar, AnAmpersandInANameIsNoShortcutKey) {
  testing::qt_app();
  SidebarAccountButton account(nullptr);
  account.show_account("Tom&Jerry", "Offline", false, false);
  EXPECT_EQ(account.text(), "Tom&Jerry");
  EXPECT_TRUE(account.shortcut().isEmpty());
  SidebarItemButton item(nullptr);
  SidebarItem backend_item;
  backend_item.id = "sidebar-backend-x";
  backend_item.label = "h.example/r&d";
  item.show_item(backend_item, false);
  EXPECT_EQ(item.text(), "h.example/r&d");
  EXPECT_TRUE(item.shortcut().isEmpty());
}

TEST_F(MainView, SidebarShowsBackendsWithCountsAndDotsAndNavigates) {
  build();
  publish_backends({backend(kOne, bridge::BackendFetchStatus::Ready{1}),
                    backend(kTwo, bridge::BackendFetchStatus::Failed{"down"})});
  publish({instance("a", "A", InstanceStatus::Installed{}, kOne),
           instance("l", "L", InstanceStatus::Installed{})});
  auto* one = by_id<SidebarItemButton>(page, QString("sidebar-backend-") + kOne.data());
  auto* two = by_id<SidebarItemButton>(page, QString("sidebar-backend-") + kTwo.data());
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(one->text(), "127.0.0.1/one");
  // Only "A" belongs to this backend; "L" was published without a backend URL and is not counted
  // here.
  EXPECT_EQ(one->item().count, 1u);
  EXPECT_EQ(two->text(), "127.0.0.1/two");
  // Index 4 is the Failed alternative, the status this backend was published with.
  EXPECT_EQ(two->item().status->index(), 4u);

  QTest::mouseClick(two, Qt::LeftButton);
  settle();
  EXPECT_EQ(page->state().library_filter,
            LibraryFilter(library_filter::Backend{std::string(kTwo)}));
  EXPECT_TRUE(two->item().active);
  QTest::mouseClick(by_id<SidebarItemButton>(page, "sidebar-settings"), Qt::LeftButton);
  settle();
  EXPECT_EQ(page->state().page, Page(page::Settings{}));
  // The item stops being active as soon as another page than the library is shown.
  EXPECT_FALSE(two->item().active);
  auto* stack = by_id<QStackedWidget>(page, "launcher-content");
  EXPECT_EQ(stack->currentWidget(), page->page_widget(PageKind::Settings));
  QTest::mouseClick(by_id<QWidget>(page, "sidebar-account"), Qt::LeftButton);
  settle();
  EXPECT_EQ(page->state().page, Page(page::Accounts{}));

  // The backend goes: its item disappears and the filter falls back to all instances.
  publish_backends({backend(kOne, bridge::BackendFetchStatus::Refreshing{})});
  EXPECT_TRUE(
      page->findChildren<SidebarItemButton*>(QString("sidebar-backend-") + kTwo.data()).isEmpty());
  EXPECT_EQ(page->state().library_filter, LibraryFilter(library_filter::All{}));
  auto* refresh = by_id<component::IconButton>(page, "sidebar-refresh");
  // One backend in the Refreshing state is enough to make the button show loading; it stops once
  // that backend is Ready.
  EXPECT_TRUE(refresh->loading());
  // A click still sends Refresh while the button shows loading.
  QTest::mouseClick(refresh, Qt::LeftButton);
  EXPECT_TRUE(std::holds_alternative<bridge::Refresh>(sent().at(0)));
  publish_backends({backend(kOne, bridge::BackendFetchStatus::Ready{1})});
  EXPECT_FALSE(refresh->loading());

  auto* sidebar = by_id<Sidebar>(page, "launcher-sidebar");
  EXPECT_EQ(sidebar->width(), kSidebarWidth);
  QTest::mouseClick(by_id<QWidget>(page, "sidebar-toggle"), Qt::LeftButton);
  settle();
  EXPECT_EQ(sidebar->width(), kSidebarCollapsedWidth);
  // Collapsing the sidebar changes its width only, not the page.
  EXPECT_EQ(page->state().page, Page(page::Accounts{}));
  QTest::mouseClick(by_id<QWidget>(page, "sidebar-toggle"), Qt::LeftButton);
  settle();
  EXPECT_EQ(sidebar->width(), kSidebarWidth);
}

// Counts the paints of the widgets it watches.
struct PaintCount final : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // Returning false lets the event through, so the watched widgets still paint as usual.
    return false;
  }
};

TEST_F(MainView, AProgressEventRepaintsNothingInTheSidebar) {
  build();
  bridge::TaskEntry entry;
  entry.label = std::make_shared<const std::string>("Downloading");
  entry.total = 100;
  // The calls in the loop below differ only in `current`, so handle, name, status kind and backend
  // stay equal from one list to the next.
  auto installing = [&](std::uint64_t current) {
    entry.current = current;
    return instance("a", "A",
                    InstanceStatus::Installing{
                        std::make_shared<const std::vector<bridge::TaskEntry>>(1, entry)},
                    kOne);
  };
  publish_backends({backend(kOne, bridge::BackendFetchStatus::Ready{1})});
  publish({installing(1)});
  PaintCount count;
  auto* sidebar = by_id<Sidebar>(page, "launcher-sidebar");
  // An event filter sees only the events of the object it is installed on, so each child needs it
  // as well as the sidebar. It goes in after the first list, which keeps the initial paints out of
  // the count.
  for (QWidget* widget : sidebar->findChildren<QWidget*>()) widget->installEventFilter(&count);
  sidebar->installEventFilter(&count);

  // Steps 2, 3 and 4 change the progress alone, which the sidebar does not show.
  for (std::uint64_t step = 2; step < 5; ++step) publish({installing(step)});
  EXPECT_EQ(count.paints, 0);
  // A change the sidebar shows repaints it.
  publish({installing(5), instance("l", "L", InstanceStatus::Installed{})});
  EXPECT_GT(count.paints, 0);
  // This item counts all instances, with or without a backend, hence 2.
  EXPECT_EQ(by_id<SidebarItemButton>(page, "sidebar-all")->item().count, 2u);
}

TEST_F(MainView, EscapeTakesTheFirstCaseThatApplies) {
  build();
  publish({instance("a", "A", InstanceStatus::Installed{}, kOne)});
  publish_backends({backend(kOne, bridge::BackendFetchStatus::Ready{1})});
  page->set_library_filter(library_filter::Backend{std::string(kOne)});
  settle();

  // The library does not take escape: it passes on.
  EXPECT_FALSE(press(page, Qt::Key_Escape));
  page->navigate_to(page::Instance{"a"});
  settle();
  EXPECT_TRUE(press(page, Qt::Key_Escape));
  EXPECT_EQ(page->state().page, Page(page::Library{}));
  // Leaving the instance page keeps the backend filter that was set before it was opened.
  EXPECT_EQ(page->state().library_filter,
            LibraryFilter(library_filter::Backend{std::string(kOne)}));

  auto* dialog = new CreateLocalDialog(*page);
  page->set_create_local_dialog(dialog);
  QSignalSpy create_opened(page, &InstancesPage::create_local_opened);
  // Text typed before the dialog opens must be cleared by opening it.
  dialog->name_input()->setText("left over");
  page->open_create_local_dialog();
  settle();
  EXPECT_EQ(create_opened.count(), 1);
  EXPECT_TRUE(dialog->name_input()->text().isEmpty());
  // Opening asks for the game versions. Reading the command here also empties the queue, so the
  // single CancelAuth is counted correctly further down.
  EXPECT_TRUE(std::holds_alternative<bridge::LoadGameVersions>(sent().at(0)));
  // The key is sent to the page, not to the dialog, and must close the dialog all the same.
  EXPECT_TRUE(press(page, Qt::Key_Escape));
  EXPECT_FALSE(page->state().create_local_open);

  entities.auth_session.show_prompt(bridge::AuthTarget::AddAccount{},
                                    bridge::AuthPrompt::Link{"https://example.test/x"}, nullptr);
  settle();
  EXPECT_TRUE(press(page, Qt::Key_Escape));
  const auto commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<bridge::CancelAuth>(commands[0]));

  // The other keys of the launcher's context, and the deletion of the shown instance.
  entities.auth_session.clear();
  page->navigate_to(page::Instance{"a"});
  settle();
  EXPECT_TRUE(press(page, Qt::Key_Comma, Qt::ControlModifier));
  EXPECT_EQ(page->state().page, Page(page::Settings{}));
  EXPECT_TRUE(press(page, Qt::Key_R, Qt::ControlModifier));
  EXPECT_TRUE(std::holds_alternative<bridge::Refresh>(sent().at(0)));
  EXPECT_FALSE(press(page, Qt::Key_Q, Qt::ControlModifier));
  page->navigate_to(page::Instance{"a"});
  settle();
  // The shown instance is missing from the new list, so the page has to go back to the library.
  publish({});
  EXPECT_EQ(page->state().page, Page(page::Library{}));
}

TEST_F(MainView, NavigationResetsTheTabAndTheLogViewOnlyOnAChangeOfInstance) {
  build();
  publish({instance("a", "A", InstanceStatus::Installed{}),
           instance("b", "B", InstanceStatus::Installed{})});
  std::vector<InstanceLogPaths> built;
  // The page only needs some QObject to hold as its log view. `built` records each call, which
  // shows when a view is made and from which paths.
  page->set_log_view_factory([&](const InstanceLogPaths& paths) {
    built.push_back(paths);
    return std::make_unique<QObject>();
  });
  page->navigate_to(page::Instance{"a"});
  page->select_instance_tab(InstanceTab::Logs);
  QObject* first = page->log_view();
  ASSERT_NE(first, nullptr);
  // Made up of the context's "/data" directory and the instance's folder name, "folder-a".
  EXPECT_EQ(built.at(0).launch_log, std::filesystem::path("/data/logs/launch-folder-a.log"));
  // Navigating to the instance already shown keeps the tab and the very same view object.
  page->navigate_to(page::Instance{"a"});
  EXPECT_EQ(page->state().instance_tab, InstanceTab::Logs);
  EXPECT_EQ(page->log_view(), first);
  // Another instance resets the tab and drops the view, so `first` must not be used after this.
  page->navigate_to(page::Instance{"b"});
  EXPECT_EQ(page->state().instance_tab, InstanceTab::Overview);
  EXPECT_EQ(page->log_view(), nullptr);
  page->select_instance_tab(InstanceTab::Logs);
  // Two views in all, one for each instance; the repeated navigation to "a" made none.
  EXPECT_EQ(built.size(), 2u);
}

TEST_F(MainView, PaletteOpensFindsAndLaunches) {
  build();
  publish({instance("h1", "Alpha Pack", InstanceStatus::Installed{}, kOne),
           instance("h2", "Beta", InstanceStatus::Available{}, kOne)});
  page->toggle_command_palette();
  settle();
  ASSERT_TRUE(page->state().palette_open);
  auto* palette = by_id<CommandPalette>(&window, "command-palette");
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->width(), kPaletteWidth);
  EXPECT_EQ(palette->mapTo(&window, QPoint(0, 0)).y(), kPaletteTopOffset);
  EXPECT_TRUE(palette->query()->hasFocus());
  EXPECT_EQ(palette->query()->placeholderText(), "Search instances and actions");
  // An installed instance has two rows, one to play it and one to open its page, and an available
  // one has a single row: 2 + 1 = 3. The other 6 rows do not depend on the instances.
  EXPECT_EQ(palette->model()->rowCount(), 3 + 6);
  EXPECT_LE(palette->list()->height(), kPaletteListMaxHeight);

  // The display name does not contain this text, so the match comes from "folder-h1" and ignores
  // case. Both rows of "h1" remain, with Play first.
  QTest::keyClicks(palette->query(), "FOLDER-H1");
  EXPECT_EQ(palette->model()->rowCount(), 2);
  EXPECT_EQ(palette->model()->index(0).data().toString(), "Play Alpha Pack");
  QTest::keyClick(palette->query(), Qt::Key_Return);
  settle();
  const auto commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  const auto& launch = std::get<bridge::Launch>(commands[0]);
  EXPECT_EQ(launch.handle, "h1");
  EXPECT_EQ(launch.account, std::nullopt);
  EXPECT_FALSE(page->state().palette_open);
  EXPECT_EQ(topmost(), nullptr);
  EXPECT_TRUE(page->hasFocus());

  // Each opening starts from an empty query and a freshly built list.
  publish({instance("h3", "Gamma", InstanceStatus::Installed{})});
  page->toggle_command_palette();
  settle();
  // Looked up again, because the earlier palette is gone once closed and the old pointer no longer
  // holds.
  palette = by_id<CommandPalette>(&window, "command-palette");
  EXPECT_TRUE(palette->query()->text().isEmpty());
  EXPECT_EQ(palette->model()->rowCount(), 2 + 6);
  QTest::keyClicks(palette->query(), "gam");
  // Moves from the Play row to the second row, which opens the instance page. That is navigation
  // only, so no command is sent.
  QTest::keyClick(palette->query(), Qt::Key_Down);
  QTest::keyClick(palette->query(), Qt::Key_Return);
  settle();
  EXPECT_EQ(page->state().page, Page(page::Instance{"h3"}));
  EXPECT_TRUE(sent().empty());
}

TEST_F(MainView, PaletteTogglesAndItsGuardsKeepItShut) {
  build();
  page->toggle_command_palette();
  settle();
  EXPECT_TRUE(page->state().palette_open);
  page->toggle_command_palette();
  settle();
  EXPECT_FALSE(page->state().palette_open);
  EXPECT_EQ(topmost(), nullptr);

  // Escape in the query dismisses it, and the flag follows.
  page->toggle_command_palette();
  settle();
  auto* palette = by_id<CommandPalette>(&window, "command-palette");
  QTest::keyClick(palette->query(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(page->state().palette_open);
  EXPECT_EQ(topmost(), nullptr);

  // No create-local dialog was set on this page, so opening it has to work on the state alone, and
  // that is enough to keep the palette shut.
  page->open_create_local_dialog();
  settle();
  page->toggle_command_palette();
  EXPECT_FALSE(page->state().palette_open);
  page->close_create_local_dialog();

  entities.auth_session.show_prompt(bridge::AuthTarget::AddAccount{},
                                    bridge::AuthPrompt::Link{"https://example.test/x"}, nullptr);
  settle();
  page->toggle_command_palette();
  EXPECT_FALSE(page->state().palette_open);
  entities.auth_session.clear();
  settle();

  // A bare widget that the page has no state for: any dialog in the layer must block the palette,
  // not just the known ones.
  component::DialogLayer::of(page).open(new QWidget);
  settle();
  page->toggle_command_palette();
  EXPECT_FALSE(page->state().palette_open);
  component::DialogLayer::of(page).close_topmost();
  settle();

  // Create local instance from an instance page: the library, the dialog, the version list asked.
  publish({instance("a", "A", InstanceStatus::Installed{})});
  page->navigate_to(page::Instance{"a"});
  settle();
  // Throws away what the steps above queued, such as the version request from opening the
  // create-local dialog, which would otherwise upset the count of 1 below.
  sent();
  page->toggle_command_palette();
  settle();
  palette = by_id<CommandPalette>(&window, "command-palette");
  QTest::keyClicks(palette->query(), "create local");
  QTest::keyClick(palette->query(), Qt::Key_Return);
  settle();
  EXPECT_EQ(page->state().page, Page(page::Library{}));
  EXPECT_TRUE(page->state().create_local_open);
  EXPECT_TRUE(entities.local_create.loading_game_versions());
  const auto commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<bridge::LoadGameVersions>(commands[0]));
}

TEST_F(MainView, Screenshots) {
  QApplication& app = testing::qt_app();
  // The theme is applied to the application object, which other tests share, so its palette and
  // style sheet are kept and put back at the end.
  const QPalette saved_palette = app.palette();
  const QString saved_sheet = app.styleSheet();
  component::apply_theme(app, component::launcher_theme());
  for (const auto language : {utils::Language::English, utils::Language::Russian}) {
    LanguageScope scope(language);
    const QString suffix = language == utils::Language::English ? "en" : "ru";
    // Each language needs a page built under it. On the first pass the pointer is null and the
    // delete does nothing; on the second it removes the previous page before build() makes another
    // in the same window.
    delete page;
    page = nullptr;
    build();
    bridge::AccountView account;
    account.user_info.username = "Steve Miner";
    account.provider = utils::MicrosoftProviderConfig{};
    account.is_first = true;
    entities.accounts.replace(
        std::make_shared<const std::vector<bridge::AccountView>>(std::vector{account}));
    publish_backends(
        {backend(kOne, bridge::BackendFetchStatus::Ready{2}),
         backend(kTwo, bridge::BackendFetchStatus::Offline{}),
         backend("https://packs.example/catalog.json", bridge::BackendFetchStatus::Refreshing{})});
    publish({instance("a", "Alpha Pack", InstanceStatus::Installed{}, kOne),
             instance("b", "Beta Pack", InstanceStatus::Available{}, kOne),
             instance("l", "My Local", InstanceStatus::Installed{})});
    testing::save_screenshot(window, "main_view_sidebar_" + suffix);
    QTest::mouseClick(by_id<QWidget>(page, "sidebar-toggle"), Qt::LeftButton);
    settle();
    testing::save_screenshot(window, "main_view_sidebar_collapsed_" + suffix);
    // Opens the sidebar again, so the palette pictures show it at full width.
    QTest::mouseClick(by_id<QWidget>(page, "sidebar-toggle"), Qt::LeftButton);
    page->toggle_command_palette();
    settle();
    testing::save_screenshot(window, "main_view_palette_" + suffix);
    QTest::keyClicks(by_id<CommandPalette>(&window, "command-palette")->query(), "pack");
    settle();
    testing::save_screenshot(window, "main_view_palette_query_" + suffix);
    // Closes the palette, so the next pass does not start with it open.
    page->toggle_command_palette();
    settle();
  }
  app.setStyleSheet(saved_sheet);
  app.setPalette(saved_palette);
}

}  // namespace
}  // namespace tarvin::frontend
