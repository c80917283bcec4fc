#pragma once

// A window with the nine entities and a command channel whose far end the test reads, for the
// pages' tests.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "frontend/component/dialog_layer.hpp"
#include "frontend/context.hpp"
#include "frontend/qt_app.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend::testing {

struct PageHarness {
  PageHarness() : PageHarness(utils::runtime::channel<bridge::UiCommand>()) {}

  ~PageHarness() { utils::set_language_code("en"); }

 private:
  struct AppFirst {
    AppFirst() { qt_app(); }
  } app_first_;

 public:
  std::unique_ptr<UiEntities> entities = std::make_unique<UiEntities>();
  bridge::CommandReceiver receiver;
  LauncherContext context;
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();

  // Every command sent since the last call, in order.
  std::vector<bridge::UiCommand> sent() {
    std::vector<bridge::UiCommand> commands;
    while (auto command = receiver.try_recv()) commands.push_back(std::move(*command));
    return commands;
  }

  // The language the backend would publish: the flag, then the entity.
  void set_language(const std::string& code) {
    utils::set_language_code(code);
    auto settings = entities->settings.settings();
    settings.language = code;
    entities->settings.replace(settings);
  }

  component::DialogLayer& dialogs() { return component::DialogLayer::of(window.get()); }

 private:
  explicit PageHarness(std::pair<bridge::CommandSender, bridge::CommandReceiver> channel)
      : receiver(std::move(channel.second)),
        context(std::filesystem::path("/tmp/tarvin-page-test-data"), *entities,
                std::move(channel.first)) {
    qt_app();
    utils::set_language_code("en");
    window->resize(900, 700);
  }
};

// The one widget of type T named `id` under `root`; fails the test when there are none or more.
template <class T>
T* find(QWidget* root, const QString& id) {
  const auto found = root->findChildren<T*>(id);
  EXPECT_EQ(found.size(), 1) << "widgets named " << id.toStdString();
  return found.size() == 1 ? found.front() : nullptr;
}

// The visible labels under `root` whose text is exactly `text`.
inline int visible_labels_with(QWidget* root, const QString& text) {
  int count = 0;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->text() == text && label->isVisibleTo(root)) ++count;
  }
  return count;
}

template <class Done>
bool process_until(Done done, int milliseconds = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

// Runs what is queued, closed dialogs' deletion included.
inline void process_events() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace tarvin::frontend::testing
