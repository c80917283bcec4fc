/*
 * Draws the launcher settings and turns each change of a control into a save request. The
 * constructor builds the cards once with mostly empty texts, and retranslate() fills them in. A
 * control's signal goes through one of the request functions to the context's send, and the
 * settings object's changed signal later brings both values and texts up to date. The page keeps
 * no copy of the settings: it reads them from the context each time.
 */
#include "frontend/pages/settings_page.hpp"

#include <QFrame>
#include <QVBoxLayout>
#include <utility>

#include <fmt/format.h>

#include "frontend/component/icon_button.hpp"
#include "frontend/component/key_caps.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/switch.hpp"
#include "frontend/component/tab_bar.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/dialogs/confirm.hpp"
#include "frontend/keystroke.hpp"
#include "frontend/qt_text.hpp"
#include "frontend/system_open.hpp"
#include "frontend/texts.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using utils::Tr;

struct LanguageTab {
  std::string_view code;
  std::string_view label;  // the language's own name, in both interface languages
};
// The order is a contract with selected_language_tab(): index 0 must stay "en" and index 1 "ru",
// or the highlighted tab and the language sent would disagree.
constexpr LanguageTab kLanguageTabs[] = {{"en", "English"}, {"ru", "Русский"}};

// Copies every field of the request, since a save carries all the values and not just the changed
// one. A setting added to the request must be copied here too, or each save from this page would
// send its default.
bridge::SaveLauncherSettings request_of(const bridge::LauncherSettingsView& settings) {
  return bridge::SaveLauncherSettings{
      .language = settings.language,
      .hide_window_after_launch = settings.hide_window_after_launch,
      .hide_usernames_in_cards = settings.hide_usernames_in_cards,
  };
}

}  // namespace

component::SettingRow* render_shortcut_row(const QString& label, std::string_view keys,
                                           QWidget* parent) {
  return component::setting_row(label, std::nullopt, new component::KeyCaps(keystroke(keys)),
                                parent);
}

// Any other code, the empty one included, selects tab 0.
int selected_language_tab(std::string_view language) { return language == "ru" ? 1 : 0; }

bridge::SaveLauncherSettings hide_after_launch_request(const bridge::LauncherSettingsView& drawn,
                                                       bool on) {
  auto request = request_of(drawn);
  request.hide_window_after_launch = on;
  return request;
}

bridge::SaveLauncherSettings hide_usernames_request(const bridge::LauncherSettingsView& drawn,
                                                    bool on) {
  auto request = request_of(drawn);
  request.hide_usernames_in_cards = on;
  return request;
}

// The range check comes before the table is indexed. Tab 1 gives a request with "ru", while -1 or
// 2 gives no request. The size is cast to int so that a negative tab is compared as a signed
// number.
std::optional<bridge::SaveLauncherSettings> language_request(
    const bridge::LauncherSettingsView& drawn, int tab) {
  if (tab < 0 || tab >= static_cast<int>(std::size(kLanguageTabs))) return std::nullopt;
  auto request = request_of(drawn);
  request.language = std::string(kLanguageTabs[tab].code);
  return request;
}

SettingsPage::SettingsPage(const LauncherContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName("settings-page");
  // Read right away for the controls' starting values, so the context's settings pointer must be
  // valid before the page is made.
  const auto& settings = context_.settings->settings();
  column_ = component::page_header({});

  general_ = component::section_title({}, column_);
  auto* general_card = component::section_card(general_);
  hide_after_launch_ =
      new component::Switch("hide-after-launch", settings.hide_window_after_launch);
  hide_usernames_ = new component::Switch("hide-usernames", settings.hide_usernames_in_cards);
  QStringList labels;
  // Each language is named in itself, so these labels are set once and retranslate() leaves them
  // alone.
  for (const auto& tab : kLanguageTabs) labels << qs(tab.label);
  language_ =
      new component::SegmentedTabBar("language", labels, selected_language_tab(settings.language));
  // The switch rows and the delete row get an empty description instead of std::nullopt, because
  // retranslate() later writes to description() on exactly these rows.
  hide_after_launch_row_ = component::switch_row({}, QString(), hide_after_launch_, general_card);
  hide_usernames_row_ = component::switch_row({}, QString(), hide_usernames_, general_card);
  language_row_ = component::setting_row({}, std::nullopt, language_, general_card);
  general_card->add(hide_after_launch_row_);
  general_card->add(component::row_divider(general_card));
  general_card->add(hide_usernames_row_);
  general_card->add(component::row_divider(general_card));
  general_card->add(language_row_);
  general_->add(general_card);
  column_->add(general_);

  storage_ = component::section_title({}, column_);
  auto* storage_card = component::section_card(storage_);
  open_folder_ = component::id_button("open-launcher-directory", nullptr);
  open_folder_->set_size(component::ButtonSize::Small);
  open_folder_->set_icon("icons/folder-open.svg");
  delete_all_ = component::id_button("delete-all-launcher-data", nullptr);
  delete_all_->set_size(component::ButtonSize::Small);
  delete_all_->set_variant(component::ButtonVariant::Danger);
  open_folder_row_ = component::action_row({}, std::nullopt, open_folder_, storage_card);
  delete_all_row_ = component::action_row({}, QString(), delete_all_, storage_card);
  storage_card->add(open_folder_row_);
  storage_card->add(component::row_divider(storage_card));
  storage_card->add(delete_all_row_);
  storage_->add(storage_card);
  column_->add(storage_);

  shortcuts_ = component::section_title({}, column_);
  auto* shortcuts_card = component::section_card(shortcuts_);
  // These rows only display the keys; nothing here binds them to an action.
  palette_row_ = render_shortcut_row({}, "ctrl-k", shortcuts_card);
  refresh_row_ = render_shortcut_row({}, "ctrl-r", shortcuts_card);
  settings_row_ = render_shortcut_row({}, "ctrl-,", shortcuts_card);
  shortcuts_card->add(palette_row_);
  shortcuts_card->add(component::row_divider(shortcuts_card));
  shortcuts_card->add(refresh_row_);
  shortcuts_card->add(component::row_divider(shortcuts_card));
  shortcuts_card->add(settings_row_);
  shortcuts_->add(shortcuts_card);
  column_->add(shortcuts_);

  // Made of constants only, so it needs no member and no part in retranslate().
  auto* footer = component::text_box(qs(fmt::format("{} {}", kProductTitle, kProductVersionText)),
                                     12, 400, component::current_theme().muted_foreground, column_);
  footer->setObjectName("settings-footer");
  column_->add(footer);

  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(component::page_body(column_));

  // Each request carries the other values as drawn, and nothing changes on screen until the
  // backend publishes its answer.
  connect(hide_after_launch_, &component::Switch::requested, this, [this](bool on) {
    // The settings are read at the moment of the click, not captured when the page was built. If
    // the language went from "en" to "ru" in between, the request carries "ru" and doesn't undo
    // that change.
    context_.send(hide_after_launch_request(context_.settings->settings(), on));
  });
  connect(hide_usernames_, &component::Switch::requested, this, [this](bool on) {
    context_.send(hide_usernames_request(context_.settings->settings(), on));
  });
  connect(language_, &component::SegmentedTabBar::requested, this, [this](int tab) {
    // A tab outside the table yields no request, and then nothing is sent.
    if (auto request = language_request(context_.settings->settings(), tab)) {
      context_.send(std::move(*request));
    }
  });
  // Inside the class this name means the member function, which checks for an opener before it
  // calls the free function of the same name.
  connect(open_folder_, &QAbstractButton::clicked, this, [this] { open_launcher_directory(); });
  // The button only opens the confirmation; it sends nothing itself.
  connect(delete_all_, &QAbstractButton::clicked, this, [this] {
    dialogs::open_delete_all_data_confirm(this, context_.commands, context_.settings);
  });
  // Both steps are needed, because a published change may be of the language, which alters each
  // translated text as well as the selected tab. With the page as the receiver, Qt drops the
  // connection when the page is destroyed.
  connect(context_.settings, &LauncherSettingsEntries::changed, this, [this] {
    show_settings();
    retranslate();
  });
  // The controls already have their values from construction, so only the texts are left to fill.
  retranslate();
}

void SettingsPage::show_settings() {
  const auto& settings = context_.settings->settings();
  hide_after_launch_->set_on(settings.hide_window_after_launch);
  hide_usernames_->set_on(settings.hide_usernames_in_cards);
  language_->set_selected(selected_language_tab(settings.language));
}

// Without a path opener in the context the click does nothing and gives no notice. The call needs
// its frontend:: prefix, since the member's name hides the free function.
void SettingsPage::open_launcher_directory() const {
  if (const auto& folders = context_.openers.paths) {
    frontend::open_launcher_directory(*folders, context_.data_dir, *context_.notifications);
  }
}

// Holds the page's translated texts in one place, for the first fill and for later language
// changes. A new row needs its text set here, otherwise it stays blank as built. Calling it again
// is harmless, as it only overwrites texts.
void SettingsPage::retranslate() {
  column_->title()->setText(pick(texts::kSettings));
  general_->title()->setText(pick({"Общие", "General"}));
  hide_after_launch_row_->title()->setText(
      pick({"Скрывать лаунчер после запуска", "Minimize after launch"}));
  hide_after_launch_row_->description()->setText(
      pick({"Сворачивать окно лаунчера при запуске Minecraft.",
            "Minimize the launcher window when Minecraft starts."}));
  hide_usernames_row_->title()->setText(
      pick({"Скрывать имена в карточках", "Hide usernames in cards"}));
  hide_usernames_row_->description()->setText(
      pick({"Скрывать строку аккаунта на карточках инстансов.",
            "Hide the account line on instance cards."}));
  language_row_->title()->setText(pick({"Язык", "Language"}));
  storage_->title()->setText(pick({"Хранилище", "Storage"}));
  open_folder_row_->title()->setText(pick({"Открыть папку лаунчера", "Open launcher folder"}));
  open_folder_->set_label(pick({"Открыть", "Open"}));
  delete_all_row_->title()->setText(
      pick({"Удалить все данные лаунчера", "Delete all launcher data"}));
  delete_all_row_->description()->setText(pick(
      {"Удаляет все инстансы, аккаунты, Java, кэш и настройки, затем перезапускает лаунчер.",
       "Removes all instances, accounts, Java runtimes, caches and settings, then restarts the "
       "launcher."}));
  delete_all_->set_label(pick(texts::kDelete));
  shortcuts_->title()->setText(pick({"Сочетания клавиш", "Shortcuts"}));
  palette_row_->title()->setText(pick({"Палитра команд", "Command palette"}));
  refresh_row_->title()->setText(pick(texts::kRefresh));
  settings_row_->title()->setText(pick(texts::kSettings));
}

}  // namespace tarvin::frontend
