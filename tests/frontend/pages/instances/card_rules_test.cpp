/*
 * Checks the rules behind an instance card: its play button and account menu, status badge,
 * subtitle, task progress lines, context menu and optional mods popover. The instance, account and
 * task helpers build input views, the rule functions turn them into plain descriptions of what to
 * show, and the tests compare those field by field. Commands are compared as short strings made by
 * describe, which lets a table row state the expected command in words. Translated text is
 * resolved when a rule function runs, so the LanguageScope must be set up before the call. The
 * handle "h7" given by the instance helper reappears in the expected ids and commands.
 */
#include "frontend/pages/instances/card_rules.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "support/language_scope.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using Status = bridge::InstanceStatus;

using test::LanguageScope;

// Each flag sets one field: from_catalog gives the view a backend URL, and account_error fills
// launch_blocker, which the play control treats as a missing account. The folder exists unless a
// test says otherwise, whatever the status.
bridge::InstanceView instance(Status status, bool from_catalog, bool account_error,
                              bool folder_exists = true) {
  bridge::InstanceView view;
  view.handle = "h7";
  view.status = std::move(status);
  view.folder_exists = folder_exists;
  if (from_catalog) view.backend_url = utils::Url::parse("https://b1.example/").value();
  if (account_error) view.launch_blocker = "no account";
  return view;
}

bridge::AccountView account(std::string name, utils::AuthProviderConfig provider,
                            std::uint8_t id_byte) {
  bridge::AccountView view;
  // The byte makes the provider ids differ, so accounts in one list have distinct keys even when
  // their provider configurations are equal.
  view.key.provider_id = utils::Uuid(utils::Uuid::Bytes{id_byte});
  // The key takes a copy first because the next line moves from name; in the opposite order the
  // key would be built from a moved-from string.
  view.key.username = name;
  view.user_info.username = std::move(name);
  view.provider = std::move(provider);
  return view;
}

// The command kinds the play control sends, in words, for comparing.
std::string describe(const std::optional<bridge::UiCommand>& command) {
  // No command and an unrecognised command give different words, so a disabled button cannot be
  // mistaken for one that sends something unexpected.
  if (!command) return "none";
  // get_if takes a pointer to the variant, hence the address of the optional's content. The empty
  // case has already returned above.
  if (const auto* install = std::get_if<bridge::Install>(&*command)) {
    // The mode appears as its number, so renumbering that enum changes the expected strings. The
    // word "force" is added only when the flag is set, which means that "Install h7 mode 1" also
    // asserts an unforced install.
    return "Install " + install->handle + " mode " +
           std::to_string(static_cast<int>(install->mode)) + (install->force ? " force" : "");
  }
  if (const auto* launch = std::get_if<bridge::Launch>(&*command)) {
    // The username appears only when the command names an account. A plain "Launch h7" therefore
    // proves that the main button leaves the account open.
    return "Launch " + launch->handle + (launch->account ? " " + launch->account->username : "");
  }
  if (const auto* kill = std::get_if<bridge::Kill>(&*command)) return "Kill " + kill->handle;
  if (const auto* cancel = std::get_if<bridge::Cancel>(&*command))
    return "Cancel " + cancel->handle;
  if (const auto* retry = std::get_if<bridge::RetryLocalCreate>(&*command)) {
    return "RetryLocalCreate " + retry->handle;
  }
  // Any other kind of command ends here and fails the comparison in a readable way.
  return "other";
}

// The button depends on status, origin, folder and account together, and the order in which they
// are tested matters. Launching, running, installing and failed come before the account check, so
// those instances can still be stopped or retried without an account.
TEST(CardRules, PlayControlChoosesOneRowPerState) {
  const char* install = "Install h7 mode 1";
  const char* launch = "Launch h7";
  struct Row {
    const char* name;
    bridge::InstanceView view;
    // The id carries the action as well as the handle, so the same card gets a different button id
    // when its state changes.
    const char* id;
    const char* icon;
    const char* en;
    const char* ru;
    ButtonStyle style;
    bool enabled;
    const char* command;
    // True where the button leads to adding an account. Such rows expect no command, although the
    // button is enabled.
    bool adds_account;
  };
  const auto plain = ButtonStyle::Plain;
  const auto strong = ButtonStyle::Emphasised;
  // Some rows set more than one condition to fix their priority. "available local" also lacks an
  // account, yet is expected to be disabled and not to ask for one. A failed catalog instance
  // retries by a new install, a failed local one by RetryLocalCreate. With UpdateLauncher the
  // folder decides: Play when it exists, a disabled Install when it does not.
  const Row rows[] = {
      // The running states come first, whatever the account says.
      {"launching", instance(Status::Launching{}, true, true), "kill-h7", "square", "Cancel",
       "Отмена", plain, true, "Kill h7", false},
      {"running", instance(Status::Running{}, true, true), "kill-h7", "square", "Kill", "Завершить",
       plain, true, "Kill h7", false},
      {"installing", instance(Status::Installing{}, true, false), "cancel-h7", "x", "Cancel",
       "Отмена", plain, true, "Cancel h7", false},
      {"failed catalog", instance(Status::Failed{"x"}, true, true), "retry-h7", "rotate-ccw",
       "Retry", "Повторить", strong, true, install, false},
      {"failed local", instance(Status::Failed{"x"}, false, false), "retry-h7", "rotate-ccw",
       "Retry", "Повторить", strong, true, "RetryLocalCreate h7", false},
      {"available local", instance(Status::Available{}, false, true), "unavailable-h7", "",
       "Install", "Установить", plain, false, "none", false},
      {"outdated local", instance(Status::Outdated{}, false, false), "unavailable-h7", "",
       "Install", "Установить", plain, false, "none", false},
      {"outdated no account", instance(Status::Outdated{}, true, true), "add-account-install-h7",
       "user-plus", "Add account", "Добавить аккаунт", strong, true, "none", true},
      {"available", instance(Status::Available{}, true, false), "install-h7", "download", "Install",
       "Установить", strong, true, install, false},
      {"outdated", instance(Status::Outdated{}, true, false), "install-h7", "download", "Update",
       "Обновить", strong, true, install, false},
      {"needs update no folder", instance(Status::UpdateLauncher{}, true, false, false),
       "needs-update-h7", "", "Install", "Установить", plain, false, "none", false},
      {"needs update with folder", instance(Status::UpdateLauncher{}, true, false, true), "play-h7",
       "play", "Play", "Играть", strong, true, launch, false},
      {"installed no account", instance(Status::Installed{}, true, true), "add-account-h7",
       "user-plus", "Add account", "Добавить аккаунт", strong, true, "none", true},
      {"unlisted no account", instance(Status::Unlisted{}, true, true), "add-account-h7",
       "user-plus", "Add account", "Добавить аккаунт", strong, true, "none", true},
      {"installed local", instance(Status::Installed{}, false, false), "play-h7", "play", "Play",
       "Играть", strong, true, launch, false},
      {"outdated offline", instance(Status::OutdatedOffline{}, true, false), "play-h7", "play",
       "Play", "Играть", strong, true, launch, false},
      {"launch failed", instance(Status::LaunchFailed{"x"}, true, false), "play-h7", "play",
       "Play again", "Играть снова", strong, true, launch, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Declared outside the language blocks so that both results can be compared after the scopes
    // have ended. This works because the text is already resolved inside play_control.
    PlayControl english;
    PlayControl russian;
    {
      LanguageScope scope(utils::Language::English);
      // The empty account list rules out a play-as menu, so the table can expect play_as and
      // split_id to be empty in every row.
      english = play_control(row.view, {});
    }
    {
      LanguageScope scope(utils::Language::Russian);
      russian = play_control(row.view, {});
    }
    const PlayButton& button = english.button;
    EXPECT_EQ(button.id, row.id);
    EXPECT_EQ(button.icon, row.icon);
    EXPECT_EQ(button.text, row.en);
    EXPECT_EQ(russian.button.text, row.ru);
    EXPECT_EQ(button.style, row.style);
    EXPECT_EQ(button.enabled, row.enabled);
    EXPECT_EQ(describe(button.command), row.command);
    EXPECT_EQ(button.adds_account, row.adds_account);
    EXPECT_TRUE(english.play_as.empty());
    EXPECT_TRUE(english.split_id.empty());
  }
}

// The split menu needs at least two accounts that fit the instance. Below that, both the entries
// and the split id are empty and only the plain Play button remains.
TEST(CardRules, PlayAsListsCompatibleAccountsOnlyFromTwo) {
  LanguageScope scope(utils::Language::English);
  // Bob has this exact configuration, while Carol's URL lacks the final slash. That difference
  // alone leaves one compatible account when this provider is required.
  const utils::TGProviderConfig tg{"https://auth.example/"};
  const std::vector<bridge::AccountView> accounts = {
      account("Alice", utils::MicrosoftProviderConfig{}, 1),
      account("Bob", tg, 2),
      account("Carol", utils::TGProviderConfig{"https://auth.example"}, 3),
      account("Dan", utils::OfflineProviderConfig{}, 4),
  };
  bridge::InstanceView open = instance(Status::Installed{}, true, false);

  // The instance names no required provider, so all four accounts fit and appear in the order of
  // the list.
  const PlayControl any = play_control(open, accounts);
  EXPECT_EQ(any.split_id, "play-split-h7");
  // Stops the test here on a wrong size, since the lines below index into the entries.
  ASSERT_EQ(any.play_as.size(), 4U);
  EXPECT_EQ(any.play_as[0].text, "Alice · Microsoft");
  EXPECT_EQ(any.play_as[3].text, "Dan · Offline");
  EXPECT_EQ(any.play_as[1].command.handle, "h7");
  // A menu entry carries the key of its own account, while the main button next to it still
  // launches without naming one.
  EXPECT_EQ(any.play_as[1].command.account, accounts[1].key);
  EXPECT_EQ(describe(any.button.command), "Launch h7");
  EXPECT_EQ(play_as_heading(), "Play as");

  // Two accounts, one of the required provider: no menu.
  bridge::InstanceView telegram = open;
  // Only the required provider changes; the instance and the account list stay the same, so the
  // menu can disappear for no other reason.
  telegram.auth_backend = tg;
  const PlayControl single = play_control(telegram, accounts);
  EXPECT_TRUE(single.play_as.empty());
  EXPECT_TRUE(single.split_id.empty());
  EXPECT_EQ(single.button.id, "play-h7");

  // The menu is Play's alone: a missing account or a running game shows none.
  EXPECT_TRUE(play_control(instance(Status::Installed{}, true, true), accounts).play_as.empty());
  EXPECT_TRUE(play_control(instance(Status::Running{}, true, false), accounts).play_as.empty());

  // Opened while the English scope still exists; the newer one decides the language of the calls
  // that follow.
  LanguageScope russian(utils::Language::Russian);
  EXPECT_EQ(play_control(open, accounts).play_as[3].text, "Dan · Офлайн");
  EXPECT_EQ(play_as_heading(), "Играть как");
}

// Accounts fit when their provider configuration equals the required one in every field, not
// merely in kind. The key plays no part: "a" and "c" have different provider ids and the same
// configuration, and both are accepted.
TEST(CardRules, CompatibleAccountsMatchTheWholeProviderConfiguration) {
  const utils::ElyByProviderConfig ely{"id", "secret", "Tarvin Launcher"};
  // The near misses differ in one detail each: "b" in the case of a URL letter, "e" in the second
  // Ely.by field and "f" in the third.
  const std::vector<bridge::AccountView> accounts = {
      account("a", utils::TGProviderConfig{"https://t.example/"}, 1),
      account("b", utils::TGProviderConfig{"https://T.example/"}, 2),
      account("c", utils::TGProviderConfig{"https://t.example/"}, 3),
      account("d", ely, 4),
      account("e", utils::ElyByProviderConfig{"id", "other", "Tarvin Launcher"}, 5),
      account("f", utils::ElyByProviderConfig{"id", "secret", "Other"}, 6),
      account("g", utils::MicrosoftProviderConfig{}, 7),
      account("h", utils::OfflineProviderConfig{}, 8),
      account("i", utils::MicrosoftProviderConfig{}, 9),
  };
  struct Row {
    // Empty means that the instance accepts any provider.
    std::optional<utils::AuthProviderConfig> required;
    std::vector<std::string> names;
  };
  // URLs are compared as written, so the one without a final slash matches nobody. An empty result
  // is valid and not an error. Matches keep the order of the input, as in "g" before "i".
  const Row rows[] = {
      {std::nullopt, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
      {utils::TGProviderConfig{"https://t.example/"}, {"a", "c"}},
      {utils::TGProviderConfig{"https://t.example"}, {}},
      {ely, {"d"}},
      {utils::MicrosoftProviderConfig{}, {"g", "i"}},
      {utils::OfflineProviderConfig{}, {"h"}},
  };
  for (const Row& row : rows) {
    bridge::InstanceView view = instance(Status::Installed{}, true, false);
    view.auth_backend = row.required;
    std::vector<std::string> names;
    for (const bridge::AccountView& usable : compatible_accounts(accounts, view)) {
      names.push_back(usable.user_info.username);
    }
    EXPECT_EQ(names, row.names) << (row.required ? row.required->debug() : "none");
  }
}

// The badge is derived from the status and the account flag alone. An installed instance with an
// account gets none, since there is nothing to report.
TEST(CardRules, BadgeByStatusAndMissingAccount) {
  struct Row {
    Status status;
    bool account_error;
    std::optional<StatusBadge> en;
    std::optional<StatusBadge> ru;
  };
  const auto muted = ColourRole::Muted;
  const auto warn = ColourRole::Warning;
  const auto danger = ColourRole::Danger;
  // The missing account overrides even the strongest colours: Running goes from Success to Warning
  // and Failed from Danger to Warning. Their words stay as they were, as do those of Available,
  // while the installed and offline states add the note about the account to their text.
  const Row rows[] = {
      {Status::Available{}, false, StatusBadge{"Available", muted}, StatusBadge{"Доступен", muted}},
      {Status::Installed{}, false, std::nullopt, std::nullopt},
      {Status::Outdated{}, false, StatusBadge{"Outdated", warn}, StatusBadge{"Устарел", warn}},
      {Status::OutdatedOffline{}, false, StatusBadge{"Outdated, offline", warn},
       StatusBadge{"Устарел, нет сети", warn}},
      {Status::Installing{}, false, StatusBadge{"Installing", muted},
       StatusBadge{"Установка", muted}},
      {Status::Failed{"e"}, false, StatusBadge{"Failed", danger}, StatusBadge{"Ошибка", danger}},
      {Status::Launching{}, false, StatusBadge{"Launching", muted}, StatusBadge{"Запуск", muted}},
      {Status::Running{}, false, StatusBadge{"Running", ColourRole::Success},
       StatusBadge{"Запущен", ColourRole::Success}},
      {Status::LaunchFailed{"e"}, false, StatusBadge{"Launch failed", danger},
       StatusBadge{"Ошибка запуска", danger}},
      {Status::Unlisted{}, false, StatusBadge{"Unlisted", warn},
       StatusBadge{"Не в каталоге", warn}},
      {Status::UpdateLauncher{}, false, StatusBadge{"Update the launcher", warn},
       StatusBadge{"Обновите лаунчер", warn}},
      // A missing account turns every badge to the warning colour; six states note it in words.
      {Status::Installed{}, true, StatusBadge{"Installed, no account", warn},
       StatusBadge{"Установлен, нет аккаунта", warn}},
      {Status::Running{}, true, StatusBadge{"Running", warn}, StatusBadge{"Запущен", warn}},
      {Status::Failed{"e"}, true, StatusBadge{"Failed", warn}, StatusBadge{"Ошибка", warn}},
      {Status::Available{}, true, StatusBadge{"Available", warn}, StatusBadge{"Доступен", warn}},
      {Status::LaunchFailed{"e"}, true, StatusBadge{"Launch failed, no account", warn},
       StatusBadge{"Ошибка запуска, нет аккаунта", warn}},
      {Status::UpdateLauncher{}, true, StatusBadge{"Update the launcher, no account", warn},
       StatusBadge{"Обновите лаунчер, нет аккаунта", warn}},
      {Status::OutdatedOffline{}, true, StatusBadge{"Outdated, offline, no account", warn},
       StatusBadge{"Устарел, нет сети, нет аккаунта", warn}},
  };
  for (const Row& row : rows) {
    // Rows have no name, so the trace identifies them by status number and account flag, a pair
    // that occurs once in the table.
    SCOPED_TRACE(testing::Message() << int(row.status.number()) << " " << row.account_error);
    {
      LanguageScope scope(utils::Language::English);
      EXPECT_EQ(instance_status_badge(row.status, row.account_error), row.en);
    }
    {
      LanguageScope scope(utils::Language::Russian);
      EXPECT_EQ(instance_status_badge(row.status, row.account_error), row.ru);
    }
  }
}

// The separator appears only when both parts exist. With neither part the result is nullopt and
// not an empty string, so a caller can leave the line out.
TEST(CardRules, SubtitleJoinsVersionAndLoader) {
  bridge::InstanceView view;
  EXPECT_EQ(instance_subtitle_text(view), std::nullopt);
  view.game_version = "1.20.1";
  EXPECT_EQ(instance_subtitle_text(view), "1.20.1");
  view.loader = "Fabric";
  EXPECT_EQ(instance_subtitle_text(view), "1.20.1 · Fabric");
  // Leaves the loader on its own, to check that no separator is left in front of it.
  view.game_version.reset();
  EXPECT_EQ(instance_subtitle_text(view), "Fabric");
}

// Builds one progress entry. The label is held through a shared pointer, which may also be null,
// as a later check relies on.
bridge::TaskEntry task(const char* label, std::uint64_t current, std::uint64_t total,
                       bridge::TaskUnit unit, bool done = false) {
  bridge::TaskEntry entry;
  entry.label = std::make_shared<const std::string>(label);
  entry.current = current;
  entry.total = total;
  entry.unit = unit;
  entry.done = done;
  return entry;
}

// The text is label, separator and counter, and the fill is current divided by total. A total of
// zero means the amount is unknown: the counter is dropped and the fill stays at 0, which also
// avoids dividing by zero.
TEST(CardRules, TaskLineTextAndFill) {
  using Unit = bridge::TaskUnit;
  struct Row {
    bridge::TaskEntry entry;
    const char* text;
    float fill;
  };
  // Bytes are shown in units of 1,048,576: 5,767,168 is 5.5 and 10,485,760 is 10.0, giving a fill
  // of 0.55. A current value above the total is cut to it, so 12 of 10 reads 10/10 with a full
  // bar. The last row uses the largest 64-bit total, which must be printed without loss.
  const Row rows[] = {
      {task("Preparing", 5, 0, Unit::Bytes), "Preparing", 0.0F},
      {task("Downloading", 5'767'168, 10'485'760, Unit::Bytes), "Downloading · 5.5 / 10.0 MB",
       0.55F},
      {task("Files", 12, 10, Unit::Items), "Files · 10/10", 1.0F},
      {task("Files", 3, 12, Unit::Items), "Files · 3/12", 0.25F},
      // 0.05 MiB rounds to one decimal, not down.
      {task("Assets", 52'429, 1'048'576, Unit::Bytes), "Assets · 0.1 / 1.0 MB", 0.05F},
      {task("Huge", 0, 18'446'744'073'709'551'615ULL, Unit::Items), "Huge · 0/18446744073709551615",
       0.0F},
  };
  for (const Row& row : rows) {
    const TaskLine line = task_progress_row(row.entry);
    EXPECT_EQ(line.text, row.text);
    // The fill is a floating-point quotient, so it is compared with a small tolerance and not for
    // exact equality.
    EXPECT_NEAR(line.fill, row.fill, 1e-6F) << row.text;
  }
  bridge::TaskEntry unnamed = task("", 1, 2, Unit::Items);
  // A null label is read as empty text. The separator remains, which is why the expected line
  // starts with a space.
  unnamed.label.reset();
  EXPECT_EQ(task_progress_row(unnamed).text, " · 1/2");
}

// Two steps are kept apart here: status_tasks takes the entries out of a status, and
// task_progress_list drops the finished ones and formats the rest.
TEST(CardRules, TaskListSkipsFinishedEntriesAndReadsOnlyRunningStatuses) {
  using Unit = bridge::TaskUnit;
  const std::vector<bridge::TaskEntry> entries = {
      task("A", 1, 1, Unit::Items, true),
      task("B", 1, 4, Unit::Items),
      task("C", 0, 0, Unit::Items, true),
      task("D", 2, 4, Unit::Items),
  };
  // A and C are done and disappear, although C has no total at all; B and D keep their relative
  // order.
  const std::vector<TaskLine> lines = task_progress_list(entries);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].text, "B · 1/4");
  EXPECT_EQ(lines[1].text, "D · 2/4");

  // The statuses below are temporaries that share this list; holding it here keeps the entries
  // alive for the whole test.
  const auto stages = std::make_shared<const std::vector<bridge::TaskEntry>>(entries);
  // All four entries come back, finished ones included, because filtering is left to
  // task_progress_list.
  EXPECT_EQ(status_tasks(Status::Installing{stages}).size(), 4U);
  EXPECT_EQ(status_tasks(Status::Launching{stages}).size(), 4U);
  // A null list counts as having no tasks, so an install that has not reported any stage yet is
  // accepted.
  EXPECT_TRUE(status_tasks(Status::Installing{nullptr}).empty());
  EXPECT_TRUE(status_tasks(Status::Running{}).empty());
}

// Opening needs a folder name that forms a valid path and a folder that exists. Delete needs the
// same and also a status that is not installing, launching or running.
TEST(CardRules, MenuOpensOnlyASafeExistingFolderAndDeletesOnlyWhenIdle) {
  LanguageScope english(utils::Language::English);
  const std::filesystem::path data = "/data";
  struct Case {
    const char* name;
    Status status;
    std::string folder_name;
    bool folder_exists;
    // The expected path, or nullopt when the name is refused. It is filled in even when the folder
    // does not exist, as "never installed" shows; existence affects only the two flags below.
    std::optional<std::filesystem::path> folder;
    bool open_enabled;
    bool delete_enabled;
  };
  // The last five rows claim that the folder exists and the instance is idle, so the name alone
  // must switch off both actions. A name such as ".." would otherwise let Delete reach outside the
  // instance's own directory.
  const std::vector<Case> cases{
      {"installed", Status::Installed{}, "pack", true, "/data/instances/pack", true, true},
      {"never installed", Status::Available{}, "pack", false, "/data/instances/pack", false, false},
      {"installing", Status::Installing{}, "pack", true, "/data/instances/pack", true, false},
      {"launching", Status::Launching{}, "pack", true, "/data/instances/pack", true, false},
      {"running", Status::Running{}, "pack", true, "/data/instances/pack", true, false},
      {"failed", Status::Failed{}, "pack", true, "/data/instances/pack", true, true},
      {"parent", Status::Installed{}, "..", true, std::nullopt, false, false},
      {"nested", Status::Installed{}, "a/b", true, std::nullopt, false, false},
      {"backslash", Status::Installed{}, "a\\b", true, std::nullopt, false, false},
      {"empty", Status::Installed{}, "", true, std::nullopt, false, false},
      {"dot", Status::Installed{}, ".", true, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge::InstanceView view = instance(c.status, true, false, c.folder_exists);
    view.folder_name = c.folder_name;
    // Differs from folder_name on purpose: a path built from the display name would fail the
    // comparison.
    view.display_name = "Not the folder";
    const CardMenu menu = card_menu(view, data);
    EXPECT_EQ(menu.folder, c.folder);
    // The menu keeps four entries in a fixed order and disables them instead of removing them, so
    // the positions below hold in every case.
    ASSERT_EQ(menu.items.size(), 4u);
    // Java settings and logs stay enabled even when the folder name is refused.
    EXPECT_EQ(menu.items[0], (CardMenuItem{CardMenuAction::JavaMemory, "Java & memory",
                                           "icons/settings.svg", true, false}));
    EXPECT_EQ(menu.items[1],
              (CardMenuItem{CardMenuAction::Logs, "Logs", "icons/scroll-text.svg", true, false}));
    EXPECT_EQ(menu.items[2], (CardMenuItem{CardMenuAction::OpenFolder, "Open instance folder",
                                           "icons/folder-open.svg", c.open_enabled, false}));
    // The last flag is true for this entry alone and sets it apart from the other three.
    EXPECT_EQ(menu.items[3], (CardMenuItem{CardMenuAction::Delete, "Delete", "icons/trash.svg",
                                           c.delete_enabled, true}));
  }
  LanguageScope russian(utils::Language::Russian);
  // This view has no folder name set, so only the translated texts are checked.
  const CardMenu menu = card_menu(instance(Status::Installed{}, true, false), data);
  EXPECT_EQ(menu.items[0].text, "Java и память");
  EXPECT_EQ(menu.items[2].text, "Открыть папку инстанса");
}

TEST(CardRules, ModsPopoverLocksWhileBusy) {
  LanguageScope english(utils::Language::English);
  // The two sets have opposite values in their last two fields. The expected rows follow the third
  // field, so taking the state from the fourth by mistake would fail.
  const std::vector<bridge::OptionalModSetView> sets{{"shaders", "Shaders", true, false},
                                                     {"maps", "Maps", false, true}};
  struct Case {
    const char* name;
    Status status;
    bool locked;
  };
  // The locked states are the three in which the card menu also refuses Delete. A failed install
  // or launch does not lock the sets.
  for (const Case& c :
       {Case{"installed", Status::Installed{}, false}, Case{"failed", Status::Failed{}, false},
        Case{"launch failed", Status::LaunchFailed{}, false},
        Case{"installing", Status::Installing{}, true},
        Case{"launching", Status::Launching{}, true}, Case{"running", Status::Running{}, true}}) {
    SCOPED_TRACE(c.name);
    bridge::InstanceView view = instance(c.status, true, false);
    view.optional_set_views = sets;
    const ModsPopoverContent content = mods_popover_content(view);
    EXPECT_EQ(content.title, "Optional mods");
    ASSERT_EQ(content.rows.size(), 2u);
    // The row id joins the instance handle and the set id, which keeps equal sets on different
    // cards apart. The last field says whether the row can be changed; locking leaves the shown
    // state as it is.
    EXPECT_EQ(content.rows[0],
              (ModSetRow{"mod-set-h7-shaders", "shaders", "Shaders", true, !c.locked}));
    EXPECT_EQ(content.rows[1], (ModSetRow{"mod-set-h7-maps", "maps", "Maps", false, !c.locked}));
    // The note exists only while the rows are locked, to explain why they cannot be changed.
    EXPECT_EQ(content.note,
              c.locked ? std::optional<std::string>("Stop the game or install to change mods.")
                       : std::nullopt);
  }
  // No sets: the title alone.
  const ModsPopoverContent empty = mods_popover_content(instance(Status::Installed{}, true, false));
  EXPECT_EQ(empty.title, "Optional mods");
  EXPECT_TRUE(empty.rows.empty());
}

TEST(CardRules, ModsSummaryCountsAndNamesTheEnabledSets) {
  LanguageScope english(utils::Language::English);
  // Sets "a" and "c" are enabled, so the trigger reads 2/3 and the names are joined in list order,
  // skipping "Maps".
  const std::vector<bridge::OptionalModSetView> sets{
      {"a", "Shaders", true, false}, {"b", "Maps", false, false}, {"c", "HUD", true, false}};
  EXPECT_EQ(mods_summary(sets).trigger, "Mods 2/3");
  EXPECT_EQ(mods_summary(sets).names, "Shaders, HUD");
  // The fourth field is true here but the count stays 0, so only the third field counts as
  // enabled. With nothing enabled, a phrase replaces the names so that the text is not empty.
  const std::vector<bridge::OptionalModSetView> none{{"b", "Maps", false, true}};
  EXPECT_EQ(mods_summary(none).trigger, "Mods 0/1");
  EXPECT_EQ(mods_summary(none).names, "None enabled");
  LanguageScope russian(utils::Language::Russian);
  EXPECT_EQ(mods_summary(none).trigger, "Моды 0/1");
  EXPECT_EQ(mods_summary(none).names, "Ничего не включено");
}

}  // namespace
}  // namespace tarvin::frontend
