// The main view in the real window: its pages are reachable from the sidebar, ctrl-r refreshes
// every backend, and an escape it has no use for goes on to what lies above it.

#include <QColor>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QObject>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/component/icon_button.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/pages/main_view/backend_labels.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/pages/main_view/sidebar.hpp"
#include "support/fake_forge_installer.hpp"
#include "support/fake_game.hpp"
#include "support/temp_dir.hpp"
#include "ui_harness.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The path asked for when a test writes no settings.json. Serving a 404 here gives such a test one
// backend that fails.
constexpr std::string_view kCatalogPath = "/data/instance_manifest.json";

// Counts the escapes that reach the watched widget.
class EscapeCounter final : public QObject {
 public:
  int escapes = 0;

 protected:
  // Runs before the watched widget handles the event and passes it on, so counting changes nothing
  // in how the key is handled.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Just the press counts. Qt can also send a shortcut override and a release for the same key,
    // which would make one escape look like several.
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      ++escapes;
    }
    return QObject::eventFilter(watched, event);
  }
};

// Whether any pixel of the widget is within a few steps of `colour`: the full-coverage pixels of
// text drawn in that colour are.
bool draws_in(QWidget& widget, const QColor& colour) {
  // grab() renders the widget into an image of its own, so the check does not depend on what else
  // lies over it on the screen.
  const QImage image = widget.grab().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // Each channel may differ by up to 8: a red of 200 accepts 192 to 208. Blended edge pixels
      // of the glyphs mostly fall outside, which is fine, since one match is enough.
      if (std::abs(pixel.red() - colour.red()) <= 8 &&
          std::abs(pixel.green() - colour.green()) <= 8 &&
          std::abs(pixel.blue() - colour.blue()) <= 8) {
        return true;
      }
    }
  }
  return false;
}

// Runs the whole sequence once per language with a fresh harness, so no page, focus or open
// palette carries over from one round to the next.
TEST(UiMainView, PagesAreReachableAndTheViewsKeysWork) {
  for (const char* lang : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(lang);
    const std::string suffix = lang[0] == 'r' ? "ru" : "en";
    UiHarness ui({.lang = lang});
    // Set before ui.start(), so that the very first fetch fails and the status label has something
    // to show.
    ui.server().serve(std::string(kCatalogPath), {.status = 404});
    ui.start();
    ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launcher"); }));
    // The failed backend's section, once the backend has reported the failure.
    ASSERT_TRUE(ui.wait_for([&] { return ui.visible("section-status"); }));
    ui.screenshot("library-" + suffix);
    // The failed backend's status is written in its dot's red, not in the foreground.
    QWidget* status = ui.find("section-status");
    ASSERT_NE(status, nullptr);
    const frontend::component::Theme& colours = frontend::component::current_theme();
    // The label can be visible before it has its final colour, so this one waits. After that the
    // foreground colour must be absent, which a single look settles.
    EXPECT_TRUE(ui.wait_for([&] { return draws_in(*status, colours.red); }));
    EXPECT_FALSE(draws_in(*status, colours.foreground));

    // The names follow a pattern: "settings" is reached by "sidebar-settings" and shows
    // "settings-page", and the same goes for "backends".
    for (const char* page : {"settings", "backends"}) {
      ASSERT_TRUE(ui.click(std::string("sidebar-") + page));
      ASSERT_TRUE(ui.wait_for([&] { return ui.visible(std::string(page) + "-page"); })) << page;
      ui.screenshot(std::string(page) + "-" + suffix);
    }

    // ctrl-r asks every backend again.
    const std::size_t fetched = ui.server().request_count(kCatalogPath);
    ASSERT_TRUE(ui.click("sidebar-all"));
    ASSERT_TRUE(ui.key("ctrl-r"));
    EXPECT_TRUE(ui.wait_for([&] { return ui.server().request_count(kCatalogPath) > fetched; }));

    // On the library with nothing open, escape is not the view's: it reaches its host.
    EscapeCounter counter;
    // The host lies above "launcher". Qt hands a key press that a widget ignores to its parent, so
    // an escape seen here is one the view let through.
    QWidget* host = ui.find("launcher-ui");
    ASSERT_NE(host, nullptr);
    host->installEventFilter(&counter);
    ui.find("launcher")->setFocus();
    ASSERT_TRUE(ui.key("escape"));
    EXPECT_TRUE(ui.wait_for([&] { return counter.escapes == 1; }));
    // Taken off once the count is checked, so that later keys do not pass through the counter.
    host->removeEventFilter(&counter);

    // ctrl-k opens the palette over the view.
    ASSERT_TRUE(ui.key("ctrl-k"));
    ASSERT_TRUE(ui.wait_for([&] { return ui.visible("command-palette"); }));
    ui.screenshot("palette-" + suffix);
  }
}

// A catalog of `ids`, each a 1.21.1 pack.
std::string catalog_of(std::initializer_list<std::string_view> ids) {
  // Built by hand: a comma goes before each entry but the first, so two ids give {..},{..} and an
  // empty list gives a valid empty array. Ids are not escaped and also serve as display names,
  // which the palette test searches for.
  std::string body = R"({"instances":[)";
  bool first = true;
  for (std::string_view id : ids) {
    if (!first) body += ",";
    first = false;
    body += R"({"id":")" + std::string(id) + R"(","format":1,"display_name":")" + std::string(id) +
            R"(","url":"https://packs.example.com/)" + std::string(id) +
            R"(/meta.json","sha1":"9f2c5a1b7e3d4c6f8a0b1c2d3e4f5a6b7c8d9e0f","auth_backend":null,)"
            R"("required_java_version":"21","minecraft_version":"1.21.1"})";
  }
  return body + "]}";
}

// Null if the widget is missing or of another class. Callers that may run before the sidebar is
// filled check the count first.
frontend::SidebarItemButton* sidebar_item(const UiHarness& ui, const std::string& id) {
  return qobject_cast<frontend::SidebarItemButton*>(ui.find(id));
}

// The callers dereference the result at once, so the view must exist. That is why the waits below
// test ui.visible("launcher") before they look at instances.
frontend::InstancesPage* main_view(const UiHarness& ui) {
  return qobject_cast<frontend::InstancesPage*>(ui.find("launcher"));
}

// Worked out from the item's status with the theme's own mapping, not from pixels. Without a
// status the colour is invalid and equals none of the theme's, so a wait for green goes on.
QColor dot_of(const frontend::SidebarItemButton& item) {
  if (!item.item().status) return {};
  return frontend::backend_status_colour(*item.item().status, frontend::component::current_theme());
}

// Takes two backends through a first load, a refresh that succeeds, a refresh in which one fails,
// and a collapse. The same two item pointers are used throughout, so the items must be updated in
// place.
TEST(UiMainView, TheSidebarShowsEachBackendWithItsCountAndStatusAndRefreshesThem) {
  for (const char* lang : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(lang);
    const std::string suffix = lang[0] == 'r' ? "ru" : "en";
    UiHarness ui({.lang = lang});
    // The delay keeps a refresh running long enough for the turning button to be seen. Without it
    // the loading state could come and go between two looks.
    ui.server().serve("/one", {.body = catalog_of({"alpha", "beta"}), .delay = 300ms});
    ui.server().serve("/two", {.body = catalog_of({"gamma"}), .delay = 300ms});
    const std::string one = ui.server().url("/one");
    const std::string two = ui.server().url("/two");
    write_file(ui.data_dir() / "settings.json",
               R"({"backend_urls": [")" + one + R"(", ")" + two + R"("]})");
    ui.start();
    const frontend::component::Theme& theme = frontend::component::current_theme();
    const std::string one_id = "sidebar-backend-" + one;
    const std::string two_id = "sidebar-backend-" + two;
    // The dots come with the backend list, the counts with the instance list: each its own event.
    auto shown = [&](auto* a, auto* b) {
      // The null checks come first and guard the dereferences after them. "All" must show the sum
      // of both catalogs, 2 + 1 = 3.
      return a && b && dot_of(*a) == theme.green && dot_of(*b) == theme.green &&
             a->item().count == 2u && b->item().count == 1u &&
             sidebar_item(ui, "sidebar-all")->item().count == 3u;
    };
    EXPECT_TRUE(ui.wait_for([&] {
      return shown(ui.count(one_id) == 1 ? sidebar_item(ui, one_id) : nullptr,
                   ui.count(two_id) == 1 ? sidebar_item(ui, two_id) : nullptr);
    }));
    // The single values are checked again after the combined wait, so that a failure names the
    // dot, label or count that is wrong.
    auto* first = sidebar_item(ui, one_id);
    auto* second = sidebar_item(ui, two_id);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(dot_of(*first), theme.green);
    EXPECT_EQ(dot_of(*second), theme.green);
    // The label leaves out scheme and port. Both backends share a host here, so the path is what
    // tells them apart.
    EXPECT_EQ(first->item().label, "127.0.0.1/one");
    EXPECT_EQ(second->item().label, "127.0.0.1/two");
    EXPECT_EQ(first->item().count, 2u);
    EXPECT_EQ(second->item().count, 1u);
    EXPECT_EQ(sidebar_item(ui, "sidebar-all")->item().count, 3u);
    ui.screenshot("sidebar-" + suffix);

    // ctrl-r: one more request each, the refresh button turning while they run.
    auto* refresh = qobject_cast<frontend::component::IconButton*>(ui.find("sidebar-refresh"));
    ASSERT_NE(refresh, nullptr);
    // The start must have made exactly one request to each, or the count of 2 below would not
    // prove that ctrl-r made one more.
    ASSERT_EQ(ui.server().request_count("/one"), 1u);
    ASSERT_EQ(ui.server().request_count("/two"), 1u);
    ui.find("launcher")->setFocus();
    ASSERT_TRUE(ui.key("ctrl-r"));
    // The loading state must be seen on before the next wait looks for it off. Otherwise that wait
    // could take the moment before the refresh began for its end.
    EXPECT_TRUE(ui.wait_for([&] { return refresh->loading(); }));
    ASSERT_TRUE(ui.wait_for([&] {
      return !refresh->loading() && ui.server().request_count("/one") == 2 &&
             ui.server().request_count("/two") == 2;
    }));

    // The second stops answering well: its dot turns to the danger colour, the first stays.
    ui.server().serve("/two", {.status = 500});
    ASSERT_TRUE(ui.key("ctrl-r"));
    EXPECT_TRUE(ui.wait_for([&] { return dot_of(*second) == theme.red; }));
    // "/two" now answers at once, so "/one"'s request may still be on its way.
    EXPECT_TRUE(ui.wait_for([&] { return ui.server().request_count("/one") == 3u; }));
    EXPECT_TRUE(ui.wait_for([&] { return dot_of(*first) == theme.green; }));

    // Collapsed, the column narrows to its icons.
    ASSERT_TRUE(ui.click("sidebar-toggle"));
    QWidget* column = ui.find("launcher-sidebar");
    ASSERT_NE(column, nullptr);
    // Waits for the exact collapsed width, so a column still on its way there does not pass.
    EXPECT_TRUE(ui.wait_for([&] { return column->width() == frontend::kSidebarCollapsedWidth; }));
    ui.screenshot("collapsed-" + suffix);
  }
}

// Records the window operations around a game.
class RecordingWindowOps final : public frontend::WindowOps {
 public:
  explicit RecordingWindowOps(std::shared_ptr<std::vector<std::string>> calls)
      : calls_(std::move(calls)) {}
  void minimise() override { calls_->push_back("minimise"); }
  void activate() override { calls_->push_back("activate"); }

 private:
  // Shared with the test: the view takes ownership of this object, while the test keeps reading
  // the list through its own pointer.
  std::shared_ptr<std::vector<std::string>> calls_;
};

// Null when the handle is not in the list, which the waits use as "not there yet" or "gone". The
// pointer leads into the view's current list, so the tests look it up anew after updates and do
// not keep it.
const bridge::InstanceView* instance_of(const UiHarness& ui, std::string_view handle) {
  for (const auto& view : main_view(ui)->context().instances->instances()) {
    if (view.handle == handle) return &view;
  }
  return nullptr;
}

// Goes the whole way from the keyboard to a finished game: an instance is found by name, started
// with enter, and the window is put away and brought back around the run.
TEST(UiMainView, ThePaletteOpensOverAnInputFindsAnInstanceAndPlaysIt) {
  UiHarness ui({.lang = "en_US.UTF-8"});
  const auto java = find_test_java();
  const auto game = write_fake_game_instance(ui.data_dir(), "pack");
  if (!java || !game) GTEST_SKIP() << "no JDK";
  const std::string handle = "local:5c2a9f3e-8d1b-4f6a-9e7c-0b3d5a1f2e4c";
  // Makes the fake game's folder an installed local instance with a handle known in advance.
  // Written before ui.start(), like the settings, so that the first list has it.
  write_file(game->instance_dir / "local_instance.json",
             R"({"handle": ")" + handle +
                 R"(", "state": "installed", "source": null, "last_synced_sha1": null})");
  // No backends, so nothing but the local instance can match the query. The hide setting is what
  // makes the launch minimise the window.
  write_file(ui.data_dir() / "settings.json",
             R"({"backend_urls": [], "hide_window_after_launch": true})");
  ui.start();
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launcher") && instance_of(ui, handle); }));
  // Sent as commands the way the interface sends them, since the Java path and the account belong
  // to the running backend.
  bridge::send_ui_command(ui.commands(), bridge::SetJavaPath{handle, java->string()});
  bridge::send_ui_command(ui.commands(), bridge::AddOfflineAccount{"Steve"});
  // A launch needs an account, and the command is carried out asynchronously, so the test waits
  // until the view knows of one.
  ASSERT_TRUE(ui.wait_for([&] { return !main_view(ui)->context().accounts->accounts().empty(); }));
  auto calls = std::make_shared<std::vector<std::string>>();
  // Must be in place before the game is started, or the first minimise would go to the real
  // window.
  main_view(ui)->set_window_ops(std::make_unique<RecordingWindowOps>(calls));

  // Over a focused text input.
  ASSERT_TRUE(ui.click("sidebar-backends"));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("manifest-url-input"); }));
  ASSERT_TRUE(ui.type("manifest-url-input", "typed"));
  ASSERT_TRUE(ui.key("ctrl-k"));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("command-palette"); }));
  // The palette opened without the shortcut changing the input: no letter was added and no text
  // was lost.
  EXPECT_EQ(qobject_cast<QLineEdit*>(ui.find("manifest-url-input"))->text(), "typed");
  EXPECT_TRUE(main_view(ui)->state().palette_open);

  ASSERT_TRUE(ui.type("command-palette-query", "pack"));
  auto* list = qobject_cast<QListView*>(ui.find("command-palette-list"));
  ASSERT_NE(list, nullptr);
  std::vector<std::string> labels;
  // Reads the rows from the model, so rows scrolled out of sight are compared as well.
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    labels.push_back(list->model()->index(row, 0).data().toString().toStdString());
  }
  const std::string name = instance_of(ui, handle)->display_name;
  // The order matters: "Play" is the first row, and enter is pressed below without moving the
  // selection, so it is the row that runs.
  EXPECT_EQ(labels, (std::vector<std::string>{"Play " + name, name})) << name;
  ui.screenshot("palette-found");

  ASSERT_TRUE(ui.key("enter"));
  EXPECT_TRUE(ui.wait_for([&] { return !ui.visible("command-palette"); }));
  EXPECT_FALSE(main_view(ui)->state().palette_open);
  // The game runs and ends; the window goes down once and comes back once.
  ASSERT_TRUE(ui.wait_for([&] { return calls->size() >= 2; }));
  EXPECT_EQ(*calls, (std::vector<std::string>{"minimise", "activate"}));
  // The status comes back by an event of its own, so it may follow the window's return and is
  // waited for separately.
  EXPECT_TRUE(ui.wait_for([&] {
    const auto* view = instance_of(ui, handle);
    return view && std::holds_alternative<bridge::InstanceStatus::Installed>(view->status);
  }));
}

// Tries ctrl-k over two different things that block it, then once more with both gone. The last
// try shows that the key itself works, so the earlier silence was a refusal.
TEST(UiMainView, ThePaletteStaysShutOverTheCreateDialogAndASignInPrompt) {
  UiHarness ui({.lang = "en_US.UTF-8"});
  ui.server().serve(std::string(kCatalogPath), {.status = 404});
  ui.start();
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launcher"); }));
  main_view(ui)->open_create_local_dialog();
  ASSERT_TRUE(ui.wait_for([&] { return main_view(ui)->state().create_local_open; }));
  ASSERT_TRUE(ui.key("ctrl-k"));
  // Lets whatever the key press may have queued run first. Without it a palette opened a moment
  // later would be missed and the check would pass too early.
  ui.run_queued();
  EXPECT_EQ(ui.count("command-palette"), 0u);
  EXPECT_FALSE(main_view(ui)->state().palette_open);
  ASSERT_TRUE(ui.key("escape"));
  ASSERT_TRUE(ui.wait_for([&] { return !main_view(ui)->state().create_local_open; }));

  // The prompt is put straight into the event channel, so the panel appears without a real
  // sign-in. AuthFinished below takes it away the same way.
  bridge::send_backend_event(
      ui.events(), bridge::AuthPromptEvent{bridge::AuthTarget{bridge::AuthTarget::AddAccount{}},
                                           bridge::AuthPrompt::Link{"https://example.com/a"}});
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("auth-panel"); }));
  ASSERT_TRUE(ui.key("ctrl-k"));
  ui.run_queued();
  EXPECT_EQ(ui.count("command-palette"), 0u);
  bridge::send_backend_event(ui.events(), bridge::AuthFinished{});
  ASSERT_TRUE(ui.wait_for([&] { return !ui.visible("auth-panel"); }));
  ASSERT_TRUE(ui.key("ctrl-k"));
  EXPECT_TRUE(ui.wait_for([&] { return ui.visible("command-palette"); }));
}

// Leaves an instance's page in two ways: by escape, which must keep the chosen filter, and because
// the instance is deleted while it is shown.
TEST(UiMainView, EscapeFromAnInstanceReturnsToTheLibraryWithItsFilter) {
  UiHarness ui({.lang = "en_US.UTF-8"});
  ui.server().serve("/one", {.body = catalog_of({"alpha"})});
  const std::string one = ui.server().url("/one");
  write_file(ui.data_dir() / "settings.json", R"({"backend_urls": [")" + one + R"("]})");
  const std::string local = "local:7d0c3a52-1f4e-4b9a-8c6d-2e5f7a9b1c3d";
  write_file(ui.data_dir() / "instances" / "mine" / "local_instance.json",
             R"({"handle": ")" + local +
                 R"(", "state": "installed", "source": null, "last_synced_sha1": null})");
  ui.start();
  // A remote handle is "remote:", the catalog's url, "#" and the id in the catalog. The same url
  // without the prefix names the sidebar entry and the filter.
  const std::string handle = "remote:" + one + "#alpha";
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launcher") && instance_of(ui, handle); }));
  ASSERT_TRUE(ui.click("sidebar-backend-" + one));
  const frontend::LibraryFilter filter = frontend::library_filter::Backend{one};
  // The filter must have taken hold before the page is opened, or its survival after escape would
  // prove nothing.
  ASSERT_TRUE(ui.wait_for([&] { return main_view(ui)->state().library_filter == filter; }));

  // Opened from the palette, as a user does.
  ASSERT_TRUE(ui.key("ctrl-k"));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("command-palette-query"); }));
  ASSERT_TRUE(ui.type("command-palette-query", "alpha"));
  // This pack is listed by the catalog but not installed, and enter opens its page, where the
  // installed pack in the earlier test was started.
  ASSERT_TRUE(ui.key("enter"));
  ASSERT_TRUE(ui.wait_for([&] {
    const auto& page = main_view(ui)->state().page;
    // The kind is tested first, so the handle is dereferenced just when the page is an instance's.
    return page.kind() == frontend::PageKind::Instance && *page.instance_handle() == handle;
  }));
  // Lets the queued work of the page change finish before the picture is taken and escape is
  // pressed.
  ui.run_queued();
  ui.screenshot("instance");
  ASSERT_TRUE(ui.key("escape"));
  ASSERT_TRUE(ui.wait_for(
      [&] { return main_view(ui)->state().page.kind() == frontend::PageKind::Library; }));
  EXPECT_EQ(main_view(ui)->state().library_filter, filter);

  // The shown instance goes away: the library comes back at the next render.
  ASSERT_NE(instance_of(ui, local), nullptr);
  main_view(ui)->navigate_to(frontend::page::Instance{local});
  ASSERT_TRUE(ui.wait_for(
      [&] { return main_view(ui)->state().page.kind() == frontend::PageKind::Instance; }));
  // The command skips the confirmation dialog, as the test is about the view's answer to a
  // vanished instance. No key or click leads back to the library here.
  bridge::send_ui_command(ui.commands(), bridge::DeleteInstance{local});
  EXPECT_TRUE(ui.wait_for(
      [&] { return main_view(ui)->state().page.kind() == frontend::PageKind::Library; }));
  // The instance is gone from the list as well, so the view left the page because of the deletion.
  EXPECT_EQ(instance_of(ui, local), nullptr);
}

}  // namespace
}  // namespace tarvin::test
