#pragma once

// The local instance store: the descriptor "local_instance.json" that every managed instance
// folder under "instances" carries, read all at once at start-up and on reload (repairing what
// cannot be read), and written one at a time. The list of descriptors is the caller's; it is kept
// sorted by folder name. Tasks are threads: these calls block the caller.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "instance/instance_dir.hpp"
#include "utils/error.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/files/paths.hpp"
#include "utils/instance_id.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

inline constexpr std::string_view kStorageLogTarget = "instance::storage";
inline constexpr std::string_view kLocalHandlePrefix = "local:";
inline constexpr std::string_view kRemoteHandlePrefix = "remote:";
inline constexpr std::string_view kRecoveredHandlePrefix = "recovered:";

using utils::InstanceHandle;

enum class LocalInstanceState : std::uint8_t {
  PendingRemote,  // the folder is claimed for a catalog instance whose install has not completed
  Installed,
};

// The catalog entry an instance came from.
struct RemoteSource {
  utils::Url manifest_url = utils::Url::blank();  // the backend's instance catalog
  std::string id_in_manifest{};                   // the entry's id in it

  friend bool operator==(const RemoteSource&, const RemoteSource&) = default;
};

// One descriptor. `folder_name` is not stored in the file: the load takes it from the folder.
struct LocalInstance {
  InstanceHandle handle{};
  std::string folder_name{};
  LocalInstanceState state = LocalInstanceState::Installed;
  std::optional<RemoteSource> source{};  // nothing for a local or a repaired instance
  std::optional<std::string> last_synced_sha1{};

  friend bool operator==(const LocalInstance&, const LocalInstance&) = default;
};

// How each is stored: the state as its name ("pending_remote", "installed"); the source as
// {"manifest_url", "id_in_manifest"}; the descriptor as {"handle", "state", "source",
// "last_synced_sha1"}, nulls written out.
const utils::json::Enum<LocalInstanceState>& json_codec(utils::json::For<LocalInstanceState>);
const utils::json::Record<RemoteSource>& json_codec(utils::json::For<RemoteSource>);
const utils::json::Record<LocalInstance>& json_codec(utils::json::For<LocalInstance>);

// ---- Errors -------------------------------------------------------------------------------------

namespace storage_error {

// A failure about one path: "<text> <path>: <cause>".
template <utils::FixedString Name, utils::FixedString Text>
struct PathCase {
  static constexpr std::string_view name = Name.view();
  std::filesystem::path path;
  utils::IoError cause;

  std::string message() const {
    return fmt::format("{} {}: {}", Text.view(), utils::platform::display_path(path),
                       cause.message());
  }
  std::string debug() const {
    return fmt::format("{} {{ path: {}, source: {} }}", name,
                       utils::debug_quote(utils::platform::display_path(path)), cause.debug());
  }
  const utils::Error* source() const noexcept { return &cause; }
};

struct MissingInstanceHandle {
  static constexpr std::string_view name = "MissingInstanceHandle";
  InstanceHandle handle;

  std::string message() const {
    return fmt::format("local instance handle not found: {}", handle.value);
  }
  std::string debug() const { return fmt::format("{}({})", name, handle.debug()); }
  const utils::Error* source() const noexcept { return nullptr; }
};

}  // namespace storage_error

struct LocalStorageError
    : utils::VariantError<
          utils::ErrorCase<"CreateInstancesDir", "failed to create instances directory: {}",
                           utils::IoError>,
          utils::ErrorCase<"ReadInstancesDir", "failed to read instances directory: {}",
                           utils::IoError>,
          utils::ErrorCase<"SerializeDescriptor",
                           "failed to serialize local instance descriptor: {}", utils::json::Error>,
          storage_error::PathCase<"CreateInstanceDir", "failed to create instance directory">,
          storage_error::PathCase<"WriteDescriptor", "failed to write local instance descriptor">,
          storage_error::MissingInstanceHandle,
          storage_error::PathCase<"DeleteInstanceDir", "failed to delete instance directory">> {
  TARVIN_ERROR_CASES(CreateInstancesDir, ReadInstancesDir, SerializeDescriptor, CreateInstanceDir,
                     WriteDescriptor, MissingInstanceHandle, DeleteInstanceDir);
};

// ---- Paths --------------------------------------------------------------------------------------

// <data>/instances, the folder that holds one folder per instance.
std::filesystem::path instances_dir_path(const std::filesystem::path& data_dir);

// <data>/instances/<folder name>. Folder names come from listings and from what users type, so
// the name must be exactly one safe path component.
std::expected<InstanceDir, utils::UnsafePathError> instance_dir_path(
    const std::filesystem::path& data_dir, std::string_view folder_name);

// ---- Descriptors --------------------------------------------------------------------------------

// "recovered:" and a new random UUID.
InstanceHandle new_recovered_handle();

// Reads one descriptor document; `folder_name` stays empty.
utils::json::Result<LocalInstance> deserialize_local_instance(std::string_view bytes);
// The descriptor as stored: pretty-printed, two spaces per level, no line feed at the end. A text
// that is not UTF-8 fails.
utils::json::Result<std::string> serialize_local_instance(const LocalInstance& descriptor);

// Stable, by folder name in ascending byte order.
void sort_local_instances(std::vector<LocalInstance>& instances);

struct LoadedInstances {
  std::vector<LocalInstance> instances;       // sorted by folder name
  std::vector<std::string> repaired_folders;  // in listing order
};

// Reads every descriptor under <data>/instances (created when missing). A descriptor that cannot
// be read is set aside as ".corrupt-<seconds>" and replaced by a fresh one with a recovered handle;
// a folder whose handle an earlier folder of the listing already holds gets a recovered handle.
// Both count as repaired. Entries that are not folders, and folders without a descriptor, are not
// instances and are skipped.
std::expected<LoadedInstances, LocalStorageError> load_instance_descriptors(
    const std::filesystem::path& data_dir);

// Serialises the descriptor and writes it atomically to `descriptor_path`; creates no folder of
// its own beyond what the atomic write creates. One that cannot be serialised fails with
// SerializeDescriptor and writes nothing.
std::expected<void, LocalStorageError> write_descriptor_file(
    const std::filesystem::path& descriptor_path, const LocalInstance& descriptor);

// Writes the descriptor into its instance folder, creating the folder. The caller updates its
// own list.
std::expected<void, LocalStorageError> write_instance_descriptor(
    const std::filesystem::path& data_dir, const LocalInstance& descriptor);

// Writes a new descriptor and, once it is on disk, adds it to the list and sorts the list again.
// On failure the list is unchanged. Callers add only handles that are not in the list yet.
std::expected<void, LocalStorageError> store_local_instance(std::vector<LocalInstance>& instances,
                                                            const std::filesystem::path& data_dir,
                                                            LocalInstance descriptor);

}  // namespace tarvin::instance
