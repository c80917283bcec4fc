// Pictures of the accounts, backends and settings pages, the other-providers dialog and the
// sign-in panel with its QR code, in both languages, for a person to look at.

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <string_view>

#include <gtest/gtest.h>

#include "assets/embedded_icons.hpp"
#include "frontend/component/applied_theme.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/icons.hpp"
#include "frontend/component/sign_in_panel.hpp"
#include "frontend/pages/accounts_page.hpp"
#include "frontend/pages/backends_page.hpp"
#include "frontend/pages/main_view/sidebar.hpp"
#include "frontend/pages/page_harness.hpp"
#include "frontend/pages/settings_page.hpp"
#include "frontend/processor.hpp"
#include "frontend/window_size.hpp"

namespace tarvin::frontend {
namespace {

// What the event pump does with a sign-in prompt from the backend.
void prompt(testing::PageHarness& harness, bridge::AuthTarget target, bridge::AuthPrompt prompt) {
  // The session this changes sits in the harness's entities, so a panel built on the same context
  // sees the prompt and the test can read the result there. Both arguments are the function's own
  // copies and are moved on.
  apply_backend_event(harness.context,
                      bridge::AuthPromptEvent{std::move(target), std::move(prompt)});
}

using testing::PageHarness;

// The launcher's icons over the kit's, as the program has them.
class AllIcons final : public component::AssetSource {
 public:
  std::expected<std::optional<Bytes>, component::AssetError> load(
      std::string_view path) const override {
    // The first match wins, so a launcher icon hides a kit icon with the same path.
    for (const auto& file : assets::launcher_icons()) {
      if (file.path == path) return file.bytes;
    }
    for (const auto& file : assets::kit_icons()) {
      if (file.path == path) return file.bytes;
    }
    // A path in neither set is an error that carries the path, not an empty optional.
    return std::unexpected(component::AssetError(std::string(path)));
  }
  std::vector<std::string> list(std::string_view) const override { return {}; }
};

// The parameter is a language code. It picks the language of the page and ends the name of each
// picture, so the runs for two languages do not overwrite each other's files.
class ManageScreenshots : public ::testing::TestWithParam<const char*> {
 protected:
  // The language is set here because the tests build their pages afterwards, and the first texts
  // are then already in it. The layout has no margins, so a page fills the whole 960 by 760
  // window.
  void SetUp() override {
    component::install_asset_source(std::make_shared<AllIcons>());
    harness.set_language(GetParam());
    harness.window->resize(960, 760);
    harness.window->setObjectName("launcher-root");
    auto* layout = new QHBoxLayout(harness.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
  }
  // GoogleTest calls this before the fixture's members are destroyed, so the window and its page
  // still exist when the icon source is taken away.
  void TearDown() override { component::install_asset_source(nullptr); }

  // Adding the page to the layout makes it a child of the window, which then deletes it; that is
  // why the tests create pages with a bare `new`. The events are run so that sizes are settled
  // before a test measures or takes a picture.
  void show(QWidget* page) {
    harness.window->layout()->addWidget(page);
    harness.window->show();
    testing::process_events();
  }
  // For example, "accounts" in the English run gives "manage_accounts_en".
  QString name(const char* what) { return QString("manage_%1_%2").arg(what, GetParam()); }

  // Members are built in this order and destroyed in reverse, so the theme is there before the
  // harness makes its window and outlasts it.
  testing::AppliedTheme theme;
  PageHarness harness;
};

// The text must be a valid UUID, since the parse result is dereferenced without a check.
utils::Uuid uuid(const char* text) { return *utils::Uuid::parse(text); }

TEST_P(ManageScreenshots, AccountsPageAndOtherProvidersDialog) {
  auto account = [](const char* id, std::string name, utils::AuthProviderConfig provider) {
    return bridge::AccountView{
        .key = {uuid(id), name}, .provider = std::move(provider), .user_info = {uuid(id), name}};
  };
  auto* page = new AccountsPage(harness.context);
  show(page);
  EXPECT_FALSE(testing::save_screenshot(*harness.window, name("accounts_empty")).isEmpty());
  // The list is replaced while the page is on screen, so the second picture shows whether the page
  // follows the entity. There is one account for each of four provider kinds, with a URL too long
  // for its row and a long Cyrillic name among them.
  harness.entities->accounts.replace(std::make_shared<const std::vector<bridge::AccountView>>(
      std::vector{account("11111111-1111-4111-8111-111111111111", "Steve Miner",
                          utils::MicrosoftProviderConfig{}),
                  account("22222222-2222-4222-8222-222222222222", "alex",
                          utils::TGProviderConfig{"https://auth.tarvin.example/telegram/with/a/"
                                                  "rather/long/base/url/that/must/be/cut"}),
                  account("33333333-3333-4333-8333-333333333333", "Никита Очень-Длинное-Имя",
                          utils::ElyByProviderConfig{"id", "secret", "Tarvin Launcher"}),
                  account("44444444-4444-4444-8444-444444444444", "Offliner",
                          utils::OfflineProviderConfig{})}));
  testing::process_events();
  testing::save_screenshot(*harness.window, name("accounts"));
  page->open_other_providers_dialog();
  testing::process_events();
  testing::save_screenshot(*harness.window, name("other_providers"));
  EXPECT_TRUE(harness.dialogs().any_open());
}

// The page's share of the smallest window beside the open sidebar: the offline row's title keeps
// its width and the nickname input gives way, back to its full width in a wide window.
TEST_P(ManageScreenshots, AccountsPageBesideTheSidebarOfTheSmallestWindow) {
  harness.window->resize(static_cast<int>(kMinimumWindowSize.width) - kSidebarWidth, 700);
  auto* page = new AccountsPage(harness.context);
  show(page);
  // The parameter is a `const char*`; comparing it with a string_view compares the characters,
  // where a plain comparison with a literal would compare addresses.
  const QString title = GetParam() == std::string_view("ru") ? "Офлайн" : "Offline";
  QLabel* label = nullptr;
  for (QLabel* candidate : page->findChildren<QLabel*>()) {
    if (candidate->text() == title) label = candidate;
  }
  ASSERT_NE(label, nullptr);
  auto* input = testing::find<QLineEdit>(page, "offline-nickname-input");
  auto* add = testing::find<QWidget>(page, "add-offline");
  // A label at least as wide as its text in its own font does not have to cut it.
  EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(title));
  EXPECT_GE(input->width(), 120);
  EXPECT_LE(input->width(), 200);
  // The label and the input may have different parents, so both points are mapped to the page
  // before they are compared: the title's right edge must lie left of the input.
  EXPECT_LT(label->mapTo(page, QPoint(label->width(), 0)).x(), input->mapTo(page, QPoint()).x());
  // The button comes last in the row, so its right edge shows whether the row fits the page.
  EXPECT_LE(add->mapTo(page, QPoint(add->width(), 0)).x(), page->width());
  testing::save_screenshot(*harness.window, name("accounts_narrow"));

  harness.window->resize(960, 760);
  testing::process_events();
  EXPECT_EQ(input->width(), 200);
}

TEST_P(ManageScreenshots, BackendsPage) {
  using Status = bridge::BackendFetchStatus;
  auto backend = [](const char* url, Status status, bool configured, bool in_use) {
    return bridge::BackendView{status, *utils::Url::parse(url), configured, in_use};
  };
  show(new BackendsPage(harness.context));
  // The five rows take one fetch status each and four mixes of the two flags, including a backend
  // that is in use without being configured. The long failure text shows how a row copes with a
  // message wider than itself.
  harness.entities->backends.replace(
      std::make_shared<const std::vector<bridge::BackendView>>(std::vector{
          backend("https://tarvin.example/data/instance_manifest.json", Status::Ready{12}, true,
                  true),
          backend("https://mods.example/one/manifest.json", Status::Refreshing{}, true, false),
          backend("https://mods.example/two/manifest.json",
                  Status::Failed{"network request failed while fetching the catalog: connection "
                                 "refused by the server after three attempts, giving up for now "
                                 "until the next refresh"},
                  true, false),
          backend("http://192.168.1.20:8080/m.json", Status::Offline{}, false, true),
          backend("https://old.example/", Status::NotFetched{}, false, false)}));
  auto* input = harness.window->findChild<QLineEdit*>("manifest-url-input");
  // With this scheme in the input the add button has to stay disabled, which is checked after the
  // picture.
  input->setText("ftp://not-a-manifest");
  harness.window->findChild<component::IconButton*>("add-backend")->setFocus();
  testing::process_events();
  testing::save_screenshot(*harness.window, name("backends"));
  EXPECT_FALSE(harness.window->findChild<component::IconButton*>("add-backend")->isEnabled());
}

TEST_P(ManageScreenshots, SettingsPage) {
  // The current settings are copied and changed in one field, because `replace` takes the whole
  // value and the language chosen in SetUp must survive.
  auto settings = harness.entities->settings.settings();
  settings.hide_window_after_launch = true;
  harness.entities->settings.replace(settings);
  harness.context.openers = {nullptr, nullptr};
  show(new SettingsPage(harness.context));
  testing::save_screenshot(*harness.window, name("settings"));
  harness.window->resize(960, 1100);
  testing::process_events();
  testing::save_screenshot(*harness.window, name("settings_whole"));
}

TEST_P(ManageScreenshots, SignInPanel) {
  auto* page = new AccountsPage(harness.context);
  show(page);
  harness.context.openers = {nullptr, nullptr};
  // The panel is a child of the window but not part of its layout. It is built before the first
  // prompt, so both prompts reach it as changes.
  new component::SignInPanel(harness.context, harness.window.get());
  prompt(
      harness, bridge::AuthTarget{bridge::AuthTarget::AddAccount{}},
      bridge::AuthPrompt{bridge::AuthPrompt::Link{"https://t.me/tarvin_auth_bot?start=a1b2c3d4"}});
  testing::process_events();
  testing::save_screenshot(*harness.window, name("sign_in_link"));
  // The second prompt comes while the first still stands, for another target, and adds a code to
  // be typed beside the link.
  prompt(harness, bridge::AuthTarget{bridge::AuthTarget::Instance{"pack"}},
         bridge::AuthPrompt{
             bridge::AuthPrompt::LinkCode{"https://www.microsoft.com/link", "QX7-K2P"}});
  harness.window->resize(960, 900);
  testing::process_events();
  testing::save_screenshot(*harness.window, name("sign_in_code"));
  // The QR image is kept by the session entity, so it is checked there and not on a widget.
  EXPECT_TRUE(harness.entities->auth_session.qr_image());
}

INSTANTIATE_TEST_SUITE_P(Languages, ManageScreenshots, ::testing::Values("en", "ru"));

}  // namespace
}  // namespace tarvin::frontend
