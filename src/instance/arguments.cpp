/*
 * Flattens launch argument templates by visiting each entry's variant and, for a guarded entry,
 * the variant inside it.
 */
#include "instance/arguments.hpp"

namespace tarvin::instance {
namespace {

// Joins several lambdas into one visitor; without the using-declaration, call operators from
// different bases would make the call ambiguous.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

std::vector<std::string> argument_texts(std::span<const VariableArgument> templates,
                                        const TargetPlatform& platform) {
  std::vector<std::string> texts;
  for (const VariableArgument& entry : templates) {
    std::visit(Overloaded{
                   [&](const std::string& plain) { texts.push_back(plain); },
                   [&](const ComplexArgument& guarded) {
                     // A refused entry adds nothing, not even an empty text, so the result can be
                     // shorter than the list of templates.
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
