/*
 * Checks the state logic behind the main view: what happens on each frame prologue, on navigation,
 * on going back, and how log paths are built. The tests run on plain values, handing instance and
 * backend lists to free functions that read or change a MainViewState. The prologue tests carry
 * one state through successive calls, so their steps depend on order, while the table-driven
 * navigation tests build a new state for each row.
 */
#include "frontend/pages/main_view/main_view_state.hpp"

#include <gtest/gtest.h>

namespace tarvin::frontend {
namespace {

using bridge::InstanceStatus;

// The handle doubles as display name and folder name, so tests that use this helper cannot tell
// the three apart. Leaving out the backend gives a local instance.
bridge::InstanceView instance(std::string handle,
                              InstanceStatus status = InstanceStatus::Installed{},
                              std::optional<std::string_view> backend = std::nullopt) {
  bridge::InstanceView view;
  view.handle = std::move(handle);
  view.display_name = view.handle;
  view.folder_name = view.handle;
  view.status = std::move(status);
  // The inner star unwraps the optional argument and the outer one the parse result, which is not
  // checked first, so a URL passed here has to be one that parses.
  if (backend) view.backend_url = *utils::Url::parse(*backend);
  return view;
}

bridge::BackendView backend(std::string_view url) {
  bridge::BackendView view;
  view.url = *utils::Url::parse(url);
  return view;
}

constexpr std::string_view kOne = "http://127.0.0.1/one";
constexpr std::string_view kTwo = "http://127.0.0.1/two";

TEST(MainViewPrologue, MinimisesOnceForTheFirstRunningInstanceAndActivatesWhenItEnds) {
  // One state lives through all the steps, because minimized_for is the memory under test. "a
  // still runs" has the same inputs as "a runs" but expects no effects, since the handle was
  // stored one step earlier. Reordering or removing a row changes what later rows should expect.
  MainViewState state;
  std::vector<bridge::InstanceView> list = {instance("a"), instance("b")};
  struct Step {
    const char* name;
    InstanceStatus a;
    InstanceStatus b;
    bool hide;
    // The first flag asks for the window to be minimised, the second for it to be activated. An
    // empty initialiser means neither.
    PrologueEffects expected;
    std::vector<std::string> tracked;
  };
  // Launching does not start tracking (second row) but does keep it going (ninth row). The hide
  // setting matters only for starting: when "a" exits with it off, activation is still expected,
  // yet the running "b" is not picked up until the next row turns the setting on and expects
  // {true, false} with "b" tracked.
  const Step steps[] = {
      {"nothing runs", InstanceStatus::Installed{}, InstanceStatus::Installed{}, true, {}, {}},
      {"a launches", InstanceStatus::Launching{}, InstanceStatus::Installed{}, true, {}, {}},
      {"a runs",
       InstanceStatus::Running{},
       InstanceStatus::Installed{},
       true,
       {true, false},
       {"a"}},
      {"a still runs", InstanceStatus::Running{}, InstanceStatus::Installed{}, true, {}, {"a"}},
      {"b runs too, only the first is looked at",
       InstanceStatus::Running{},
       InstanceStatus::Running{},
       true,
       {},
       {"a"}},
      {"setting off, a keeps running",
       InstanceStatus::Running{},
       InstanceStatus::Running{},
       false,
       {},
       {"a"}},
      {"a exits with the setting off: still activated",
       InstanceStatus::Installed{},
       InstanceStatus::Running{},
       false,
       {false, true},
       {}},
      {"setting on again: b is now first",
       InstanceStatus::Installed{},
       InstanceStatus::Running{},
       true,
       {true, false},
       {"b"}},
      {"b launching again counts as alive",
       InstanceStatus::Installed{},
       InstanceStatus::Launching{},
       true,
       {},
       {"b"}},
      {"b failed",
       InstanceStatus::Installed{},
       InstanceStatus::LaunchFailed{"x"},
       true,
       {false, true},
       {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    list[0].status = step.a;
    list[1].status = step.b;
    EXPECT_EQ(run_prologue(state, list, {}, step.hide), step.expected);
    // Checked after the call above because run_prologue updates the set. The expected vector is
    // turned into a set so that order plays no part.
    EXPECT_EQ(state.minimized_for,
              std::unordered_set<std::string>(step.tracked.begin(), step.tracked.end()));
  }
}

TEST(MainViewPrologue, ADeletedTrackedInstanceActivatesAndStalePagesAndFiltersFallBack) {
  MainViewState state;
  std::vector<bridge::InstanceView> list = {instance("a", InstanceStatus::Running{}, kOne)};
  const std::vector<bridge::BackendView> backends = {backend(kOne)};
  // Puts "a" into minimized_for, without which the deletion below would have nothing to activate
  // for. The extra parentheses stop the preprocessor from splitting the macro argument at the
  // comma inside the braces.
  EXPECT_EQ(run_prologue(state, list, backends, true), (PrologueEffects{true, false}));

  state.page = page::Instance{"a"};
  state.library_filter = library_filter::Backend{std::string(kOne)};
  EXPECT_EQ(run_prologue(state, list, backends, true), PrologueEffects{});
  EXPECT_EQ(state.page, Page(page::Instance{"a"}));
  EXPECT_EQ(state.library_filter, LibraryFilter(library_filter::Backend{std::string(kOne)}));

  // Here the instance vanishes from the list instead of changing status. With the backends passed
  // as empty too, a single call has to activate the window, leave the instance page and drop the
  // backend filter.
  list.clear();
  EXPECT_EQ(run_prologue(state, list, {}, true), (PrologueEffects{false, true}));
  EXPECT_EQ(state.page, Page(page::Library{}));
  EXPECT_EQ(state.library_filter, LibraryFilter(library_filter::All{}));

  // Handles and URLs compare byte for byte.
  list = {instance("a")};
  // These values differ from the listed ones only by letter case and by a trailing slash, which is
  // enough for both to count as stale.
  state.page = page::Instance{"A"};
  state.library_filter = library_filter::Backend{"http://127.0.0.1/one/"};
  run_prologue(state, list, backends, false);
  EXPECT_EQ(state.page, Page(page::Library{}));
  EXPECT_EQ(state.library_filter, LibraryFilter(library_filter::All{}));

  // Other pages and filters are left alone.
  state.page = page::Settings{};
  // Neither value names a handle or URL, so even empty lists cannot make it stale.
  state.library_filter = library_filter::Local{};
  run_prologue(state, {}, {}, false);
  EXPECT_EQ(state.page, Page(page::Settings{}));
  EXPECT_EQ(state.library_filter, LibraryFilter(library_filter::Local{}));
}

TEST(MainViewNavigation, FilterAndTabResets) {
  // Two instances share a backend, one has a different backend and one has none, which allows
  // moves within a backend, across backends and between backend and local.
  const std::vector<bridge::InstanceView> list = {
      instance("one-a", InstanceStatus::Installed{}, kOne),
      instance("one-b", InstanceStatus::Available{}, kOne),
      instance("two-a", InstanceStatus::Installed{}, kTwo),
      instance("local", InstanceStatus::Installed{}),
  };
  const LibraryFilter all = library_filter::All{};
  const LibraryFilter one = library_filter::Backend{std::string(kOne)};
  const LibraryFilter local = library_filter::Local{};
  struct Case {
    const char* name;
    Page from;
    LibraryFilter filter;
    Page to;
    LibraryFilter filter_after;
    // Serves twice: as the expected return value of apply_navigation and as the choice of which
    // tab should be showing afterwards.
    bool instance_changed;
  };
  // With the filter on kOne, opening "two-a" resets it to All because that instance belongs to
  // kTwo, while "one-a" leaves it in place. "gone" is not in the list, so there is no backend to
  // compare and the filter stays. A change is judged against the page being left, which is why
  // reaching "one-a" from Settings counts as one.
  const Case cases[] = {
      {"same backend keeps the filter", page::Library{}, one, page::Instance{"one-a"}, one, true},
      {"another backend clears it", page::Library{}, one, page::Instance{"two-a"}, all, true},
      {"a local instance under a backend filter clears it", page::Library{}, one,
       page::Instance{"local"}, all, true},
      {"local under local keeps it", page::Library{}, local, page::Instance{"local"}, local, true},
      {"a backend instance under local clears it", page::Library{}, local, page::Instance{"one-a"},
       all, true},
      {"an unlisted instance leaves the filter alone", page::Library{}, one, page::Instance{"gone"},
       one, true},
      {"the same instance again is no change", page::Instance{"one-a"}, one,
       page::Instance{"one-a"}, one, false},
      {"another instance is a change", page::Instance{"one-a"}, one, page::Instance{"one-b"}, one,
       true},
      {"the same instance from another page is a change", page::Settings{}, all,
       page::Instance{"one-a"}, all, true},
      {"fixed pages never change the filter", page::Instance{"local"}, local, page::Backends{},
       local, false},
      {"back to the library keeps the filter", page::Instance{"one-a"}, one, page::Library{}, one,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainViewState state;
    state.page = c.from;
    state.library_filter = c.filter;
    // Starting on a tab other than Overview makes both outcomes visible: a reset moves to
    // Overview, and no reset leaves Account.
    state.instance_tab = InstanceTab::Account;
    EXPECT_EQ(apply_navigation(state, c.to, list), c.instance_changed);
    EXPECT_EQ(state.page, c.to);
    EXPECT_EQ(state.library_filter, c.filter_after);
    EXPECT_EQ(state.instance_tab,
              c.instance_changed ? InstanceTab::Overview : InstanceTab::Account);
  }
}

// The order is dialog, then prompt, then instance page, and anything else is passed on. The first
// row has all three conditions true at once, so it fails if the dialog loses its priority; the
// second does the same for the prompt over the instance page.
TEST(MainViewNavigation, GoBackTakesTheFirstCaseThatApplies) {
  struct Case {
    const char* name;
    bool create_local_open;
    bool prompt;
    Page page;
    GoBackCase expected;
  };
  const Case cases[] = {
      {"dialog over an instance page, prompt held", true, true, page::Instance{"a"},
       GoBackCase::CloseCreateLocal},
      {"prompt on an instance page", false, true, page::Instance{"a"}, GoBackCase::CancelAuth},
      {"prompt on the library", false, true, page::Library{}, GoBackCase::CancelAuth},
      {"library", false, false, page::Library{}, GoBackCase::PassOn},
      {"accounts", false, false, page::Accounts{}, GoBackCase::PassOn},
      {"backends", false, false, page::Backends{}, GoBackCase::PassOn},
      {"settings", false, false, page::Settings{}, GoBackCase::PassOn},
      {"instance", false, false, page::Instance{"a"}, GoBackCase::ToLibrary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainViewState state;
    state.create_local_open = c.create_local_open;
    state.page = c.page;
    EXPECT_EQ(go_back_case(state, c.prompt), c.expected);
  }
}

// The folder name goes unchanged into both the log file name and the instance directory, so
// "pack:b*c" keeps its colon and asterisk. The u8 literals build the expected paths from UTF-8
// whatever the platform's narrow encoding is, so a name decoded in another encoding would not
// match.
TEST(MainViewNavigation, LogPathsComposeTheFolderNameAsGiven) {
  const std::filesystem::path data = "/data dir";
  EXPECT_EQ(
      instance_log_paths(data, "pack"),
      (InstanceLogPaths{"/data dir/logs/launch-pack.log", "/data dir/instances/pack/minecraft"}));
  EXPECT_EQ(instance_log_paths(data, "pack:b*c"),
            (InstanceLogPaths{"/data dir/logs/launch-pack:b*c.log",
                              "/data dir/instances/pack:b*c/minecraft"}));
  // The name is UTF-8, also where paths are not (Windows).
  EXPECT_EQ(instance_log_paths(data, "Сборка"),
            (InstanceLogPaths{std::filesystem::path(u8"/data dir/logs/launch-Сборка.log"),
                              std::filesystem::path(u8"/data dir/instances/Сборка/minecraft")}));
}

}  // namespace
}  // namespace tarvin::frontend
