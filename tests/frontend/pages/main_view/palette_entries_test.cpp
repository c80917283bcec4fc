/*
 * Checks the two lists derived from main view data: the command palette's entries and the
 * sidebar's rows. The palette builder returns entries and actions as parallel vectors, where the
 * action at an index belongs to the entry at the same index, so tests look at both. Labels come
 * out in the language in force when a list or model is built, so a LanguageScope has to be alive
 * around each call whose text is compared.
 */
#include "frontend/pages/main_view/palette_entries.hpp"

#include <gtest/gtest.h>

#include "frontend/pages/main_view/sidebar_model.hpp"
#include "support/language_scope.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using bridge::InstanceStatus;

using test::LanguageScope;

// Handle, display name and folder name are kept different here, so a test can see which one ends
// up in a label, a keyword or an action. The installed flag is set apart from the status because
// the two can vary independently.
bridge::InstanceView instance(std::string handle, std::string name, InstanceStatus status,
                              bool installed = false,
                              std::optional<std::string_view> backend = std::nullopt) {
  bridge::InstanceView view;
  view.handle = std::move(handle);
  view.display_name = std::move(name);
  // Reads view.handle and not the parameter, which was moved from two lines earlier.
  view.folder_name = "folder-" + view.handle;
  view.status = std::move(status);
  view.installed = installed;
  if (backend) view.backend_url = *utils::Url::parse(*backend);
  return view;
}

// Reduces a list to its label text, so order can be compared without spelling out icons and
// keywords.
std::vector<std::string> labels_of(const PaletteList& list) {
  std::vector<std::string> labels;
  for (const auto& entry : list.entries) labels.push_back(entry.label);
  return labels;
}

// Eleven statuses take twelve rows because UpdateLauncher appears twice: there the installed flag
// decides whether Play is offered. For Outdated being installed is not enough, whereas
// OutdatedOffline can be played.
TEST(PaletteEntries, PlayEntriesForTheElevenStatuses) {
  struct Case {
    InstanceStatus status;
    bool installed;
    bool play;
  };
  const Case cases[] = {
      {InstanceStatus::Available{}, false, false},
      {InstanceStatus::Installed{}, true, true},
      {InstanceStatus::Outdated{}, true, false},
      {InstanceStatus::OutdatedOffline{}, true, true},
      {InstanceStatus::Installing{}, false, false},
      {InstanceStatus::Failed{"x"}, false, false},
      {InstanceStatus::Launching{}, true, false},
      {InstanceStatus::Running{}, true, false},
      {InstanceStatus::LaunchFailed{"x"}, true, true},
      {InstanceStatus::Unlisted{}, true, true},
      {InstanceStatus::UpdateLauncher{}, false, false},
      {InstanceStatus::UpdateLauncher{}, true, true},
  };
  LanguageScope english(utils::Language::English);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "status " << int(c.status.number()) << " installed " << c.installed);
    const auto view = instance("h", "Pack", c.status, c.installed);
    EXPECT_EQ(has_play_entry(view), c.play);
    // The span presents the single view as a one-element range without copying it.
    const auto list = build_palette_list(std::span(&view, 1));
    // Assertions that stop the test are used for the sizes because the lines below index into both
    // vectors.
    ASSERT_EQ(list->entries.size(), list->actions.size());
    // Six fixed entries plus one that opens the instance make 7, and a Play entry brings it to 8.
    ASSERT_EQ(list->entries.size(), c.play ? 8u : 7u);
    if (c.play) {
      // The keyword is the folder name, while the action carries the handle.
      EXPECT_EQ(list->entries[0], (PaletteEntry{"Play Pack", "icons/play.svg", {"folder-h"}}));
      EXPECT_EQ(list->actions[0], PaletteAction(palette_action::Launch{"h"}));
    }
    // A Play entry comes first and pushes the opening entry from index 0 to index 1.
    const std::size_t open = c.play ? 1 : 0;
    EXPECT_EQ(list->entries[open], (PaletteEntry{"Pack", "icons/box.svg", {"folder-h"}}));
    EXPECT_EQ(list->actions[open], PaletteAction(palette_action::OpenPage{page::Instance{"h"}}));
  }
}

TEST(PaletteEntries, OrderOfTheListInBothLanguages) {
  // Two instances share the name "Alpha", so only the handle in the action separates them. The
  // braces in "Beta {}" have to reach the label as they are, even though the name is combined with
  // translated text. The first instance is not installed and gets no Play entry. The result is two
  // Play entries, three opening entries and then the six fixed ones, with list order kept inside
  // each group.
  const std::vector<bridge::InstanceView> list = {
      instance("1", "Alpha", InstanceStatus::Available{}),
      instance("2", "Beta {}", InstanceStatus::Installed{}, true),
      instance("3", "Alpha", InstanceStatus::Unlisted{}, true),
  };
  {
    LanguageScope english(utils::Language::English);
    const auto none = build_palette_list({});
    EXPECT_EQ(labels_of(*none),
              (std::vector<std::string>{"Library", "Accounts", "Backends", "Settings", "Refresh",
                                        "Create local instance"}));
    const auto built = build_palette_list(list);
    EXPECT_EQ(labels_of(*built),
              (std::vector<std::string>{"Play Beta {}", "Play Alpha", "Alpha", "Beta {}", "Alpha",
                                        "Library", "Accounts", "Backends", "Settings", "Refresh",
                                        "Create local instance"}));
    const std::vector<PaletteAction> tail = {palette_action::OpenPage{page::Library{}},
                                             palette_action::OpenPage{page::Accounts{}},
                                             palette_action::OpenPage{page::Backends{}},
                                             palette_action::OpenPage{page::Settings{}},
                                             palette_action::Refresh{},
                                             palette_action::CreateLocalInstance{}};
    // The fixed entries sit at the end however many instances precede them, so their actions are
    // taken as the last six.
    EXPECT_EQ(std::vector<PaletteAction>(built->actions.end() - 6, built->actions.end()), tail);
    // Index 1 is "Play Alpha". Handle "3" shows that it launches the installed Alpha and not the
    // one with handle "1".
    EXPECT_EQ(built->actions[1], PaletteAction(palette_action::Launch{"3"}));
    const std::vector<std::string_view> icons = {"icons/layout-grid.svg", "icons/users.svg",
                                                 "icons/network.svg",     "icons/settings.svg",
                                                 "icons/refresh-cw.svg",  "icons/plus.svg"};
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(none->entries[i].icon, icons[i]);
      EXPECT_TRUE(none->entries[i].keywords.empty());
    }
  }
  // The English scope ended with the block above. Building from the same instances now gives
  // Russian labels, while instance names stay untranslated.
  LanguageScope russian(utils::Language::Russian);
  EXPECT_EQ(labels_of(*build_palette_list(list)),
            (std::vector<std::string>{"Играть: Beta {}", "Играть: Alpha", "Alpha", "Beta {}",
                                      "Alpha", "Библиотека", "Аккаунты", "Бэкенды", "Настройки",
                                      "Обновить", "Создать локальный инстанс"}));
}

// Any one of the three conditions is enough to refuse: either boolean argument, or
// create_local_open in the state. Each is tried alone so that no guard can hide the absence of
// another.
TEST(PaletteEntries, GuardsKeepThePaletteShut) {
  MainViewState state;
  EXPECT_TRUE(palette_may_open(state, false, false));
  EXPECT_FALSE(palette_may_open(state, true, false));
  EXPECT_FALSE(palette_may_open(state, false, true));
  state.create_local_open = true;
  EXPECT_FALSE(palette_may_open(state, false, false));
}

bridge::BackendView backend(std::string_view url, bridge::BackendFetchStatus status) {
  bridge::BackendView view;
  view.url = *utils::Url::parse(url);
  view.status = std::move(status);
  return view;
}

// The first argument becomes is_first, the mark the sidebar footer looks for when choosing an
// account.
bridge::AccountView account(std::string name, bool first, utils::AuthProviderConfig provider) {
  bridge::AccountView view;
  view.user_info.username = std::move(name);
  view.is_first = first;
  view.provider = std::move(provider);
  return view;
}

TEST(SidebarModel, CountsLabelsDotsAndActiveItems) {
  LanguageScope english(utils::Language::English);
  constexpr std::string_view kOne = "http://127.0.0.1:4001/one";
  constexpr std::string_view kTwo = "http://127.0.0.1:4002/two/";
  // The first two backends share a host, and their labels show host and path without scheme, port
  // or trailing slash. The third is alone on its host and is labelled "solo.example", without its
  // path.
  const std::vector<bridge::BackendView> backends = {
      backend(kOne, bridge::BackendFetchStatus::Ready{2}),
      backend(kTwo, bridge::BackendFetchStatus::Refreshing{}),
      backend("https://solo.example/x/", bridge::BackendFetchStatus::Offline{}),
  };
  // The backend of "d" is not among those listed. It therefore counts under "All instances" but in
  // no backend row, nor as local: the other rows add up to 2 + 0 + 0 + 1 = 3 against a total of 4.
  const std::vector<bridge::InstanceView> instances = {
      instance("a", "A", InstanceStatus::Installed{}, true, kOne),
      instance("b", "B", InstanceStatus::Available{}, false, kOne),
      instance("c", "C", InstanceStatus::Installed{}, true),
      instance("d", "D", InstanceStatus::Unlisted{}, true, "http://gone.example/"),
  };
  MainViewState state;
  SidebarModel model = sidebar_model(state, instances, backends, {});
  // One row for all instances, three for backends and one for local ones. The loop below indexes
  // by this number, so a mismatch has to end the test here.
  ASSERT_EQ(model.library.size(), 5u);
  struct Row {
    const char* label;
    std::size_t count;
    bool active;
    // Position of the expected alternative in the fetch status variant: 1 for Refreshing, 2 for
    // Ready, 3 for Offline. Reordering those alternatives means changing these numbers. Rows that
    // stand for no backend have no status.
    std::optional<std::size_t> status;
  };
  const Row rows[] = {{"All instances", 4, true, std::nullopt},
                      {"127.0.0.1/one", 2, false, 2},
                      {"127.0.0.1/two", 0, false, 1},
                      {"solo.example", 0, false, 3},
                      {"Local", 1, false, std::nullopt}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(rows[i].label);
    EXPECT_EQ(model.library[i].label, rows[i].label);
    EXPECT_EQ(model.library[i].count, rows[i].count);
    EXPECT_EQ(model.library[i].active, rows[i].active);
    EXPECT_EQ(model.library[i].status.has_value(), rows[i].status.has_value());
    if (rows[i].status) {
      EXPECT_EQ(model.library[i].status->index(), *rows[i].status);
    }
  }
  EXPECT_EQ(
      model.library[1].target,
      (SidebarTarget{LibraryFilter(library_filter::Backend{std::string(kOne)}), page::Library{}}));
  // A single backend in Refreshing is enough to set this; the model built below without backends
  // has it false.
  EXPECT_TRUE(model.refreshing);
  EXPECT_EQ(model.account_title, "Accounts");
  EXPECT_EQ(model.account_subtitle, "No accounts");

  // An instance page keeps the filter's item active; the manage pages show none.
  state.library_filter = library_filter::Local{};
  state.page = page::Instance{"c"};
  // Without backends only the "all" and "local" rows remain, so index 1 now means local.
  model = sidebar_model(state, instances, {}, {});
  ASSERT_EQ(model.library.size(), 2u);
  EXPECT_FALSE(model.library[0].active);
  EXPECT_TRUE(model.library[1].active);
  EXPECT_FALSE(model.refreshing);
  // The Local filter stays set throughout this loop, so the local row goes inactive because of the
  // page alone. Backends and Settings light up their own items in manage, whereas Accounts has a
  // separate flag.
  for (const Page& shown :
       {Page(page::Accounts{}), Page(page::Backends{}), Page(page::Settings{})}) {
    state.page = shown;
    model = sidebar_model(state, instances, {}, {});
    EXPECT_FALSE(model.library[1].active);
    EXPECT_EQ(model.manage[0].active, shown.kind() == PageKind::Backends);
    EXPECT_EQ(model.manage[1].active, shown.kind() == PageKind::Settings);
    EXPECT_EQ(model.account_active, shown.kind() == PageKind::Accounts);
  }
}

TEST(SidebarModel, FooterShowsTheMarkedAccountElseTheFirst) {
  // Steve comes first in both lists and only Alex's mark differs, so a change of footer between
  // the two models can only come from is_first.
  const std::vector<bridge::AccountView> unmarked = {
      account("Steve", false, utils::MicrosoftProviderConfig{}),
      account("Alex", false, utils::OfflineProviderConfig{})};
  const std::vector<bridge::AccountView> marked = {
      account("Steve", false, utils::MicrosoftProviderConfig{}),
      account("Alex", true, utils::OfflineProviderConfig{})};
  LanguageScope russian(utils::Language::Russian);
  MainViewState state;
  SidebarModel model = sidebar_model(state, {}, {}, unmarked);
  EXPECT_EQ(model.account_title, "Steve");
  EXPECT_EQ(model.account_subtitle, "Microsoft");
  model = sidebar_model(state, {}, {}, marked);
  EXPECT_EQ(model.account_title, "Alex");
  EXPECT_EQ(model.account_subtitle, "Офлайн");
  // With no accounts the footer falls back to translated placeholder text. The library rows for
  // all and local instances are still there, with the local count at zero.
  model = sidebar_model(state, {}, {}, {});
  EXPECT_EQ(model.account_title, "Аккаунты");
  EXPECT_EQ(model.account_subtitle, "Нет аккаунтов");
  EXPECT_EQ(model.library[0].label, "Все инстансы");
  EXPECT_EQ(model.library[1].label, "Локальные");
  EXPECT_EQ(model.library[1].count, 0u);
}

}  // namespace
}  // namespace tarvin::frontend
