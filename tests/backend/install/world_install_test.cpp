// Real installs of the loopback catalog world's instances, every file fetched from it.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/install/install_task.hpp"
#include "backend/task_message.hpp"
#include "instance/manifest.hpp"
#include "support/catalog_world.hpp"
#include "support/digest.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/process/process.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using test::CatalogWorld;

// Installs made by one test share this fixture's world and data folder, so a later install finds
// the files of an earlier one, and the server's request counts add up over both.
class WorldInstall : public test::TempDataDirTest {
 protected:
  // GTEST_SKIP returns from SetUp at once, so without a JDK the channels are not made and the test
  // body does not run.
  void SetUp() override {
    make_data_dir();
    if (!world.start()) GTEST_SKIP() << "no JDK";
    // The receivers are members too, although no test reads them, so the receiving ends stay alive
    // for as long as an install may send.
    std::tie(events_tx, events_rx) = utils::runtime::channel<bridge::BackendEvent>();
    std::tie(tasks_tx, tasks_rx) = utils::runtime::channel<BackendTaskMessage>();
  }

  std::expected<InstallOutcome, utils::AnyError> install(std::string_view id) {
    // served() is keyed by server path with a leading slash, as in "/files/client-1.20.1.jar", so
    // the base URL is cut off the front of the catalog URL to get the key.
    auto catalog = instance::deserialize_instance_manifest(
        world.served().at(world.catalog_url().substr(world.base_url().size())));
    EXPECT_TRUE(catalog) << catalog.error().message();
    // The lists of local instances and reserved folders are empty for each install. The job
    // therefore tells the second install nothing of the first; what they share is the data folder.
    // With all endpoints at the world's base URL, lookups of public services go to the loopback
    // server too.
    InstanceJob job{
        .handle = {world.handle(id)},
        .data_dir = data_dir(),
        .local_instances = {},
        .reserved_folders = {},
        .tasks = TaskList(world.handle(id), tasks_tx),
        .stored_java_path = std::nullopt,
        .optional_set_choices = {},
        .account = std::nullopt,
        .client = *utils::http::Client::build(),
        .endpoints = utils::Endpoints::all_at(*utils::Url::parse(world.base_url())),
        .catalogs = {CatalogSnapshot{.url = *utils::Url::parse(world.catalog_url()),
                                     .manifest = *catalog}},
        .events = events_tx,
        .task_sender = tasks_tx,
        // Nothing installed on this machine counts: the world's runtime is downloaded.
        .java_options = {.places = {.registry = nullptr, .homes = {}, .install_roots = {}},
                         .probe = {.path_variable = ""}}};
    return backend_install_instance(std::move(job));
  }

  CatalogWorld world;
  bridge::EventSender events_tx;
  bridge::EventReceiver events_rx;
  TaskMessageSender tasks_tx;
  utils::runtime::Receiver<BackendTaskMessage> tasks_rx;
};

TEST_F(WorldInstall, BothInstancesInstallFromTheWorldAlone) {
  // A fatal assertion follows each install, since the checks after it dereference the outcome.
  auto vanilla = install(CatalogWorld::kVanillaId);
  ASSERT_TRUE(vanilla) << utils::error_report(vanilla.error());
  EXPECT_EQ(vanilla->descriptor.folder_name, "vanilla");
  EXPECT_EQ(vanilla->descriptor.last_synced_sha1,
            world.entry(CatalogWorld::kVanillaId)["sha1"].get<std::string>());

  // Every file the instance names for this machine was fetched once, the other systems' never.
  std::size_t fetched = 0;
  // The bound is "at most one" because the list also names files for other systems, which must
  // stay at zero.
  for (const std::string& path : world.instance_files(CatalogWorld::kVanillaId)) {
    const std::size_t requests = world.server().request_count(path);
    EXPECT_LE(requests, 1u) << path;
    // The system is told from the path alone. Windows and macOS natives both count as foreign, so
    // the expectations hold on a machine that is neither.
    const bool foreign = path.find("natives-windows") != std::string::npos ||
                         path.find("natives-macos") != std::string::npos ||
                         path.find("java-objc-bridge") != std::string::npos;
    if (foreign) {
      EXPECT_EQ(requests, 0u) << path;
    }
    fetched += requests;
  }
  // Zero requests would satisfy the bound in the loop, so this total proves that the install
  // really downloaded.
  EXPECT_GT(fetched, 40u);
  // These four are needed on any machine, so the count must be exactly one.
  for (const std::string path : {"/files/client-1.20.1.jar", "/files/authlib-injector.jar",
                                 "/files/asset-index-5.json", "/runtimes/world-jre17.tar.gz"}) {
    EXPECT_EQ(world.server().request_count(path), 1u) << path;
  }
  const auto& served = world.served();
  EXPECT_EQ(test::read_file(data_dir() / "versions/1.20.1/1.20.1.jar"),
            served.at("/files/client-1.20.1.jar"));
  EXPECT_EQ(test::read_file(data_dir() / "libraries/com/google/code/gson/gson/2.10/gson-2.10.jar"),
            served.at("/libraries/com/google/code/gson/gson/2.10/gson-2.10.jar"));
  // The stored metadata must equal the served bytes, so it may not be parsed and written out anew.
  EXPECT_EQ(test::read_file(data_dir() / "instances/vanilla/meta.json"),
            served.at(world.meta_path(CatalogWorld::kVanillaId)));

  // The downloaded runtime runs the machine's JVM.
  EXPECT_EQ(vanilla->java.version.substr(0, 3), "17.");
  // A path under the data folder shows that the runtime is the downloaded one and not a Java found
  // on the machine.
  EXPECT_TRUE(vanilla->java.path.string().starts_with(data_dir().string())) << vanilla->java.path;
  auto ran = utils::process::run({.program = vanilla->java.path, .args = {"-version"}});
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->status.success());

  // The Fabric pack shares what is already there and adds its own: the default-off set's mod
  // is kept aside, the config rule is applied.
  auto fabric = install(CatalogWorld::kFabricId);
  ASSERT_TRUE(fabric) << utils::error_report(fabric.error());
  // The count covers both installs, so one means that the second reused the unpacked runtime.
  EXPECT_EQ(world.server().request_count("/runtimes/world-jre17.tar.gz"), 1u);
  const fs::path game = data_dir() / "instances/fabric-pack/minecraft";
  EXPECT_EQ(test::read_file(game / "mods/sodium.jar"), served.at("/mods/sodium.jar"));
  // The job carries no optional set choices, so the set's default decides: the mod is downloaded
  // but lies outside the folder the game loads mods from.
  EXPECT_FALSE(fs::exists(game / "mods/iris.jar"));
  EXPECT_EQ(test::read_file(data_dir() / "instances/fabric-pack/optional_mods/iris.jar"),
            served.at("/mods/iris.jar"));
  // Both sides are compared as parsed JSON, so spacing and key order in the written file do not
  // matter.
  EXPECT_EQ(nlohmann::json::parse(test::read_file(game / "options.json")),
            nlohmann::json({{"quality", "high"}}));
  // The repository prefix "/maven" belongs to the server only; below it the path is the same as
  // under "libraries".
  EXPECT_EQ(test::read_file(data_dir() /
                            "libraries/net/fabricmc/fabric-loader/0.19.3/fabric-loader-0.19.3.jar"),
            served.at("/maven/net/fabricmc/fabric-loader/0.19.3/fabric-loader-0.19.3.jar"));
  EXPECT_EQ(fabric->java.path, vanilla->java.path);
}

}  // namespace
}  // namespace tarvin::backend
