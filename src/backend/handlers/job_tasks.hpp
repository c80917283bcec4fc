#pragma once

// The bodies of the job tasks: each runs its long work on a thread of its own, owns everything
// it uses and reports its end to the run loop with one JobFinished (never when aborted).

#include <filesystem>
#include <stop_token>
#include <string>

#include "backend/install/install_task.hpp"
#include "backend/local/local_create.hpp"
#include "backend/task_message.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {

// Runs the install and sends JobFinished with the outcome, or the error and its causes as one
// text.
void install_task_body(InstanceJob job, JobGeneration generation, std::string handle,
                       TaskMessageSender task_sender, std::stop_token stop);

// The body of a local create and of its retry.
void local_create_task_body(LocalCreateJob job, JobGeneration generation, std::string handle,
                            TaskMessageSender task_sender, std::stop_token stop);

// Removes <data>/instances/<folder> with everything in it; a missing folder is no failure, any
// other is only logged.
void remove_partial_instance(const std::filesystem::path& data_dir, const std::string& folder);

// The same on a detached task, once the create's aborted task has ended: until then it may still
// write into the folder.
void remove_partial_instance_task(std::filesystem::path data_dir, std::string folder,
                                  utils::runtime::JoinHandle aborted_create = {});

}  // namespace tarvin::backend
