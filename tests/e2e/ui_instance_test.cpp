// The instance page in the real window with the real backend: what its controls send reaches the
// instance's settings file, a failed create can be removed from its page, and escape leaves it.

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/settings_file.hpp"
#include "frontend/component/memory_control.hpp"
#include "frontend/component/tab_bar.hpp"
#include "frontend/pages/instance/instance_page.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "instance/storage.hpp"
#include "instance/user_settings.hpp"
#include "support/catalog_world.hpp"
#include "support/fake_java_files.hpp"
#include "ui_harness.hpp"
#include "utils/json/json.hpp"

namespace tarvin::test {
namespace {

using namespace std::chrono_literals;

// The tests here lay out an instance on disk, start the harness, drive the instance page by
// element id or direct calls, and then poll until the result shows up. Control goes from a widget
// or a sent command to the backend task, which writes the instance's files and sends events that
// update the interface's lists. The fixture holds the one harness that its helpers share, so files
// and settings have to be written before start(), and the page helpers work only after it. Backend
// results arrive later and are awaited with wait_for(); what a widget does by itself is checked at
// once.
constexpr std::string_view kHandle = "local:5c2a9f3e-8d1b-4f6a-9e7c-0b3d5a1f2e4c";
constexpr std::string_view kFolder = "pack";
constexpr std::string_view kHandle17 = "local:0b6f7a4c-2d3e-4f50-8a1b-9c8d7e6f5a4b";

// Stands in for the file dialog: pick() calls `done` before it returns, so the click on the browse
// button already carries the answer and no dialog has to be driven.
class FakePicker final : public frontend::JavaPathPicker {
 public:
  explicit FakePicker(QString answer) : answer_(std::move(answer)) {}
  void pick(QWidget*, Done done) override { done(answer_); }

 private:
  QString answer_;
};

// PATH with one folder first for the test's length.
class PathFirst {
 public:
  // Puts the folder ahead of the old entries, as in "/tmp/x:/usr/bin". With PATH unset the value
  // is the folder alone, without a colon, because an empty entry would mean the current directory.
  // The change is process-wide, so make the object before the backend starts.
  explicit PathFirst(const std::filesystem::path& folder) {
    const char* path = std::getenv("PATH");
    saved_ = path != nullptr ? std::optional<std::string>(path) : std::nullopt;
    const std::string value = folder.string() + (saved_ ? ":" + *saved_ : std::string());
    setenv("PATH", value.c_str(), 1);
  }
  ~PathFirst() {
    // An unset PATH is kept apart from an empty one: unset is restored by removing the variable,
    // empty by setting it to "".
    if (saved_) {
      setenv("PATH", saved_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// Where the slider's thumb stands at `value`, in the slider's coordinates.
QPoint slider_handle_centre(const QSlider& slider, int value) {
  // The option is filled by hand because QSlider's own initStyleOption() is protected. The style
  // then computes the thumb's rectangle for any `value` without moving the slider, which gives a
  // drag its end point in advance. `value` counts slider positions, not megabytes.
  QStyleOptionSlider option;
  option.initFrom(&slider);
  option.orientation = slider.orientation();
  option.minimum = slider.minimum();
  option.maximum = slider.maximum();
  option.singleStep = slider.singleStep();
  option.pageStep = slider.pageStep();
  option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
  option.sliderPosition = value;
  option.sliderValue = value;
  return slider.style()
      ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider)
      .center();
}

// One line per instance, streamed into a failed assertion, so it shows the list as it stood when
// the wait ran out.
std::string describe(const std::vector<bridge::InstanceView>& views) {
  std::string text;
  for (const auto& view : views) {
    text += view.handle + " status " + std::to_string(view.status.number()) + " folder " +
            (view.folder_exists ? "yes" : "no") + "\n";
  }
  return text;
}

// Each test gets a fixture of its own, and with it a new harness and an empty data directory, so
// instances and settings never carry over between tests.
class UiInstance : public ::testing::Test {
 protected:
  // An installed local instance whose game version asks for Java `java_major`.
  void install_local_instance(std::string_view handle = kHandle, std::string_view folder = kFolder,
                              int java_major = 21) {
    // Writes the descriptor, meta.json and the user settings straight to disk instead of going
    // through the backend. Call it before ui.start(), so that the backend finds the instance when
    // it loads.
    instance::LocalInstance local{.handle = {std::string(handle)},
                                  .folder_name = std::string(folder),
                                  .state = instance::LocalInstanceState::Installed,
                                  .source = std::nullopt,
                                  .last_synced_sha1 = std::nullopt};
    const std::filesystem::path root = ui.data_dir() / "instances" / folder;
    // Creates the missing parents too (the data directory, "instances" and the instance's folder),
    // so the files written next have a place to go.
    std::filesystem::create_directories(root / "minecraft");
    ASSERT_TRUE(instance::write_instance_descriptor(ui.data_dir(), local));
    auto version = nlohmann::json::parse(read_file(std::filesystem::path(TARVIN_FIXTURES_DIR) /
                                                   "upstream/mojang/versions/1.20.1.json"));
    // Only the Java major version of the 1.20.1 fixture is replaced, so one file serves for both
    // the Java 21 and the Java 17 instance.
    version["javaVersion"]["majorVersion"] = java_major;
    const nlohmann::json meta = {{"id", std::string(folder)},
                                 {"mod_sync", {{"mode", "delta"}}},
                                 {"resource_sync", "on_update"},
                                 {"overrides_applied", true},
                                 {"versions", nlohmann::json::array({version})}};
    write_file(root / "meta.json", meta.dump());
    // Default settings hold no overrides, which is why xmx_mb starts out empty.
    ASSERT_TRUE(instance::save_instance_user_settings(
        *instance::instance_dir_path(ui.data_dir(), folder), {}));
  }

  std::expected<instance::InstanceDir, utils::UnsafePathError> dir() {
    return instance::instance_dir_path(ui.data_dir(), kFolder);
  }
  // Reads the file anew on every call, so a wait_for() predicate sees what the backend has stored
  // by then. A failed load is recorded as a test failure even inside such a predicate; later
  // rounds do not undo it. It covers kFolder only.
  instance::InstanceUserSettings settings() {
    auto loaded = instance::load_instance_user_settings(*dir());
    EXPECT_TRUE(loaded.has_value());
    return loaded ? *loaded : instance::InstanceUserSettings{};
  }

  frontend::InstancesPage& main_view() {
    return *qobject_cast<frontend::InstancesPage*>(ui.find("launcher"));
  }
  void open_page(std::string_view handle) {
    // The backend reports its instances through events, so the list may still be empty right after
    // start(); navigating waits until the handle is in it.
    ASSERT_TRUE(ui.wait_for([&] {
      return frontend::find_instance(main_view().context().instances->instances(), handle) !=
             nullptr;
    }));
    main_view().navigate_to(frontend::page::Instance{std::string(handle)});
    ASSERT_TRUE(ui.wait_for([&] { return ui.visible("instance-page"); }));
  }
  void open_tab(frontend::InstanceTab tab) {
    // Switches by a direct call, then runs the queue so that the tab's widgets are laid out before
    // a test looks them up by id.
    main_view().select_instance_tab(tab);
    ui.run_queued();
  }
  // Lets pending layouts run, so a screenshot shows the page as the user sees it.
  void settle() { ui.run_queued(); }
  // Replaces the GB field's text and presses Enter in it.
  void enter_memory(const QString& text) {
    // The keys go to the spin box's inner line edit. Selecting all first makes the typed text
    // replace the old value instead of being added to it. QTest delivers the keys before
    // returning, so memory_text() can be checked right afterwards.
    auto* input = qobject_cast<frontend::component::MemoryInput*>(ui.find("memory-input"));
    input->setFocus();
    input->lineEdit()->selectAll();
    QTest::keyClicks(input->lineEdit(), text);
    QTest::keyClick(input->lineEdit(), Qt::Key_Return);
  }
  // What the field shows, as opposed to settings(), which tells what was stored.
  QString memory_text() {
    return qobject_cast<frontend::component::MemoryInput*>(ui.find("memory-input"))
        ->lineEdit()
        ->text();
  }

  UiHarness ui;
};

TEST_F(UiInstance, MemoryAndGcReachTheInstanceSettings) {
  install_local_instance();
  install_local_instance(kHandle17, "pack17", 17);
  ui.start();
  open_page(kHandle);
  open_tab(frontend::InstanceTab::JavaMemory);
  ASSERT_TRUE(ui.visible("memory-input"));

  // The field is in GB and the setting in MB: 6 * 1024 = 6144.
  enter_memory("6");
  EXPECT_TRUE(ui.wait_for([&] { return settings().xmx_mb == 6144u; }));
  // A comma works as the decimal separator: 4.5 * 1024 = 4608. The field then shows the value with
  // a point.
  enter_memory("4,5");
  EXPECT_TRUE(ui.wait_for([&] { return settings().xmx_mb == 4608u; }));
  EXPECT_EQ(memory_text(), "4.5");
  // Text that is no number puts the last accepted value back.
  enter_memory("abc");
  EXPECT_EQ(memory_text(), "4.5");

  // A drag from 4 GB to 8 GB stores once, on release.
  // The default itself is no override.
  enter_memory("4");
  ASSERT_TRUE(ui.wait_for([&] { return !settings().xmx_mb.has_value(); }));
  auto* slider = qobject_cast<QSlider*>(ui.find("memory-slider"));
  const QPoint from = slider_handle_centre(*slider, slider->value());
  // The slider starts at 1024 MB and moves in steps of 512 MB, so 8192 MB is position (8192 -
  // 1024) / 512 = 14, and 4096 MB is position 6.
  const QPoint to = slider_handle_centre(*slider, (8192 - 1024) / 512);
  QTest::mousePress(slider, Qt::LeftButton, {}, from);
  for (int step = 1; step <= 8; ++step) {
    // Eight even moves; the last one, step 8, lands exactly on `to`.
    QTest::mouseMove(slider, from + (to - from) * step / 8);
  }
  EXPECT_TRUE(ui.wait_for([&] { return memory_text() == "8"; }));  // the field follows the thumb
  // Shows that nothing was sent, not merely that it has not arrived yet: a store sent during the
  // drag would be handled before this returns, and the next check would see it.
  ui.let_backend_catch_up();
  EXPECT_FALSE(settings().xmx_mb.has_value()) << "stored while the thumb is held";
  QTest::mouseRelease(slider, Qt::LeftButton, {}, to);
  EXPECT_TRUE(ui.wait_for([&] { return settings().xmx_mb == 8192u; }));

  ASSERT_TRUE(ui.click("memory-reset"));
  EXPECT_TRUE(ui.wait_for([&] { return !settings().xmx_mb.has_value(); }));

  // Java 21: Default, ZGC, G1GC, None, and the second entry stores "zgc".
  ASSERT_EQ(qobject_cast<frontend::component::SegmentedTabBar*>(ui.find("jvm-gc"))->count(), 4);
  // Tab ids count from 0, so "-tab-1" is the second entry.
  ASSERT_TRUE(ui.click("jvm-gc-tab-1"));
  EXPECT_TRUE(ui.wait_for([&] { return settings().jvm_gc_opts == utils::JvmGcPreset::Zgc; }));
  settle();
  ui.screenshot("java-memory");

  // Java 17: the second entry stores "g1gc".
  open_page(kHandle17);
  open_tab(frontend::InstanceTab::JavaMemory);
  // One entry fewer than with Java 21: ZGC is not offered, so the same second tab now means G1GC.
  ASSERT_EQ(qobject_cast<frontend::component::SegmentedTabBar*>(ui.find("jvm-gc"))->count(), 3);
  ASSERT_TRUE(ui.click("jvm-gc-tab-1"));
  // settings() reads only the first instance, so this one is loaded by its folder. A failed load
  // here just means another round.
  EXPECT_TRUE(ui.wait_for([&] {
    auto loaded = instance::load_instance_user_settings(
        *instance::instance_dir_path(ui.data_dir(), "pack17"));
    return loaded && loaded->jvm_gc_opts == utils::JvmGcPreset::G1gc;
  }));
}

TEST_F(UiInstance, JavaIsFoundAndBrowsedIntoTheSettings) {
  // Declared before `path`, so the folder outlives its entry in PATH.
  const TempDir bin;
  place_fake_java(bin.path() / "java", "21.0.2");  // the instance asks for Java 21
  const PathFirst path(bin.path());
  install_local_instance();
  ui.start();
  open_page(kHandle);
  open_tab(frontend::InstanceTab::JavaMemory);

  auto* input = qobject_cast<QLineEdit*>(ui.find("java-path-input"));
  auto* status = qobject_cast<QLabel*>(ui.find("java-status"));
  ASSERT_TRUE(ui.click("java-find"));
  // The click shows "Resolving..." at once; the answer puts the found path in the input.
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->text(), "Resolving...");
  ASSERT_TRUE(ui.wait_for([&] { return !status->isVisible() && !input->text().isEmpty(); }));
  // The fake's folder comes first in PATH, so it is found ahead of a Java installed on the
  // machine.
  EXPECT_EQ(input->text().toStdString(), (bin.path() / "java").string());

  // Browse: the chosen file is sent exactly as the picker gave it, spaces kept.
  const std::filesystem::path chosen = bin.path() / " my jdk 21 " / "bin" / "java";
  place_fake_java(chosen, "21.0.2");
  auto& page = *qobject_cast<frontend::InstancePage*>(ui.find("instance-page"));
  // The page takes ownership of the picker, which has to be in place before the click on
  // "java-browse".
  page.set_java_path_picker(std::make_unique<FakePicker>(QString::fromStdString(chosen.string())));
  ASSERT_TRUE(ui.click("java-browse"));
  EXPECT_TRUE(ui.wait_for([&] { return settings().java_path == chosen.string(); }));
  EXPECT_TRUE(ui.wait_for([&] { return input->text().toStdString() == chosen.string(); }));
  settle();
  ui.screenshot("java-browsed");
}

TEST_F(UiInstance, AccountChoiceIsStored) {
  install_local_instance();
  ui.start();
  open_page(kHandle);
  open_tab(frontend::InstanceTab::Account);
  ASSERT_TRUE(ui.click("add-offline-account"));
  // The account is added by command instead of through the form that the click opened.
  bridge::send_ui_command(ui.commands(), bridge::AddOfflineAccount{"Alex"});
  const auto& accounts = *main_view().context().accounts;
  // Two, because one account is there before Alex is added.
  ASSERT_TRUE(ui.wait_for([&] { return accounts.accounts().size() == 2; }));
  // The order of the accounts is not assumed: Alex is taken from whichever of the two places holds
  // the name.
  const bridge::AccountView alex = accounts.accounts()[1].key.username == "Alex"
                                       ? accounts.accounts()[1]
                                       : accounts.accounts()[0];
  const std::string id = frontend::account_row_id(frontend::AccountRowMode::Select, alex.key);
  ASSERT_TRUE(ui.wait_for([&] { return ui.count(id) == 1 && ui.visible(id); }));
  ASSERT_TRUE(ui.click(id));
  EXPECT_TRUE(ui.wait_for([&] { return settings().selected_account == alex.key; }));
  EXPECT_TRUE(ui.wait_for(
      [&] { return qobject_cast<QAbstractButton*>(ui.find(id))->text() == "Selected"; }));
  settle();
  ui.screenshot("account");
}

TEST_F(UiInstance, AFailedCreateIsRemovedFromItsPageAndEscapeLeavesThePage) {
  ui.start();
  // This test serves nothing on the harness's server, so the create cannot fetch the game's files
  // and ends as Failed.
  bridge::send_ui_command(ui.commands(),
                          bridge::CreateLocalInstance{.loader = bridge::LoaderKind::Vanilla,
                                                      .loader_version = std::nullopt,
                                                      .name = "Broken",
                                                      .game_version = "1.20.1"});
  const auto& instances = *main_view().context().instances;
  std::string handle;
  // The backend chooses the handle, so it is learned from the list: the one instance whose status
  // is Failed.
  ASSERT_TRUE(ui.wait_for([&] {
    for (const auto& view : instances.instances()) {
      if (std::holds_alternative<bridge::InstanceStatus::Failed>(view.status)) {
        handle = view.handle;
      }
    }
    return !handle.empty();
  })) << describe(instances.instances());
  // The create made its folder before it failed; Delete would be refused for an instance that
  // was never installed.
  const std::filesystem::path folder = ui.data_dir() / "instances" / "broken";
  // The folder's name is the instance's name in lower case: "Broken" becomes "broken".
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  const auto* failed = frontend::find_instance(instances.instances(), handle);
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->folder_exists);
  open_page(handle);
  EXPECT_TRUE(ui.visible("instance-remove"));
  EXPECT_FALSE(ui.visible("instance-delete"));
  settle();
  ui.screenshot("failed-create");

  // Escape goes back to the library; the page opens again on Overview.
  open_tab(frontend::InstanceTab::Account);
  // key() sends to the focused widget, so the focus moves to the main view first and escape does
  // not go to a control of the tab.
  ui.find("launcher")->setFocus();
  ASSERT_TRUE(ui.key("escape"));
  ASSERT_TRUE(ui.wait_for(
      [&] { return main_view().state().page == frontend::Page(frontend::page::Library{}); }));
  open_page(handle);
  // The page was left on Account, so this shows that the tab is not remembered.
  EXPECT_EQ(main_view().state().instance_tab, frontend::InstanceTab::Overview);

  ASSERT_TRUE(ui.click("instance-remove"));
  EXPECT_TRUE(ui.wait_for([&] {
    return frontend::find_instance(instances.instances(), handle) == nullptr &&
           main_view().state().page == frontend::Page(frontend::page::Library{});
  }));
  // Waited for separately, since the folder may leave the disk later than the instance leaves the
  // list.
  EXPECT_TRUE(ui.wait_for([&] { return !std::filesystem::exists(folder); }));
}

TEST_F(UiInstance, HardResyncRestoresAChangedGameFile) {
  CatalogWorld world;
  if (!world.start()) GTEST_SKIP() << "no JDK";
  // The harness's server answers for every fixed host: it serves the world's files too.
  for (const auto& [path, bytes] : world.served()) ui.server().serve(path, {.body = bytes});
  // Makes the world's catalog, served by the harness's own server, the only backend in the
  // settings. This has to be saved before start().
  backend::LauncherSettings launcher;
  launcher.language = "en";
  launcher.backend_urls = {*utils::Url::parse(ui.server().url(CatalogWorld::kCatalogPath))};
  // The harness does not create the data directory before start(), so it is made here for the
  // settings file.
  std::filesystem::create_directories(ui.data_dir());
  ASSERT_TRUE(backend::save_launcher_settings(ui.data_dir(), launcher));
  ui.start();

  // A catalog instance's handle is "remote:", the catalog's URL, "#" and the instance's id. The
  // URL must match the one saved in the settings, or open_page() would wait in vain.
  const std::string handle = "remote:" + ui.server().url(CatalogWorld::kCatalogPath) + "#" +
                             std::string(CatalogWorld::kFabricId);
  open_page(handle);
  bridge::send_ui_command(ui.commands(),
                          bridge::Install{handle, bridge::InstallMode::Install, false});
  // Without a launch to follow, the status comes to rest on Installed, which the wait below looks
  // for.
  bridge::send_ui_command(ui.commands(), bridge::SetLaunchAfterInstall{handle, false});
  const auto& instances = *main_view().context().instances;
  // The view is looked up again in every round, since events may have changed the list in between.
  ASSERT_TRUE(ui.wait_for([&] {
    const auto* view = frontend::find_instance(instances.instances(), handle);
    return view != nullptr && view->folder_exists &&
           std::holds_alternative<bridge::InstanceStatus::Installed>(view->status);
  }));

  const std::filesystem::path mod =
      ui.data_dir() / "instances" / CatalogWorld::kFabricId / "minecraft" / "mods" / "sodium.jar";
  const std::string served = world.served().at("/mods/sodium.jar");
  // Confirms that the install wrote the served bytes, so the later comparison is against a known
  // starting point.
  ASSERT_EQ(read_file(mod), served);
  write_file(mod, "changed by the player");
  // The button can still be disabled just after the install, and a click on it then would do
  // nothing.
  ASSERT_TRUE(ui.wait_for([&] { return ui.find("instance-hard-resync")->isEnabled(); }));
  ASSERT_TRUE(ui.click("instance-hard-resync"));
  EXPECT_TRUE(ui.wait_for([&] { return read_file(mod) == served; }));
  settle();
  ui.screenshot("after-hard-resync");
}

}  // namespace
}  // namespace tarvin::test
