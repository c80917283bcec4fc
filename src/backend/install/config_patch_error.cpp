/*
 * Renders key paths as compact JSON and appends them to structure errors, so that the message
 * names the option that failed.
 */
#include "backend/install/config_patch_error.hpp"

#include <variant>

#include "utils/json/json.hpp"

namespace tarvin::backend {

namespace json = utils::json;

std::string render_key_path(KeyPath path) {
  std::string out;
  json::Writer writer(out);
  writer.begin_array();
  for (const instance::EitherUntagged& segment : path) {
    if (const auto* key = std::get_if<std::string>(&segment)) {
      writer.string(*key);
    } else {
      writer.number(std::get<std::uint64_t>(segment));
    }
  }
  writer.end_array();
  return out;
}

ConfigPatchError with_option_context(ConfigPatchError error, KeyPath path) {
  // `structure` points into `error`, so the new text has to be built while `error` is still alive
  // and unchanged.
  const auto* structure = error.get_if<ConfigPatchError::ConfigStructure>();
  if (structure == nullptr) return error;
  return ConfigPatchError::ConfigStructure{structure->text + " while applying option " +
                                           render_key_path(path)};
}

}  // namespace tarvin::backend
