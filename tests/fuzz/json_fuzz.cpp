// Feeds arbitrary bytes to the JSON tokenizer, the free-form reader and one record reader that
// uses every kind of description, and checks what must hold for any input:
// - a document that any reader accepts is well-formed (the tree parses);
// - the tree written back parses to the same text again (a fixed point), compact and pretty;
// - a free-form value written back reads as the same value;
// - a record written back reads as the same record;
// - every refusal yields a message;
// - the structural-index tokenizer, at every vector width, gives the careful tokenizer's tree.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "utils/json/free_value.hpp"
#include "utils/json/json.hpp"

namespace fuzz {

namespace json = tarvin::utils::json;

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  detail: %s\n", what, static_cast<int>(input.size()),
               input.data(), detail.c_str());
  std::abort();
}

struct Os {
  std::optional<std::string> name;
  std::optional<std::string> arch;
  bool operator==(const Os&) const = default;
};
const json::Record<Os>& json_codec(json::For<Os>) {
  static const auto record =
      json::record<Os>("Os", json::field("name", &Os::name), json::field("arch", &Os::arch));
  return record;
}

struct Rule {
  std::string action;
  std::optional<Os> os;
  std::optional<std::unordered_map<std::string, bool>> features;
  bool operator==(const Rule&) const = default;
};
const json::Record<Rule>& json_codec(json::For<Rule>) {
  static const auto record =
      json::record<Rule>("Rule", json::field("action", &Rule::action), json::field("os", &Rule::os),
                         json::field("features", &Rule::features));
  return record;
}

struct Value : std::variant<std::string, std::vector<std::string>> {
  using variant::variant;
};
const json::Untagged<Value>& json_codec(json::For<Value>) {
  static const json::Untagged<Value> alternatives{"Value"};
  return alternatives;
}

struct Complex {
  Value value;
  std::vector<Rule> rules;
  bool operator==(const Complex&) const = default;
};
const json::Record<Complex>& json_codec(json::For<Complex>) {
  static const auto record = json::record<Complex>("Complex", json::field("value", &Complex::value),
                                                   json::field("rules", &Complex::rules));
  return record;
}

struct Argument : std::variant<std::string, Complex> {
  using variant::variant;
};
const json::Untagged<Argument>& json_codec(json::For<Argument>) {
  static const json::Untagged<Argument> alternatives{"Argument"};
  return alternatives;
}

enum class Mode { Delta, Mirror, MirrorFast };
const json::Enum<Mode>& json_codec(json::For<Mode>) {
  static const json::Enum<Mode> names{"delta", "mirror", "mirror_fast"};
  return names;
}

struct Empty {
  bool operator==(const Empty&) const = default;
};
struct Remote {
  std::string url;
  std::uint32_t format = 1;
  bool operator==(const Remote&) const = default;
};
const json::Record<Remote>& json_codec(json::For<Remote>) {
  static const auto record =
      json::record<Remote>("Remote", json::field("url", &Remote::url),
                           json::field("format", &Remote::format).or_default());
  return record;
}
struct Source : std::variant<Empty, Remote> {
  using variant::variant;
};
const json::Tagged<Source>& json_codec(json::For<Source>) {
  static const json::Tagged<Source> tagged{"Source", "type", {"empty", "remote"}};
  return tagged;
}

struct Option {
  std::string key;
  json::FreeValue value;
  bool operator==(const Option&) const = default;
};
const json::Record<Option>& json_codec(json::For<Option>) {
  static const auto record = json::record<Option>("Option", json::field("key", &Option::key),
                                                  json::field("value", &Option::value));
  return record;
}

struct Entry {
  std::string path;
  std::optional<std::uint32_t> version;
  Source source;
  bool operator==(const Entry&) const = default;
};
const json::Record<Entry>& json_codec(json::For<Entry>) {
  static const auto record = json::record<Entry>(
      "Entry", json::field("path", &Entry::path),
      json::field("version", &Entry::version).skip_if_absent(), json::flatten(&Entry::source));
  return record;
}

struct Document {
  std::string id;
  std::optional<std::vector<Argument>> arguments;
  Mode mode = Mode::Delta;
  std::vector<Entry> entries;
  std::map<std::string, std::int32_t> counts;
  std::optional<double> ratio;
  std::vector<Option> options;
  std::optional<std::pair<std::string, std::uint8_t>> pair;
  bool operator==(const Document&) const = default;
};
const json::Record<Document>& json_codec(json::For<Document>) {
  static const auto record = json::record<Document>(
      "Document", json::field("id", &Document::id), json::field("arguments", &Document::arguments),
      json::field("mode", &Document::mode).alias("sync_mode").or_default(),
      json::field("entries", &Document::entries).or_default().skip_if_empty(),
      json::field("counts", &Document::counts).or_default(),
      json::field("ratio", &Document::ratio).or_default().skip_if_absent(),
      json::field("options", &Document::options).or_default(),
      json::field("pair", &Document::pair).or_default());
  return record;
}

void check_tree(std::string_view input) {
  json::Result<json::Document> tree = json::parse(input);
  if (!tree) {
    if (tree.error().message().empty()) fail("empty parse message", input, "");
    return;
  }
  for (json::Layout layout : {json::Layout::Compact, json::Layout::Pretty}) {
    const std::string written = json::write(tree->root(), layout);
    json::Result<json::Document> again = json::parse(std::string_view(written));
    if (!again) fail("written tree does not parse", input, again.error().message());
    const std::string rewritten = json::write(again->root(), layout);
    if (rewritten != written) fail("written tree is not a fixed point", input, written);
  }
}

void check_free(std::string_view input) {
  json::Result<json::FreeValue> value = json::parse_free(input);
  if (!value) return;
  if (!json::parse(input)) fail("free-form read accepted a malformed document", input, "");
  const std::string written = json::write(*value);
  json::Result<json::FreeValue> again = json::parse_free(written);
  if (!again) fail("written free-form value does not read", input, again.error().message());
  if (*again != *value) fail("free-form value changes when written", input, written);
}

void check_record(std::string_view input) {
  json::Result<Document> document = json::read<Document>(input);
  if (!document) {
    if (document.error().message().empty()) fail("empty read message", input, "");
    return;
  }
  if (!json::parse(input)) fail("record read accepted a malformed document", input, "");
  for (json::Layout layout : {json::Layout::Compact, json::Layout::Pretty}) {
    const std::string written = json::write(*document, layout);
    json::Result<Document> again = json::read<Document>(written);
    if (!again) {
      fail("written record does not read", input, again.error().message() + "\n" + written);
    }
    if (!(*again == *document)) fail("record changes when written", input, written);
  }
}

}  // namespace fuzz

namespace fuzz {

void check_tokenizers(std::string_view source) {
  namespace detail = tarvin::utils::json::detail;
  const detail::Tree careful = detail::parse_tree(source, detail::TokenizerMode::Careful);
  for (const auto mode : {detail::TokenizerMode::Fast, detail::TokenizerMode::FastAvx2,
                          detail::TokenizerMode::FastSse2}) {
    const detail::Tree fast = detail::parse_tree(source, mode);
    bool same = fast.nodes.size() == careful.nodes.size();
    for (std::size_t i = 0; same && i < fast.nodes.size(); ++i) {
      const auto& a = careful.nodes[i];
      const auto& b = fast.nodes[i];
      same = a.kind == b.kind && a.flags == b.flags && a.children == b.children &&
             a.offset == b.offset && a.extent == b.extent;
    }
    if (!same) fail("the tokenizers disagree", source, std::to_string(static_cast<int>(mode)));
  }
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Short inputs go straight to the careful tokenizer: pad them so that the fast one sees them.
  fuzz::check_tokenizers(input);
  fuzz::check_tokenizers(std::string(64, ' ') + std::string(input));
  fuzz::check_tokenizers(std::string(input) + std::string(61, '\n'));
  fuzz::check_tree(input);
  fuzz::check_free(input);
  fuzz::check_record(input);
  return 0;
}
