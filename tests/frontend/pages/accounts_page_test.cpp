/*
 * Drives the accounts page with real mouse and key events and checks both what it shows and what
 * it sends. State goes in by replacing the harness's accounts entity, which plays the part of the
 * backend's list, and commands come out of harness.sent(). Nothing connects the two, so a sent
 * command leaves the rows as they are until a test publishes another list. Widgets are found by
 * object name and texts by their visible labels, so changing an id or a wording on the page means
 * changing it here too.
 */
#include "frontend/pages/accounts_page.hpp"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <variant>

#include <gtest/gtest.h>

#include "frontend/component/icon_button.hpp"
#include "frontend/dialogs/confirm.hpp"
#include "frontend/pages/page_harness.hpp"

namespace tarvin::frontend {
namespace {

using testing::find;
using testing::PageHarness;
using testing::visible_labels_with;

// Dereferences the parse result unchecked, so the text has to be a well-formed UUID.
utils::Uuid uuid(const char* text) { return *utils::Uuid::parse(text); }

// The user UUID is the same for every account made here, so rows can be told apart by key alone:
// provider id plus username.
bridge::AccountView account(const char* provider_id, std::string name,
                            utils::AuthProviderConfig provider = utils::OfflineProviderConfig{}) {
  return bridge::AccountView{
      .key = {.provider_id = uuid(provider_id), .username = name},
      .provider = std::move(provider),
      .user_info = {.uuid = uuid("00000000-0000-0000-0000-000000000001"), .username = name},
  };
}

// The button ids in the tests below spell these two values out again, so a change here has to be
// repeated there.
constexpr const char* kOffline = "6f1c2a4e-0b7d-4c39-9d1e-2f3a4b5c6d7e";
constexpr const char* kTelegram = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

// Replaces the whole list, so a test passes the complete new state and not a difference.
void publish(PageHarness& harness, std::vector<bridge::AccountView> accounts) {
  harness.entities->accounts.replace(
      std::make_shared<const std::vector<bridge::AccountView>>(std::move(accounts)));
}

// Members are initialised in the order they are declared: harness has to stay above page, whose
// initialiser uses its context and window. The layout makes the page a child of the window, which
// then deletes it.
struct AccountsPageTest : ::testing::Test {
  PageHarness harness;
  AccountsPage* page = new AccountsPage(harness.context, {}, harness.window.get());

  AccountsPageTest() {
    auto* layout = new QVBoxLayout(harness.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    harness.window->show();
  }
  QWidget* root() { return harness.window.get(); }
  QLineEdit* nickname() { return find<QLineEdit>(root(), "offline-nickname-input"); }
};

// Publishes three lists to one page: Steve, Steve, Alex, then Alex, Steve, then none. The button
// found after the first list is compared with the one found after the second, so rows have to be
// matched by key and moved, not rebuilt.
TEST_F(AccountsPageTest, ListsAccountsInOrderWithDividersAndReusesRows) {
  EXPECT_EQ(visible_labels_with(root(), "No accounts have been added yet."), 1);
  EXPECT_EQ(visible_labels_with(root(), "Add account"), 1);
  EXPECT_EQ(visible_labels_with(root(), "Accounts"), 1);

  // The same name under two providers gets two rows and two ids.
  publish(harness, {account(kOffline, "Steve"),
                    account(kTelegram, "Steve", utils::TGProviderConfig{"https://tg.example"}),
                    account(kOffline, "Alex")});
  EXPECT_EQ(visible_labels_with(root(), "No accounts have been added yet."), 0);
  auto* first = find<component::IconButton>(
      root(), "remove-account-6f1c2a4e-0b7d-4c39-9d1e-2f3a4b5c6d7e-Steve");
  auto* second = find<component::IconButton>(
      root(), "remove-account-a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d-Steve");
  // An ASSERT, since the lines below dereference the button.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->toolTip(), "Remove");
  EXPECT_EQ(visible_labels_with(root(), "Steve"), 2);
  EXPECT_EQ(visible_labels_with(root(), "Telegram (https://tg.example)"), 1);
  EXPECT_EQ(visible_labels_with(root(), "Offline"), 3);  // two rows and the add row's title

  // The rows come back in the new order, the same widgets where the key persists.
  const int first_y = first->mapTo(root(), QPoint()).y();
  publish(harness, {account(kOffline, "Alex"), account(kOffline, "Steve")});
  // Forces the pending relayout, as the y read below could otherwise still be the old one. Offline
  // Steve goes from first of three to second of two, so its y grows although the list got shorter.
  harness.window->layout()->activate();
  QApplication::processEvents();
  EXPECT_EQ(find<component::IconButton>(
                root(), "remove-account-6f1c2a4e-0b7d-4c39-9d1e-2f3a4b5c6d7e-Steve"),
            first);
  // This row shared its name with the one that stays, so its absence shows that the provider id is
  // part of the key.
  EXPECT_TRUE(root()
                  ->findChildren<component::IconButton*>(
                      "remove-account-a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d-Steve")
                  .isEmpty());
  EXPECT_GT(first->mapTo(root(), QPoint()).y(), first_y);

  publish(harness, {});
  EXPECT_EQ(visible_labels_with(root(), "No accounts have been added yet."), 1);
  EXPECT_TRUE(root()
                  ->findChildren<component::IconButton*>(QRegularExpression("^remove-account-"))
                  .isEmpty());
}

// Five texts, each sent by button and by Enter, make ten submissions on one page.
TEST_F(AccountsPageTest, OfflineNicknameIsTrimmedSentAndCleared) {
  struct Case {
    QString typed;
    // nullopt means that nothing is sent and the input keeps its text.
    std::optional<std::string> sent;
  };
  for (const auto& c :
       {Case{"  Steve  ", "Steve"}, Case{"Steve Jobs", "Steve Jobs"},
        Case{"\u3000Ива н\t", "Ива н"}, Case{"   ", std::nullopt}, Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.typed.toStdString());
    for (const bool by_enter : {false, true}) {
      nickname()->setText(c.typed);
      if (by_enter) {
        nickname()->setFocus();
        QTest::keyClick(nickname(), Qt::Key_Return);
      } else {
        QTest::mouseClick(find<component::IconButton>(root(), "add-offline"), Qt::LeftButton);
      }
      // Takes what was sent since the last call, which is why the count is 1 in each round and
      // does not add up.
      auto sent = harness.sent();
      if (!c.sent) {
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(nickname()->text(), c.typed);
        continue;
      }
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(std::get<bridge::AddOfflineAccount>(sent[0]).nickname, *c.sent);
      EXPECT_TRUE(nickname()->text().isEmpty());
    }
  }
}

// Two clicks give two commands: the first neither locks the button nor makes the second a
// duplicate.
TEST_F(AccountsPageTest, MicrosoftIsAddedOnEveryClick) {
  auto* add = find<component::IconButton>(root(), "add-microsoft");
  QTest::mouseClick(add, Qt::LeftButton);
  QTest::mouseClick(add, Qt::LeftButton);
  auto sent = harness.sent();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& command : sent) {
    EXPECT_TRUE(std::holds_alternative<utils::MicrosoftProviderConfig>(
        std::get<bridge::AddAccount>(command).provider));
  }
}

// The name has braces, a colon, a space and Cyrillic letters, and has to pass unchanged through
// the widget id, the question and the sent key.
TEST_F(AccountsPageTest, RemovalAsksFirstAndSendsTheAccountKey) {
  publish(harness, {account(kOffline, "{Стив}: x")});
  const QString id = "remove-account-6f1c2a4e-0b7d-4c39-9d1e-2f3a4b5c6d7e-{Стив}: x";
  QTest::mouseClick(find<component::IconButton>(root(), id), Qt::LeftButton);
  ASSERT_TRUE(harness.dialogs().any_open());
  EXPECT_EQ(visible_labels_with(root(), "Remove {Стив}: x?"), 1);
  QTest::mouseClick(find<component::IconButton>(root(), "confirm-dialog-cancel"), Qt::LeftButton);
  EXPECT_FALSE(harness.dialogs().any_open());
  EXPECT_TRUE(harness.sent().empty());
  // The second dialog uses the same button ids, so pending work of the first is run before it
  // opens.
  testing::process_events();

  QTest::mouseClick(find<component::IconButton>(root(), id), Qt::LeftButton);
  QTest::mouseClick(find<component::IconButton>(root(), "confirm-dialog-confirm"), Qt::LeftButton);
  EXPECT_FALSE(harness.dialogs().any_open());
  auto sent = harness.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& key = std::get<bridge::RemoveAccount>(sent[0]).key;
  EXPECT_EQ(key.provider_id, uuid(kOffline));
  EXPECT_EQ(key.username, "{Стив}: x");
  // The page waits for the backend: the row is still there.
  EXPECT_EQ(root()->findChildren<component::IconButton*>(id).size(), 1);
}

// The rows exist before the language changes, so this covers retranslating them in place. The
// count is "at least one" because "Офлайн" is both a row's provider and the title of the add row.
TEST_F(AccountsPageTest, RussianTextsFollowTheLanguage) {
  publish(harness, {account(kOffline, "Steve"),
                    account(kTelegram, "Alex", utils::TGProviderConfig{"https://t"})});
  harness.set_language("ru");
  for (const char* text : {"Аккаунты", "Добавить аккаунт", "Microsoft", "Офлайн",
                           "Другие провайдеры", "Telegram и Ely.by", "Telegram (https://t)"}) {
    SCOPED_TRACE(text);
    EXPECT_GE(visible_labels_with(root(), QString::fromUtf8(text)), 1);
  }
  EXPECT_EQ(find<component::IconButton>(root(), "add-microsoft")->text(), "Добавить Microsoft");
  EXPECT_EQ(find<component::IconButton>(root(), "add-offline")->text(), "Добавить офлайн");
  EXPECT_EQ(find<component::IconButton>(root(), "add-account-advanced")->text(), "Дополнительно");
  EXPECT_EQ(find<component::IconButton>(root(),
                                        "remove-account-6f1c2a4e-0b7d-4c39-9d1e-2f3a4b5c6d7e-Steve")
                ->toolTip(),
            "Удалить");
  publish(harness, {});
  EXPECT_EQ(visible_labels_with(root(), "Аккаунты ещё не добавлены."), 1);
  harness.set_language("en");
}

}  // namespace
}  // namespace tarvin::frontend
