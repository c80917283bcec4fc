/*
 * Works out the launcher's data folder in two steps: one function gathers the environment variable
 * and system folders, another chooses among them. The choice depends only on the sources passed
 * in, so it can be run with made-up ones.
 */
#include "launcher/data_dir.hpp"

#include <cstdlib>
#include <system_error>

#include "utils/platform/app_data.hpp"
#include "utils/text/text.hpp"

namespace tarvin::launcher {

std::string product_folder_name(std::string_view title) {
  std::string name;
  // A separator is only noted here and written once another kept character follows, so runs
  // collapse and none ends the name; the check for an empty name prevents a leading one. " My
  // App!" becomes "my-app".
  bool pending_separator = false;
  for (char c : title) {
    c = utils::ascii_lower(c);
    bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!kept) {
      pending_separator = true;
      continue;
    }
    if (pending_separator && !name.empty()) name.push_back('-');
    pending_separator = false;
    name.push_back(c);
  }
  return name.empty() ? std::string("launcher") : name;
}

namespace {

std::filesystem::path chosen_data_dir(const DataDirSources& sources) {
  // An empty variable counts as unset.
  if (sources.variable && !sources.variable->empty())
    return std::filesystem::path(*sources.variable);
  std::filesystem::path base = sources.app_data      ? *sources.app_data
                               : sources.current_dir ? *sources.current_dir
                                                     : std::filesystem::path(".");
  return base / product_folder_name(kApplicationTitle);
}

}  // namespace

// With no current directory known, a relative choice is returned still relative.
std::filesystem::path choose_data_dir(const DataDirSources& sources) {
  std::filesystem::path chosen = chosen_data_dir(sources);
  // The game runs in a folder of its own and finds its files through paths below this one.
  if (chosen.is_relative() && sources.current_dir) return *sources.current_dir / chosen;
  return chosen;
}

DataDirSources current_data_dir_sources() {
  DataDirSources sources;
  // getenv needs a null-terminated name, which a string_view does not promise, hence the temporary
  // string.
  if (const char* value = std::getenv(std::string(kDataDirVariable).c_str()))
    sources.variable = value;
  sources.app_data = utils::platform::roaming_app_data_dir();
  std::error_code error;
  // The error_code overload reports failure without throwing; the source then stays unset.
  std::filesystem::path current = std::filesystem::current_path(error);
  if (!error) sources.current_dir = std::move(current);
  return sources;
}

}  // namespace tarvin::launcher
