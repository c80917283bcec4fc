/*
 * Exercises the handlers that change one instance's settings, calling them directly on a state
 * with one fetched catalog and a temporary data directory. A handler is given a handle, which
 * names either a registered local instance or a catalog entry; for the latter the first successful
 * change registers a pending instance and gives it a folder. The tests then read the saved
 * settings.json as text and check the notices and the log. Refused requests must leave neither a
 * record nor a folder behind.
 */
#include "backend/handlers/instance_settings.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_java_files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace runtime = utils::runtime;
using utils::log::Level;

// Remote handles in these tests are "remote:", this address, "#" and the entry's id, so the
// address must stay equal to the catalog's key in the state.
constexpr std::string_view kCatalog = "https://example.com/data/instance_manifest.json";

class InstanceSettings : public ::testing::Test {
 protected:
  InstanceSettings() {
    state.data_dir = dir.path() / "data";
    auto manifest = std::make_shared<instance::InstanceManifest>();
    // "Bad Id" can be found in the catalog but is not acceptable as an instance id, which
    // separates that refusal from an unknown handle.
    for (const char* id : {"pack", "Bad Id"}) {
      instance::InstanceManifestEntry entry;
      entry.id = id;
      entry.required_java_version = "21";
      manifest->instances.push_back(entry);
    }
    state.catalogs[*utils::Url::parse(kCatalog)] =
        CatalogState{manifest, std::nullopt, CatalogStatus::Ready};
    std::tie(tx, rx) = runtime::channel<bridge::BackendEvent>();
  }

  // Empties the queue and drops events of other types, so it cannot prove that nothing at all was
  // sent.
  std::vector<bridge::Notify> notices() {
    std::vector<bridge::Notify> found;
    while (auto event = rx.try_recv()) {
      if (const auto* notice = std::get_if<bridge::Notify>(&*event)) found.push_back(*notice);
    }
    return found;
  }

  std::string settings_file(std::string_view folder) {
    return test::read_file(state.data_dir / "instances" / folder / "settings.json");
  }

  test::TempDir dir;
  BackendState state;
  runtime::Sender<bridge::BackendEvent> tx;
  runtime::Receiver<bridge::BackendEvent> rx;
};

TEST_F(InstanceSettings, ARemoteKeyRegistersThePendingInstanceInAFreeFolder) {
  // A local instance already holds the folder "pack".
  instance::LocalInstance other;
  // This record alone takes the name "pack"; no folder is written for it on disk.
  other.handle.value = "local:pack";
  other.folder_name = "pack";
  state.local_instances.push_back(other);

  const std::string key = "remote:https://example.com/data/instance_manifest.json#pack";
  set_gc_preset(state, tx, key, utils::JvmGcPreset::G1gc);
  EXPECT_TRUE(notices().empty());
  ASSERT_EQ(state.local_instances.size(), 2U);
  const auto& created = state.local_instances[1];
  EXPECT_EQ(created.handle.value, key);
  // "pack" is taken by the other record, so the new instance gets the next free name, "pack-2".
  EXPECT_EQ(created.folder_name, "pack-2");
  EXPECT_EQ(created.state, instance::LocalInstanceState::PendingRemote);
  ASSERT_TRUE(created.source);
  EXPECT_EQ(created.source->id_in_manifest, "pack");
  EXPECT_TRUE(fs::exists(state.data_dir / "instances/pack-2/local_instance.json"));
  EXPECT_THAT(settings_file("pack-2"), ::testing::HasSubstr("\"jvm_gc_opts\": \"g1gc\""));

  // The next command finds the registered instance.
  set_memory_override(state, tx, key, 6144);
  // Still two: the same key now leads to the record made by the first command instead of making
  // "pack-3".
  EXPECT_EQ(state.local_instances.size(), 2U);
  EXPECT_THAT(settings_file("pack-2"), ::testing::HasSubstr("\"xmx_mb\": 6144"));
  // Saving the memory limit must keep the collector chosen before, so a change has to start from
  // the stored settings and not from defaults.
  EXPECT_THAT(settings_file("pack-2"), ::testing::HasSubstr("\"jvm_gc_opts\": \"g1gc\""));
}

TEST_F(InstanceSettings, JvmOptionsAreTrimmedAndBlankClears) {
  instance::LocalInstance local;
  local.handle.value = "h";
  local.folder_name = "mine";
  state.local_instances.push_back(local);
  // The last character is U+3000, the ideographic space. Trimming ASCII blanks alone would leave
  // it in the options.
  set_jvm_options(state, tx, "h", "  -XX:+UseZGC\u3000");
  EXPECT_THAT(settings_file("mine"), ::testing::HasSubstr("\"jvm_opts\": \"-XX:+UseZGC\""));
  // Blank input is stored as null, not as an empty string.
  set_jvm_options(state, tx, "h", " \t ");
  EXPECT_THAT(settings_file("mine"), ::testing::HasSubstr("\"jvm_opts\": null"));
  EXPECT_TRUE(notices().empty());
}

TEST_F(InstanceSettings, UnresolvableHandlesAreReportedAndRegisterNothing) {
  struct Case {
    std::string handle;
    std::string notice;
  };
  // The first handle matches nothing; the second decodes from "Bad%20Id" to "Bad Id", is found,
  // and is then refused for its id. The texts are compared as prefixes, as the second one goes on
  // with the reason.
  const std::vector<Case> cases = {
      {"nowhere",
       "Failed to save JVM options: instance nowhere was not found in local storage or fetched "
       "catalogs"},
      {"remote:https://example.com/data/instance_manifest.json#Bad%20Id",
       "Failed to save JVM options: invalid instance id 'Bad Id' in catalog " +
           std::string(kCatalog) + ": "},
  };
  for (const auto& c : cases) {
    test::LogCapture logs;
    set_gc_preset(state, tx, c.handle, utils::JvmGcPreset::Zgc);
    auto sent = notices();
    ASSERT_EQ(sent.size(), 1U) << c.handle;
    EXPECT_THAT(sent[0].text, ::testing::StartsWith(c.notice));
    EXPECT_EQ(sent[0].level, bridge::NotificationLevel::Error);
    EXPECT_TRUE(logs.contains(Level::Error, "launcher_backend",
                              "Failed to save GC options for instance " + c.handle));
  }
  EXPECT_TRUE(state.local_instances.empty());
  // A refused handle must not even create the parent folder.
  EXPECT_FALSE(fs::exists(state.data_dir / "instances"));
}

TEST_F(InstanceSettings, NativeGlfwWaitsForALocalCreate) {
  instance::LocalInstance local;
  local.handle.value = "h";
  local.folder_name = "mine";
  state.local_instances.push_back(local);
  // An entry under the handle marks its local create as under way, which makes the handler warn
  // and write nothing. Once the entry is cleared the same call goes through.
  state.local_creates["h"] = "mine";
  set_native_glfw(state, tx, "h", true);
  auto sent = notices();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].level, bridge::NotificationLevel::Warning);
  EXPECT_FALSE(fs::exists(state.data_dir / "instances/mine/settings.json"));

  state.local_creates.clear();
  set_native_glfw(state, tx, "h", true);
  EXPECT_THAT(settings_file("mine"), ::testing::HasSubstr("\"use_native_glfw\": true"));
}

TEST_F(InstanceSettings, JavaPathIsStoredAsGivenForAJavaOfTheRequiredVersion) {
  auto manifest = std::make_shared<instance::InstanceManifest>();
  for (auto [id, java] : {std::pair{"pack", "21"}, std::pair{"legacy", "8"}}) {
    instance::InstanceManifestEntry entry;
    entry.id = id;
    entry.required_java_version = java;
    manifest->instances.push_back(entry);
  }
  // The key is the one the fixture used, so this replaces its catalog with one that asks for two
  // different Java versions.
  state.catalogs[*utils::Url::parse(kCatalog)] =
      CatalogState{manifest, std::nullopt, CatalogStatus::Ready};
  const fs::path bin = dir.path() / "bin";
  // Java 8 reports itself as 1.8, so this file must count as version 8 and not as version 1.
  test::place_fake_java(bin / "java", "1.8.0_392");
  test::place_fake_java(bin / "java17", "17.0.9");
  test::place_fake_java(bin / "java21", "21.0.2");
  // Limits the lookup of bare names to this folder; "java" then means the fake Java 8 and not one
  // installed on the machine.
  const utils::JavaProbeOptions probe{.path_variable = bin.string()};
  const std::string key = "remote:" + std::string(kCatalog) + "#";
  const std::string invalid =
      "Invalid Java installation: the selected file is not a compatible Java executable";

  struct Case {
    std::string id;
    std::string path;
    bool stored;
  };
  // The order matters: the refused cases expect no folder for "pack", and the first accepted one
  // creates it.
  const std::vector<Case> cases = {
      {"pack", (bin / "java17").string(), false},
      {"pack", (bin / "missing").string(), false},
      {"pack", (bin / "java").string(), false},
      {"pack", (bin / "java21").string(), true},
      {"legacy", (bin / "java").string(), true},
      {"legacy", "java", true},  // a bare name, found along the search path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.path);
    set_java_path(state, tx, key + c.id, c.path, probe);
    auto sent = notices();
    if (c.stored) {
      EXPECT_TRUE(sent.empty());
      // The text is stored as it was given: "java" stays a bare name and is not replaced by the
      // file it was found as.
      EXPECT_THAT(settings_file(c.id), ::testing::HasSubstr("\"java_path\": \"" + c.path + "\""));
    } else {
      ASSERT_EQ(sent.size(), 1U);
      EXPECT_EQ(sent[0].text, invalid);
      EXPECT_EQ(sent[0].level, bridge::NotificationLevel::Error);
      EXPECT_FALSE(fs::exists(state.data_dir / "instances" / c.id));
    }
  }
}

TEST_F(InstanceSettings, JavaPathRequestsThatCannotApplyChangeNothing) {
  test::place_fake_java(dir.path() / "java", "21.0.2");
  const std::string java = (dir.path() / "java").string();
  const std::string pack = "remote:" + std::string(kCatalog) + "#pack";
  test::LogCapture logs;

  // No path and an empty path are both taken as a request to clear, which is logged and ignored.
  set_java_path(state, tx, pack, std::nullopt);
  set_java_path(state, tx, pack, "");
  set_java_path(state, tx, "nowhere", java);
  // Read from the channel itself, since notices() would hide other events. Empty also means that
  // the sender is still connected.
  EXPECT_TRUE(rx.try_recv().error() == runtime::TryRecvError::Empty);
  EXPECT_TRUE(logs.contains(Level::Warn, "launcher_backend",
                            "Ignoring request to clear Java path for instance " + pack));
  EXPECT_TRUE(logs.contains(Level::Error, "launcher_backend",
                            "Missing required Java version for instance nowhere"));

  // The path would fit the required version, so the create under way is the one reason left to
  // refuse it.
  state.local_creates[pack] = "pack";
  set_java_path(state, tx, pack, java);
  auto sent = notices();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].text, "Java path cannot be changed while a local install is in progress");
  EXPECT_EQ(sent[0].level, bridge::NotificationLevel::Warning);
  EXPECT_FALSE(fs::exists(state.data_dir / "instances"));
}

}  // namespace
}  // namespace tarvin::backend
