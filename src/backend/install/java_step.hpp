#pragma once

// The Java an instance runs with: the stored path when it still is a Java of the version the
// game needs, else an installed one, else one the launcher downloads (the runtime the metadata
// names for this platform, else a Zulu package) and unpacks into its runtime folder. One stage
// in the instance's task list shows the whole step.
//
//   auto java = provision_java(client, endpoints, metadata, data_dir, tasks, stored_java_path);

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/task_message.hpp"
#include "backend/tasks.hpp"
#include "instance/metadata.hpp"
#include "utils/error.hpp"
#include "utils/java/discovery.hpp"
#include "utils/java/probe.hpp"
#include "utils/java/runtime.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {

// The Java an instance settled on: the version text it reports and its executable.
using JavaInstallation = utils::JavaCandidate;

inline constexpr utils::Tr kCheckingJavaLabel{"Проверка Java", "Checking Java"};
inline constexpr utils::Tr kJavaInstalledLabel{"Java уже установлена", "Java is already installed"};
inline constexpr utils::Tr kUnpackingJavaLabel{"Распаковка Java", "Unpacking Java"};

// "Installing Java 17" (or its Russian text) for the required version text.
std::string installing_java_label(std::string_view version);

namespace java_step_error {

// A failed download or unpacking, shown as the install error's own text and causes.
struct Install {
  static constexpr std::string_view name = "Install";
  utils::JavaInstallError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return cause.debug(); }
  const utils::Error* source() const noexcept { return cause.source(); }
};

struct StillMissing {
  static constexpr std::string_view name = "StillMissing";
  std::string version;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};

}  // namespace java_step_error

struct JavaStepError
    : utils::VariantError<java_step_error::Install, java_step_error::StillMissing> {
  TARVIN_ERROR_CASES(Install, StillMissing);
};

// Where the step looks and how it probes; the program's defaults unless a test gives others.
struct JavaStepOptions {
  utils::JavaSearchPlaces places = utils::JavaSearchPlaces::system();
  utils::JavaProbeOptions probe{};
};

// An empty stored path counts as none. A stored path that is no Java of the required version
// logs a warning and the search goes on.
std::expected<JavaInstallation, JavaStepError> provision_java(
    const utils::http::Client& client, const utils::Endpoints& endpoints,
    const instance::InstanceMetadata& metadata, const std::filesystem::path& data_dir,
    const TaskList& tasks, const std::optional<std::string>& stored_java_path,
    std::stop_token stop = {}, const JavaStepOptions& options = {});

struct ResolveJavaRequest {
  std::filesystem::path data_dir;
  std::string folder_name;  // the instance's folder under "instances"
  std::string handle;
  std::optional<std::string> stored_java_path;
};

// The Resolve Java command's task: reads the instance's "meta.json", runs provision_java with a
// task list of its own and always ends with exactly one JavaProvisioned (a path or none).
void resolve_java_task(const ResolveJavaRequest& request, const TaskMessageSender& task_sender,
                       const utils::http::Client& client, const utils::Endpoints& endpoints,
                       std::stop_token stop = {}, const JavaStepOptions& options = {});

}  // namespace tarvin::backend
