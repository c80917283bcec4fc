// The main view in the real window: its pages are reachable from the sidebar, ctrl-r refreshes
// every backend, and an escape it has no use for goes on to what lies above it.

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <string>

#include <gtest/gtest.h>

#include "ui_harness.hpp"

namespace tarvin::test {
namespace {

constexpr std::string_view kCatalogPath = "/data/instance_manifest.json";

// Counts the escapes that reach the watched widget.
class EscapeCounter final : public QObject {
 public:
  int escapes = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      ++escapes;
    }
    return QObject::eventFilter(watched, event);
  }
};

TEST(UiMainView, PagesAreReachableAndTheViewsKeysWork) {
  for (const char* lang : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(lang);
    const std::string suffix = lang[0] == 'r' ? "ru" : "en";
    UiHarness ui({.lang = lang});
    ui.server().serve(std::string(kCatalogPath), {.status = 404});
    ui.start();
    ASSERT_TRUE(ui.wait_for([&] { return ui.visible("launcher"); }));
    ASSERT_TRUE(ui.wait_for([&] { return ui.server().request_count(kCatalogPath) >= 1; }));
    ui.screenshot("library-" + suffix);

    for (const char* page : {"settings", "backends"}) {
      ASSERT_TRUE(ui.click(std::string("sidebar-") + page));
      ASSERT_TRUE(ui.wait_for([&] { return ui.visible(std::string(page) + "-page"); })) << page;
      ui.screenshot(std::string(page) + "-" + suffix);
    }

    // ctrl-r asks every backend again.
    const std::size_t fetched = ui.server().request_count(kCatalogPath);
    ASSERT_TRUE(ui.click("sidebar-all"));
    ASSERT_TRUE(ui.key("ctrl-r"));
    EXPECT_TRUE(ui.wait_for([&] { return ui.server().request_count(kCatalogPath) > fetched; }));

    // On the library with nothing open, escape is not the view's: it reaches its host.
    EscapeCounter counter;
    QWidget* host = ui.find("launcher-ui");
    ASSERT_NE(host, nullptr);
    host->installEventFilter(&counter);
    ui.find("launcher")->setFocus();
    ASSERT_TRUE(ui.key("escape"));
    EXPECT_TRUE(ui.wait_for([&] { return counter.escapes == 1; }));
    host->removeEventFilter(&counter);

    // ctrl-k opens the palette over the view.
    ASSERT_TRUE(ui.key("ctrl-k"));
    ASSERT_TRUE(ui.wait_for([&] { return ui.visible("command-palette"); }));
    ui.screenshot("palette-" + suffix);
  }
}

}  // namespace
}  // namespace tarvin::test
