/*
 * Turns an optional environment variable into the hosts, agent library and update key for this
 * process. The variable's value is a path; choose_endpoints either ignores it and returns default
 * contents, or hands it to read_endpoints_file, which parses the JSON through EndpointsFileCodec.
 * Parse failures travel up as unexpected values with their JSON position and are wrapped once,
 * together with the path, in EndpointsFileError. Both the lookup and the choice ask
 * endpoints_file_enabled, so a build without the compile-time switch takes the defaults whatever
 * the environment holds.
 */
#include "launcher/endpoints_file.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "instance/version/authlib.hpp"
#include "utils/files/files.hpp"
#include "utils/files/json_file.hpp"
#include "utils/json/known_members.hpp"
#include "utils/text/text.hpp"
#include "utils/url/url_codec.hpp"

namespace tarvin::launcher {
namespace {

namespace json = utils::json;

json::Result<instance::Library> read_agent(const json::In& in) {
  // Optionals tell an absent member from a zero one: `"size": 0` counts as given, while leaving
  // size out is refused after the loop.
  std::optional<utils::Url> url;
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha1;
  auto fields = json::read_known_members(
      in, "struct Agent", [&](std::string_view key, const json::In& value) -> json::Result<bool> {
        if (key == "url") {
          auto read = value.read_with(utils::AbsoluteUrlCodec{});
          if (!read) return std::unexpected(std::move(read.error()));
          url = std::move(*read);
        } else if (key == "size") {
          auto read = value.read<std::uint64_t>();
          if (!read) return std::unexpected(std::move(read.error()));
          size = *read;
        } else if (key == "sha1") {
          auto read = value.read<std::string>();
          if (!read) return std::unexpected(std::move(read.error()));
          if (!utils::is_hex_of_length(*read, 40)) {
            return std::unexpected(value.invalid_value("a SHA-1 of 40 hex digits"));
          }
          // The digest is kept in lower case, so `AB12...` in the file is stored as `ab12...`.
          sha1 = utils::ascii_lower(*read);
        } else {
          return false;
        }
        return true;
      });
  if (!fields) return std::unexpected(std::move(fields.error()));
  // The list order decides which absence is reported: an agent with only a size fails on `url`,
  // and `sha1` is not mentioned.
  for (const auto& [present, key] :
       {std::pair{url.has_value(), "url"}, std::pair{size.has_value(), "size"},
        std::pair{sha1.has_value(), "sha1"}}) {
    if (!present) return std::unexpected(in.custom(fmt::format("missing field `{}`", key)));
  }
  // Everything but the downloads comes from the pinned library. The downloads are replaced whole,
  // so no pinned URL, size or digest survives beside the new ones.
  instance::Library agent = instance::pinned_authlib_injector_library();
  agent.downloads = instance::LibraryDownloads{
      .artifact = instance::Download{.sha1 = *sha1, .url = *url, .size = *size}};
  return agent;
}

}  // namespace

json::Result<EndpointsFileContents> EndpointsFileCodec::read(const json::In& in) const {
  EndpointsFileContents contents;
  auto fields = json::read_known_members(
      in, "struct Endpoints",
      [&](std::string_view key, const json::In& value) -> json::Result<bool> {
        if (key == "update_key") {
          auto read = value.read<std::string>();
          if (!read) return std::unexpected(std::move(read.error()));
          // Only the opening text is compared, so even a leading space is refused; the key's body
          // is not parsed here.
          if (!read->starts_with("-----BEGIN PUBLIC KEY-----")) {
            return std::unexpected(value.invalid_value("a public key in PEM form"));
          }
          contents.update_key = std::move(*read);
          return true;
        }
        // Remaining keys belong to the shared codec, which fills contents.endpoints in place. Its
        // result also says whether the key is known. Members the file omits keep the values
        // contents was constructed with.
        if (key != "agent")
          return utils::EndpointsCodec::read_member(key, value, contents.endpoints);
        auto agent = read_agent(value);
        if (!agent) return std::unexpected(std::move(agent.error()));
        contents.agent = std::move(*agent);
        return true;
      });
  if (!fields) return std::unexpected(std::move(fields.error()));
  return contents;
}

const EndpointsFileCodec& json_codec(json::For<EndpointsFileContents>) {
  // A reference is returned, so the codec must outlive the call.
  static const EndpointsFileCodec codec;
  return codec;
}

bool endpoints_file_enabled() noexcept {
#ifdef TARVIN_ENDPOINTS_FROM_FILE
  return true;
#else
  return false;
#endif
}

std::string EndpointsFileError::message() const {
  return fmt::format("cannot take the fixed hosts from {} (named by {})",
                     utils::debug_quote(path_.string()), kEndpointsVariable);
}

std::string EndpointsFileError::debug() const {
  return fmt::format("EndpointsFile({}, {})", utils::debug_quote(path_.string()), cause_.debug());
}

std::expected<EndpointsFileContents, EndpointsFileError> read_endpoints_file(
    const std::filesystem::path& path) {
  auto endpoints = utils::read_json_file<EndpointsFileContents>(path);
  if (!endpoints) return std::unexpected(EndpointsFileError(path, std::move(endpoints.error())));
  return std::move(*endpoints);
}

std::expected<EndpointsFileContents, EndpointsFileError> choose_endpoints(
    const std::optional<std::string>& variable) {
  // Checked in this order, a disabled build gives defaults without an error even when the variable
  // names a broken file.
  if (!endpoints_file_enabled() || !variable || variable->empty()) return EndpointsFileContents{};
  return read_endpoints_file(std::filesystem::path(*variable));
}

std::optional<std::string> current_endpoints_variable() {
  if (!endpoints_file_enabled()) return std::nullopt;
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary.
  // The value is copied into the result, so later changes to the environment do not reach it.
  if (const char* value = std::getenv(std::string(kEndpointsVariable).c_str())) return value;
  return std::nullopt;
}

}  // namespace tarvin::launcher
