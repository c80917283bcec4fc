/*
 * Drives the create-local dialog inside a real InstancesPage, with the test standing in for the
 * backend. Clicks and keys go to the widgets, the requests they cause are taken from the backend
 * end of the bridge, and answers are fed back through apply_backend_event. Between those steps the
 * event queue has to be drained with settle(), since layout, focus and deferred deletion finish
 * there. commands() empties the queue, so a count covers only what was sent since the previous
 * call. The last tests also save pictures of the dialog in both languages and at small sizes.
 */
#include "frontend/dialogs/create_local/create_local_dialog.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "frontend/component/embedded_icons.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/popup_shot.hpp"
#include "frontend/component/searchable_select.hpp"
#include "frontend/component/switch.hpp"
#include "frontend/component/tab_bar.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/context.hpp"
#include "frontend/dialogs/create_local/version_list.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/processor.hpp"
#include "frontend/qt_app.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using bridge::LoaderKind;
using Ids = std::vector<std::string>;

// Used to initialise app_, the first member of the fixture, because a QWidget such as window_
// cannot be constructed before a QApplication exists.
QApplication& app_with_icons() {
  testing::use_embedded_icons();
  QApplication& app = testing::qt_app();
  component::apply_theme(app, component::launcher_theme());
  return app;
}

void settle() {
  // One event can post another, for instance a layout request after a text change, so a few rounds
  // are made. Deferred deletions are sent explicitly because processEvents() does not deliver them
  // when called outside a running event loop.
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Five versions, two of them snapshots, so the list has three rows with the snapshot switch off
// and five with it on. The latest release is not the first entry, which tells choosing the latest
// release apart from choosing the first row.
bridge::GameVersionsLoaded game_versions() {
  return bridge::GameVersionsLoaded{
      .latest_release = "1.20.1",
      .versions = std::make_shared<const std::vector<bridge::GameVersion>>(
          std::vector<bridge::GameVersion>{{"23w31a", "snapshot"},
                                           {"1.20.1", "release"},
                                           {"1.20.1-rc1", "snapshot"},
                                           {"1.20", "release"},
                                           {"b1.7.3", "old_beta"}}),
  };
}

// A successful answer: the error is left unset. The game version and loader name the request being
// answered, and the dialog compares them with its current one.
bridge::LoaderVersionsLoaded loader_versions(std::string game_version, LoaderKind loader,
                                             Ids versions) {
  return bridge::LoaderVersionsLoaded{
      .game_version = std::move(game_version),
      .loader = loader,
      .versions = std::make_shared<const Ids>(std::move(versions)),
  };
}

class FrontendCreateLocalDialog : public ::testing::Test {
 protected:
  // The order matters: the page needs the context, the dialog needs the page, and the page must
  // know the dialog before it can open it.
  FrontendCreateLocalDialog()
      : app_(app_with_icons()),
        bridge_(bridge::make_bridge()),
        context_("/nonexistent-data-dir", entities_, bridge_.frontend.commands) {
    window_.resize(900, 760);
    page_ = new InstancesPage(context_, &window_);
    // The window has no layout, so the page does not follow its size; a test that resizes the
    // window has to set this again.
    page_->setGeometry(window_.rect());
    dialog_ = new CreateLocalDialog(*page_);
    page_->set_create_local_dialog(dialog_);
    window_.show();
    settle();
  }
  // The language is shared by the whole process. Resetting it here also covers a test that an
  // assertion ended halfway through its Russian pass.
  ~FrontendCreateLocalDialog() override { utils::set_language(utils::Language::English); }

  // Takes the waiting commands without blocking and stops at the first empty answer.
  std::vector<bridge::UiCommand> commands() {
    std::vector<bridge::UiCommand> out;
    while (auto command = bridge_.backend.commands.try_recv()) out.push_back(std::move(*command));
    return out;
  }

  void apply(bridge::BackendEvent event) {
    apply_backend_event(context_, std::move(event));
    settle();
  }

  template <class T>
  T* by_id(const QString& id) {
    const auto found = window_.findChildren<T*>(id);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a pointer. With no match the caller gets null; with several, the test
    // fails but goes on with the first.
    EXPECT_EQ(found.size(), 1) << id.toStdString();
    return found.empty() ? nullptr : found.front();
  }

  // The visible texts of the dialog's labels, top to bottom.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (QLabel* label : dialog_->findChildren<QLabel*>()) {
      // Visibility is judged relative to the dialog, so hidden rows are left out whether or not
      // the dialog itself is on screen.
      if (label->isVisibleTo(dialog_) && !label->text().isEmpty()) {
        out.push_back(label->text().toStdString());
      }
    }
    return out;
  }
  // Compares whole label texts, not parts of them: "Loader version" does not match "Loading loader
  // versions...".
  bool shows(std::string_view text) {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  void open() {
    page_->open_create_local_dialog();
    settle();
  }
  void type_name(const QString& name) {
    // The old text is cleared first, as typed keys would be added to it.
    QLineEdit* input = dialog_->name_input();
    input->clear();
    // QTest types ASCII only.
    if (std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; })) {
      QTest::keyClicks(input, name);
    } else {
      input->setText(name);
    }
    settle();
  }
  // Open, the game versions answered, a name typed; the commands so far are taken.
  void open_ready(const QString& name = "My instance") {
    open();
    apply(game_versions());
    type_name(name);
    // Drops the request made by opening, so the counts in a test start from zero.
    commands();
  }
  void click_loader(LoaderKind loader) {
    auto* tabs = by_id<component::SegmentedTabBar>("create-local-loader");
    // The tab index is the numeric value of LoaderKind, so the tabs must stand in the order of the
    // enumerators.
    QTest::mouseClick(tabs->tab(static_cast<int>(loader)), Qt::LeftButton);
    settle();
  }
  void choose(component::SearchableSelect& select, const QString& query) {
    // The click opens the popup, the query narrows the list, and Return takes the match. The query
    // should therefore lead to one version only.
    QTest::mouseClick(&select, Qt::LeftButton);
    QTest::keyClicks(select.search_line(), query);
    QTest::keyClick(select.search_line(), Qt::Key_Return);
    settle();
  }
  QWidget* submit() { return by_id<QWidget>("submit-create-local"); }

  QImage shot(component::SearchableSelect* open_select = nullptr) {
    // Grabbing the window paints only that window and its children, so an open popup needs the
    // helper that combines both.
    return open_select ? testing::grab_with_popup(window_, *open_select->popup())
                       : window_.grab().toImage();
  }

  // Members are built in this order and destroyed in reverse. window_ comes after context_,
  // entities_ and bridge_, so the page inside it is gone before the things it works with.
  QApplication& app_;
  UiEntities entities_;
  bridge::Bridge bridge_;
  LauncherContext context_;
  QWidget window_;
  InstancesPage* page_ = nullptr;
  CreateLocalDialog* dialog_ = nullptr;
};

TEST_F(FrontendCreateLocalDialog, OpeningAsksForGameVersionsEveryTimeAndFocusesTheName) {
  EXPECT_FALSE(dialog_->isVisible());
  open();
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(dialog_->name_input()->hasFocus());
  auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<bridge::LoadGameVersions>(sent[0]));
  // Loading: the skeleton stands for the list, Create is off, and an empty name says nothing.
  EXPECT_FALSE(dialog_->game_version_select().isVisibleTo(dialog_));
  EXPECT_FALSE(submit()->isEnabled());
  // The full list of texts shows what is absent too: no complaint about the empty name, and no
  // snapshot switch before the versions arrive.
  EXPECT_EQ(texts(), (std::vector<std::string>{"Create local instance", "Instance name",
                                               "Minecraft version", "Loader"}));

  apply(game_versions());
  EXPECT_TRUE(dialog_->game_version_select().isVisibleTo(dialog_));
  // The latest release is preselected, although the snapshot 23w31a comes first in the answer.
  EXPECT_EQ(selected_version_id(dialog_->game_version_select()), "1.20.1");
  EXPECT_EQ(dialog_->game_version_select().delegate().row_count(0), 3);  // no snapshots

  // Closing keeps the choice; opening again asks again and keeps it through the new answer.
  choose(dialog_->game_version_select(), "B1");
  // The query "B1" found b1.7.3, so the search ignores case.
  EXPECT_EQ(selected_version_id(dialog_->game_version_select()), "b1.7.3");
  QTest::mouseClick(by_id<QWidget>("cancel-create-local"), Qt::LeftButton);
  settle();
  EXPECT_FALSE(dialog_->isVisible());
  // Discards what was sent so far, so the single command below can only come from the second
  // opening.
  commands();
  open();
  sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<bridge::LoadGameVersions>(sent[0]));
  apply(game_versions());
  // The second answer names 1.20.1 as the latest release again, but a choice that is still in the
  // list wins over that default.
  EXPECT_EQ(selected_version_id(dialog_->game_version_select()), "b1.7.3");
}

TEST_F(FrontendCreateLocalDialog, TheFolderPreviewAvoidsTheFoldersOfEveryInstance) {
  open();
  apply(game_versions());
  // The spaces around the name are dropped before the folder name is built, so the preview has no
  // stray hyphens.
  type_name("  My instance ");
  EXPECT_TRUE(shows("Folder name: my-instance"));
  bridge::InstanceView taken;
  taken.handle = "a";
  taken.folder_name = "my-instance";
  // The instance has a backend URL: folders of instances that were not created locally count as
  // taken too.
  taken.backend_url = *utils::Url::parse("https://example.com/m.json");
  apply(bridge::InstancesChanged{
      std::make_shared<const std::vector<bridge::InstanceView>>(std::vector{taken})});
  // The preview changed without any typing, so a new instance list alone refreshes it.
  EXPECT_TRUE(shows("Folder name: my-instance-2"));
  type_name("   ");
  // A blank name has no preview at all, not the fallback "instance" that a name such as "!!!"
  // gets.
  EXPECT_FALSE(shows("Folder name: instance"));
  EXPECT_FALSE(submit()->isEnabled());
  EXPECT_EQ(texts(), (std::vector<std::string>{"Create local instance", "Instance name",
                                               "Minecraft version", "Show snapshots", "Loader"}));
}

// Follows one request from the tab click to the create command: a request for the chosen pair,
// Create off while it is pending, foreign answers ignored, then the user's choice sent.
TEST_F(FrontendCreateLocalDialog, FabricAsksForItsVersionsAndCreateSendsTheChoice) {
  open_ready();
  click_loader(LoaderKind::Fabric);
  auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto* request = std::get_if<bridge::LoadLoaderVersions>(&sent[0]);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->loader, LoaderKind::Fabric);
  EXPECT_EQ(request->game_version, "1.20.1");
  EXPECT_TRUE(shows("Loading loader versions..."));
  EXPECT_TRUE(shows("Loader version"));
  EXPECT_FALSE(submit()->isEnabled());
  EXPECT_FALSE(dialog_->loader_version_select().isVisibleTo(dialog_));

  // An answer for an older request changes nothing.
  apply(loader_versions("1.20", LoaderKind::Fabric, {"0.1.0"}));
  // The right game version but the wrong loader; the answer before it has the right loader and the
  // wrong game version. Both parts must match.
  apply(loader_versions("1.20.1", LoaderKind::Forge, {"47.1.0"}));
  EXPECT_TRUE(shows("Loading loader versions..."));
  EXPECT_FALSE(dialog_->loader_version_select().has_choice());

  apply(loader_versions("1.20.1", LoaderKind::Fabric, {"0.14.22", "0.14.21"}));
  EXPECT_FALSE(shows("Loading loader versions..."));
  // The first version of the answer is preselected. The test then picks the second one, so the
  // command shows that the choice is sent and not the default.
  EXPECT_EQ(selected_version_id(dialog_->loader_version_select()), "0.14.22");
  ASSERT_TRUE(submit()->isEnabled());
  choose(dialog_->loader_version_select(), "0.14.21");

  QTest::mouseClick(submit(), Qt::LeftButton);
  settle();
  sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto* create = std::get_if<bridge::CreateLocalInstance>(&sent[0]);
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->loader, LoaderKind::Fabric);
  EXPECT_EQ(create->loader_version, "0.14.21");
  EXPECT_EQ(create->name, "My instance");
  EXPECT_EQ(create->game_version, "1.20.1");
  EXPECT_FALSE(dialog_->isVisible());
}

TEST_F(FrontendCreateLocalDialog, ForgeWhileItsListLoadsNeedsAVersionAndVanillaHidesTheRow) {
  open_ready();
  click_loader(LoaderKind::Forge);
  // For Forge the missing version is reported even while the list is loading, whereas Fabric shows
  // the loading text at that point.
  EXPECT_TRUE(shows("Loader version is required for Forge and NeoForge"));
  EXPECT_FALSE(submit()->isEnabled());
  // The button is off, and the form itself refuses too.
  QTest::mouseClick(submit(), Qt::LeftButton);
  settle();
  // The click on the loader tab sent one request; the click on the disabled Create button added
  // nothing.
  EXPECT_EQ(commands().size(), 1u);  // only the loader request
  EXPECT_TRUE(dialog_->isVisible());

  apply(loader_versions("1.20.1", LoaderKind::Forge, {"47.1.0", "47.0.35"}));
  EXPECT_TRUE(submit()->isEnabled());
  // The first version becomes the choice when the list arrives, and that alone meets the
  // requirement and turns Create on.
  EXPECT_EQ(selected_version_id(dialog_->loader_version_select()), "47.1.0");

  // Vanilla: no request, the row hides, and the loader version chosen before still goes.
  click_loader(LoaderKind::Vanilla);
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(shows("Loader version"));
  ASSERT_TRUE(submit()->isEnabled());
  QTest::mouseClick(submit(), Qt::LeftButton);
  settle();
  const auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto* create = std::get_if<bridge::CreateLocalInstance>(&sent[0]);
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->loader, LoaderKind::Vanilla);
  EXPECT_EQ(create->loader_version, "47.1.0");

  // A failed list for the current request blocks Create; choosing the tab again asks again.
  open_ready();
  click_loader(LoaderKind::Fabric);
  apply(bridge::LoaderVersionsLoaded{
      .game_version = "1.20.1", .loader = LoaderKind::Fabric, .error = "HTTP 500"});
  EXPECT_TRUE(shows("HTTP 500"));
  EXPECT_TRUE(shows("Failed to load loader versions"));
  EXPECT_FALSE(submit()->isEnabled());
  commands();
  // The tab is already selected, yet clicking it repeats the request. This is the way to retry,
  // since a refresh alone does not ask again for a request that failed.
  click_loader(LoaderKind::Fabric);
  EXPECT_EQ(commands().size(), 1u);
  EXPECT_TRUE(shows("Loading loader versions..."));
}

TEST_F(FrontendCreateLocalDialog, TheSnapshotSwitchAddsSnapshotsAndKeepsOrMovesTheChoice) {
  open_ready();
  auto* snapshots = by_id<component::Switch>("show-local-create-snapshots");
  EXPECT_FALSE(snapshots->on());
  QTest::mouseClick(snapshots, Qt::LeftButton);
  settle();
  EXPECT_TRUE(snapshots->on());
  component::SearchableSelect& select = dialog_->game_version_select();
  EXPECT_EQ(select.delegate().row_count(0), 5);
  // Turning the switch on only adds rows; the version chosen before stays chosen.
  EXPECT_EQ(selected_version_id(select), "1.20.1");

  choose(select, "23W");
  EXPECT_EQ(selected_version_id(select), "23w31a");
  QTest::mouseClick(snapshots, Qt::LeftButton);
  settle();
  EXPECT_FALSE(snapshots->on());
  EXPECT_EQ(select.delegate().row_count(0), 3);
  // The chosen snapshot left the list with the switch, so the choice falls back to the latest
  // release.
  EXPECT_EQ(selected_version_id(select), "1.20.1");
}

TEST_F(FrontendCreateLocalDialog, AFailedGameVersionListOffersReloadWhichShowsTheSkeleton) {
  open();
  // The name is typed first, so the empty name cannot be the reason why Create is off.
  type_name("My instance");
  apply(bridge::GameVersionsLoaded{.error = "network request failed: HTTP status 500"});
  EXPECT_TRUE(shows("network request failed: HTTP status 500"));
  // No list ever arrived, so no version is chosen, and that rule comes before the one about a
  // failed list. The error itself is shown separately.
  EXPECT_TRUE(shows("Select a Minecraft version"));
  EXPECT_FALSE(submit()->isEnabled());
  auto* reload = by_id<component::IconButton>("reload-local-create-versions");
  ASSERT_TRUE(reload->isVisibleTo(dialog_));
  commands();
  QTest::mouseClick(reload, Qt::LeftButton);
  settle();
  const auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<bridge::LoadGameVersions>(sent[0]));
  // The reload button and the version select are both hidden while the new request runs; only the
  // skeleton takes their place.
  EXPECT_FALSE(reload->isVisibleTo(dialog_));
  EXPECT_FALSE(dialog_->game_version_select().isVisibleTo(dialog_));
  apply(game_versions());
  EXPECT_TRUE(dialog_->game_version_select().isVisibleTo(dialog_));
  // The typed name survived the failure, and the latest release was chosen on arrival, so nothing
  // more is needed.
  EXPECT_TRUE(submit()->isEnabled());
}

TEST_F(FrontendCreateLocalDialog, APressOnTheVeilClosesAndAPressOnThePanelDoesNot) {
  open();
  // A point 10 px from the left and bottom edges lies outside the centred panel. childAt() finds
  // the widget there, and the point is mapped into that widget because mouseClick takes local
  // coordinates.
  const QPoint corner(10, dialog_->height() - 10);
  QWidget* veil = dialog_->childAt(corner);
  ASSERT_NE(veil, nullptr);
  QTest::mouseClick(veil, Qt::LeftButton, {}, veil->mapFrom(dialog_, corner));
  settle();
  EXPECT_FALSE(dialog_->isVisible());
  open();
  QWidget* name = dialog_->name_input();
  // Two pixels into the parent of the name input: on the panel, but close to a corner and so
  // beside the input.
  QTest::mouseClick(name->parentWidget(), Qt::LeftButton, {}, QPoint(2, 2));
  settle();
  EXPECT_TRUE(dialog_->isVisible());
  QTest::keyClick(name, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_TRUE(commands().size() == 2u);  // the two openings
}

TEST_F(FrontendCreateLocalDialog, InASmallWindowTheFormScrollsInsteadOfSqueezing) {
  // Long enough to wrap over several lines, so the height of its label depends on the width it
  // gets.
  const std::string error =
      "network request failed while fetching version manifest: error connecting for url "
      "(https://piston-meta.mojang.com/mc/game/version_manifest_v2.json): Could not resolve "
      "host: piston-meta.mojang.com";
  for (const auto language : {utils::Language::English, utils::Language::Russian}) {
    utils::set_language(language);
    for (const QSize size : {QSize(800, 600), QSize(720, 420)}) {
      const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                               (language == utils::Language::Russian ? "-ru" : "-en");
      SCOPED_TRACE(name);
      window_.resize(size);
      page_->setGeometry(window_.rect());
      open_ready();
      click_loader(LoaderKind::Forge);
      apply(bridge::LoaderVersionsLoaded{
          .game_version = "1.20.1", .loader = LoaderKind::Forge, .error = "HTTP 404"});
      // The form now holds the loader error; asking for the game versions again and failing adds
      // the long one. The loader has to come first, as its request needs a chosen game version.
      page_->request_game_versions();
      apply(bridge::GameVersionsLoaded{.error = error});
      shot().save(testing::screenshot_path(QString::fromStdString("create-local-small-" + name)));
      auto* scroll = dialog_->findChild<QScrollArea*>("modal-overlay-scroll");
      if (scroll) {
        EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);  // every opening starts at the top
      }

      component::TitledPanel* panel = nullptr;
      for (QWidget* widget : dialog_->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<component::TitledPanel*>(widget)) panel = found;
      }
      ASSERT_NE(panel, nullptr);
      // The panel and every line of the error get the height they need.
      EXPECT_GE(panel->height(), panel->heightForWidth(panel->width()));
      QLabel* error_label = nullptr;
      for (QLabel* label : panel->findChildren<QLabel*>()) {
        if (label->text() == QString::fromStdString(error)) error_label = label;
      }
      ASSERT_NE(error_label, nullptr);
      EXPECT_GE(error_label->height(), error_label->heightForWidth(error_label->width()));
      // No two rows of the form overlap.
      QWidget* previous = nullptr;
      for (int i = 0; i < panel->column()->count(); ++i) {
        QWidget* row = panel->column()->itemAt(i)->widget();
        // Items without a widget, such as spacers, and rows hidden in this state take no part in
        // the comparison.
        if (row == nullptr || !row->isVisibleTo(panel)) continue;
        if (previous) {
          // QRect::bottom() is the last row of pixels inside the widget, so a row covering y 0 to
          // 39 ends at 39 and the next one may start at 40.
          EXPECT_LE(previous->geometry().bottom(), row->geometry().top());
        }
        previous = row;
      }
      // What does not fit is reached by scrolling: Create comes into view.
      EXPECT_NE(scroll, nullptr);
      if (scroll) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        settle();
        // The button's rectangle is mapped into the viewport after scrolling, so contains() holds
        // only if the whole button is in view.
        const QRect create(submit()->mapTo(scroll->viewport(), QPoint(0, 0)), submit()->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(create));
      }
      // Closes the dialog so that the next size and language begin with a new opening.
      page_->close_create_local_dialog();
      settle();
    }
  }
}

TEST_F(FrontendCreateLocalDialog, Screenshots) {
  for (const auto language : {utils::Language::English, utils::Language::Russian}) {
    // Set before opening, so the dialog shows its texts in this language from the first picture
    // on.
    utils::set_language(language);
    const QString suffix = language == utils::Language::Russian ? "-ru" : "-en";
    open();
    type_name("");
    shot().save(testing::screenshot_path("create-local-loading" + suffix));

    apply(game_versions());
    type_name(language == utils::Language::Russian ? "Мой инстанс" : "My instance");
    component::SearchableSelect& select = dialog_->game_version_select();
    QTest::mouseClick(&select, Qt::LeftButton);
    // No Return follows, so the popup stays open for the picture and nothing is chosen; it is then
    // closed to free the form for the next clicks.
    QTest::keyClicks(select.search_line(), "1.2");
    shot(&select).save(testing::screenshot_path("create-local-searching" + suffix));
    select.close_popup();

    click_loader(LoaderKind::Fabric);
    shot().save(testing::screenshot_path("create-local-loader-loading" + suffix));
    apply(loader_versions("1.20.1", LoaderKind::Fabric, {"0.14.22", "0.14.21"}));
    shot().save(testing::screenshot_path("create-local-fabric" + suffix));

    click_loader(LoaderKind::Forge);
    apply(bridge::LoaderVersionsLoaded{
        .game_version = "1.20.1", .loader = LoaderKind::Forge, .error = "HTTP 404"});
    // Asks again before the failure is applied, so the last picture shows the loader error and the
    // game version error together.
    page_->request_game_versions();
    apply(bridge::GameVersionsLoaded{.error = "network request failed: HTTP status 500"});
    shot().save(testing::screenshot_path("create-local-errors" + suffix));
    page_->close_create_local_dialog();
    settle();
  }
}

}  // namespace
}  // namespace tarvin::frontend
