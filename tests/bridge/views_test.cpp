/*
 * Checks equality of instance statuses with a table of pairs. The helpers build task lists behind
 * shared pointers, and the cases show that the comparison goes by variant and by the content
 * behind those pointers.
 */
#include "bridge/views.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/backend_event.hpp"
#include "bridge/ui_command.hpp"

namespace tarvin::bridge {
namespace {

// Allocates a new list on each call, so two statuses built from equal entries never share a
// pointer and can only be equal by content.
TaskStages stages(std::vector<TaskEntry> entries) {
  return std::make_shared<const std::vector<TaskEntry>>(std::move(entries));
}

// Only the label and the current count vary; the remaining fields are fixed, so a pair differs in
// nothing but what its case names.
TaskEntry entry(std::string label, std::uint64_t current) {
  return TaskEntry{std::make_shared<const std::string>(std::move(label)),
                   0,
                   current,
                   10,
                   TaskKind::DownloadingFiles,
                   TaskUnit::Bytes,
                   false};
}

TEST(InstanceStatuses, CompareByVariantAndPayload) {
  struct Case {
    const char* what;
    InstanceStatus a, b;
    bool equal;
  };
  // A null list counts as equal to an empty one. The variant still decides first: Failed and
  // LaunchFailed with the same text differ, as do Installing and Launching with equal lists.
  const Case cases[] = {
      {"same task lists, distinct label objects",
       InstanceStatus::Installing{stages({entry("Files", 3)})},
       InstanceStatus::Installing{stages({entry("Files", 3)})}, true},
      {"one entry's current differs", InstanceStatus::Installing{stages({entry("Files", 3)})},
       InstanceStatus::Installing{stages({entry("Files", 4)})}, false},
      {"one label differs", InstanceStatus::Launching{stages({entry("Java", 3)})},
       InstanceStatus::Launching{stages({entry("Files", 3)})}, false},
      {"lists of different length", InstanceStatus::Installing{stages({entry("Files", 3)})},
       InstanceStatus::Installing{stages({})}, false},
      {"no list and an empty list", InstanceStatus::Installing{nullptr},
       InstanceStatus::Installing{stages({})}, true},
      {"same list, other variant", InstanceStatus::Installing{stages({})},
       InstanceStatus::Launching{stages({})}, false},
      {"byte-equal failure texts", InstanceStatus::Failed{"disk full"},
       InstanceStatus::Failed{"disk full"}, true},
      {"failure texts differ", InstanceStatus::Failed{"disk full"},
       InstanceStatus::Failed{"disk ful"}, false},
      {"same text, failed and launch failed", InstanceStatus::Failed{"x"},
       InstanceStatus::LaunchFailed{"x"}, false},
      {"payload-free variants", InstanceStatus::Unlisted{}, InstanceStatus::Unlisted{}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
  }
}

}  // namespace
}  // namespace tarvin::bridge
