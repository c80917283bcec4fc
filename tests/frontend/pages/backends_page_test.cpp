/*
 * Checks the rule for manifest URLs as plain functions first, then the backends page that applies
 * it. The page tests publish lists of backends into the harness's entities, read rows back by
 * object name, label text and dot colour, and take the resulting commands from harness.sent(). A
 * row's remove button carries the backend's full URL in its id, so that URL is the handle by which
 * the tests follow a row from one list to the next. Focus matters here, because the hint for a bad
 * URL depends on it, so the fixture sets up an active window and a second input.
 */
#include "frontend/pages/backends_page.hpp"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <variant>

#include <gtest/gtest.h>

#include "frontend/component/icon_button.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/component/wrapped_label.hpp"
#include "frontend/pages/page_harness.hpp"

namespace tarvin::frontend {
namespace {

using testing::find;
using testing::PageHarness;
using testing::visible_labels_with;
using Status = bridge::BackendFetchStatus;

// The URL is dereferenced unchecked and has to parse. The two flags are independent: configured is
// cleared for a discovered backend, while in_use blocks removal and changes the tag.
bridge::BackendView backend(const char* url, Status status, bool configured = true,
                            bool in_use = false) {
  return bridge::BackendView{.status = std::move(status),
                             .url = *utils::Url::parse(url),
                             .configured = configured,
                             .has_installed_instances = in_use};
}

// Needs no window: both functions work on the text, and the focus is passed in as a flag.
TEST(ManifestUrl, OnlyAbsoluteHttpAndHttpsUrlsAreAdded) {
  struct Case {
    QString typed;
    // The parsed URL as it would be sent, or nullopt where the text is refused.
    std::optional<std::string> sent;
    bool hint;  // while the input is not focused
  };
  for (const auto& c : {
           Case{"  HTTPS://Example.COM/data/x.json  ", "https://example.com/data/x.json", false},
           Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080/", false},
           Case{"\u3000http://h/a b\u00a0", "http://h/a%20b", false},
           Case{"ftp://x", std::nullopt, true},
           Case{"example.com/manifest.json", std::nullopt, true},
           Case{"https", std::nullopt, true},
           Case{"http://", std::nullopt, true},
           Case{"   ", std::nullopt, false},
           Case{"", std::nullopt, false},
       }) {
    SCOPED_TRACE(c.typed.toStdString());
    const auto url = manifest_url_to_add(c.typed);
    // Stops at the first mismatch, so c.sent below is dereferenced only when it holds a value.
    ASSERT_EQ(url.has_value(), c.sent.has_value());
    if (url) {
      EXPECT_EQ(url->href(), *c.sent);
    }
    EXPECT_EQ(manifest_url_hint_shown(c.typed, false), c.hint);
    // With the focus in the input the hint stays hidden even for refused text, as the user may
    // still be typing.
    EXPECT_FALSE(manifest_url_hint_shown(c.typed, true));
  }
}

// harness is declared first because both widgets are created with its window as parent, and the
// window deletes them.
struct BackendsPageTest : ::testing::Test {
  PageHarness harness;
  BackendsPage* page = new BackendsPage(harness.context, harness.window.get());
  QLineEdit* other = new QLineEdit(harness.window.get());  // somewhere for the focus to go

  BackendsPageTest() {
    auto* layout = new QVBoxLayout(harness.window.get());
    layout->addWidget(other);
    layout->addWidget(page);
    harness.window->show();
    // Qt gives a widget the keyboard focus only in an active window, and the focus tests depend on
    // that, so activation is requested and then also set directly.
    harness.window->activateWindow();
    QApplication::setActiveWindow(harness.window.get());
  }
  QWidget* root() { return harness.window.get(); }
  // The window holds a second line edit outside the page, so this also checks that the one found
  // belongs to the page.
  QLineEdit* input() {
    QLineEdit* found = find<QLineEdit>(root(), "manifest-url-input");
    EXPECT_TRUE(page->isAncestorOf(found));
    return found;
  }
  component::IconButton* add() { return find<component::IconButton>(root(), "add-backend"); }
  void publish(std::vector<bridge::BackendView> backends) {
    harness.entities->backends.replace(
        std::make_shared<const std::vector<bridge::BackendView>>(std::move(backends)));
  }
  QLabel* hint() { return find<QLabel>(root(), "manifest-url-hint"); }
};

TEST_F(BackendsPageTest, RowsShowLabelTagUrlAndStatus) {
  EXPECT_EQ(visible_labels_with(root(), "No backends configured yet."), 1);
  // A label is the bare host when that is enough. Two backends on h.example need their paths,
  // giving "h.example/one" and "h.example/two" without the last slash, while solo.example drops
  // its path.
  publish({
      backend("https://h.example/one", Status::Ready{3}),
      backend("https://h.example/two/", Status::NotFetched{}, false, true),
      backend("https://solo.example/deep/path", Status::Failed{"connection refused"}, false),
      backend("https://off.example/", Status::Offline{}),
  });
  EXPECT_EQ(visible_labels_with(root(), "No backends configured yet."), 0);
  // Each text must appear exactly once. "Discovered" fits solo.example alone: h.example/two is not
  // configured either, but being in use takes precedence in its tag.
  for (const char* label : {"h.example/one", "h.example/two", "solo.example", "off.example",
                            "Used by installed instances", "Discovered", "not fetched",
                            "connection refused", "offline", "https://h.example/one"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(visible_labels_with(root(), label), 1);
  }
  // Published shows no status line and no count.
  EXPECT_EQ(visible_labels_with(root(), "Published: 3"), 0);

  auto* configured = find<component::IconButton>(root(), "remove-backend-https://h.example/one");
  auto* in_use = find<component::IconButton>(root(), "remove-backend-https://h.example/two/");
  ASSERT_TRUE(configured && in_use);
  EXPECT_TRUE(configured->isEnabled());
  // A backend that installed instances use cannot be removed from here.
  EXPECT_FALSE(in_use->isEnabled());
  EXPECT_EQ(configured->toolTip(), "Remove");

  const auto& theme = component::current_theme();
  // Goes from the remove button up to its parent and searches there for the dot by its C++ type.
  // With no dot it returns an invalid colour, so the comparison fails rather than crashes.
  auto dot_of = [&](component::IconButton* remove) {
    for (auto* child : remove->parentWidget()->findChildren<QWidget*>()) {
      if (auto* dot = dynamic_cast<component::StatusDot*>(child)) return dot->colour();
    }
    return QColor();
  };
  EXPECT_EQ(dot_of(configured), theme.green);
  EXPECT_EQ(dot_of(in_use), theme.muted_foreground);

  // The row stays the same widget when its backend is published again.
  publish({backend("https://h.example/one", Status::Refreshing{})});
  EXPECT_EQ(find<component::IconButton>(root(), "remove-backend-https://h.example/one"),
            configured);
  EXPECT_EQ(dot_of(configured), theme.yellow);
  EXPECT_EQ(visible_labels_with(root(), "Refreshing..."), 1);
  EXPECT_EQ(visible_labels_with(root(), "h.example"), 1);  // alone on its host now
}

TEST_F(BackendsPageTest, ALongErrorTakesTwoLinesEndingInAnEllipsis) {
  // Fixes the width, so that the error below is too long for two lines.
  harness.window->resize(720, 500);
  const std::string error =
      "error connecting for url (https://solo.example/deep/path/instance_manifest.json): "
      "Could not resolve host: solo.example; the catalog stays as it was cached before, if it "
      "ever was, and nothing else changes";
  publish({backend("https://solo.example/deep/path", Status::Failed{error})});
  testing::process_events();
  testing::save_screenshot(*root(), "backends-long-error-en");
  component::WrappedLabel* status = nullptr;
  // Finds the label by the complete error: text() keeps the whole message and shown_lines() gives
  // the cut one.
  for (QLabel* label : root()->findChildren<QLabel*>()) {
    if (label->text() == QString::fromStdString(error)) {
      status = dynamic_cast<component::WrappedLabel*>(label);
    }
  }
  ASSERT_NE(status, nullptr);
  const QStringList lines = status->shown_lines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("error connecting for url"));
  EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
  for (const QString& line : lines) {
    // Measured with the label's own font, so the check holds whatever font the machine has.
    EXPECT_LE(status->fontMetrics().horizontalAdvance(line), status->width());
  }
  // Both lines have room: the row is as tall as they need.
  EXPECT_GE(status->height(), 2 * status->fontMetrics().lineSpacing());
  const QWidget* row = status->parentWidget();
  // Both sides are in the row's coordinates, since geometry() is relative to the parent.
  EXPECT_LE(status->geometry().bottom(), row->contentsRect().bottom());
  harness.set_language("ru");
  testing::process_events();
  testing::save_screenshot(*root(), "backends-long-error-ru");
}

TEST_F(BackendsPageTest, AddSendsTheNormalisedUrlAndClearsTheInput) {
  // An empty input has nothing to add, so the button starts disabled.
  EXPECT_FALSE(add()->isEnabled());
  input()->setFocus();
  QTest::keyClicks(input(), "  HTTPS://Backend.EXAMPLE/data/instance_manifest.json ");
  EXPECT_TRUE(add()->isEnabled());
  QTest::mouseClick(add(), Qt::LeftButton);
  auto sent = harness.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<bridge::AddBackend>(sent[0]).url.href(),
            "https://backend.example/data/instance_manifest.json");
  EXPECT_TRUE(input()->text().isEmpty());

  input()->setText("http://a.example/m.json");
  QTest::keyClick(input(), Qt::Key_Return);
  // The count is 1 again because the first command was already taken above.
  ASSERT_EQ(harness.sent().size(), 1u);
  EXPECT_TRUE(input()->text().isEmpty());
}

TEST_F(BackendsPageTest, InvalidUrlDisablesAddAndHintsOnceTheFocusLeaves) {
  input()->setFocus();
  QTest::keyClicks(input(), "ftp://x");
  EXPECT_FALSE(add()->isEnabled());
  EXPECT_FALSE(hint()->isVisibleTo(root()));
  // Enter must not get round the disabled button: the bad text stays for correction and nothing is
  // sent.
  QTest::keyClick(input(), Qt::Key_Return);
  EXPECT_TRUE(harness.sent().empty());
  EXPECT_EQ(input()->text(), "ftp://x");

  other->setFocus();
  // The focus change arrives through events, so the test waits for the hint instead of looking
  // once.
  ASSERT_TRUE(testing::process_until([&] { return hint()->isVisibleTo(root()); }));
  EXPECT_EQ(hint()->text(), "Enter an http(s) manifest URL");
  EXPECT_EQ(hint()->palette().color(QPalette::WindowText), component::current_theme().red);

  input()->setFocus();
  EXPECT_TRUE(testing::process_until([&] { return !hint()->isVisibleTo(root()); }));
  input()->setText("   ");
  other->setFocus();
  // There is no change to wait for when the hint should stay hidden, so pending events are run
  // before looking.
  testing::process_events();
  EXPECT_FALSE(hint()->isVisibleTo(root()));
}

// Two backends share the host, so the question has to name the path too. The command carries the
// URL, not the label.
TEST_F(BackendsPageTest, RemovalConfirmsWithTheRowLabel) {
  publish({backend("https://h.example/one", Status::Ready{1}),
           backend("https://h.example/two", Status::Ready{1})});
  const QString id = "remove-backend-https://h.example/one";
  QTest::mouseClick(find<component::IconButton>(root(), id), Qt::LeftButton);
  EXPECT_EQ(visible_labels_with(root(), "Remove h.example/one?"), 1);
  QTest::mouseClick(find<component::IconButton>(root(), "confirm-dialog-cancel"), Qt::LeftButton);
  EXPECT_TRUE(harness.sent().empty());
  // Finishes the first dialog's pending work before a second one with the same button ids opens.
  testing::process_events();

  QTest::mouseClick(find<component::IconButton>(root(), id), Qt::LeftButton);
  QTest::mouseClick(find<component::IconButton>(root(), "confirm-dialog-confirm"), Qt::LeftButton);
  auto sent = harness.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<bridge::RemoveBackend>(sent[0]).url.href(), "https://h.example/one");
}

TEST_F(BackendsPageTest, RussianTexts) {
  harness.set_language("ru");
  for (const char* text :
       {"Бэкенды", "Настроенные бэкенды", "Бэкенды ещё не настроены.", "Добавить бэкенд"}) {
    SCOPED_TRACE(text);
    EXPECT_GE(visible_labels_with(root(), QString::fromUtf8(text)), 1);
  }
  // One backend is in use and one is not, with neither configured, so both tags appear. These rows
  // are created after the switch to Russian, unlike the page texts above.
  publish({backend("https://a.example/", Status::NotFetched{}, false, true),
           backend("https://b.example/", Status::Offline{}, false, false)});
  for (const char* text :
       {"Используется установленными инстансами", "Обнаружен", "не загружено", "офлайн"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(visible_labels_with(root(), QString::fromUtf8(text)), 1);
  }
  EXPECT_EQ(add()->text(), "Добавить бэкенд");
  // The text is translated even while the hint is hidden, as it is here with a blank input.
  EXPECT_EQ(hint()->text(), "Введите URL манифеста (http или https)");
}

}  // namespace
}  // namespace tarvin::frontend
