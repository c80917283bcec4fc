/*
 * Lets a test run a whole local create and then look at what each step left behind. job() wires a
 * LocalCreateJob to the members here, the test hands it to run_local_create, and stages(),
 * java_messages() and install_runs show what reached the task list, the task channel and the
 * installation step. The install step of a job writes into the fixture, so the job must not
 * outlive it. Each job() call replaces the task list that stages() reads, while the channels and
 * install_runs carry on through the test.
 */
#pragma once

// The fixture of the local create tests: the game services fake, a temporary data folder, the
// channels of one create and an installation step that only records what it was handed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/local/local_create.hpp"
#include "support/digest.hpp"
#include "support/generate/game_services_fake.hpp"
#include "support/temp_dir.hpp"
#include "utils/java/discovery.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend::test_support {

namespace fs = std::filesystem;
using generate::test_support::GameServicesFake;

// Serves as the job's handle and as the name of its task list, so one value can be compared with
// the Java message and the descriptor.
inline constexpr std::string_view kHandle = "local:7d7f6d1c-5b7e-4c51-9a35-2f1d3c9b8e10";

class LocalCreate : public ::testing::Test {
 protected:
  LocalCreate() {
    auto [task_tx, task_rx] = utils::runtime::channel<BackendTaskMessage>();
    task_sender = std::move(task_tx);
    task_receiver = std::move(task_rx);
    auto [event_tx, event_rx] = utils::runtime::channel<bridge::BackendEvent>();
    events = std::move(event_tx);
    event_receiver = std::move(event_rx);
  }

  // A fresh job (and task list) for the folder; the install step only records what it saw.
  LocalCreateJob job(std::string folder, std::string game_version, bridge::LoaderKind loader,
                     std::optional<std::string> loader_version = std::nullopt) {
    // Has to come before *tasks is read below. After a second job(), stages() shows the second
    // attempt alone.
    tasks.emplace(std::string(kHandle), task_sender);
    LocalCreateJob job{.handle = {std::string(kHandle)},
                       .folder_name = std::move(folder),
                       .game_version = std::move(game_version),
                       .data_dir = data_dir,
                       .tasks = *tasks,
                       .loader_version = std::move(loader_version),
                       .client = services.client(),
                       .events = events,
                       .task_sender = task_sender,
                       .loader = loader,
                       .endpoints = services.endpoints(),
                       .agent = agent};
    // A test that wants the real installation sets this back to nullptr before it runs the job.
    job.file_options.install_files = [this](const utils::http::Client&,
                                            const instance::InstanceMetadata&,
                                            const instance::SyncRequest& context, const TaskList&,
                                            const bridge::EventSender&, std::stop_token) {
      // The presence of meta.json is looked up while the step runs, not afterwards, which is what
      // proves that the file was written before the installation.
      install_runs.push_back({.folder = context.instance.path(),
                              .meta_json_present = fs::exists(context.instance.meta_file_path()),
                              .launch = context.launch,
                              .force = context.force,
                              .empty = context.previous_mod_entries.empty() &&
                                       context.previous_content_rules.empty() &&
                                       context.optional_set_choices.empty()});
      return std::expected<void, utils::AnyError>{};
    };
    return job;
  }

  // Empties the task channel and drops messages of other kinds, so a second call returns only what
  // arrived in between. Messages of several jobs in one test add up until then.
  std::vector<JavaProvisioned> java_messages() {
    std::vector<JavaProvisioned> out;
    while (auto message = task_receiver.try_recv()) {
      if (auto* java = std::get_if<JavaProvisioned>(&message->kind)) out.push_back(*java);
    }
    return out;
  }

  // Needs an earlier job() call, since tasks is empty until then.
  std::vector<TaskEntry> stages() const { return *snapshot_tasks(*tasks); }

  // Searches with the same data folder as the job. Tests that depend on an installed Java skip
  // themselves when this is false.
  bool java_17_available() { return utils::find_installed_java("17", data_dir).has_value(); }

  struct InstallRun {
    fs::path folder;
    bool meta_json_present;
    bool launch;
    bool force;
    // True when the sync request carries no previous mods, no previous content rules and no
    // optional choices, as for a folder that has not been installed before.
    bool empty;
  };

  GameServicesFake services;
  test::TempDir temp;
  // Built from temp, as agent below is built from services, so those members must stay declared
  // ahead of the ones that use them. The folder itself is not created here.
  fs::path data_dir = temp.path() / "data";
  instance::Library agent = services.agent();
  TaskMessageSender task_sender;
  utils::runtime::Receiver<BackendTaskMessage> task_receiver;
  bridge::EventSender events;
  utils::runtime::Receiver<bridge::BackendEvent> event_receiver;
  std::optional<TaskList> tasks;
  std::vector<InstallRun> install_runs;
};

// A game version whose every file the fake serves, so the installation itself can run.
inline void serve_small_version(GameServicesFake& services, const std::string& id) {
  auto& server = services.server();
  // The body depends on the id but its path does not, so two ids in one fake would clash over
  // /small/client.jar.
  const std::string client = "the game client of " + id;
  // No objects are listed, so there are no asset files to fetch beyond the index.
  const std::string index = R"({"objects":{}})";
  server.serve("/small/client.jar", {.body = client});
  server.serve("/small/index.json", {.body = index});
  const nlohmann::ordered_json document = {
      {"id", id},
      {"type", "release"},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"arguments",
       {{"game", nlohmann::ordered_json::array()}, {"jvm", nlohmann::ordered_json::array()}}},
      {"assets", "small"},
      {"assetIndex",
       {{"id", "small"},
        {"sha1", test::sha1_hex(index)},
        {"size", index.size()},
        {"totalSize", 0},
        {"url", server.url("/small/index.json")}}},
      {"downloads",
       {{"client",
         {{"sha1", test::sha1_hex(client)},
          {"size", client.size()},
          {"url", server.url("/small/client.jar")}}}}},
      {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", 17}}},
      {"libraries", nlohmann::ordered_json::array()},
      {"releaseTime", "2023-06-12T13:25:51+00:00"},
      {"time", "2023-06-12T13:25:51+00:00"}};
  // The same string is served and hashed. Dumping the document again after a change would leave
  // the manifest with a hash that does not match.
  const std::string body = document.dump();
  server.serve("/small/" + id + ".json", {.body = body});
  // Starts from a copy of an existing entry to keep its remaining fields, then changes the three
  // that identify the new document.
  nlohmann::ordered_json entry = services.entry("1.20.1");
  entry["id"] = id;
  entry["url"] = server.url("/small/" + id + ".json");
  entry["sha1"] = test::sha1_hex(body);
  services.manifest()["versions"].push_back(entry);
  // Comes last, so that the manifest is served with the new entry in it.
  services.serve_manifest();
}

}  // namespace tarvin::backend::test_support
