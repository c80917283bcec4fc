/*
 * Exercises the confirmation dialogs for removing an account, a backend, an instance or all data
 * and for uploading a log. The render functions are checked on the values they return, without a
 * window. The open functions are driven with real clicks and keys in a PageHarness window, and the
 * result is read as the commands that reached the harness. Reading harness.sent() also takes those
 * commands, so a later read in the same test counts only what was sent since.
 */
#include "frontend/dialogs/confirm.hpp"

#include <QLabel>
#include <QTest>
#include <variant>

#include <gtest/gtest.h>

#include "frontend/component/dialog_layer.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/wrapped_label.hpp"
#include "frontend/pages/page_harness.hpp"

namespace tarvin::frontend::dialogs {
namespace {

using testing::find;
using testing::PageHarness;
using testing::visible_labels_with;

// gtest builds a new fixture for each test, so open dialogs and unread commands do not carry over
// from one test to the next.
struct ConfirmTest : ::testing::Test {
  PageHarness harness;
  ConfirmTest() { harness.window->show(); }
  QWidget* root() { return harness.window.get(); }
  void click(std::string_view id) {
    // The dialogs share the same two button ids, so a closed dialog still waiting for deletion
    // could leave a second button with the wanted id in the tree when the lookup runs.
    testing::process_events();  // let a closed dialog go first
    // The view is converted with its length, because a string_view need not end in a null
    // character.
    QTest::mouseClick(find<component::IconButton>(root(), QString::fromUtf8(id.data(), id.size())),
                      Qt::LeftButton);
  }
};

// The label "{}: ok?" would be mangled if a title containing it were run through formatting again.
// It also ends in a question mark of its own, so its title ends in two. An empty label is not
// replaced by a placeholder.
TEST_F(ConfirmTest, RemovalTitlesQuoteTheLabelVerbatim) {
  struct Case {
    QString label;
    QString title;
  };
  for (const auto& c : {Case{"Steve", "Remove Steve?"}, Case{"{}: ok?", "Remove {}: ok??"},
                        Case{"Стив", "Remove Стив?"}, Case{"", "Remove ?"}}) {
    SCOPED_TRACE(c.label.toStdString());
    const auto account = render_remove_account_confirm(
        c.label, std::make_shared<const utils::AccountKey>(), harness.context.commands);
    const auto backend = render_remove_backend_confirm(
        c.label, std::make_shared<const utils::Url>(utils::Url::blank()), harness.context.commands);
    EXPECT_EQ(account.title, c.title);
    EXPECT_EQ(backend.title, c.title);
    EXPECT_FALSE(account.description);
    EXPECT_EQ(account.confirm_label, "Remove");
    EXPECT_EQ(account.cancel_label, "Cancel");
    EXPECT_EQ(account.style, ConfirmStyle::Danger);
  }
  // Titles and button texts are looked up while rendering, so a render made after the switch is
  // Russian, although the earlier ones were English.
  utils::set_language_code("ru");
  const auto russian = render_remove_backend_confirm(
      "h.example", std::make_shared<const utils::Url>(utils::Url::blank()),
      harness.context.commands);
  EXPECT_EQ(russian.title, "Удалить h.example?");
  EXPECT_EQ(russian.confirm_label, "Удалить");
  EXPECT_EQ(russian.cancel_label, "Отмена");
}

// Cancel and Escape must both close without sending, and each confirmation must send exactly one
// command. Commands are counted once after the two refusals and once after the three
// confirmations.
TEST_F(ConfirmTest, ConfirmSendsOneCommandAndCancelNone) {
  const auto key =
      utils::AccountKey{*utils::Uuid::parse("11111111-2222-4333-8444-555555555555"), ""};
  open_remove_account_confirm(root(), "x", key, harness.context.commands);
  click(kCancelButtonId);
  EXPECT_FALSE(harness.dialogs().any_open());
  open_remove_account_confirm(root(), "x", key, harness.context.commands);
  // Escape goes to the topmost dialog itself, so this does not depend on which child widget has
  // the focus.
  QTest::keyClick(harness.dialogs().topmost(), Qt::Key_Escape);
  EXPECT_FALSE(harness.dialogs().any_open());
  EXPECT_TRUE(harness.sent().empty());

  // The three dialogs are confirmed one after another, so the commands must arrive in the same
  // order: account, backend, all data.
  open_remove_account_confirm(root(), "x", key, harness.context.commands);
  click(kConfirmButtonId);
  open_remove_backend_confirm(root(), "b", *utils::Url::parse("https://b.example/m.json"),
                              harness.context.commands);
  click(kConfirmButtonId);
  open_delete_all_data_confirm(root(), harness.context.commands);
  click(kConfirmButtonId);
  EXPECT_FALSE(harness.dialogs().any_open());
  auto sent = harness.sent();
  // ASSERT rather than EXPECT, because the lines below index into the vector and would read past
  // its end if a command were missing.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(std::get<bridge::RemoveAccount>(sent[0]).key, key);  // an empty key text stays empty
  EXPECT_EQ(std::get<bridge::RemoveBackend>(sent[1]).url.href(), "https://b.example/m.json");
  EXPECT_TRUE(std::holds_alternative<bridge::DeleteAllLauncherData>(sent[2]));
}

TEST_F(ConfirmTest, UploadSendsTheVeryTextAndNamesTheService) {
  // 1 << 20 is 1,048,576 letters, plus a line break and "end". The marker sits at the very end,
  // where a shortened text would lose it.
  auto text = std::make_shared<const std::string>(std::string(1 << 20, 'L') + "\nend");
  // The URL carries a port and a path, but the question shows the host alone: paste.example,
  // without 8443.
  const auto paste = *utils::Url::parse("https://paste.example:8443/");
  open_upload_log_confirm(root(), text, paste, harness.context.commands);
  EXPECT_EQ(visible_labels_with(root(), "Upload the log to paste.example?"), 1);
  EXPECT_EQ(visible_labels_with(root(), "Anyone with the link can read it."), 1);
  auto* confirm = find<component::IconButton>(root(), QString::fromUtf8(kConfirmButtonId.data()));
  EXPECT_EQ(confirm->variant(), component::ButtonVariant::Primary);
  EXPECT_EQ(confirm->text(), "Upload");
  click(kConfirmButtonId);
  auto sent = harness.sent();
  ASSERT_EQ(sent.size(), 1u);
  // Both sides are shared pointers, so this compares addresses; an equal text in another
  // allocation would fail.
  EXPECT_EQ(std::get<bridge::UploadLog>(sent[0]).text, text);  // the same text, not a copy

  // An empty log is still a valid upload: the command goes out with an empty text rather than
  // being dropped.
  auto empty = std::make_shared<const std::string>();
  open_upload_log_confirm(root(), empty, paste, harness.context.commands);
  click(kConfirmButtonId);
  sent = harness.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*std::get<bridge::UploadLog>(sent[0]).text, "");
}

TEST_F(ConfirmTest, AnOpenDialogFollowsALanguageChange) {
  // The settings entity is the optional last argument; the dialog gets it here so that its texts
  // can change while it stays open. Tests that do not change the language under an open dialog
  // leave it out.
  open_delete_all_data_confirm(root(), harness.context.commands, &harness.entities->settings);
  EXPECT_EQ(visible_labels_with(root(), "Delete all launcher data"), 1);
  harness.set_language("ru");
  EXPECT_EQ(visible_labels_with(root(), "Удалить все данные лаунчера"), 1);
  EXPECT_EQ(visible_labels_with(root(),
                                "Удаляет все инстансы, аккаунты, Java, кэш и настройки, "
                                "затем перезапускает лаунчер."),
            1);
  EXPECT_EQ(find<component::IconButton>(root(), QString::fromUtf8(kCancelButtonId.data()))->text(),
            "Отмена");
}

TEST_F(ConfirmTest, ALongNameWithoutSpacesWrapsAndKeepsItsQuestionMarkInView) {
  harness.window->resize(900, 700);
  // The name has 39 + 40 = 79 characters and no space, so wrapping at spaces alone could not fit
  // it and the label has to break inside the word.
  const QString name = "SuperLongNicknameWithoutAnySpacesAtAll_" + QString(40, 'W');
  for (const char* language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    // The language is set before the dialog opens, so each pass checks the wrapping of a freshly
    // built title.
    harness.set_language(language);
    const auto key = utils::AccountKey{};
    open_remove_account_confirm(root(), name, key, harness.context.commands,
                                &harness.entities->settings);
    testing::process_events();
    const QString title_text =
        (std::string_view(language) == "ru" ? QString::fromUtf8("Удалить ") : QString("Remove ")) +
        name + "?";
    // The title is found by its full text. The pointer stays null when no label has that text or
    // when the match is not a WrappedLabel, and the assertion below stops the test in both cases.
    component::WrappedLabel* title = nullptr;
    for (QLabel* label : root()->findChildren<QLabel*>()) {
      if (label->text() == title_text) title = dynamic_cast<component::WrappedLabel*>(label);
    }
    // Taken before the checks, so a failing layout still leaves a picture to look at.
    testing::save_screenshot(*root(), QString("confirm-long-name-") + language);
    ASSERT_NE(title, nullptr);
    const QStringList lines = title->shown_lines();
    // Fewer than two lines would mean the name did not wrap and the test proves nothing; it also
    // makes lines.back() valid further down.
    ASSERT_GE(lines.size(), 2);
    for (const QString& line : lines) {
      // Measured in pixels with the label's own font, since the number of characters says little
      // about the width: the forty W are far wider than the same number of narrow letters.
      EXPECT_LE(title->fontMetrics().horizontalAdvance(line), title->contentsRect().width())
          << line.toStdString();
    }
    EXPECT_TRUE(lines.back().endsWith("?"));
    // Nothing is cut: the lines hold the whole title (the break after the verb takes its space).
    EXPECT_EQ(lines.join("").remove(' '), QString(title_text).remove(' '));
    // All of it stands inside the dialog, above its buttons.
    EXPECT_GE(title->height(), static_cast<int>(lines.size()) * title->fontMetrics().lineSpacing());
    auto* cancel = find<component::IconButton>(root(), QString::fromUtf8(kCancelButtonId.data()));
    // The two widgets may have different parents, so both points are mapped to the window before
    // their heights are compared.
    EXPECT_LT(title->mapTo(root(), QPoint(0, title->height())).y(),
              cancel->mapTo(root(), QPoint(0, 0)).y());
    // The dialog must be gone before the next language opens its own, or the lookups by text and
    // id could find the widgets of this one.
    click(kCancelButtonId);
    testing::process_events();
  }
}

TEST_F(ConfirmTest, ClosesAlsoWhenTheBackendIsGone) {
  // A separate channel is used so that its receiving end can be destroyed: it is moved into a
  // local of the inner block and dies at the closing brace. The confirmation then has nobody to
  // send to, and the dialog must close all the same.
  auto [sender, receiver] = utils::runtime::channel<bridge::UiCommand>();
  { auto dropped = std::move(receiver); }
  open_delete_all_data_confirm(root(), sender);
  click(kConfirmButtonId);
  EXPECT_FALSE(harness.dialogs().any_open());
}

// The handle decides what is deleted, while the name is only looked up from the instance list to
// be shown. The display name contains "{1}" to prove that it is not treated as a format string.
TEST_F(ConfirmTest, DeleteInstanceSendsTheHandleGivenAtOpening) {
  bridge::InstanceView instance;
  instance.handle = "h-1";
  instance.display_name = "Survival {1}";
  auto views = std::make_shared<std::vector<bridge::InstanceView>>(1, instance);
  harness.entities->instances.replace(views);

  open_delete_instance_confirm(root(), harness.entities->instances, "h-1",
                               harness.context.commands);
  EXPECT_EQ(visible_labels_with(root(), "Delete Survival {1}?"), 1);
  EXPECT_EQ(visible_labels_with(root(),
                                "Removes the instance folder, including worlds and game settings."),
            1);
  click(kCancelButtonId);
  EXPECT_TRUE(harness.sent().empty());

  // A rename while the dialog is open changes nothing of what it sends.
  open_delete_instance_confirm(root(), harness.entities->instances, "h-1",
                               harness.context.commands);
  instance.display_name = "Renamed";
  // Replaces the whole list: the handle stays "h-1" and only the display name differs, so the
  // command must still carry "h-1".
  harness.entities->instances.replace(
      std::make_shared<std::vector<bridge::InstanceView>>(1, instance));
  click(kConfirmButtonId);
  // A handle no longer listed: an empty name, and the command all the same.
  open_delete_instance_confirm(root(), harness.entities->instances, "gone",
                               harness.context.commands);
  EXPECT_EQ(visible_labels_with(root(), "Delete ?"), 1);
  click(kConfirmButtonId);
  EXPECT_FALSE(harness.dialogs().any_open());
  auto sent = harness.sent();
  // Two commands for three openings, as the first one was cancelled. "h-1" comes from the renamed
  // instance and "gone" from the unlisted one.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<bridge::DeleteInstance>(sent[0]).handle, "h-1");
  EXPECT_EQ(std::get<bridge::DeleteInstance>(sent[1]).handle, "gone");

  utils::set_language_code("ru");
  // The render function takes the name and the handle directly, so no instance list is needed
  // here.
  const auto russian = render_delete_instance_confirm(
      "Мир", std::make_shared<const std::string>("h"), harness.context.commands);
  EXPECT_EQ(russian.title, "Удалить Мир?");
  EXPECT_EQ(russian.confirm_label, "Удалить");
  EXPECT_EQ(russian.style, ConfirmStyle::Danger);
}

}  // namespace
}  // namespace tarvin::frontend::dialogs
