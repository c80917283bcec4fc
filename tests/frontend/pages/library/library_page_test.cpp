/*
 * Tests the library page inside a real main view: instances and backends are published to shared
 * lists, the page is rendered, and the tests look at the sections and cards that result. Cards
 * exist just for the instances in sight, so much of the code counts cards made and refreshed and
 * compares card pointers across updates and scrolling. The fixture's helpers publish, render and
 * then run pending events, in that order, because cards are made once the layout has placed them.
 * Other tests follow card actions through to the main view, its dialogs and the sent commands, and
 * the last one saves pictures.
 */
#include "frontend/pages/library/library_page.hpp"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "frontend/component/applied_theme.hpp"
#include "frontend/component/embedded_icons.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/switch.hpp"
#include "frontend/dialogs/confirm.hpp"
#include "frontend/pages/instances/card.hpp"
#include "frontend/pages/instances/card_mods.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/pages/page_harness.hpp"

namespace tarvin::frontend {
namespace {

using Status = bridge::InstanceStatus;
using Fetch = bridge::BackendFetchStatus;
using testing::find;

// The host part becomes the section title, while the full address ends the section's object name.
// Both constants view whole string literals, so passing data() as a C string is fine; a view of
// part of a string would not be.
constexpr std::string_view kB1 = "https://b1.example/manifest.json";
constexpr std::string_view kB2 = "https://b2.example/manifest.json";

bridge::TaskStages download(std::uint64_t current) {
  bridge::TaskEntry entry;
  entry.label = std::make_shared<const std::string>("Downloading");
  entry.current = current;
  entry.total = 10'485'760;
  entry.unit = bridge::TaskUnit::Bytes;
  return std::make_shared<const std::vector<bridge::TaskEntry>>(1, entry);
}

// Without a backend the address stays unset, and that is what puts the instance in the Local
// section.
bridge::InstanceView instance(std::string handle, std::string name, Status status,
                              std::optional<std::string_view> backend) {
  bridge::InstanceView view;
  view.handle = std::move(handle);
  view.display_name = std::move(name);
  // Reads the name from the view, because the parameter has already been moved from.
  view.folder_name = view.handle;
  // An available instance is one that is not installed yet, so it is the one status here without a
  // folder.
  view.folder_exists = !std::holds_alternative<Status::Available>(status);
  view.status = std::move(status);
  view.game_version = "1.20.1";
  // The parse result is used without a check, so callers have to pass a valid address.
  if (backend) view.backend_url = *utils::Url::parse(*backend);
  return view;
}

bridge::BackendView backend(std::string_view url, Fetch status) {
  bridge::BackendView view;
  view.url = *utils::Url::parse(url);
  view.status = std::move(status);
  view.configured = true;
  return view;
}

// `count` installed local instances "l0", "l1", … named "World 0", "World 1", …
std::vector<bridge::InstanceView> local_instances(int count) {
  std::vector<bridge::InstanceView> list;
  list.reserve(static_cast<std::size_t>(count));
  // The index is part of both handle and name, so a test can work out a card's place in the list
  // from its object name alone.
  for (int i = 0; i < count; ++i) {
    list.push_back(instance("l" + std::to_string(i), "World " + std::to_string(i),
                            Status::Installed{}, std::nullopt));
  }
  return list;
}

// Each test gets its own copy, so counters such as cards made start afresh. The two raw pointers
// are for access; the fixture does not delete what they point to.
struct Library : ::testing::Test {
  frontend::testing::PageHarness harness;
  frontend::testing::AppliedTheme theme;
  InstancesPage* main_view = nullptr;
  LibraryPage* library = nullptr;

  Library() {
    frontend::testing::use_embedded_icons();
    // The window size decides how many cards are in sight, and with it the upper bounds on live
    // cards in the tests with thousands of instances.
    harness.window->resize(1100, 800);
    main_view = new InstancesPage(harness.context, harness.window.get());
    main_view->resize(harness.window->size());
    // The page is built on the main view and then registered with it as the library, so the main
    // view has to exist first.
    library = new LibraryPage(*main_view);
    main_view->set_page_widget(PageKind::Library, library);
    // The window must be shown, since the tests check isVisible, which is false for children of a
    // hidden window.
    harness.window->show();
  }

  // Publishes, then lets the layouts place what changed: the cards in sight are made then.
  void publish(std::vector<bridge::InstanceView> instances) {
    // The list is replaced as a whole by a new shared one, so a test that changes its own vector
    // has to publish it again to have an effect.
    harness.entities->instances.replace(
        std::make_shared<const std::vector<bridge::InstanceView>>(std::move(instances)));
    main_view->render_now();
    frontend::testing::process_events();
  }
  void publish_backends(std::vector<bridge::BackendView> backends) {
    harness.entities->backends.replace(
        std::make_shared<const std::vector<bridge::BackendView>>(std::move(backends)));
    main_view->render_now();
    frontend::testing::process_events();
  }
  // Scrolls the library as its scroll bar does.
  void scroll_to(int y) {
    // The scroll bar limits the value to its range, so a position past the end lands on the end.
    // The pending events then run, so the cards at the new position are made before the caller
    // looks.
    find<QScrollArea>(library, "library-scroll")->verticalScrollBar()->setValue(y);
    frontend::testing::process_events();
  }
  int scrolled() {
    return find<QScrollArea>(library, "library-scroll")->verticalScrollBar()->value();
  }
  int scroll_end() {
    return find<QScrollArea>(library, "library-scroll")->verticalScrollBar()->maximum();
  }

  // The visible sections, top to bottom, as "title count".
  std::vector<std::string> sections() {
    // Pairs each section's text with its vertical position, because findChildren follows the
    // object tree and not the order on screen.
    std::vector<std::pair<int, std::string>> found;
    for (QWidget* section : library->findChildren<QWidget*>()) {
      // Sections hidden by a filter still exist as widgets, so being found by name is not enough.
      if (!section->objectName().startsWith("library-section-") || !section->isVisible()) continue;
      auto* header = section->findChild<QWidget*>("section-header");
      std::string text = section->findChild<QLabel*>("section-title")->text().toStdString();
      // The title label is still there when the header is hidden; replacing its text lets a test
      // tell the two layouts apart, as in "(no header) 0".
      if (!header->isVisible()) text = "(no header)";
      text += " " + section->findChild<QLabel*>("section-count")->text().toStdString();
      // The position is mapped into the page's coordinates, so sections with different parents can
      // still be compared.
      found.emplace_back(section->mapTo(library, QPoint()).y(), text);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& [y, text] : found) out.push_back(text);
    return out;
  }
};

TEST_F(Library, SectionsInOrderWithHeadersAndEmptyTexts) {
  publish_backends({backend(kB1, Fetch::Ready{1}), backend(kB2, Fetch::Offline{})});
  // The local instance is published first but its section is expected last, so the order of
  // sections does not follow the order of the list.
  publish({instance("l1", "Local one", Status::Installed{}, std::nullopt),
           instance("a1", "From B1", Status::Available{}, kB1)});
  EXPECT_EQ(find<QLabel>(library, "library-title")->text(), "All instances");
  // The second backend has no instances and still gets a section, with a count of 0.
  EXPECT_EQ(sections(), (std::vector<std::string>{"b1.example 1", "b2.example 0", "Local 1"}));
  auto* b2 = find<QWidget>(library, QString("library-section-") + kB2.data());
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b2->findChild<QLabel*>("section-status")->text(), "offline");
  auto* empty = b2->findChild<QWidget*>("section-empty");
  EXPECT_TRUE(empty->isVisible());
  // Exactly one visible label, so the empty text is neither missing nor shown twice.
  EXPECT_EQ(frontend::testing::visible_labels_with(
                b2, "Installed instances from this backend will appear here when known locally."),
            1);
  EXPECT_NE(find<InstanceCard>(library, "card-a1"), nullptr);
  EXPECT_NE(find<InstanceCard>(library, "card-l1"), nullptr);

  // Filtered to one backend, the page title takes its name and the section header, which would
  // repeat it, goes away. The Local filter below keeps its header.
  main_view->set_library_filter(library_filter::Backend{std::string(kB2)});
  main_view->render_now();
  EXPECT_EQ(find<QLabel>(library, "library-title")->text(), "b2.example");
  EXPECT_EQ(sections(), std::vector<std::string>{"(no header) 0"});

  main_view->set_library_filter(library_filter::Local{});
  main_view->render_now();
  EXPECT_EQ(sections(), std::vector<std::string>{"Local 1"});

  // The filter is still set to Local here, so the title must be translated in place without losing
  // the choice.
  harness.set_language("ru");
  main_view->render_now();
  EXPECT_EQ(find<QLabel>(library, "library-title")->text(), "Локальные");
  EXPECT_EQ(find<component::IconButton>(library, "add-local-instance")->text(),
            "Добавить локальный");
}

TEST_F(Library, AProgressEventRefreshesOneCardAndKeepsOpenMenus) {
  publish_backends({backend(kB1, Fetch::Ready{3})});
  bridge::InstanceView installing =
      instance("a2", "Installing", Status::Installing{download(1'048'576)}, kB1);
  bridge::InstanceView modded = instance("a3", "Modded", Status::Installed{}, kB1);
  modded.optional_set_views = {{"shaders", "Shaders", false, false}};
  publish({instance("a1", "Idle", Status::Installed{}, kB1), installing, modded});
  InstanceCard* idle = library->card("a1");
  InstanceCard* busy = library->card("a2");
  ASSERT_NE(idle, nullptr);
  ASSERT_NE(busy, nullptr);
  const std::size_t made = library->cards_made();
  // Counters are read after the first publish, so the checks below measure just the changes that
  // follow.
  const std::size_t refreshes = library->card_refreshes();
  EXPECT_EQ(made, 3u);

  // Open the card menu of one card and the popover of another, then let progress arrive.
  QTest::mouseClick(find<component::IconButton>(library, "more-a1"), Qt::LeftButton);
  ASSERT_TRUE(idle->menu()->isVisible());
  // Opened by a direct call, while the other card's menu is up, so two popups of different cards
  // are open when the updates arrive.
  ModsPopover* popover = library->card("a3")->open_mods_popover();
  ASSERT_NE(popover, nullptr);
  // Starts at 2 because the first publish already showed 1 MiB; steps 2 to 5 give four updates,
  // from 2 MiB up to 5 MiB.
  for (std::uint64_t step = 2; step <= 5; ++step) {
    installing.status = Status::Installing{download(step * 1'048'576)};
    // The idle instance is built anew each round with equal values, so the page has to compare
    // contents. Comparing addresses would refresh it as well.
    publish({instance("a1", "Idle", Status::Installed{}, kB1), installing, modded});
  }
  EXPECT_EQ(library->cards_made(), made);
  // Four publishes of three instances give 4 refreshes and not 12: one for each change of the
  // installing instance.
  EXPECT_EQ(library->card_refreshes(), refreshes + 4);
  EXPECT_EQ(library->card("a1"), idle);
  EXPECT_EQ(library->card("a2"), busy);
  EXPECT_TRUE(idle->menu()->isVisible());
  EXPECT_TRUE(popover->isVisible());
  auto* line = busy->findChild<QWidget*>("task-line");
  ASSERT_NE(line, nullptr);
  idle->menu()->hide();
  popover->hide();

  // A reordered list moves cards; a removed instance takes its card away.
  publish({modded, instance("a1", "Idle", Status::Installed{}, kB1)});
  // The instance left the list, so its card is gone, and the pointer kept in busy must not be used
  // from here on.
  EXPECT_EQ(library->card("a2"), nullptr);
  EXPECT_EQ(library->card("a1"), idle);
  frontend::testing::process_events();
  // The modded instance now comes first in the same row, so its card must lie to the left. The
  // events are run beforehand because the layout moves cards later than the lookup changes.
  EXPECT_LT(library->card("a3")->x(), idle->x());
  EXPECT_EQ(library->cards_made(), made);
}

// The cards made now, by the number in their handle ("card-l17" → 17).
std::vector<int> live_numbers(LibraryPage* library) {
  // The numbers are sorted because cards are found in the order of the object tree, which
  // scrolling can mix up. The prefix "card-l" has six characters, hence the cut at 6.
  std::vector<int> numbers;
  for (InstanceCard* card : library->findChildren<InstanceCard*>(QRegularExpression("^card-l"))) {
    numbers.push_back(card->objectName().mid(6).toInt());
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

TEST_F(Library, ABigLibraryMakesOnlyTheCardsInSight) {
  std::vector<bridge::InstanceView> list = local_instances(5000);
  // One installing instance near the top and one far below, so the same kind of event can be tried
  // with and without a card to receive it.
  list[1].status = Status::Installing{download(1'048'576)};
  list[4000].status = Status::Installing{download(1'048'576)};
  publish(list);
  // This counts the instances the page has a place for, not the widgets that exist.
  EXPECT_EQ(library->card_count(), 5000u);
  EXPECT_EQ(find<QLabel>(library, "section-count")->text(), "5000");
  // A few rows of cards, from the first one on.
  const std::vector<int> top = live_numbers(library);
  ASSERT_FALSE(top.empty());
  EXPECT_LT(top.size(), 30u);
  EXPECT_EQ(top.front(), 0);
  // With the numbers sorted and starting at 0, a last number of size minus one means there are no
  // gaps: 24 cards, for instance, would have to end at 23.
  EXPECT_EQ(top.back(), static_cast<int>(top.size()) - 1);
  EXPECT_EQ(library->live_cards(), top.size());
  EXPECT_EQ(library->card("l2500"), nullptr);

  // A progress event refreshes the one card it is for and makes nothing; one for an instance
  // out of sight refreshes nothing.
  const std::size_t made = library->cards_made();
  const std::size_t refreshes = library->card_refreshes();
  list[1].status = Status::Installing{download(2'097'152)};
  publish(list);
  EXPECT_EQ(library->card_refreshes(), refreshes + 1);
  list[4000].status = Status::Installing{download(2'097'152)};
  publish(list);
  // The count has not moved since the previous check, as there is no card for this instance.
  EXPECT_EQ(library->card_refreshes(), refreshes + 1);
  EXPECT_EQ(library->cards_made(), made);

  // Scrolled to the middle, the cards there are made with their ids and the first ones go.
  scroll_to(scroll_end() / 2);
  const std::vector<int> middle = live_numbers(library);
  ASSERT_FALSE(middle.empty());
  EXPECT_LT(middle.size(), 30u);
  // Half the scroll range should land near number 2500, and the bounds of 2000 and 3000 leave room
  // for headers and row sizes.
  EXPECT_GT(middle.front(), 2000);
  EXPECT_LT(middle.back(), 3000);
  // The span equals the number of cards, so they form one unbroken run without gaps or doubles.
  EXPECT_EQ(middle.back() - middle.front() + 1, static_cast<int>(middle.size()));
  EXPECT_EQ(library->card("l0"), nullptr);
  // Kept to check after the next update that this card is still the same object.
  InstanceCard* shown = library->card("l" + std::to_string(middle.front()));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->objectName(), "card-l" + QString::number(middle.front()));
  EXPECT_NE(find<component::IconButton>(library, "more-l" + QString::number(middle.back())),
            nullptr);

  // An update keeps the scroll position and the cards in sight.
  const int position = scrolled();
  list[middle.front()].display_name = "Renamed";
  // Added at the end, below the visible rows, so the cards in sight have no reason to move
  // although the content may grow.
  list.push_back(instance("l5000", "World 5000", Status::Installed{}, std::nullopt));
  publish(list);
  EXPECT_EQ(scrolled(), position);
  // The renamed instance keeps its card: a new name refreshes it and does not replace it.
  EXPECT_EQ(library->card("l" + std::to_string(middle.front())), shown);
  EXPECT_EQ(frontend::testing::visible_labels_with(library, "Renamed"), 1);
  EXPECT_EQ(live_numbers(library), middle);
  frontend::testing::save_screenshot(*harness.window, "library_5000_middle_en");

  // A change of language reaches the cards in sight, and those made later.
  harness.set_language("ru");
  main_view->render_now();
  frontend::testing::process_events();
  // The card was made while the language was still English, so its texts had to be set again.
  EXPECT_EQ(find<component::IconButton>(library, "play-l" + QString::number(middle.back()))->text(),
            "Играть");
  frontend::testing::save_screenshot(*harness.window, "library_5000_middle_ru");
  // The first cards went away on the way down, so those at the top are new and have to start out
  // in the current language.
  scroll_to(0);
  EXPECT_EQ(find<component::IconButton>(library, "play-l0")->text(), "Играть");
}

TEST_F(Library, ACardTheUserHoldsOutlivesScrollingAway) {
  std::vector<bridge::InstanceView> list = local_instances(3000);
  // An optional set is needed for this card to have a popover to hold open.
  list[2].optional_set_views = {{"shaders", "Shaders", false, false}};
  publish(list);
  // Three ways of holding a card, one for each: an open menu, the keyboard focus and an open
  // popover.
  InstanceCard* menu_card = library->card("l0");
  InstanceCard* focus_card = library->card("l1");
  InstanceCard* popover_card = library->card("l2");
  ASSERT_NE(menu_card, nullptr);
  ASSERT_NE(focus_card, nullptr);
  ASSERT_NE(popover_card, nullptr);
  auto* play = find<QWidget>(library, "play-l1");
  ASSERT_NE(play, nullptr);
  play->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), play);
  // (A click on the menu button would give the focus to the scroll area.)
  ASSERT_TRUE(menu_card->open_menu()->isVisible());
  ModsPopover* popover = popover_card->open_mods_popover();
  ASSERT_TRUE(popover->isVisible());

  scroll_to(scroll_end());
  EXPECT_NE(library->card("l2999"), nullptr);
  // The neighbour that nobody holds is gone, so the other three survive because they are held and
  // not because clean-up is late.
  EXPECT_EQ(library->card("l3"), nullptr);
  // The first round checks the cards while they are scrolled out of sight, the second after coming
  // back to the top, where the held cards must be taken up again instead of being made twice.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(library->card("l0"), menu_card);
    EXPECT_EQ(library->card("l1"), focus_card);
    EXPECT_EQ(library->card("l2"), popover_card);
    EXPECT_TRUE(menu_card->menu()->isVisible());
    EXPECT_TRUE(popover->isVisible());
    // Asks the window for its own focus widget, since open popups can take the application's focus
    // for themselves. The application-wide check follows once both are hidden.
    EXPECT_EQ(harness.window->focusWidget(), play);
    scroll_to(0);
  }
  menu_card->menu()->hide();
  popover->hide();
  frontend::testing::process_events();
  EXPECT_EQ(QApplication::focusWidget(), play);

  // Let go and scrolled away, they go like the others.
  main_view->setFocus(Qt::OtherFocusReason);
  // The loop ended at the top, so this is a real scroll away, now with both popups hidden and the
  // focus moved elsewhere.
  scroll_to(scroll_end());
  EXPECT_EQ(library->card("l0"), nullptr);
  EXPECT_EQ(library->card("l1"), nullptr);
  EXPECT_EQ(library->card("l2"), nullptr);
}

TEST_F(Library, CardActionsReachTheMainView) {
  publish({instance("l1", "Local one", Status::Installed{}, std::nullopt)});
  InstanceCard* card = library->card("l1");
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(main_view->state().page, Page(page::Instance{"l1"}));
  // Back to the library through the same main view; the card pointer is used again below, so the
  // page must keep its card while another page is shown.
  main_view->navigate_to(page::Library{});
  main_view->render_now();

  card->open_menu();
  for (QAction* action : card->menu()->actions()) {
    // The plain text can be compared here because "Logs" holds no "&" that would be escaped.
    if (action->text() == "Logs") action->trigger();
  }
  card->menu()->hide();
  EXPECT_EQ(main_view->state().page, Page(page::Instance{"l1"}));
  // The menu item has to choose the tab as well as the page; a click on the card checked the page
  // alone.
  EXPECT_EQ(main_view->state().instance_tab, InstanceTab::Logs);
  main_view->navigate_to(page::Library{});
  main_view->render_now();

  card->open_menu();
  for (QAction* action : card->menu()->actions()) {
    if (action->text() == "Delete") action->trigger();
  }
  card->menu()->hide();
  // Delete opens a question first; nothing is sent until the confirm button is pressed.
  ASSERT_TRUE(harness.dialogs().any_open());
  EXPECT_EQ(frontend::testing::visible_labels_with(harness.window.get(), "Delete Local one?"), 1);
  // Lets the dialog be laid out, so the click hits the button where it really is.
  frontend::testing::process_events();
  QTest::mouseClick(
      find<component::IconButton>(harness.window.get(), QString(dialogs::kConfirmButtonId.data())),
      Qt::LeftButton);
  bool deleted = false;
  // Other commands may have been sent along the way, so the list is searched by type instead of
  // being compared as a whole.
  for (const auto& command : harness.sent()) {
    if (const auto* del = std::get_if<bridge::DeleteInstance>(&command)) {
      deleted = del->handle == "l1";
    }
  }
  EXPECT_TRUE(deleted);

  // The spy has to be connected before the click, as it records just the signals sent while it
  // exists.
  QSignalSpy opened(main_view, &InstancesPage::create_local_opened);
  QTest::mouseClick(find<component::IconButton>(library, "add-local-instance"), Qt::LeftButton);
  EXPECT_EQ(opened.count(), 1);
}

TEST_F(Library, ALongEmptyTextWrapsInsideItsBox) {
  // A narrow window, so the long message cannot fit on one line.
  harness.window->resize(560, 700);
  main_view->resize(harness.window->size());
  // Three words of 30 letters make 92 characters with the spaces, and the two spaces are the
  // places where a line can break. No instances are published, so the section shows its empty box
  // with the failure text.
  publish_backends({backend(kB1, Fetch::Failed{std::string(30, 'x') + " " + std::string(30, 'y') +
                                               " " + std::string(30, 'z')})});
  frontend::testing::process_events();
  auto* section = find<QWidget>(library, QString("library-section-") + kB1.data());
  ASSERT_NE(section, nullptr);
  auto* box = section->findChild<QWidget*>("section-empty");
  ASSERT_NE(box, nullptr);
  auto* text = box->findChild<QLabel*>();
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(box->isVisible());
  // Wrapped to several lines, all of them inside the box.
  EXPECT_GE(text->height(), 2 * text->fontMetrics().lineSpacing());
  // The label must be at least as high as its text needs at its present width; less would cut off
  // the last lines.
  EXPECT_GE(text->height(), text->heightForWidth(text->width()));
  EXPECT_LE(text->geometry().bottom(), box->height());
}

TEST_F(Library, Screenshots) {
  // Both languages run on the same page, so whatever a round opens has to be closed before the
  // next one begins.
  for (const char* language : {"en", "ru"}) {
    harness.set_language(language);
    publish_backends({backend(kB1, Fetch::Ready{3}), backend(kB2, Fetch::Failed{"HTTP 503"})});
    bridge::InstanceView installing =
        instance("a2", "Survival with friends", Status::Installing{download(5'767'168)}, kB1);
    installing.launch_after_install = true;
    bridge::InstanceView running =
        instance("a3", "Create: Above and Beyond", Status::Running{}, kB1);
    running.loader = "Forge";
    running.launch_account_name = "Steve";
    running.launch_account_provider = utils::MicrosoftProviderConfig{};
    running.optional_set_views = {{"a", "Shaders", true, false}, {"b", "Minimap", false, false}};
    bridge::InstanceView local =
        instance("l1", "My creative world", Status::Installed{}, std::nullopt);
    local.loader = "Fabric";
    local.optional_set_views = {{"a", "Shaders", false, false}};
    // Covers five statuses at once; no instance belongs to the second backend, so its section
    // shows the failure.
    publish({instance("a1", "Vanilla+", Status::Available{}, kB1), installing, running, local,
             instance("l2", "Broken", Status::LaunchFailed{}, std::nullopt)});
    frontend::testing::process_events();
    const std::string suffix = language;
    frontend::testing::save_screenshot(*harness.window,
                                       QString::fromStdString("library_" + suffix));

    library->card("l1")->open_menu();
    frontend::testing::process_events();
    // The menu and the popover are saved as pictures of their own, separate from the one of the
    // window.
    QMenu* menu = library->card("l1")->menu();
    frontend::testing::save_screenshot(*menu, QString::fromStdString("library_menu_" + suffix));
    menu->hide();
    ModsPopover* popover = library->card("a3")->open_mods_popover();
    frontend::testing::process_events();
    frontend::testing::save_screenshot(*popover,
                                       QString::fromStdString("library_popover_" + suffix));
    popover->hide();
    dialogs::open_delete_instance_confirm(harness.window.get(), harness.entities->instances, "l1",
                                          harness.context.commands);
    frontend::testing::process_events();
    frontend::testing::save_screenshot(*harness.window,
                                       QString::fromStdString("library_delete_" + suffix));
    // Closes the question without confirming, so it does not cover the library in the next
    // language's pictures.
    harness.dialogs().topmost()->dismiss();
    frontend::testing::process_events();
  }
}

}  // namespace
}  // namespace tarvin::frontend
