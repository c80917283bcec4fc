/*
 * Checks that merging a stage into a sync plan appends each of the stage's lists behind the plan's
 * own, keeping order and repeats. The test merges a filled stage, compares the whole plan, then
 * merges an empty stage and expects no change.
 */
#include "instance/content/sync_plan.hpp"

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace tarvin::instance {
namespace {
using utils::CheckTask;

utils::Url url(std::string_view text) { return *utils::Url::parse(text); }

TEST(MergeSyncPlan, AppendsEachListInOrder) {
  const CheckTask task_a{
      .size = 1, .url = url("https://h/a"), .path = "/d/a", .sha1 = std::nullopt};
  const CheckTask task_b{.size = 2, .url = url("https://h/b"), .path = "/d/b", .sha1 = "bb"};
  const ConfigTask config{.target = "/d/options.txt",
                          .config_type = ConfigType::Properties,
                          .options = {ConfigOption{.key = {EitherUntagged(std::string("gui"))},
                                                   .value = utils::json::FreeValue{}}}};
  const ModNotice removed{.kind = ModNoticeKind::Removed, .mod_id = "a", .path = "/d/mods/a.jar"};
  const ModNotice restored{.kind = ModNoticeKind::Restored, .mod_id = "b", .path = "/d/b.jar"};
  SyncPlan plan{.check_tasks = {task_a},
                .config_tasks = {},
                .deletes = {"/d/x"},
                .optional_links = {{"/d/from", "/d/to"}},
                .notices = {removed}};
  // The stage has config tasks where the plan has none, and no optional links where the plan has
  // one, so appending to an empty list and appending an empty list are both covered.
  SyncPlan stage{.check_tasks = {task_b, task_a},
                 .config_tasks = {config},
                 .deletes = {"/d/y"},
                 .optional_links = {},
                 .notices = {restored, removed}};

  merge_sync_plan(plan, std::move(stage));
  // task_a and the removed notice each appear twice in the result: merging does not drop
  // duplicates.
  EXPECT_EQ(plan, (SyncPlan{.check_tasks = {task_a, task_b, task_a},
                            .config_tasks = {config},
                            .deletes = {"/d/x", "/d/y"},
                            .optional_links = {{"/d/from", "/d/to"}},
                            .notices = {removed, restored, removed}}));

  const SyncPlan before = plan;
  merge_sync_plan(plan, SyncPlan{});
  EXPECT_EQ(plan, before);
  // Pins the enumerator's number, so reordering ModNoticeKind fails here.
  EXPECT_EQ(static_cast<int>(ModNoticeKind::Restored), 1);
}

}  // namespace
}  // namespace tarvin::instance
