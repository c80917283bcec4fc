// The interface harness itself: the real backend and window in one process, driven by id.

#include "e2e/ui_harness.hpp"

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "frontend/component/dialog_layer.hpp"
#include "support/eventually.hpp"
#include "utils/runtime.hpp"

namespace tarvin::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCatalogPath = "/data/instance_manifest.json";

std::size_t requests_below(const FakeHttpServer& server, std::string_view prefix) {
  std::size_t count = 0;
  for (const auto& request : server.requests()) {
    if (request.path.starts_with(prefix)) ++count;
  }
  return count;
}

TEST(UiHarnessOpener, BrowsesEachLinkFollowingRedirectsAcrossServers) {
  FakeHttpServer idp;
  FakeHttpServer callback;
  idp.serve("/authorize",
            {.status = 302, .headers = {{"Location", callback.url("/done?code=abc&state=s1")}}});
  callback.serve("/done", {.body = "signed in", .content_type = "text/plain"});

  RecordingOpener opener;
  opener.act_as_browser(true);
  const std::string link = idp.url("/authorize?client_id=x&redirect_uri=y");
  ASSERT_TRUE(opener.open_link(link));
  // Like the system's opener, it refuses what is no web link and records nothing of it.
  auto refused = opener.open_link("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), utils::IoError::Kind::InvalidInput);
  ASSERT_TRUE(opener.open_path("/tmp/a b&c"));

  ASSERT_TRUE(eventually([&] { return !opener.visits().empty(); }));
  ASSERT_EQ(opener.visits().size(), 1u);
  EXPECT_EQ(opener.visits()[0].link, link);
  EXPECT_EQ(opener.visits()[0].status, 200);
  EXPECT_EQ(opener.visits()[0].body, "signed in");
  ASSERT_EQ(callback.requests().size(), 1u);
  EXPECT_EQ(callback.requests()[0].query, "code=abc&state=s1");
  EXPECT_EQ(idp.requests()[0].query, "client_id=x&redirect_uri=y");
  EXPECT_EQ(opener.links(), std::vector<std::string>{link});
  EXPECT_EQ(opener.paths(), std::vector<std::filesystem::path>{"/tmp/a b&c"});
}

TEST(UiHarness, RunsTheRealBackendAgainstTheLoopbackFakeAndOpensTheWindow) {
  UiHarness ui({.update_check = true});
  ui.server().serve(std::string(kCatalogPath), {.status = 404});
  ui.start();
  ASSERT_NE(ui.window(), nullptr);
  EXPECT_TRUE(ui.window()->isVisible());
  // The backend starts once the window is open, and marks the data folder first.
  EXPECT_TRUE(ui.wait_for([&] { return std::filesystem::exists(ui.data_dir() / "data_format"); }));
  // The update check and the default catalog both go to the home server, here the fake.
  EXPECT_TRUE(ui.wait_for([&] { return requests_below(ui.server(), "/launcher/") >= 1; }));
  ASSERT_TRUE(ui.wait_for([&] { return ui.server().request_count(kCatalogPath) >= 1; }));

  // The harness's command sender reaches the backend: a refresh fetches the catalog again.
  const std::size_t fetched = ui.server().request_count(kCatalogPath);
  bridge::send_ui_command(ui.commands(), bridge::Refresh{});
  EXPECT_TRUE(ui.wait_for([&] { return ui.server().request_count(kCatalogPath) == fetched + 1; }));
  EXPECT_FALSE(ui.backend_finished());
}

TEST(UiHarness, FindsClicksAndTypesByIdWhereAUserWould) {
  UiHarness ui;
  ui.start();
  QMainWindow* window = ui.window();
  ASSERT_NE(window, nullptr);

  // A probe page of our own inside the real window.
  auto* probe = new QWidget(window);
  probe->setGeometry(window->rect());
  auto* column = new QVBoxLayout(probe);
  auto* input = new QLineEdit(probe);
  input->setObjectName("probe-input");
  auto* button = new QPushButton("probe", probe);
  button->setObjectName("probe-button");
  column->addWidget(input);
  column->addWidget(button);
  column->addStretch();
  probe->show();
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });

  ASSERT_TRUE(ui.type("probe-input", "Steve и ёж"));
  EXPECT_EQ(input->text(), QString::fromUtf8("Steve и ёж"));
  ASSERT_TRUE(ui.click("probe-button"));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(ui.visible("probe-button"));
  EXPECT_EQ(ui.count("no-such-id"), 0u);
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(ui.click("no-such-id")), "0 widgets have the id");

  // A dialog's veil lies over the page: the click meant for the button closes the dialog.
  auto* content = new QWidget;
  content->setMinimumSize(200, 80);
  QPointer<frontend::component::Dialog> dialog =
      frontend::component::DialogLayer::of(window).open(content);
  ASSERT_TRUE(ui.click("probe-button"));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(dialog.isNull() || dialog->closing());
  ASSERT_TRUE(ui.click("probe-button"));
  EXPECT_EQ(clicks, 2);

  // A second widget with the id makes every use of it fail.
  auto* twin = new QPushButton("twin", probe);
  twin->setObjectName("probe-button");
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(ui.click("probe-button")), "2 widgets have the id");
  EXPECT_EQ(clicks, 2);

  // Keys go to the focused widget.
  ASSERT_TRUE(ui.type("probe-input", ""));
  ASSERT_TRUE(ui.key("ctrl-a backspace"));
  EXPECT_EQ(input->text(), "");
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(ui.key("ctrl-")), "valid keystroke");

  const QString shot = ui.screenshot("probe");
  EXPECT_TRUE(shot.endsWith("/UiHarness.FindsClicksAndTypesByIdWhereAUserWould/probe.png"));
  EXPECT_EQ(QImage(shot).size(), window->size() * window->devicePixelRatio());

  input->setText("copy me");
  input->selectAll();
  input->copy();
  EXPECT_EQ(ui.clipboard_text(), "copy me");
}

TEST(UiHarness, RunsTheEventLoopUntilTheInterfaceQuits) {
  UiHarness ui;
  ui.start();
  ASSERT_NE(ui.window(), nullptr);
  // A stopped backend makes the interface quit the application; its window goes with it.
  bridge::send_backend_event(ui.events(), bridge::BackendStopped{});
  EXPECT_TRUE(ui.run_until_quit());
  EXPECT_EQ(ui.window(), nullptr);
}

TEST(UiHarness, TakesTheLanguageFromLang) {
  UiHarness ui({.lang = "ru_RU.UTF-8"});
  ui.start();
  // The backend takes the language from LANG when settings.json names none.
  EXPECT_TRUE(ui.wait_for([] { return utils::current_language() == utils::Language::Russian; }));
}

}  // namespace
}  // namespace tarvin::test
