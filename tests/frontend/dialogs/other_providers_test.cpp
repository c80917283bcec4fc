/*
 * Drives the dialog for adding Telegram and Ely.by accounts from the accounts page, with real
 * clicks and key presses. Each test opens it through the page's button, fills inputs found by
 * object id, and reads the messages the harness collected. A refused submission leaves the dialog
 * open and sends nothing, while an accepted one closes it and sends a single AddAccount whose
 * provider variant tells which button was used.
 */
#include "frontend/dialogs/other_providers.hpp"

#include <QLineEdit>
#include <QTest>
#include <variant>

#include <gtest/gtest.h>

#include "frontend/component/icon_button.hpp"
#include "frontend/pages/accounts_page.hpp"
#include "frontend/pages/page_harness.hpp"

namespace tarvin::frontend::dialogs {
namespace {

using testing::find;
using testing::PageHarness;
using testing::visible_labels_with;

// harness is declared before page because page's initialiser uses its context and window; members
// are initialised in declaration order.
struct OtherProvidersTest : ::testing::Test {
  PageHarness harness;
  AccountsPage* page = new AccountsPage(harness.context, {}, harness.window.get());

  OtherProvidersTest() {
    page->resize(900, 700);
    harness.window->show();
  }
  QWidget* root() { return harness.window.get(); }
  // A failed ASSERT here returns from open() only, so the calling test is marked failed but runs
  // on.
  void open() {
    QTest::mouseClick(find<component::IconButton>(root(), "add-account-advanced"), Qt::LeftButton);
    ASSERT_TRUE(harness.dialogs().any_open());
  }
  // Clearing first matters because the inputs keep their text between openings; typed keys would
  // otherwise be added to the old text.
  void type(const char* id, const QString& text) {
    auto* input = find<QLineEdit>(root(), id);
    input->clear();
    QTest::keyClicks(input, text);
  }
  QString text_of(const char* id) { return find<QLineEdit>(root(), id)->text(); }
  void click(const char* id) {
    QTest::mouseClick(find<component::IconButton>(root(), id), Qt::LeftButton);
  }
};

TEST_F(OtherProvidersTest, TelegramSendsTheTrimmedBaseUrlAndCloses) {
  open();
  EXPECT_EQ(visible_labels_with(root(), "Other providers"), 2);  // the row and the title
  // A URL of blanks counts as missing: the click is refused and the dialog stays.
  type("telegram-url-input", "   ");
  click("add-telegram");
  EXPECT_TRUE(harness.dialogs().any_open());
  EXPECT_TRUE(harness.sent().empty());

  // The URL is trimmed but not checked for form, and the client id typed for the other provider
  // does not get in the way.
  type("telegram-url-input", "  not even a url ");
  type("client-id-input", "ignored");
  click("add-telegram");
  EXPECT_FALSE(harness.dialogs().any_open());
  // Kept in a local because provider below is a reference into it.
  auto sent = harness.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& provider = std::get<bridge::AddAccount>(sent[0]).provider;
  EXPECT_EQ(std::get<utils::TGProviderConfig>(provider).auth_base_url, "not even a url");

  // The texts stay for the next opening.
  testing::process_events();
  open();
  // Trimming applies to the sent value only; the input still holds the blanks as typed.
  EXPECT_EQ(text_of("telegram-url-input"), "  not even a url ");
  EXPECT_EQ(text_of("client-id-input"), "ignored");
}

// Id and secret must both be non-blank after trimming. In the default case " client " is sent as
// "client", and a launcher name of two blanks becomes "Tarvin Launcher".
TEST_F(OtherProvidersTest, ElyByNeedsIdAndSecretAndDefaultsTheLauncherName) {
  struct Case {
    const char* name;
    QString id, secret, launcher;
    std::optional<utils::ElyByProviderConfig> sent;
  };
  const std::vector<Case> cases = {
      {"no secret", "client", "", "L", std::nullopt},
      {"blank secret", "client", "   ", "L", std::nullopt},
      {"no id", "", "secret", "L", std::nullopt},
      {"default name", " client ", " s3cret ", "  ",
       utils::ElyByProviderConfig{"client", "s3cret", "Tarvin Launcher"}},
      {"own name", "client", "s3cret", " My Launcher ",
       utils::ElyByProviderConfig{"client", "s3cret", "My Launcher"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::process_events();
    // A refused case leaves the dialog open for the next one, so it is opened again only after an
    // accepted case closed it.
    if (!harness.dialogs().any_open()) open();
    type("client-id-input", c.id);
    type("client-secret-input", c.secret);
    type("launcher-name-input", c.launcher);
    type("telegram-url-input", "https://ignored");
    click("add-elyby");
    auto sent = harness.sent();
    if (!c.sent) {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(harness.dialogs().any_open());
      continue;
    }
    EXPECT_FALSE(harness.dialogs().any_open());
    // Both accepted cases expect exactly one message, so sent() has to hand over only what arrived
    // since the previous call.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<utils::ElyByProviderConfig>(std::get<bridge::AddAccount>(sent[0]).provider),
              *c.sent);
  }
}

// In password mode displayText() holds the mask characters, so the typed secret must not be found
// in it. Escape goes to the focused input and still has to reach the dialog.
TEST_F(OtherProvidersTest, SecretIsMaskedAndDismissingSendsNothing) {
  open();
  type("client-secret-input", "s3cret");
  auto* secret = find<QLineEdit>(root(), "client-secret-input");
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
  EXPECT_EQ(secret->displayText().indexOf("s3cret"), -1);
  QTest::keyClick(secret, Qt::Key_Escape);
  EXPECT_FALSE(harness.dialogs().any_open());
  EXPECT_TRUE(harness.sent().empty());
}

TEST_F(OtherProvidersTest, RussianTextsKeepTheProviderNames) {
  // The fixture has already built the page by now, so this tests a language change on live
  // widgets.
  harness.set_language("ru");
  open();
  testing::process_events();
  EXPECT_EQ(find<QWidget>(root(), "dialog-panel")->width(), 440);
  for (const char* text :
       {"Другие провайдеры", "Telegram", "Ely.by", "Client ID", "Client secret", "Имя лаунчера"}) {
    SCOPED_TRACE(text);
    // At least one, since a text may also be visible on the page behind the dialog.
    EXPECT_GE(visible_labels_with(root(), QString::fromUtf8(text)), 1);
  }
  EXPECT_EQ(find<component::IconButton>(root(), "add-telegram")->text(), "Добавить Telegram");
  EXPECT_EQ(find<component::IconButton>(root(), "add-elyby")->text(), "Добавить Ely.by");
  // The page's inputs were made in English; their placeholders follow the change.
  EXPECT_EQ(find<QLineEdit>(root(), "telegram-url-input")->placeholderText(),
            QString::fromUtf8("Базовый URL авторизации Telegram"));
  EXPECT_EQ(find<QLineEdit>(root(), "launcher-name-input")->placeholderText(),
            QString::fromUtf8("Имя лаунчера"));
}

}  // namespace
}  // namespace tarvin::frontend::dialogs
