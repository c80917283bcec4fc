/*
 * Runs installs and local creates away from the run loop and cleans up after abandoned creates.
 * Each job body takes its job by value, does the work and turns the result into one JobFinished
 * message, so the state is changed by the run loop alone. Removal of a partial folder first waits
 * for the aborted create to end.
 */
#include "backend/handlers/job_tasks.hpp"

#include <memory>
#include <system_error>
#include <utility>

#include "backend/run_loop.hpp"
#include "instance/storage.hpp"
#include "utils/error_chain.hpp"
#include "utils/files/remove_child.hpp"
#include "utils/log.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {

namespace fs = std::filesystem;
namespace log = utils::log;

void install_task_body(InstanceJob job, JobGeneration generation, std::string handle,
                       TaskMessageSender task_sender, std::stop_token stop) {
  auto outcome = backend_install_instance(std::move(job), stop);
  // The generation goes back with the report so that the run loop can tell this job from a later
  // one under the same handle.
  JobFinished finished{.generation = generation, .handle = std::move(handle), .outcome = {}};
  if (outcome) {
    // The outcome is put behind a shared pointer to const, so passing the message on does not
    // duplicate it.
    finished.outcome = std::make_shared<const InstallOutcome>(std::move(*outcome));
  } else {
    // The error is flattened to text here, causes included, since the message carries a string and
    // not the error object.
    finished.outcome = std::unexpected(utils::error_with_causes(outcome.error()));
  }
  task_sender.send(BackendTaskMessage{std::move(finished)});
}

void local_create_task_body(LocalCreateJob job, JobGeneration generation, std::string handle,
                            TaskMessageSender task_sender, std::stop_token stop) {
  auto outcome = run_local_create(std::move(job), stop);
  JobFinished finished{.generation = generation, .handle = std::move(handle), .outcome = {}};
  if (outcome) {
    finished.outcome = std::make_shared<const InstallOutcome>(std::move(*outcome));
  } else {
    // A local create already fails with text, so no causes are added here.
    finished.outcome = std::unexpected(std::move(outcome.error()));
  }
  task_sender.send(BackendTaskMessage{std::move(finished)});
}

void remove_partial_instance(const fs::path& data_dir, const std::string& folder) {
  const fs::path parent = instance::instances_dir_path(data_dir);
  const fs::path path = parent / folder;
  std::error_code error;
  (void)utils::platform::link_status(path, error);
  // When the path's status cannot be read there is nothing to remove, and the function ends
  // without a log line.
  if (error) return;
  if (auto removed = utils::remove_direct_child(parent, path); !removed) {
    log::warn(kLogTarget, "Failed to remove partial local instance directory {}: {}",
              utils::platform::display_path(path), utils::error_with_causes(removed.error()));
  }
}

void remove_partial_instance_task(fs::path data_dir, std::string folder,
                                  utils::runtime::JoinHandle aborted_create) {
  // The join may take as long as the create needs to notice its abort, so it happens on this task
  // and the run loop is not held up.
  utils::runtime::spawn("partial instance removal",
                        [data_dir = std::move(data_dir), folder = std::move(folder),
                         aborted_create = std::move(aborted_create)](std::stop_token) {
                          // A default-constructed handle means there is no create to wait for, and
                          // joining it must be skipped.
                          if (aborted_create.valid()) aborted_create.join();
                          remove_partial_instance(data_dir, folder);
                        });
}

}  // namespace tarvin::backend
