/*
 * Asks the Windows shell for the roaming application-data folder and hands it back as a path that
 * owns its text.
 */
#include "utils/platform/app_data.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace tarvin::utils::platform {

std::optional<std::filesystem::path> roaming_app_data_dir() {
  PWSTR path = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && path != nullptr) folder = std::filesystem::path(path);
  // The shell allocates the string and the caller frees it, after the copy above; freeing null
  // does nothing.
  CoTaskMemFree(path);
  return folder;
}

}  // namespace tarvin::utils::platform
