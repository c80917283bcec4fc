/*
 * Feeds backend events one at a time through apply_backend_event and checks what each leaves in
 * the UI entities, the log, the clipboard and the current language. The fixture owns the entities,
 * and the context it passes along points at them, so an event's effect is read straight from the
 * entity. No test here runs the event loop: the result must be in place when apply returns. Signal
 * spies are attached before the events they count, and several totals are checked only at the end,
 * so adding or removing an event midway also changes the expected count.
 */
#include "frontend/processor.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/context.hpp"
#include "qt_app.hpp"
#include "support/language_scope.hpp"
#include "support/log_capture.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

namespace log = utils::log;
using bridge::InstanceStatus;

using test::LanguageScope;

// The handle is moved into the view first, and the display name is built from view.handle because
// the parameter is already moved from by then. A handle "a" gives "Pack a".
bridge::InstanceView view(std::string handle, InstanceStatus status) {
  bridge::InstanceView view;
  view.handle = std::move(handle);
  view.display_name = "Pack " + view.handle;
  view.status = std::move(status);
  return view;
}

// Each call allocates a new list holding one entry at 3 of 10, so two calls never share a pointer.
// The progress test relies on this to tell one update's list from another's by address.
bridge::TaskStages stages(std::string label) {
  bridge::TaskEntry entry;
  entry.label = std::make_shared<const std::string>(std::move(label));
  entry.current = 3;
  entry.total = 10;
  return std::make_shared<const std::vector<bridge::TaskEntry>>(
      std::vector<bridge::TaskEntry>{entry});
}

// GoogleTest builds a new fixture for each test, so entities, ids and queued state don't carry
// over. The members depend on their order: the context takes the entities and the bridge's command
// channel, so both must be declared before it.
class FrontendProcessor : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the application may not exist yet while they
  // are constructed. A QWidget member would need it earlier, as the first member.
  FrontendProcessor() { testing::qt_app(); }

  void apply(bridge::BackendEvent event) { apply_backend_event(context, std::move(event)); }

  UiEntities entities;
  bridge::Bridge bridge = bridge::make_bridge();
  LauncherContext context{"/data", entities, bridge.frontend.commands};
  // Toast texts such as "Link copied" depend on the current language, so the tests start from
  // English whatever the process was using.
  LanguageScope language{utils::Language::English};
};

TEST_F(FrontendProcessor, EntitiesStartEmptyOnTheCheckingScreen) {
  EXPECT_TRUE(entities.instances.instances().empty());
  EXPECT_TRUE(entities.backends.backends().empty());
  EXPECT_TRUE(entities.accounts.accounts().empty());
  EXPECT_FALSE(entities.auth_session.target());
  EXPECT_FALSE(entities.auth_session.prompt());
  EXPECT_EQ(entities.auth_session.qr_image(), nullptr);
  EXPECT_TRUE(entities.notifications.notifications().empty());
  // Ids count up from 0 and the counter never drops when it is read: after six notices it stands
  // at 6.
  EXPECT_EQ(entities.notifications.next_id(), 0u);
  EXPECT_EQ(entities.settings.settings(), (bridge::LauncherSettingsView{"en", false, false}));
  const LocalCreateEntries& local = entities.local_create;
  EXPECT_EQ(local.latest_release(), "");
  EXPECT_FALSE(local.pending_loader_request());
  // The version lists are shared pointers that are set even before any load, so readers may
  // dereference them without a null check. The assertion guards the dereference that follows.
  ASSERT_NE(local.game_versions(), nullptr);
  EXPECT_TRUE(local.game_versions()->empty());
  ASSERT_NE(local.loader_versions(), nullptr);
  EXPECT_TRUE(local.loader_versions()->empty());
  EXPECT_FALSE(local.game_versions_error() || local.loader_versions_error());
  EXPECT_FALSE(local.loading_game_versions() || local.loading_loader_versions());
  // The status starts as Checking, not as absent. An absent status means there is nothing for the
  // update screen to show, so starting without one would open the main view before the check had
  // answered.
  EXPECT_EQ(entities.update.status(), bridge::UpdateState{bridge::UpdateState::Checking{}});
  EXPECT_TRUE(entities.java_resolve.pending().empty());
  EXPECT_TRUE(entities.java_resolve.results().empty());
  // The context points at these very entities.
  EXPECT_EQ(context.update, &entities.update);
  EXPECT_EQ(context.notifications, &entities.notifications);
  EXPECT_EQ(context.data_dir, "/data");
}

// A progress event names an instance by handle, and its stages are taken only if the first view
// with that handle is Installing or Launching. Any other case must leave the list alone and send
// no signal.
TEST_F(FrontendProcessor, ProgressReachesOnlyTheFirstViewWithTheHandleWhileItRuns) {
  QSignalSpy changes(&entities.instances, &InstanceEntries::changed);
  auto list = std::make_shared<const std::vector<bridge::InstanceView>>(
      std::vector{view("a", InstanceStatus::Installing{}), view("b", InstanceStatus::Launching{}),
                  view("c", InstanceStatus::Installed{}), view("d", InstanceStatus::Running{}),
                  view("d", InstanceStatus::Installing{})});
  apply(bridge::InstancesChanged{list});
  ASSERT_EQ(changes.count(), 1);
  ASSERT_EQ(entities.instances.instances(), *list);
  list.reset();  // the entity keeps its own copy

  struct Row {
    const char* handle;
    bool applies;
  };
  // "c" is Installed and the first "d" is Running, so neither takes stages. "zz" names no view,
  // and "A" shows that handles are compared with their case. The later "d" is Installing, but the
  // search must not go on to it.
  const Row rows[] = {{"a", true},  {"b", true},   {"c", false},
                      {"d", false}, {"zz", false}, {"A", false}};
  for (const Row& row : rows) {
    // Clearing the spy for each row makes the count belong to that row's event alone: 1 if it
    // applied, 0 if not.
    changes.clear();
    const bridge::TaskStages tasks = stages(row.handle);
    apply(bridge::InstanceProgress{row.handle, tasks});
    EXPECT_EQ(changes.count(), row.applies ? 1 : 0) << row.handle;
    if (!row.applies) continue;
    const auto& views = entities.instances.instances();
    // Only rows that apply get here, and their handles are in the list, so the search result can
    // be dereferenced. It is the first match, the same one the event must update.
    const auto& status =
        std::ranges::find(views, std::string(row.handle), &bridge::InstanceView::handle)->status;
    // "a" is Installing and "b" is Launching, and each state has its own tasks field. With any
    // other state the second std::get would throw instead of giving a wrong pointer.
    const bridge::TaskStages* held = std::holds_alternative<InstanceStatus::Installing>(status)
                                         ? &std::get<InstanceStatus::Installing>(status).tasks
                                         : &std::get<InstanceStatus::Launching>(status).tasks;
    // Comparing addresses shows that the event's list is kept and not copied. Equal contents would
    // not be enough to prove that.
    EXPECT_EQ(held->get(), tasks.get()) << "the shared list itself";
  }
  // The second "d" never got the stages.
  EXPECT_EQ(std::get<InstanceStatus::Installing>(entities.instances.instances()[4].status).tasks,
            nullptr);
}

// The new list takes the place of the old one without merging. Two equal accounts stay two, and an
// empty list removes both. The signal totals, two for accounts and one for backends, also show
// that neither event signals the other list.
TEST_F(FrontendProcessor, ListsAreReplacedWhole) {
  QSignalSpy accounts(&entities.accounts, &AccountEntries::changed);
  QSignalSpy backends(&entities.backends, &BackendList::changed);
  bridge::AccountView account;
  account.user_info.username = "Steve";
  apply(bridge::AccountsChanged{
      std::make_shared<const std::vector<bridge::AccountView>>(std::vector{account, account})});
  bridge::BackendView backend;
  backend.url = *utils::Url::parse("https://packs.example/");
  backend.status = bridge::BackendFetchStatus::Ready{3};
  apply(bridge::BackendsChanged{
      std::make_shared<const std::vector<bridge::BackendView>>(std::vector{backend})});
  EXPECT_EQ(entities.accounts.accounts().size(), 2u);
  EXPECT_EQ(entities.backends.backends(), std::vector{backend});
  // An empty list is passed as a pointer to an empty vector, not as a null pointer.
  apply(bridge::AccountsChanged{std::make_shared<const std::vector<bridge::AccountView>>()});
  EXPECT_TRUE(entities.accounts.accounts().empty());
  EXPECT_EQ(accounts.count(), 2);
  EXPECT_EQ(backends.count(), 1);
}

TEST_F(FrontendProcessor, OnlyTheExactCodeRuSwitchesToRussian) {
  QSignalSpy changes(&entities.settings, &LauncherSettingsEntries::changed);
  struct Row {
    const char* code;
    utils::Language language;
  };
  // "ru" comes before each other code so that every fallback has to switch away from Russian. If
  // two English rows stood together, the second would pass even if its event did nothing.
  const Row rows[] = {{"ru", utils::Language::Russian}, {"en", utils::Language::English},
                      {"ru", utils::Language::Russian}, {"RU", utils::Language::English},
                      {"ru", utils::Language::Russian}, {"ru-RU", utils::Language::English},
                      {"ru", utils::Language::Russian}, {"ru_RU", utils::Language::English},
                      {"ru", utils::Language::Russian}, {"", utils::Language::English},
                      {"ru", utils::Language::Russian}, {"rus", utils::Language::English}};
  for (const Row& row : rows) {
    apply(bridge::SettingsChanged{{row.code, true, false}});
    EXPECT_EQ(utils::current_language(), row.language) << row.code;
    // The code is stored as it came, also when it isn't recognised: "RU" selects English but is
    // still "RU" in the settings.
    EXPECT_EQ(entities.settings.settings(), (bridge::LauncherSettingsView{row.code, true, false}));
  }
  EXPECT_EQ(changes.count(), std::ssize(rows));
}

// Each prompt replaces the target, the prompt and the QR picture together, and AuthFinished clears
// all three. The five signals are two finishes and three prompts. Only the prompts are logged,
// which gives the three lines checked at the end.
TEST_F(FrontendProcessor, SignInPromptIsStoredAndLoggedWithoutItsDeviceCode) {
  // The capture has to exist before the first event, or the lines it is meant to check would
  // already be gone.
  test::LogCapture logs;
  QSignalSpy changes(&entities.auth_session, &AuthSession::changed);
  apply(bridge::AuthFinished{});  // nothing to clear: still a change
  EXPECT_EQ(changes.count(), 1);

  const bridge::AuthPrompt code_prompt =
      bridge::AuthPrompt::LinkCode{"https://login.example/device", "ABCD-1234"};
  apply(bridge::AuthPromptEvent{bridge::AuthTarget::AddAccount{}, code_prompt});
  EXPECT_EQ(entities.auth_session.prompt(), code_prompt);
  EXPECT_EQ(entities.auth_session.target(), bridge::AuthTarget{bridge::AuthTarget::AddAccount{}});
  // The QR code holds the link alone.
  const auto first_image = entities.auth_session.qr_image();
  ASSERT_NE(first_image, nullptr);
  // Sizes are compared here, not pixels. A longer text can need a larger QR version, so a picture
  // that also carried the code could come out with a different size.
  EXPECT_EQ(first_image->image.size(),
            component::render_auth_qr_image("https://login.example/device")->image.size());
  const bridge::AuthPrompt link = bridge::AuthPrompt::Link{"https://t.example/bot?start=\"x\""};
  apply(bridge::AuthPromptEvent{bridge::AuthTarget::Instance{"pack-1"}, link});
  EXPECT_EQ(entities.auth_session.prompt(), link);
  ASSERT_NE(entities.auth_session.qr_image(), nullptr);
  // Each new prompt gets a new picture with its own id. The test still holds the first picture, so
  // its id can be read after the entity has replaced it.
  EXPECT_NE(entities.auth_session.qr_image()->id, first_image->id);
  // A link no QR code can hold still shows its prompt, without a picture.
  const bridge::AuthPrompt huge = bridge::AuthPrompt::Link{std::string(4000, 'x')};
  // Lower-case letters need the QR byte mode, which holds at most 2953 bytes, so 4000 of them
  // can't be encoded. The picture must then become null and not remain the one of the previous
  // link.
  apply(bridge::AuthPromptEvent{bridge::AuthTarget::AddAccount{}, huge});
  EXPECT_EQ(entities.auth_session.prompt(), huge);
  EXPECT_EQ(entities.auth_session.qr_image(), nullptr);
  apply(bridge::AuthFinished{});
  EXPECT_FALSE(entities.auth_session.target() || entities.auth_session.prompt());
  EXPECT_EQ(entities.auth_session.qr_image(), nullptr);
  EXPECT_EQ(changes.count(), 5);

  const auto lines = logs.with_target("launcher_frontend::processor");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, log::Level::Info);
  // The link is logged in full, while the code is replaced by three stars whatever its length.
  EXPECT_EQ(lines[0].message,
            R"(Auth prompt received: AddAccount LinkCode { url: "https://login.example/device", )"
            R"(code: "***" })");
  // Quotes inside a value are escaped, so the link's own quotes can't be taken for the end of the
  // field.
  EXPECT_EQ(lines[1].message, R"(Auth prompt received: Instance { handle: "pack-1" } )"
                              R"(Link { url: "https://t.example/bot?start=\"x\"" })");
  // This goes through the captured records of all targets, not just the processor's, because the
  // code must not reach the log by another route either.
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.line.find("ABCD-1234"), std::string::npos) << record.line;
  }
  EXPECT_EQ(masked_prompt_debug(bridge::AuthPrompt::LinkCode{"u", ""}),
            R"(LinkCode { url: "u", code: "" })");
}

// One notice has two outputs: the log gets the text unchanged, and the toast gets a shortened
// form. The level decides both the log level and the toast's kind, but not one to one, since kinds
// Info and Success are both logged as Info.
TEST_F(FrontendProcessor, NoticesAreLoggedWholeAndToastedShort) {
  test::LogCapture logs;
  struct Row {
    // A plain number lets the table hold 9, which lies beyond the levels in the other rows. Such a
    // level is logged as Error, and its number is carried over into the toast's kind unchanged.
    std::uint8_t level;
    log::Level logged;
    NotificationKind kind;
  };
  const Row rows[] = {{0, log::Level::Info, NotificationKind::Info},
                      {1, log::Level::Info, NotificationKind::Success},
                      {2, log::Level::Warn, NotificationKind::Warning},
                      {3, log::Level::Error, NotificationKind::Error},
                      {9, log::Level::Error, static_cast<NotificationKind>(9)}};
  // The toast keeps the first and the last part of the first line. "Install failed" and
  // "connection reset" remain, while "download" between them and everything after the line break
  // are dropped.
  const std::string text = "Install failed: download: connection reset\nat line 2";
  for (const Row& row : rows) {
    logs.clear();
    apply(bridge::Notify{text, static_cast<bridge::NotificationLevel>(row.level)});
    const auto lines = logs.with_target("launcher_frontend::processor");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, row.logged) << int(row.level);
    EXPECT_EQ(lines[0].message, text);
    // New toasts are added at the end, so the last one belongs to the notice just applied.
    const Notification& toast = entities.notifications.notifications().back();
    EXPECT_EQ(toast.kind, row.kind);
    EXPECT_EQ(toast.text, "Install failed: connection reset");
  }
  apply(bridge::Notify{"", bridge::NotificationLevel::Error});
  EXPECT_EQ(entities.notifications.notifications().back().text, "");
  // Five rows and the empty notice make six toasts with ids 0 to 5, so an empty text still uses up
  // an id.
  EXPECT_EQ(entities.notifications.next_id(), 6u);
}

TEST_F(FrontendProcessor, GameExitsAreLoggedOnly) {
  test::LogCapture logs;
  QSignalSpy instances(&entities.instances, &InstanceEntries::changed);
  using Kind = bridge::InstanceExitKind;
  struct Row {
    bridge::InstanceExitStatus status;
    log::Level level;
    const char* line;
  };
  // The exit code appears only in the line for ExitedWithCode, and the text only in the one for
  // FailedToLaunch. A termination is logged as Info like a normal exit, while a code such as -1 or
  // 137 is a warning.
  const Row rows[] = {
      {{Kind::ExitedSuccessfully, 0, {}}, log::Level::Info, "Instance p exited successfully"},
      {{Kind::ExitedWithCode, -1, {}}, log::Level::Warn, "Instance p exited with code -1"},
      {{Kind::ExitedWithCode, 137, {}}, log::Level::Warn, "Instance p exited with code 137"},
      {{Kind::Terminated, 0, {}}, log::Level::Info, "Instance p was terminated"},
      {{Kind::FailedToLaunch, 0, "no java"},
       log::Level::Error,
       "Instance p failed to launch: no java"},
  };
  for (const Row& row : rows) {
    logs.clear();
    apply(bridge::InstanceExited{"p", row.status});
    const auto lines = logs.with_target("launcher_frontend::processor");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, row.level);
    EXPECT_EQ(lines[0].message, row.line);
  }
  EXPECT_EQ(instances.count(), 0);
  EXPECT_TRUE(entities.notifications.notifications().empty());
}

// Game version results are taken without any request. Loader results must match the latest request
// in both game version and loader, because the user may have picked something else before an
// answer arrives.
TEST_F(FrontendProcessor, VersionListsAnswerOnlyTheirRequest) {
  LocalCreateEntries& local = entities.local_create;
  QSignalSpy games(&local, &LocalCreateEntries::game_versions_changed);
  QSignalSpy loaders(&local, &LocalCreateEntries::loader_versions_changed);
  using Versions = std::vector<bridge::GameVersion>;
  apply(bridge::GameVersionsLoaded{
      "1.21",
      std::make_shared<const Versions>(Versions{{"1.21", "release"}, {"24w1a", "snapshot"}}),
      std::nullopt});
  EXPECT_EQ(local.latest_release(), "1.21");
  EXPECT_EQ(local.game_versions()->size(), 2u);

  // A new load keeps the old list on screen and clears the last error.
  apply(bridge::GameVersionsLoaded{"", std::make_shared<const Versions>(), "offline"});
  // A failed load brings its own empty list, which replaces the 1.21 list. It is starting a load
  // that keeps the old list, not failing one.
  EXPECT_EQ(local.game_versions_error(), "offline");
  EXPECT_TRUE(local.game_versions()->empty());
  apply(bridge::GameVersionsLoaded{
      "1.20", std::make_shared<const Versions>(Versions{{"1.20", "release"}}), std::nullopt});
  local.start_game_versions_load();
  EXPECT_TRUE(local.loading_game_versions());
  EXPECT_FALSE(local.game_versions_error());
  EXPECT_EQ(local.latest_release(), "1.20");
  EXPECT_EQ(local.game_versions()->size(), 1u);
  // Three results and one start make four signals.
  EXPECT_EQ(games.count(), 4);

  using Strings = std::vector<std::string>;
  // Builds a loader answer for a given game and loader. Without the last argument it counts as a
  // success.
  auto answer = [](const char* game, bridge::LoaderKind loader, Strings versions,
                   std::optional<std::string> error = std::nullopt) {
    return bridge::LoaderVersionsLoaded{game, loader, std::make_shared<const Strings>(versions),
                                        std::move(error)};
  };
  // No request yet: dropped.
  apply(answer("1.20", bridge::LoaderKind::Fabric, {"0.15"}));
  EXPECT_TRUE(local.loader_versions()->empty());
  local.start_loader_versions_load("A", bridge::LoaderKind::Fabric);
  // The second request replaces the first while that is still unanswered, so an answer for A no
  // longer matches.
  local.start_loader_versions_load("B", bridge::LoaderKind::Fabric);
  EXPECT_TRUE(local.loading_loader_versions());
  apply(answer("A", bridge::LoaderKind::Fabric, {"0.15"}));  // late, for A
  apply(answer("B", bridge::LoaderKind::Forge, {"47.1"}));   // other loader
  // A dropped answer must leave the loading state on, since the answer for B and Fabric is still
  // to come.
  EXPECT_TRUE(local.loading_loader_versions());
  EXPECT_TRUE(local.loader_versions()->empty());
  apply(answer("B", bridge::LoaderKind::Fabric, {}, "timed out"));
  EXPECT_FALSE(local.loading_loader_versions());
  EXPECT_EQ(local.loader_versions_error(), "timed out");
  // The request is kept after its answer, also after a failed one, so its presence doesn't mean
  // that a load is running. The loading flag tells that.
  EXPECT_EQ(local.pending_loader_request(), (LoaderRequest{"B", bridge::LoaderKind::Fabric}));
  // A new request empties the list and clears the error.
  local.start_loader_versions_load("B", bridge::LoaderKind::NeoForge);
  EXPECT_FALSE(local.loader_versions_error());
  apply(answer("B", bridge::LoaderKind::NeoForge, {"21.0.1", "21.0.2"}));
  EXPECT_EQ(*local.loader_versions(), (Strings{"21.0.1", "21.0.2"}));
  // Three requests and five answers make eight, so the three dropped answers are signalled as
  // well.
  EXPECT_EQ(loaders.count(), 8);
}

TEST_F(FrontendProcessor, UpdateStatusKeepsOnlyScreenStates) {
  QSignalSpy changes(&entities.update, &UpdateEntries::changed);
  using State = bridge::UpdateState;
  // Idle and UpToDate clear the status, and the other states are stored. Each clearing row follows
  // a stored one, so the check can't pass on a status that was already absent.
  const std::pair<State, bool> rows[] = {{State::Downloading{10, 20}, true},
                                         {State::Idle{}, false},
                                         {State::Failed{false, "bad signature"}, true},
                                         {State::UpToDate{}, false},
                                         {State::Applying{}, true},
                                         {State::ReadOnlyFilesystem{}, true},
                                         {State::Checking{}, true}};
  for (const auto& [state, kept] : rows) {
    apply(bridge::UpdateStatus{state});
    if (kept) {
      EXPECT_EQ(entities.update.status(), state);
    } else {
      EXPECT_FALSE(entities.update.status());
    }
  }
  // Clearing the status is signalled just like storing one, giving seven signals for seven rows.
  EXPECT_EQ(changes.count(), std::ssize(rows));
}

TEST_F(FrontendProcessor, JavaAnswersEndTheRequestAndKeepAnAbsentPath) {
  JavaResolveCache& java = entities.java_resolve;
  QSignalSpy resolved(&java, &JavaResolveCache::resolved);
  QSignalSpy changes(&java, &JavaResolveCache::changed);
  java.request("p");
  // Asking again for the same instance adds no second pending entry.
  java.request("p");
  EXPECT_EQ(java.pending().size(), 1u);
  apply(bridge::JavaResolved{"p", std::nullopt});
  EXPECT_FALSE(java.is_pending("p"));
  ASSERT_TRUE(java.results().contains("p"));
  // An answer without a path is stored as an entry holding nothing, which differs from having no
  // entry: "p" was answered, "q" was not. Code that reads the results must check for the key
  // before the path.
  EXPECT_EQ(java.results().at("p"), std::nullopt);
  EXPECT_FALSE(java.results().contains("q"));
  apply(bridge::JavaResolved{"p", "/usr/bin/java"});
  apply(bridge::JavaResolved{"q", "/opt/java"});  // never asked: stored all the same
  EXPECT_EQ(java.results().at("p"), "/usr/bin/java");
  EXPECT_EQ(java.results().size(), 2u);
  // Two requests and three answers make five signals, the repeated request included.
  ASSERT_EQ(resolved.count(), 5);
  // The first index picks the emission and the second its argument, which is the instance handle
  // as a std::string.
  EXPECT_EQ(resolved.at(0).at(0).value<std::string>(), "p");
  EXPECT_EQ(resolved.at(4).at(0).value<std::string>(), "q");
  EXPECT_EQ(changes.count(), 5);
}

TEST_F(FrontendProcessor, AnUploadedLogsLinkGoesToTheClipboard) {
  for (const auto language : {utils::Language::English, utils::Language::Russian}) {
    // Replaces the fixture's English for one pass. It must be set before the event, because the
    // toast's text is already translated when it is stored.
    LanguageScope scope(language);
    apply(bridge::LogUploaded{"https://paste.example/abc"});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://paste.example/abc");
    const Notification& toast = entities.notifications.notifications().back();
    EXPECT_EQ(toast.kind, NotificationKind::Success);
    EXPECT_EQ(toast.text,
              language == utils::Language::Russian ? "Ссылка скопирована" : "Link copied");
  }
}

}  // namespace
}  // namespace tarvin::frontend
