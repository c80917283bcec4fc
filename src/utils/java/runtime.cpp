#include "utils/java/runtime.hpp"

#include <algorithm>

#include "utils/json/json.hpp"

namespace tarvin::utils {
namespace {

// An absolute URL, stored as its serialisation; the parser's text is the refusal.
struct AbsoluteUrlCodec {
  json::Result<Url> read(const json::In& in) const {
    auto text = in.read<std::string>();
    if (!text) return std::unexpected(std::move(text.error()));
    auto url = Url::parse(*text);
    if (!url) return std::unexpected(in.custom(url.error().message()));
    return std::move(*url);
  }
  void write(json::Writer& writer, const Url& url) const { writer.string(url.href()); }
};

}  // namespace

const json::Record<JavaRuntime>& json_codec(json::For<JavaRuntime>) {
  static const auto record = json::record<JavaRuntime>(
      // The name and the kind are checked when the archive is unpacked: a record that names an
      // unusable archive must not make the whole metadata unreadable.
      "JavaRuntime", json::field("name", &JavaRuntime::name),
      json::field("version", &JavaRuntime::version), json::field("os", &JavaRuntime::os),
      json::field("arch", &JavaRuntime::arch),
      json::field("archive_type", &JavaRuntime::archive_type),
      json::field("url", &JavaRuntime::url).with(AbsoluteUrlCodec{}));
  return record;
}

const JavaRuntime* find_java_runtime_entry(std::span<const JavaRuntime> runtimes,
                                           std::string_view version, std::string_view os,
                                           std::string_view arch) {
  auto found = std::ranges::find_if(runtimes, [&](const JavaRuntime& runtime) {
    return runtime.version == version && runtime.os == os && runtime.arch == arch;
  });
  return found == runtimes.end() ? nullptr : &*found;
}

}  // namespace tarvin::utils
