/*
 * Checks sign-in prompts from their wording to the panel's widgets. sign_in_texts is compared
 * directly for given targets, prompts and instances; the panel tests send AuthPromptEvent and
 * AuthFinished through apply_backend_event and then read labels and buttons by object name under
 * the harness window. What the buttons cause is recorded: opened links in RecordingBrowser, cancel
 * requests in harness.sent(). The auth session holds the prompt and its QR picture while the panel
 * is up, and AuthFinished clears both and hides the panel.
 */
#include "frontend/component/sign_in_panel.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <variant>

#include <gtest/gtest.h>

#include "frontend/component/icon_button.hpp"
#include "frontend/pages/page_harness.hpp"
#include "frontend/processor.hpp"
#include "support/child_process.hpp"

namespace tarvin::frontend::component {
namespace {

// What the event pump does with a sign-in prompt from the backend.
void prompt(testing::PageHarness& harness, bridge::AuthTarget target, bridge::AuthPrompt prompt) {
  apply_backend_event(harness.context,
                      bridge::AuthPromptEvent{std::move(target), std::move(prompt)});
}

using testing::find;
using testing::PageHarness;
using Target = bridge::AuthTarget;
using Prompt = bridge::AuthPrompt;

// Keeps the links it is handed and reports success without opening anything, so an empty list
// proves that a link was held back before it got here.
class RecordingBrowser final : public utils::platform::LinkOpener {
 public:
  std::expected<void, utils::IoError> open_link(std::string_view url) override {
    opened.emplace_back(url);
    return {};
  }
  std::vector<std::string> opened;
};

bridge::InstanceView instance(std::string handle, std::string name) {
  bridge::InstanceView view;
  view.handle = std::move(handle);
  view.display_name = std::move(name);
  return view;
}

TEST(SignInTexts, ContextInstructionAndCodeByTargetAndPrompt) {
  // Both entries have the handle pack-1, and the texts below expect Survival: the first match
  // gives the name.
  const std::vector<bridge::InstanceView> instances = {instance("pack-1", "Survival"),
                                                       instance("pack-1", "Second")};
  struct Case {
    const char* name;
    std::optional<Target> target;
    Prompt prompt;
    SignInTexts texts;
  };
  // A handle found in the list is shown as its display name, an unknown one such as pack-2 as it
  // is, and without a target there is no context line. A LinkCode puts the code into the
  // instruction after a line break and also into a text of its own, while a plain Link leaves that
  // text unset.
  const std::vector<Case> cases = {
      {"add account, link",
       Target{Target::AddAccount{}},
       Prompt{Prompt::Link{"https://e/a"}},
       {"Add account", "Continue authentication in your browser: https://e/a", std::nullopt,
        "https://e/a"}},
      {"launch of a known instance, code",
       Target{Target::Instance{"pack-1"}},
       Prompt{Prompt::LinkCode{"https://m/device", "AB-12"}},
       {"Signing in to launch Survival",
        "Continue authentication in your browser: https://m/device\nCode: AB-12",
        "Enter this code: AB-12", "https://m/device"}},
      {"launch of an unknown instance",
       Target{Target::Instance{"pack-2"}},
       Prompt{Prompt::Link{"https://e"}},
       {"Signing in to launch pack-2", "Continue authentication in your browser: https://e",
        std::nullopt, "https://e"}},
      {"no target",
       std::nullopt,
       Prompt{Prompt::Link{"x"}},
       {std::nullopt, "Continue authentication in your browser: x", std::nullopt, "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sign_in_texts(c.target, c.prompt, instances), c.texts);
  }
  EXPECT_FALSE(sign_in_texts(Target{Target::AddAccount{}}, std::nullopt, instances));

  utils::set_language_code("ru");
  const auto russian = sign_in_texts(Target{Target::Instance{"pack-1"}},
                                     Prompt{Prompt::LinkCode{"https://m", "C"}}, instances);
  // Put back as soon as the texts are taken, since later tests expect English; the strings already
  // built stay Russian for the comparison.
  utils::set_language_code("en");
  EXPECT_EQ(russian, (SignInTexts{"Вход для запуска Survival",
                                  "Продолжите авторизацию в браузере: https://m\nКод: C",
                                  "Введите этот код: C", "https://m"}));
}

// The initialisers run in declaration order and depend on it: the harness first, then the browser,
// then the page and the panel inside the harness window. That window is the parent of both widgets
// and deletes them, so the raw pointers here own nothing.
struct SignInPanelTest : ::testing::Test {
  PageHarness harness;
  std::shared_ptr<RecordingBrowser> browser = std::make_shared<RecordingBrowser>();
  // Created before the panel on purpose of stacking: among siblings Qt puts the later one on top,
  // so the panel covers the page.
  QWidget* page = new QWidget(harness.window.get());
  SignInPanel* panel = new SignInPanel(with_browser(), harness.window.get());

  // Called while panel is being initialised, so the recording browser is in the context before the
  // panel is constructed from it.
  const LauncherContext& with_browser() {
    harness.context.openers.links = browser;
    return harness.context;
  }

  SignInPanelTest() { harness.window->show(); }
  QWidget* root() { return harness.window.get(); }
  AuthSession& session() { return harness.entities->auth_session; }
  QString text_of(const char* id) { return find<QLabel>(root(), id)->text(); }
  bool shown(const char* id) { return find<QWidget>(root(), id)->isVisibleTo(root()); }
};

TEST_F(SignInPanelTest, ShowsThePromptUntilTheSignInEnds) {
  // Showing a window also shows the children that were not hidden explicitly, so this holds only
  // if the panel hid itself before the fixture showed the window.
  EXPECT_FALSE(panel->isVisible());
  prompt(harness, Target{Target::AddAccount{}},
         Prompt{Prompt::Link{"https://auth.example/login?x=1"}});
  ASSERT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->geometry(), root()->rect());
  EXPECT_EQ(text_of("auth-context"), "Add account");
  EXPECT_EQ(text_of("auth-instruction"),
            "Continue authentication in your browser: https://auth.example/login?x=1");
  EXPECT_FALSE(shown("auth-device-code"));
  ASSERT_TRUE(session().qr_image());
  EXPECT_TRUE(shown("auth-qr"));
  EXPECT_EQ(find<QLabel>(root(), "auth-qr")->pixmap().size(), session().qr_image()->image.size());
  EXPECT_EQ(find<IconButton>(root(), "auth-open-link")->text(), "Open link");

  QTest::mouseClick(find<IconButton>(root(), "auth-open-link"), Qt::LeftButton);
  EXPECT_EQ(browser->opened, (std::vector<std::string>{"https://auth.example/login?x=1"}));

  // Cancel asks every time and leaves the panel to the backend.
  QTest::mouseClick(find<IconButton>(root(), "auth-cancel"), Qt::LeftButton);
  QTest::mouseClick(find<IconButton>(root(), "auth-cancel"), Qt::LeftButton);
  auto sent = harness.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<bridge::CancelAuth>(sent[0]));
  EXPECT_TRUE(panel->isVisible());

  // A new prompt replaces texts and picture at once.
  const auto first_id = session().qr_image()->id;
  // The list is filled before the prompt so that the handle h can be shown as My Pack; an unknown
  // handle would appear as it is.
  harness.entities->instances.replace(std::make_shared<const std::vector<bridge::InstanceView>>(
      std::vector{instance("h", "My Pack")}));
  prompt(harness, Target{Target::Instance{"h"}},
         Prompt{Prompt::LinkCode{"https://microsoft.example/link", "QX-77"}});
  EXPECT_EQ(text_of("auth-context"), "Signing in to launch My Pack");
  EXPECT_EQ(text_of("auth-device-code"), "Enter this code: QX-77");
  // A different id means the QR picture was made anew for the second link and the first one is not
  // still on show.
  EXPECT_NE(session().qr_image()->id, first_id);

  apply_backend_event(harness.context, bridge::AuthFinished{});
  EXPECT_FALSE(panel->isVisible());
  EXPECT_FALSE(session().prompt());
  EXPECT_FALSE(session().qr_image());
}

TEST_F(SignInPanelTest, WhenTheSignInEndsTheFocusGoesBackWhereItWas) {
  auto* column = new QVBoxLayout(page);
  auto* nickname = new QLineEdit(page);
  auto* remove = new IconButton("remove-account-x", page);
  remove->set_label("Remove");
  column->addWidget(nickname);
  column->addWidget(remove);
  page->setGeometry(root()->rect());
  page->show();
  harness.window->activateWindow();
  QApplication::setActiveWindow(harness.window.get());
  nickname->setFocus();
  ASSERT_TRUE(testing::process_until([&] { return nickname->hasFocus(); }));

  prompt(harness, Target{Target::AddAccount{}}, Prompt{Prompt::Link{"https://e"}});
  EXPECT_TRUE(find<IconButton>(root(), "auth-open-link")->hasFocus());
  apply_backend_event(harness.context, bridge::AuthFinished{});
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(nickname->hasFocus());
  // When a focused widget is hidden, Qt hands the focus to the next one in the tab order, which
  // could be this button. The panel has to return the focus itself for nickname to get it.
  EXPECT_FALSE(remove->hasFocus());

  // What had the focus went away meanwhile: the page below takes it, not the next button.
  prompt(harness, Target{Target::AddAccount{}}, Prompt{Prompt::Link{"https://e"}});
  // The widget due to get the focus back is destroyed while the panel is up, so the panel must
  // notice that and not use a stale pointer.
  delete nickname;
  apply_backend_event(harness.context, bridge::AuthFinished{});
  EXPECT_FALSE(remove->hasFocus());
  EXPECT_TRUE(root()->hasFocus());
}

TEST_F(SignInPanelTest, OnlyWebLinksReachTheBrowserAndUnencodableOnesGoWithoutPicture) {
  // These links are still shown as text and as a QR picture; it is the click on the button that
  // must not pass them on.
  for (const char* link : {"file:///etc/passwd", "/etc/passwd", "javascript:alert(1)"}) {
    SCOPED_TRACE(link);
    prompt(harness, Target{Target::AddAccount{}}, Prompt{Prompt::Link{link}});
    EXPECT_EQ(text_of("auth-instruction"),
              QString("Continue authentication in your browser: ") + link);
    EXPECT_TRUE(shown("auth-qr"));
    QTest::mouseClick(find<IconButton>(root(), "auth-open-link"), Qt::LeftButton);
  }
  EXPECT_TRUE(browser->opened.empty());

  // The link is 18 + 3000 = 3018 bytes long, more than the 2953 bytes the largest QR code can
  // hold. The picture is left out, but the panel still shows and the button still opens the link.
  const std::string long_link = "https://e.example/" + std::string(3000, 'a');
  prompt(harness, Target{Target::AddAccount{}}, Prompt{Prompt::Link{long_link}});
  EXPECT_FALSE(session().qr_image());
  EXPECT_FALSE(shown("auth-qr"));
  EXPECT_TRUE(panel->isVisible());
  QTest::mouseClick(find<IconButton>(root(), "auth-open-link"), Qt::LeftButton);
  EXPECT_EQ(browser->opened, std::vector<std::string>{long_link});
}

TEST_F(SignInPanelTest, TheCardCoversThePageAndFollowsTheLanguage) {
  auto* under = new IconButton("page-button", page);
  // The button spans 900 by 700 from the corner, so the point (10, 690) clicked below lies within
  // it and would count if the panel let the click through.
  under->setGeometry(0, 0, 900, 700);
  under->show();
  int clicks = 0;
  QObject::connect(under, &QAbstractButton::clicked, [&] { ++clicks; });
  prompt(harness, Target{Target::AddAccount{}}, Prompt{Prompt::Link{"https://e"}});
  QTest::mouseClick(root(), Qt::LeftButton, {}, QPoint(10, 690));
  QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(10, 690));
  EXPECT_EQ(clicks, 0);

  // No new prompt is sent after this: the open panel has to rebuild its texts from the prompt it
  // already shows.
  harness.set_language("ru");
  EXPECT_EQ(text_of("auth-instruction"), "Продолжите авторизацию в браузере: https://e");
  EXPECT_EQ(find<IconButton>(root(), "auth-open-link")->text(), "Открыть ссылку");
  EXPECT_EQ(find<IconButton>(root(), "auth-cancel")->text(), "Отмена");
  EXPECT_GE(testing::visible_labels_with(root(), "Авторизация"), 1);
  EXPECT_EQ(text_of("auth-context"), "Добавить аккаунт");
  testing::save_screenshot(*root(), "sign_in_panel_plain_ru");
}

}  // namespace
}  // namespace tarvin::frontend::component
