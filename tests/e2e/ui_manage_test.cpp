// The accounts, backends and settings pages in the real window against the real backend: what
// a user types there reaches the files the backend keeps, and the pages show only what the
// backend reports.

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "frontend/component/page_blocks.hpp"
#include "frontend/component/switch.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/pages/main_view/sidebar.hpp"
#include "support/temp_dir.hpp"
#include "support/zbar.hpp"
#include "ui_harness.hpp"
#include "utils/url/url.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests drive the real window through a UiHarness: they set up HTTP answers on its server,
// start the window, wait for the launcher, open a page from the sidebar and then type and click.
// Outcomes are read from two sides, the widgets found by object name and the raw text of
// settings.json or auth_data.json in the data directory. The backend answers later than the click
// that asks it, so an expected change is polled for with wait_for, while a change that must not
// come is checked after the queue or the backend had time to act. Server routes and seeded files
// that the start depends on go in before start().
constexpr std::string_view kCatalogPath = "/data/instance_manifest.json";
// The entry's id has to stay "vanilla": the installed instance seeded in the second test names the
// same id in its handle and in its source.
constexpr std::string_view kCatalog =
    R"({"instances":[)"
    R"({"id":"vanilla","format":1,"display_name":"Vanilla","url":"https://packs.example.com/vanilla/meta.json","sha1":"9f2c5a1b7e3d4c6f8a0b1c2d3e4f5a6b7c8d9e0f","auth_backend":null,"required_java_version":"21","minecraft_version":"1.21.1"})"
    R"(]})";

// A file not written yet reads as empty instead of failing, so a wait can poll for text in it from
// the start. The other side of this is that a check for absent text also holds when there is no
// file, which is why the tests first see the text present.
std::string read_or_empty(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) ? read_file(path) : std::string();
}

QString line_text(const UiHarness& ui, std::string_view id) {
  auto* input = qobject_cast<QLineEdit*>(ui.find(id));
  return input == nullptr ? QString("<none>") : input->text();
}

// The status dot and the status line of the backend row that holds `remove_id`.
struct BackendRowLook {
  // Stays an invalid colour when the row or its dot is not found, and that equals no theme colour.
  QColor dot;
  bool status_line_shown = false;
};

// Climbs from the remove button to its direct parent and takes that as the row, so wrapping the
// button in another container would break the lookup. The look is returned by value and no widget
// pointer is kept, so polling it stays correct when the page rebuilds its rows.
BackendRowLook backend_row(const UiHarness& ui, std::string_view remove_id) {
  BackendRowLook look;
  QWidget* remove = ui.find(remove_id);
  if (remove == nullptr) return look;
  QWidget* row = remove->parentWidget();
  if (auto* dot = row->findChild<frontend::component::StatusDot*>()) look.dot = dot->colour();
  for (QLabel* label : row->findChildren<QLabel*>()) {
    // The status line is the row's only label that wraps.
    if (label->wordWrap() && label->isVisible()) look.status_line_shown = true;
  }
  return look;
}

// Follows one backend through its whole life: added, kept after a cancelled removal, removed after
// a confirmed one. The refused address is tried in between, while the row is already there.
TEST(UiManage, ABackendIsAddedNormalisedRefusedWhenNotHttpAndRemovedAfterConfirming) {
  UiHarness ui({.lang = "en_US.UTF-8"});
  ui.server().serve(std::string(kCatalogPath), {.body = std::string(kCatalog)});
  ui.start();
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launcher"); }));
  ASSERT_TRUE(ui.click("sidebar-backends"));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("backends-page"); }));

  const std::string url = ui.server().url(kCatalogPath);
  const std::string typed = "  HTTP" + url.substr(4) + " ";
  ASSERT_TRUE(ui.type("manifest-url-input", typed));
  ASSERT_TRUE(ui.key("enter"));
  // The id is built from the clean address, not the typed one, so finding this button already
  // shows that the row holds the normalised form.
  const std::string remove_id = "remove-backend-" + url;
  // The row may appear before its catalog has loaded, so the wait also asks for the green dot. The
  // count comes first and rules out a doubled row.
  ASSERT_TRUE(ui.wait_for([&] {
    return ui.count(remove_id) == 1 &&
           backend_row(ui, remove_id).dot == frontend::component::current_theme().green;
  }));
  EXPECT_FALSE(backend_row(ui, remove_id).status_line_shown);
  EXPECT_EQ(line_text(ui, "manifest-url-input"), "");
  // Adding the backend may fetch the catalog just once; a second load would make this 2.
  EXPECT_EQ(ui.server().request_count(kCatalogPath), 1u);
  // The quotes make this a match on a whole JSON string, so an address stored with its spaces
  // would not pass.
  EXPECT_NE(read_or_empty(ui.data_dir() / "settings.json").find("\"" + url + "\""),
            std::string::npos);
  ui.screenshot("added");

  // Not http: the button is off at once, the hint waits until the input loses the focus.
  ASSERT_TRUE(ui.type("manifest-url-input", "ftp://x"));
  EXPECT_FALSE(ui.find("add-backend")->isEnabled());
  EXPECT_FALSE(ui.visible("manifest-url-hint"));
  // Any other widget that takes the focus will do; what matters is that the input loses it.
  ui.find("launcher")->setFocus();
  EXPECT_TRUE(ui.wait_for([&] { return ui.visible("manifest-url-hint"); }));
  ui.screenshot("refused");
  ASSERT_TRUE(ui.type("manifest-url-input", ""));  // focus back: the hint goes
  EXPECT_TRUE(ui.wait_for([&] { return !ui.visible("manifest-url-hint"); }));

  // Cancel keeps it; Confirm removes it from the settings and the page.
  ASSERT_TRUE(ui.click(remove_id));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("confirm-dialog-cancel"); }));
  ui.screenshot("confirm-removal");
  ASSERT_TRUE(ui.click("confirm-dialog-cancel"));
  // A cancel leaves nothing on the page to wait for. The backend gets time to carry out a removal
  // sent by mistake, so that the two checks below would notice it.
  ui.let_backend_catch_up();
  EXPECT_EQ(ui.count(remove_id), 1u);
  EXPECT_NE(read_or_empty(ui.data_dir() / "settings.json").find("\"" + url + "\""),
            std::string::npos);
  ASSERT_TRUE(ui.click(remove_id));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("confirm-dialog-confirm"); }));
  ASSERT_TRUE(ui.click("confirm-dialog-confirm"));
  EXPECT_TRUE(ui.wait_for([&] { return ui.count(remove_id) == 0; }));
  // Searched without quotes this time, so the address may not remain even as part of a longer
  // string. The file is read once, which relies on the settings being stored before the row
  // disappears.
  EXPECT_EQ(read_or_empty(ui.data_dir() / "settings.json").find(url), std::string::npos);
}

// The instance and the settings are seeded before start(), so the window finds them as the state
// left by an earlier run.
TEST(UiManage, ABackendThatAnInstalledInstanceCameFromCannotBeRemoved) {
  UiHarness ui({.lang = "en_US.UTF-8"});
  ui.server().serve(std::string(kCatalogPath), {.body = std::string(kCatalog)});
  const std::string url = ui.server().url(kCatalogPath);
  // Installed from the catalog, which is no longer among the settings' backends.
  write_file(ui.data_dir() / "settings.json", R"({"backend_urls": [], "language": "en"})");
  // The handle joins the catalog address and the id as "remote:<url>#vanilla", and the source
  // repeats both parts separately. All of them use the running server's url, which is known only
  // at run time.
  write_file(ui.data_dir() / "instances" / "vanilla" / "local_instance.json",
             R"({"handle": "remote:)" + url +
                 R"(#vanilla", "state": "installed", "source": {"manifest_url": ")" + url +
                 R"(", "id_in_manifest": "vanilla"}, "last_synced_sha1": null})");
  ui.start();
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launcher"); }));
  ASSERT_TRUE(ui.click("sidebar-backends"));
  const std::string remove_id = "remove-backend-" + url;
  // The settings list no backends, so this row can come only from the installed instance's source.
  ASSERT_TRUE(ui.wait_for([&] { return ui.count(remove_id) == 1; }));
  EXPECT_FALSE(ui.find(remove_id)->isEnabled());
  // The click itself is expected to go through although the button is disabled. Running the queued
  // events then gives a dialog the chance to open before its absence is checked.
  ASSERT_TRUE(ui.click(remove_id));
  ui.run_queued();
  EXPECT_FALSE(ui.visible("confirm-dialog-confirm"));
  ui.screenshot("not-removable");
}

TEST(UiManage, AnOfflineAccountIsAddedTrimmedAndRemovedAfterConfirming) {
  UiHarness ui({.lang = "en_US.UTF-8"});
  // Accounts need no catalog, so its path simply answers 404 here and in the tests below that do
  // not use it.
  ui.server().serve(std::string(kCatalogPath), {.status = 404});
  ui.start();
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launcher"); }));
  ASSERT_TRUE(ui.click("sidebar-account"));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("accounts-page"); }));
  ASSERT_TRUE(ui.type("offline-nickname-input", "  Steve  "));
  ASSERT_TRUE(ui.click("add-offline"));
  const fs::path auth_data = ui.data_dir() / "auth_data.json";
  // With the quotes around it, the name matches only when stored without its spaces; "  Steve  "
  // in the file would keep this waiting until it fails.
  ASSERT_TRUE(
      ui.wait_for([&] { return read_or_empty(auth_data).find("\"Steve\"") != std::string::npos; }));
  EXPECT_EQ(read_or_empty(auth_data).find("  Steve"), std::string::npos);
  EXPECT_EQ(line_text(ui, "offline-nickname-input"), "");

  // The middle part of the button's id is not known to the test, so the button is searched for by
  // its prefix and the nickname at its end. The full id is kept for the click and for the check
  // that the row is gone.
  std::string remove_id;
  ASSERT_TRUE(ui.wait_for([&] {
    for (QWidget* widget : ui.window()->findChildren<QWidget*>()) {
      if (widget->objectName().startsWith("remove-account-") &&
          widget->objectName().endsWith("-Steve")) {
        remove_id = widget->objectName().toStdString();
      }
    }
    return !remove_id.empty();
  }));
  ui.screenshot("added");
  ASSERT_TRUE(ui.click(remove_id));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("confirm-dialog-confirm"); }));
  ui.screenshot("confirm-removal");
  ASSERT_TRUE(ui.click("confirm-dialog-confirm"));
  EXPECT_TRUE(ui.wait_for([&] { return ui.count(remove_id) == 0; }));
  EXPECT_EQ(read_or_empty(auth_data).find("Steve"), std::string::npos);
}

// Ely.by's account service on the harness's server: the authorize page sends the browser back to
// the launcher's loopback address with a code, which the token endpoint takes.
void serve_elyby(FakeHttpServer& server) {
  // Both values come from the launcher's own request. The state goes back unchanged beside the
  // code, so the launcher can match the answer to the sign-in it started.
  server.route("GET", "/oauth2/v1", [](const FakeHttpServer::Request& request) {
    std::string redirect_uri;
    std::string state;
    for (auto& [key, value] : utils::parse_form_urlencoded(request.query)) {
      if (key == "redirect_uri") redirect_uri = value;
      if (key == "state") state = value;
    }
    return FakeHttpServer::Response{
        .status = 302, .headers = {{"Location", redirect_uri + "?code=good&state=" + state}}};
  });
  // Hands out the token only for the code given by the authorize page, so a sign-in that skipped
  // the redirect ends in a 400.
  server.route("POST", "/api/oauth2/v1/token", [](const FakeHttpServer::Request& request) {
    if (request.body.find("code=good") == std::string::npos) {
      return FakeHttpServer::Response{.status = 400, .body = R"({"error":"invalid_request"})"};
    }
    return FakeHttpServer::Response{
        .body = R"({"access_token":"ely-token","token_type":"Bearer","expires_in":86400})",
        .content_type = "application/json"};
  });
  // Echoes the launcher name into the page, which lets the test read from the browser's final body
  // what name was passed on.
  server.route("GET", "/oauth2/code/success", [](const FakeHttpServer::Request& request) {
    std::string app_name;
    for (auto& [key, value] : utils::parse_form_urlencoded(request.query)) {
      if (key == "appName") app_name = value;
    }
    return FakeHttpServer::Response{.body = "signed in: " + app_name};
  });
  // The last link of the chain: code "good" buys "ely-token", and only that token gets the profile
  // with the name ElyPlayer.
  server.route("GET", "/api/account/v1/info", [](const FakeHttpServer::Request& request) {
    if (request.header("Authorization") != "Bearer ely-token") {
      return FakeHttpServer::Response{.status = 401, .body = "{}"};
    }
    return FakeHttpServer::Response{
        .body = R"({"id":1,"uuid":"ffc8fdc9-5824-509e-8a57-c99b940fb996","username":"ElyPlayer"})",
        .content_type = "application/json"};
  });
}

// The launcher's Telegram auth server under /tg; the poll answers after `poll_delay`.
constexpr std::string_view kTelegramLink = "https://t.me/tarvin_bot?start=c0de-42";
// The bot name and the code answered here are the two parts of kTelegramLink, so the three must
// change together. A test may call this again during its run to give later polls another delay.
void serve_telegram(FakeHttpServer& server, std::chrono::milliseconds poll_delay) {
  server.serve("/tg/info", {.body = R"({"bot_username":"tarvin_bot"})"});
  server.route("POST", "/tg/login/start", [](const FakeHttpServer::Request&) {
    return FakeHttpServer::Response{.body = R"({"code":"c0de-42","intermediate_token":"it-1"})"};
  });
  // The delay is captured by value because the handler runs long after this function has returned.
  server.route("POST", "/tg/login/poll", [poll_delay](const FakeHttpServer::Request&) {
    return FakeHttpServer::Response{.body = R"({"user":{"access_token":"tg-token"}})",
                                    .delay = poll_delay};
  });
  server.route("GET", "/tg/login/profile", [](const FakeHttpServer::Request& request) {
    if (request.header("Authorization") != "Bearer tg-token") {
      return FakeHttpServer::Response{.status = 403, .body = "{}"};
    }
    return FakeHttpServer::Response{
        .body = R"({"uuid":"0f6b8e2d4c1a4b7e9d3c2b1a0f9e8d7c","username":"TgPlayer"})"};
  });
}

// Looks for an id such as "remove-account-<middle>-ElyPlayer" on a visible widget. The view is
// converted with its size, since a string_view need not end in a null.
bool account_row_shown(const UiHarness& ui, std::string_view username) {
  const QString suffix = "-" + QString::fromUtf8(username.data(), username.size());
  for (QWidget* widget : ui.window()->findChildren<QWidget*>()) {
    if (widget->objectName().startsWith("remove-account-") &&
        widget->objectName().endsWith(suffix) && widget->isVisible()) {
      return true;
    }
  }
  return false;
}

// A failed ASSERT returns from this helper only, not from the test that called it: the failure is
// recorded, but the caller carries on with its next step.
void open_accounts(UiHarness& ui) {
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launcher"); }));
  ASSERT_TRUE(ui.click("sidebar-account"));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("accounts-page"); }));
}

// Needs the accounts page open. It waits for all six controls, so callers can type and click
// without waits of their own, and a failure names the control that did not show.
void open_other_providers(UiHarness& ui) {
  ASSERT_TRUE(ui.click("add-account-advanced"));
  for (const char* id : {"telegram-url-input", "client-id-input", "client-secret-input",
                         "launcher-name-input", "add-telegram", "add-elyby"}) {
    ASSERT_TRUE(ui.wait_for([&] { return ui.visible(id); })) << id;
  }
}

// Runs the whole sign-in once per language, each time with a fresh window and server. The trace
// adds the language to a failure message.
TEST(UiManage, ElyBySignInGoesThroughTheDialogThePanelAndTheBrowser) {
  for (const char* lang : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(lang);
    const std::string suffix = lang[0] == 'r' ? "ru" : "en";
    UiHarness ui({.lang = lang});
    ui.server().serve(std::string(kCatalogPath), {.status = 404});
    serve_elyby(ui.server());
    ui.start();
    open_accounts(ui);
    open_other_providers(ui);
    ASSERT_TRUE(ui.type("client-id-input", "tarvin-client"));
    // The ampersand separates fields in form data, so this value has to be encoded when it is sent
    // in one.
    ASSERT_TRUE(ui.type("client-secret-input", "s3cr&t"));
    ui.screenshot("dialog-" + suffix);
    ASSERT_TRUE(ui.click("add-elyby"));

    // The backend hands the page to the opener first; the browser is not following yet.
    ASSERT_TRUE(ui.wait_for([&] { return ui.visible("auth-panel"); }));
    // The opener has recorded the link without following it, so the sign-in stays pending and the
    // panel can be measured and captured at leisure.
    ASSERT_TRUE(ui.wait_for([&] { return ui.opener().links().size() == 1; }));
    const std::string authorize = ui.opener().links().front();
    EXPECT_TRUE(authorize.starts_with(ui.server().url("/oauth2/v1?"))) << authorize;
    EXPECT_NE(authorize.find("client_id=tarvin-client"), std::string::npos) << authorize;
    EXPECT_FALSE(ui.visible("client-id-input"));
    // The long page address runs over several lines, and the card gives it all of them once its
    // lines have taken their heights.
    auto* instruction = qobject_cast<QLabel*>(ui.find("auth-instruction"));
    ASSERT_NE(instruction, nullptr);
    // heightForWidth is the height the wrapped text needs at the current width, so the first part
    // means nothing is cut off. A one-line label would meet that too, hence the second part: with
    // a line spacing of 16 pixels the label must be at least 48 high.
    EXPECT_TRUE(ui.wait_for([&] {
      return instruction->height() >= instruction->heightForWidth(instruction->width()) &&
             instruction->height() >= 3 * instruction->fontMetrics().lineSpacing();
    }));
    // Repeats the waited conditions because a comparison prints both heights when it fails, while
    // the wait reports only false.
    EXPECT_GE(instruction->height(), instruction->heightForWidth(instruction->width()));
    EXPECT_GE(instruction->height(), 3 * instruction->fontMetrics().lineSpacing());
    ui.screenshot("panel-" + suffix);

    // Has to come before the click, or the second opening would be recorded but not followed. The
    // link is the same as the first, so following it completes the sign-in that is still waiting.
    ui.opener().act_as_browser(true);
    ASSERT_TRUE(ui.click("auth-open-link"));
    ASSERT_EQ(ui.opener().links().size(), 2u);
    EXPECT_EQ(ui.opener().links().back(), authorize);
    ASSERT_TRUE(ui.wait_for([&] { return account_row_shown(ui, "ElyPlayer"); }));
    EXPECT_TRUE(ui.wait_for([&] { return !ui.visible("auth-panel"); }));
    // Two links were opened but one visit was made, since the first came before the opener acted
    // as a browser.
    ASSERT_EQ(ui.opener().visits().size(), 1u);
    // The browser ends on the account service's page, with the default launcher name.
    EXPECT_EQ(ui.opener().visits().front().status, 200);
    EXPECT_EQ(ui.opener().visits().front().body, "signed in: Tarvin Launcher");
    // The sidebar's footer names the account at the next render.
    auto* footer = qobject_cast<frontend::SidebarAccountButton*>(ui.find("sidebar-account"));
    ASSERT_NE(footer, nullptr);
    EXPECT_TRUE(ui.wait_for([&] { return footer->title() == "ElyPlayer"; }));
    ui.screenshot("signed-in-" + suffix);
  }
}

TEST(UiManage, TelegramSignInShowsItsLinkAsAQrCodeAndEscapeCancelsIt) {
  TempDir saved;
  UiHarness ui({.lang = "en_US.UTF-8"});
  ui.server().serve(std::string(kCatalogPath), {.status = 404});
  // The two seconds keep the sign-in pending while the code is captured; an immediate answer could
  // close the panel first.
  serve_telegram(ui.server(), 2s);
  ui.start();
  open_accounts(ui);
  open_other_providers(ui);
  ASSERT_TRUE(ui.type("telegram-url-input", ui.server().url("/tg")));
  ASSERT_TRUE(ui.click("add-telegram"));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("auth-qr"); }));
  auto* qr = qobject_cast<QLabel*>(ui.find("auth-qr"));
  ASSERT_NE(qr, nullptr);
  const fs::path png = saved.path() / "qr.png";
  // Takes the pixels as drawn and decodes them from the image, so size, contrast and margins are
  // tested along with the encoded text.
  ASSERT_TRUE(qr->grab().save(QString::fromStdString(png.string())));
  EXPECT_EQ(zbar_decode(png), kTelegramLink);
  ui.screenshot("qr");
  // The poll answers: signed in.
  ASSERT_TRUE(ui.wait_for([&] { return account_row_shown(ui, "TgPlayer"); }));
  EXPECT_FALSE(ui.visible("auth-panel"));

  // A second sign-in whose poll never ends in time: escape stops it, the account stays alone.
  serve_telegram(ui.server(), 60s);
  open_other_providers(ui);
  // The server address is not typed again, so this also relies on the earlier one still being in
  // place.
  ASSERT_TRUE(ui.click("add-telegram"));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("auth-panel"); }));
  ASSERT_TRUE(ui.key("escape"));
  EXPECT_TRUE(ui.wait_for([&] { return !ui.visible("auth-panel"); }));
  EXPECT_NE(read_or_empty(ui.data_dir() / "auth_data.json").find("TgPlayer"), std::string::npos);
}

TEST(UiManage, APromptsFileLinkOpensNothingAndCancelWaitsForTheBackend) {
  UiHarness ui({.lang = "en_US.UTF-8"});
  ui.server().serve(std::string(kCatalogPath), {.status = 404});
  ui.start();
  open_accounts(ui);
  // Sends the prompt straight into the event channel that the window reads, so the panel opens
  // with no sign-in running behind it.
  bridge::send_backend_event(
      ui.events(), bridge::AuthPromptEvent{bridge::AuthTarget{bridge::AuthTarget::AddAccount{}},
                                           bridge::AuthPrompt::Link{"file:///etc/passwd"}});
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("auth-panel"); }));
  auto* instruction = qobject_cast<QLabel*>(ui.find("auth-instruction"));
  ASSERT_NE(instruction, nullptr);
  // The address is still shown as text; what is refused is opening it.
  EXPECT_TRUE(instruction->text().contains("file:///etc/passwd"));
  ASSERT_TRUE(ui.click("auth-open-link"));
  EXPECT_TRUE(ui.opener().links().empty());

  // Nothing runs in the backend to cancel: the panel stays until the sign-in is reported over.
  ASSERT_TRUE(ui.click("auth-cancel"));
  // Gives the backend time to handle the cancel, so the panel's staying is a result and not just
  // an early look.
  ui.let_backend_catch_up();
  EXPECT_TRUE(ui.visible("auth-panel"));
  bridge::send_backend_event(ui.events(), bridge::AuthFinished{});
  EXPECT_TRUE(ui.wait_for([&] { return !ui.visible("auth-panel"); }));
}

// Compares the whole text and skips hidden labels, so the same words on a page that is not shown
// do not count.
bool label_shown(const UiHarness& ui, const QString& text) {
  for (QLabel* label : ui.window()->findChildren<QLabel*>()) {
    if (label->text() == text && label->isVisible()) return true;
  }
  return false;
}

TEST(UiManage, SettingsChangeOnlyWhenTheBackendReportsThem) {
  UiHarness ui({.lang = "en_US.UTF-8"});
  ui.server().serve(std::string(kCatalogPath), {.status = 404});
  ui.start();
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launcher"); }));
  ASSERT_TRUE(ui.click("sidebar-settings"));
  ASSERT_TRUE(ui.wait_for([&] { return ui.visible("settings-page"); }));
  // Fixes the English starting point, so the Russian label found later proves a change.
  EXPECT_TRUE(label_shown(ui, "Library"));
  const fs::path settings = ui.data_dir() / "settings.json";

  // The click asks; the switch shows the value the backend then reports.
  auto* hide = qobject_cast<frontend::component::Switch*>(ui.find("hide-after-launch"));
  ASSERT_NE(hide, nullptr);
  // Under load the page can be shown before its rows are laid out; a click then misses.
  ASSERT_TRUE(ui.wait_for([&] { return hide->isVisible() && hide->width() > 0; }));
  // The starting value is read, not assumed: the file is later expected to hold its opposite, so a
  // switch that was on must be stored as false.
  const bool before = hide->on();
  QTest::mouseClick(hide, Qt::LeftButton);
  // mouseClick has delivered the press and release by now, so a switch that flipped itself without
  // waiting for the backend would be caught here.
  EXPECT_EQ(hide->on(), before);
  ASSERT_TRUE(ui.wait_for([&] { return hide->on() != before; }));
  EXPECT_NE(read_or_empty(settings).find(before ? "\"hide_window_after_launch\": false"
                                                : "\"hide_window_after_launch\": true"),
            std::string::npos)
      << read_or_empty(settings);

  ASSERT_TRUE(ui.click("language-tab-1"));
  ASSERT_TRUE(ui.wait_for([&] { return label_shown(ui, "Библиотека"); }));
  // The backend, in this process, switches the language a moment before it stores it: a label
  // may already show it while the file is being written.
  EXPECT_TRUE(ui.wait_for([&] {
    return read_or_empty(settings).find("\"language\": \"ru\"") != std::string::npos;
  })) << read_or_empty(settings);
  // The inputs were made before the change; their placeholders follow it too. The backend's
  // language can reach a label before the settings event reaches the inputs, so wait for them.
  const std::pair<const char*, const char*> placeholders[] = {
      {"manifest-url-input", "URL манифеста"},
      {"offline-nickname-input", "Офлайн-ник"},
      {"launcher-name-input", "Имя лаунчера"},
      {"instance-name-input", "Мой инстанс"}};
  // These inputs belong to pages this test never opens, so they are looked up without asking for
  // visibility. That covers widgets which are hidden while the language changes.
  for (auto [id, placeholder] : placeholders) {
    auto* input = qobject_cast<QLineEdit*>(ui.find(id));
    ASSERT_NE(input, nullptr) << id;
    EXPECT_TRUE(ui.wait_for([&] {
      return input->placeholderText() == QString::fromUtf8(placeholder);
    })) << id
        << ": " << input->placeholderText().toStdString();
  }
  ui.run_queued();  // the rows take their new heights
  ui.screenshot("russian");
}

}  // namespace
}  // namespace tarvin::test
