/*
 * Describes how launch argument templates are read from JSON and flattens them into plain texts
 * for one platform. The codecs nest: a list in Arguments holds VariableArgument entries, a guarded
 * entry is a ComplexArgument, and its value is an ArgumentValue. argument_texts walks the same
 * nesting with one visit per variant level.
 */
#include "instance/version/arguments.hpp"

#include "instance/version/version_json.hpp"

namespace tarvin::instance {
namespace {

// Joins several lambdas into one visitor. The using declaration puts every base's call operator
// into one overload set; without it a call would be ambiguous between the bases.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// clang 16 does not deduce aggregate bases without it.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

const utils::json::Untagged<ArgumentValue>& json_codec(utils::json::For<ArgumentValue>) {
  static const utils::json::Untagged<ArgumentValue> alternatives{"ArgumentValue"};
  return alternatives;
}

const utils::json::Untagged<VariableArgument>& json_codec(utils::json::For<VariableArgument>) {
  static const utils::json::Untagged<VariableArgument> alternatives{"VariableArgument"};
  return alternatives;
}

// Neither field has a default, so an object with a value but no rules does not read as a guarded
// entry.
const utils::json::Record<ComplexArgument>& json_codec(utils::json::For<ComplexArgument>) {
  namespace json = utils::json;
  static const auto record = json::record<ComplexArgument>(
      "ComplexArgument", json::field("value", &ComplexArgument::value),
      json::field("rules", &ComplexArgument::rules));
  return record;
}

const utils::json::Record<Arguments>& json_codec(utils::json::For<Arguments>) {
  namespace json = utils::json;
  // Forge's installers for 1.13.2 to 1.16.5 write a block with `game` alone.
  static const auto record =
      json::record<Arguments>("Arguments", json::field("game", &Arguments::game).or_default(),
                              json::field("jvm", &Arguments::jvm).or_default());
  return record;
}

// Order matters, since an option and its value may be neighbouring texts. For example "-a", then a
// refused entry, then an allowed group "-b", "c" gives "-a", "-b", "c".
std::vector<std::string> argument_texts(std::span<const VariableArgument> templates,
                                        const TargetPlatform& platform) {
  std::vector<std::string> texts;
  for (const VariableArgument& entry : templates) {
    std::visit(Overloaded{
                   [&](const std::string& plain) { texts.push_back(plain); },
                   [&](const ComplexArgument& guarded) {
                     // This return leaves only the lambda, so the loop goes on with the next
                     // entry.
                     if (!rules_allow(guarded.rules, platform)) return;
                     std::visit(Overloaded{
                                    [&](const std::string& one) { texts.push_back(one); },
                                    [&](const std::vector<std::string>& group) {
                                      texts.insert(texts.end(), group.begin(), group.end());
                                    },
                                },
                                guarded.value);
                   },
               },
               entry);
  }
  return texts;
}

}  // namespace tarvin::instance

// Explicit instantiation: the members of this Record are emitted here, so other translation units
// can link to them.
template class tarvin::utils::json::Record<tarvin::instance::Arguments>;
