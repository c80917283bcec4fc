/*
 * Loads and stores the descriptors of local instances, one JSON file in each instance folder.
 * Loading lists the folders, reads each descriptor, replaces a corrupt one, gives a repeated
 * handle a new value, and returns the result sorted by folder name with the repaired folders
 * listed apart. The folder name is not stored in the file; the directory listing supplies it.
 * Storing a new instance serialises first, then makes the folder, then writes, and the list in
 * memory changes only after the write succeeded.
 */
#include "instance/storage.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "instance/detail/url_codecs.hpp"
#include "utils/files/files.hpp"
#include "utils/files/json_file.hpp"
#include "utils/log.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/text/utf8.hpp"
#include "utils/uuid.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
namespace json = utils::json;
namespace log = utils::log;
using utils::IoError;

// fs::status follows links, so a link to a folder counts as one; a failed lookup gives false and
// the entry is passed over.
bool is_directory_following_links(const fs::path& path) {
  std::error_code code;
  const fs::file_status status = fs::status(path, code);
  return !code && fs::is_directory(status);
}

bool exists_following_links(const fs::path& path) {
  std::error_code code;
  const fs::file_status status = fs::status(path, code);
  return !code && fs::exists(status);
}

// The name as UTF-8 text, or nothing when it has no exact text form (bytes that are not UTF-8,
// unpaired surrogates on Windows).
std::optional<std::string> name_text(const fs::path& name) {
  std::u8string text;
  // u8string can throw on Windows for unpaired surrogates; on POSIX systems the bytes of a name
  // need not be UTF-8, which the check below catches.
  try {
    text = name.u8string();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string bytes(text.begin(), text.end());
  if (!utils::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

struct ListedFolder {
  std::string name;
  InstanceDir dir;
};

// The instance folder of one listed entry, or nothing when the entry is not a folder we can name.
std::optional<ListedFolder> listed_folder(const fs::path& data_dir, const fs::path& entry) {
  // Plain files beside the folders are skipped without a warning; a folder that cannot be used is
  // logged.
  if (!is_directory_following_links(entry)) return std::nullopt;
  const std::string shown = utils::debug_quote(utils::platform::display_path(entry));
  // Folders are named by text everywhere else; a name without an exact text form would stand
  // for a different folder once decoded.
  std::optional<std::string> folder_name = name_text(entry.filename());
  if (!folder_name) {
    log::warn(kStorageLogTarget, "Skipping instance folder {}: its name is not valid Unicode",
              shown);
    return std::nullopt;
  }
  // Even a listed name passes the component check, the same one write_instance_descriptor applies,
  // so a loaded instance can also be stored again under its name.
  auto dir = instance_dir_path(data_dir, *folder_name);
  if (!dir) {
    log::warn(kStorageLogTarget, "Skipping instance folder {}: {}", shown, dir.error().message());
    return std::nullopt;
  }
  return ListedFolder{std::move(*folder_name), std::move(*dir)};
}

// Nothing when the corrupt descriptor could not be set aside: its bytes are kept where they are
// and the folder is skipped for this load.
std::expected<std::optional<LocalInstance>, LocalStorageError> recover_corrupt_descriptor(
    const fs::path& descriptor_path, const std::string& folder_name) {
  // Setting the file aside comes before the write below, which would otherwise replace the corrupt
  // bytes for good.
  if (auto backup = utils::backup_corrupt_file(descriptor_path); !backup) {
    log::warn(kStorageLogTarget, "Failed to back up corrupt descriptor {}: {}",
              utils::platform::display_path(descriptor_path), backup.error().message());
    return std::nullopt;
  }
  // Nothing from the corrupt file is carried over: the instance counts as installed, and without a
  // source it has no link to a catalog entry.
  LocalInstance fresh{
      .handle = new_recovered_handle(),
      .folder_name = folder_name,
      .state = LocalInstanceState::Installed,
      .source = std::nullopt,
      .last_synced_sha1 = std::nullopt,
  };
  // A failed write is an error rather than a skip, and load_instance_descriptors then gives up the
  // whole load.
  if (auto written = write_descriptor_file(descriptor_path, fresh); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return fresh;
}

// A descriptor the load would refuse (a text that is not UTF-8) is never stored: on the next start
// it would be set aside as corrupt.
std::expected<std::string, LocalStorageError> serialized(const LocalInstance& descriptor) {
  auto bytes = serialize_local_instance(descriptor);
  if (!bytes)
    return std::unexpected(LocalStorageError::SerializeDescriptor{std::move(bytes).error()});
  return std::move(*bytes);
}

// Takes finished bytes so that write_instance_descriptor can serialise before it creates the
// folder.
std::expected<void, LocalStorageError> write_serialized(const fs::path& descriptor_path,
                                                        std::string_view bytes) {
  if (auto written = utils::write_file_atomic(descriptor_path, bytes); !written) {
    return std::unexpected(
        LocalStorageError::WriteDescriptor{descriptor_path, std::move(written.error())});
  }
  return {};
}

}  // namespace

// These texts stand in stored descriptors, so renaming one affects files already on disk.
const json::Enum<LocalInstanceState>& json_codec(json::For<LocalInstanceState>) {
  static const json::Enum<LocalInstanceState> names{"pending_remote", "installed"};
  return names;
}

const json::Record<RemoteSource>& json_codec(json::For<RemoteSource>) {
  static const auto record = json::record<RemoteSource>(
      "RemoteSource",
      json::field("manifest_url", &RemoteSource::manifest_url).with(detail::AbsoluteUrlCodec{}),
      json::field("id_in_manifest", &RemoteSource::id_in_manifest));
  return record;
}

// folder_name has no field here: the load fills it from the directory, so a renamed folder keeps
// its handle and takes its new name.
const json::Record<LocalInstance>& json_codec(json::For<LocalInstance>) {
  static const auto record = json::record<LocalInstance>(
      "LocalInstance", json::field("handle", &LocalInstance::handle),
      json::field("state", &LocalInstance::state).or_default(),
      json::field("source", &LocalInstance::source),
      json::field("last_synced_sha1", &LocalInstance::last_synced_sha1));
  return record;
}

fs::path instances_dir_path(const fs::path& data_dir) {
  return utils::join_relative_path(utils::instances_dir_name(), data_dir);
}

std::expected<InstanceDir, utils::UnsafePathError> instance_dir_path(const fs::path& data_dir,
                                                                     std::string_view folder_name) {
  return InstanceDir::from_outside(data_dir, folder_name);
}

// Uniqueness rests on the random UUID; the handles already in use are not consulted.
InstanceHandle new_recovered_handle() {
  return InstanceHandle{fmt::format("{}{}", kRecoveredHandlePrefix, utils::Uuid::new_v4())};
}

json::Result<LocalInstance> deserialize_local_instance(std::string_view bytes) {
  return json::read<LocalInstance>(bytes);
}

json::Result<std::string> serialize_local_instance(const LocalInstance& descriptor) {
  return json::write_checked(descriptor, json::Layout::Pretty);
}

// By bytes, "Zed" sorts before "alpha", since 'Z' is 0x5A and 'a' is 0x61.
void sort_local_instances(std::vector<LocalInstance>& instances) {
  // std::string compares as unsigned bytes, and a prefix before what extends it.
  std::stable_sort(
      instances.begin(), instances.end(),
      [](const LocalInstance& a, const LocalInstance& b) { return a.folder_name < b.folder_name; });
}

// If the listing yields "b" and then "a" and both hold handle "h1", "b" keeps it; "a" gets a new
// handle, is rewritten and enters repaired_folders, and the result is sorted as "a", "b".
std::expected<LoadedInstances, LocalStorageError> load_instance_descriptors(
    const fs::path& data_dir) {
  const fs::path instances_dir = instances_dir_path(data_dir);
  std::error_code code;
  // On a first start this makes the folder, so the listing below finds it empty instead of
  // failing.
  fs::create_directories(instances_dir, code);
  if (code)
    return std::unexpected(LocalStorageError::CreateInstancesDir{IoError::from_error_code(code)});

  fs::directory_iterator listing(instances_dir, code);
  if (code)
    return std::unexpected(LocalStorageError::ReadInstancesDir{IoError::from_error_code(code)});

  LoadedInstances loaded;
  std::unordered_map<InstanceHandle, std::string> holders;  // handle -> folder that holds it
  for (; listing != fs::directory_iterator(); listing.increment(code)) {
    if (code) break;
    std::optional<ListedFolder> folder = listed_folder(data_dir, listing->path());
    if (!folder) continue;
    const std::string& folder_name = folder->name;
    const fs::path descriptor_path = folder->dir.local_instance_file_path();
    if (!exists_following_links(descriptor_path)) continue;  // not an instance folder

    auto parsed = utils::read_json_file<LocalInstance>(descriptor_path);
    if (!parsed) {
      log::warn(kStorageLogTarget, "Failed to load instance descriptor {}: {}",
                utils::platform::display_path(descriptor_path), parsed.error().message());
      auto fresh = recover_corrupt_descriptor(descriptor_path, folder_name);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      // The outer expected holds a write failure and ends the load; an empty inner optional means
      // the backup failed and costs just this folder.
      if (!*fresh) continue;
      loaded.repaired_folders.push_back(folder_name);
      holders.emplace((*fresh)->handle, folder_name);
      loaded.instances.push_back(std::move(**fresh));
      continue;
    }

    LocalInstance descriptor = std::move(*parsed);
    // The sort below orders by this name, and write_instance_descriptor later picks the folder by
    // it.
    descriptor.folder_name = folder_name;
    if (auto holder = holders.find(descriptor.handle); holder != holders.end()) {
      log::warn(kStorageLogTarget,
                "Instance {} reuses handle {} already loaded from {}; assigning a new handle",
                folder_name, descriptor.handle.value, holder->second);
      // The new handle is written at once; kept only in memory, the clash would return at the next
      // load.
      descriptor.handle = new_recovered_handle();
      if (auto written = write_descriptor_file(descriptor_path, descriptor); !written) {
        return std::unexpected(std::move(written.error()));
      }
      loaded.repaired_folders.push_back(folder_name);
    }
    // Copies the handle while `descriptor` still holds it, since the push_back below moves the
    // descriptor away.
    holders.emplace(descriptor.handle, folder_name);
    loaded.instances.push_back(std::move(descriptor));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // listing were complete; this check keeps a partial list from being returned.
  if (code)
    return std::unexpected(LocalStorageError::ReadInstancesDir{IoError::from_error_code(code)});

  sort_local_instances(loaded.instances);
  return loaded;
}

std::expected<void, LocalStorageError> write_descriptor_file(const fs::path& descriptor_path,
                                                             const LocalInstance& descriptor) {
  auto bytes = serialized(descriptor);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return write_serialized(descriptor_path, *bytes);
}

std::expected<void, LocalStorageError> write_instance_descriptor(const fs::path& data_dir,
                                                                 const LocalInstance& descriptor) {
  auto dir = instance_dir_path(data_dir, descriptor.folder_name);
  // The refused name is joined to the folder as plain text so that the error can show which path
  // was meant.
  if (!dir) {
    // A name that is not one safe component names no folder we may create.
    return std::unexpected(LocalStorageError::CreateInstanceDir{
        fs::path(instances_dir_path(data_dir).string() + utils::kNativePathSeparator +
                 descriptor.folder_name),
        IoError::custom(IoError::Kind::InvalidInput, dir.error().message())});
  }
  // Before the folder, so a descriptor that cannot be stored leaves nothing behind.
  auto bytes = serialized(descriptor);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  if (auto made = dir->ensure_dir(); !made) {
    return std::unexpected(
        LocalStorageError::CreateInstanceDir{made.error().path(), made.error().cause()});
  }
  return write_serialized(dir->local_instance_file_path(), *bytes);
}

std::expected<void, LocalStorageError> store_local_instance(std::vector<LocalInstance>& instances,
                                                            const fs::path& data_dir,
                                                            LocalInstance descriptor) {
  // The file comes first: if it cannot be written, the error is returned and `instances` stays as
  // it was.
  if (auto written = write_instance_descriptor(data_dir, descriptor); !written) return written;
  instances.push_back(std::move(descriptor));
  sort_local_instances(instances);
  return {};
}

}  // namespace tarvin::instance
