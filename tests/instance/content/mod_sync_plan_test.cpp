/*
 * Drives the mod planner from a table of cases: which mods the pack lists, which it listed before,
 * the settings and what the folders hold. plan_case turns a case into real settings, a request and
 * entries, lets make_mod_sync_planner build its lookup tables, then fills in the folder contents
 * by hand, so no file has to exist. dump shortens the resulting plan to strings, and expect_case
 * compares them with the case. The last test looks at the lookup tables themselves.
 */
#include "instance/content/mod_sync_plan.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using utils::platform::TargetPlatform;

// Shared by all entries, so a wrong size shows at once, but the size never tells two mods apart;
// the URL does that.
constexpr std::uint64_t kJarSize = 4096;
// entry_of appends the entry's SHA-1 to this address, so dump can tell which entry a task came
// from even when the task carries no digest.
constexpr std::string_view kCdn = "https://cdn.example/files/";

// Paths in the tables start with "G" for the game folder or "T" for the optional mod store; the
// rest is appended to that folder's text exactly as written, so "T\\a.jar" keeps its backslash.
const SyncRequest kBaseRequest{.instance = InstanceDir(fs::path("/data"), "pack")};
// Both texts are taken from kBaseRequest, which must stay above them: objects at this level are
// initialised in the order they are written.
const std::string kGame = kBaseRequest.instance.minecraft_dir().generic_string();
const std::string kStore = kBaseRequest.instance.optional_mods_dir().generic_string();

// Joins text instead of using the path operator, which would treat "/" specially: "T//./iris.jar"
// has to reach the planner with its doubled slash and its dot. Another first letter is a mistake
// in the table and is reported, not ignored.
fs::path at(const std::string& text) {
  if (text.starts_with("G")) return fs::path(kGame + text.substr(1));
  if (text.starts_with("T")) return fs::path(kStore + text.substr(1));
  ADD_FAILURE() << "a table path must start with G or T: " << text;
  return {};
}

// The reverse of at(), for comparing and for readable failures. A path in neither folder comes
// back in full, so it cannot match a table entry by accident.
std::string shown(const fs::path& path) {
  const std::string text = path.generic_string();
  if (text.starts_with(kGame)) return "G" + text.substr(kGame.size());
  if (text.starts_with(kStore)) return "T" + text.substr(kStore.size());
  return text;
}

struct Mod {
  std::string id;
  // Kept raw, since the bad paths are cases of their own. The one with a NUL is built with the
  // length 14, as "mods/nul.jar" has 12 characters and the NUL and "x" follow.
  std::string path;  // the object path
  std::string sha1;
  // Empty means every platform. plan_case plans for Windows, whatever the host is.
  std::vector<std::string> os{};
};

struct Set {
  std::string id;
  bool on_by_default = false;
  std::vector<std::string> mod_ids{};
};

struct Local {
  std::string id;
  std::vector<std::string> paths;
};

// A mod is thus known by its SHA-1 alone: "s1" becomes "<kCdn>s1", and two entries count as
// changed when those strings differ.
ModEntry entry_of(const Mod& mod) {
  return ModEntry{.mod_id = mod.id,
                  .object = {.path = mod.path,
                             .sha1 = mod.sha1,
                             .size = kJarSize,
                             .url = *utils::Url::parse(std::string(kCdn) + mod.sha1)},
                  .os = mod.os};
}

// Fields left out of a case are empty, and that holds for the expected lists too: a case without
// checks demands that no check task is planned. Designated initialisers must follow the order of
// declaration, so a new field goes where the cases can name it in turn.
struct PlanCase {
  std::string name;
  // Delta acts on what changed between previous and entries and leaves the user's own jars. Mirror
  // makes the folder match the entries, so a jar such as own.jar is deleted with a notice.
  ModSyncMode mode = ModSyncMode::Delta;
  // In delta a launch without force plans nothing at all, not even the removal of blocked jars or
  // stray store files.
  bool launch = false;
  // Overrides both delta and launch: the plan is then as full as a mirror, non-jar files in the
  // mods folder are deleted as well, and no notices are given.
  bool force = false;
  std::vector<Mod> entries{};
  // In delta, sodium going from s1 to s2 is checked at its new path and its old jar is deleted,
  // but only if a jar of it was still there. With s1 on both sides there is nothing to do. A mod
  // only in previous loses all its local jars without a notice, because the pack had put it there.
  std::vector<Mod> previous{};
  // Without this, a mod the user deleted stays deleted in delta. With it, the mod is checked again
  // and a "restored" notice is given, whether its digest changed or not.
  std::vector<std::string> required{};
  // Every local jar of a blocked id is deleted, and an entry with that id is not installed. The
  // notice is left out when the id was in previous.
  std::vector<std::string> blocked{};
  // The jar of a mod in a set is checked into the store under its file name, so "mods/iris.jar"
  // becomes "T/iris.jar", and is linked into the game folder only while the set is on. When two
  // sets list one id, the first decides.
  std::vector<Set> sets{};
  // Set id to the user's choice, which wins over on_by_default. A set without a choice keeps its
  // default, and a choice for a set that does not decide has no effect: "b" is on in one case, yet
  // iris gets no link.
  std::map<std::string, bool> choices{};
  // Jars in the mods folder, grouped by the id they carry. The file name need not fit the entry,
  // which is how an old or renamed copy is found.
  std::vector<Local> local{};
  // Things in the mods folder that are no mod jars. A plain mirror leaves them alone; only a
  // forced plan deletes them.
  std::vector<std::string> other{};
  // A store file that belongs to no entry is deleted. Names are compared after separators and dots
  // are evened out but with their case kept: "T\\iris.jar" counts as iris.jar, whereas
  // "T/Iris.jar" goes.
  std::vector<std::string> store{};
  // Expected. Check tasks and links in order: "G/mods/a.jar a1" is the target and the SHA-1 of
  // the entry whose task it is. Deletes and notices as sets, unless `deletes_in_order`.
  std::vector<std::string> checks{};
  // A link needs no check task beside it: when an unchanged mod is switched on in delta, the
  // stored jar is linked as it is. A jar already at the link's target is not listed as a delete.
  std::vector<std::string> links{};    // "T/a.jar -> G/mods/a.jar"
  // A path that several rules reach is deleted once.
  std::vector<std::string> deletes{};  // "G/mods/a.jar"
  // Unlike deletes these can repeat: an id that is both blocked and an entry gives the same notice
  // twice.
  std::vector<std::string> notices{};  // "removed a G/mods/a.jar", "restored a G/mods/a.jar"
  bool deletes_in_order = false;
  // When set, only the message is compared and the lists above are ignored. An optional entry
  // needs a file name for the store, so "", "/" and "./." fail the whole plan, even if the mod is
  // blocked; an ordinary mod with such a path merely gets no task.
  std::string error{};
};

struct Dump {
  std::vector<std::string> checks, links, deletes, notices;
};

// Every task carries its entry's URL and size; its SHA-1 is the entry's, or absent when fast.
Dump dump(const ModSyncPlan& plan, bool size_only) {
  Dump out;
  for (const utils::CheckTask& task : plan.check_tasks) {
    const std::string url = task.url.href();
    EXPECT_TRUE(url.starts_with(kCdn)) << url;
    const std::string sha1 = url.substr(kCdn.size());
    EXPECT_EQ(task.size, kJarSize);
    // The digest is known from the URL, so a fast plan can be shown with the same text as a full
    // one, while its tasks are still held to having none.
    if (size_only) {
      EXPECT_EQ(task.sha1, std::nullopt);
    } else {
      EXPECT_EQ(task.sha1, sha1);
    }
    out.checks.push_back(shown(task.path) + " " + sha1);
  }
  for (const OptionalModLink& link : plan.optional_links) {
    out.links.push_back(shown(link.source) + " -> " + shown(link.target));
  }
  for (const fs::path& path : plan.deletes) out.deletes.push_back(shown(path));
  for (const ModNotice& notice : plan.notices) {
    const char* kind = notice.kind == ModNoticeKind::Removed ? "removed " : "restored ";
    out.notices.push_back(kind + notice.mod_id + " " + shown(notice.path));
  }
  // Planning mods must not produce config tasks, so this is checked for every plan and needs no
  // column in the table.
  EXPECT_THAT(plan.config_tasks, IsEmpty());
  return out;
}

// Runs one case through the same table building as the mods stage.
std::expected<ModSyncPlan, ModSyncError> plan_case(const PlanCase& c, ModSyncMode mode) {
  ModSyncSettings settings{
      .mode = mode, .required = c.required, .blocked = c.blocked, .optional_sets = {}};
  for (const Set& set : c.sets) {
    settings.optional_sets.push_back(OptionalModSet{.id = set.id,
                                                    .display_name = {},
                                                    .enabled_by_default = set.on_by_default,
                                                    .mod_ids = set.mod_ids});
  }
  // A copy, so that history, choices and flags of one case do not reach the next.
  SyncRequest request = kBaseRequest;
  for (const Mod& mod : c.previous) request.previous_mod_entries.push_back(entry_of(mod));
  for (const auto& [id, on] : c.choices) request.optional_set_choices[id] = on;
  request.launch = c.launch;
  request.force = c.force;
  std::vector<ModEntry> entries;
  for (const Mod& mod : c.entries) entries.push_back(entry_of(mod));

  // The platform is fixed to Windows, which keeps the expected lists the same on every host.
  ModSyncPlanner planner =
      make_mod_sync_planner(entries, settings, request, TargetPlatform::windows_x86_64());
  // make_mod_sync_planner leaves the folder tables empty, so they are filled here, after it and
  // before planning; the order given in the case is the order the planner sees.
  for (const Local& local : c.local) {
    for (const std::string& path : local.paths) planner.local_mods[local.id].push_back(at(path));
  }
  for (const std::string& path : c.other) planner.other_mod_files.push_back(at(path));
  for (const std::string& path : c.store) planner.optional_store_files.push_back(at(path));
  return plan_mod_sync(std::move(planner));
}

// ASSERT leaves only this function, so a case that fails here does not keep the later ones from
// running.
void expect_case(const PlanCase& c, ModSyncMode mode) {
  auto plan = plan_case(c, mode);
  if (!c.error.empty()) {
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  Dump got = dump(*plan, mode == ModSyncMode::MirrorFast);
  EXPECT_THAT(got.checks, ElementsAreArray(c.checks));
  EXPECT_THAT(got.links, ElementsAreArray(c.links));
  // The order of deletes matters only to the case about a path reached twice; elsewhere a
  // different order is no failure.
  if (c.deletes_in_order) {
    EXPECT_THAT(got.deletes, ElementsAreArray(c.deletes));
  } else {
    EXPECT_THAT(got.deletes, UnorderedElementsAreArray(c.deletes));
  }
  EXPECT_THAT(got.notices, UnorderedElementsAreArray(c.notices));
}

// Two ready sets, one off and one on by default, so that a case needs a choice only where it
// departs from the default.
const std::vector<Set> kShaders{{.id = "shaders", .on_by_default = false, .mod_ids = {"iris"}}};
const std::vector<Set> kZoom{{.id = "zoom", .on_by_default = true, .mod_ids = {"zoomify"}}};

// The first case shows the main paths at once. Sodium is in no set and is checked straight into
// the game folder. Iris is in a set that is off, so it goes to the store only, and the user's
// iris-user.jar is deleted. Zoomify is in a set that is on, so it is checked into the store and
// linked. Xray is blocked and goes; own.jar is unknown to the pack and stays, since this is delta;
// stray.jar in the store belongs to no entry and goes.
const std::vector<PlanCase> kCases = {
    // ---- delta ----------------------------------------------------------------------------------
    {.name = "delta first install",
     .entries = {{"sodium", "mods/sodium.jar", "s1"},
                 {"iris", "mods/iris.jar", "i1"},
                 {"zoomify", "mods/zoomify.jar", "z1"}},
     .blocked = {"xray"},
     .sets = {kShaders[0], kZoom[0]},
     .local = {{"xray", {"G/mods/xray.jar"}},
               {"iris", {"G/mods/iris-user.jar"}},
               {"own", {"G/mods/own.jar"}}},
     .store = {"T/zoomify.jar", "T/stray.jar"},
     .checks = {"G/mods/sodium.jar s1", "T/iris.jar i1", "T/zoomify.jar z1"},
     .links = {"T/zoomify.jar -> G/mods/zoomify.jar"},
     .deletes = {"G/mods/xray.jar", "G/mods/iris-user.jar", "T/stray.jar"},
     .notices = {"removed xray G/mods/xray.jar", "removed iris G/mods/iris-user.jar"}},
    {.name = "delta update: a changed mod under another file name replaces the old jar",
     .entries = {{"sodium", "mods/sodium-2.jar", "s2"}},
     .previous = {{"sodium", "mods/sodium-1.jar", "s1"}},
     .local = {{"sodium", {"G/mods/sodium-1.jar"}}},
     .checks = {"G/mods/sodium-2.jar s2"},
     .deletes = {"G/mods/sodium-1.jar"}},
    {.name = "delta update: an unchanged mod present is not checked",
     .entries = {{"sodium", "mods/sodium.jar", "s1"}},
     .previous = {{"sodium", "mods/sodium.jar", "s1"}},
     .local = {{"sodium", {"G/mods/sodium.jar"}}}},
    {.name = "delta update: an unchanged mod the user deleted stays deleted",
     .entries = {{"sodium", "mods/sodium.jar", "s1"}},
     .previous = {{"sodium", "mods/sodium.jar", "s1"}}},
    {.name = "delta update: the same when required comes back",
     .entries = {{"sodium", "mods/sodium.jar", "s1"}},
     .previous = {{"sodium", "mods/sodium.jar", "s1"}},
     .required = {"sodium"},
     .checks = {"G/mods/sodium.jar s1"},
     .notices = {"restored sodium G/mods/sodium.jar"}},
    {.name = "delta update: a changed mod the user deleted stays deleted unless required",
     .entries = {{"sodium", "mods/sodium-2.jar", "s2"}, {"lithium", "mods/lithium-2.jar", "l2"}},
     .previous = {{"sodium", "mods/sodium-1.jar", "s1"}, {"lithium", "mods/lithium-1.jar", "l1"}},
     .required = {"lithium"},
     .checks = {"G/mods/lithium-2.jar l2"},
     .notices = {"restored lithium G/mods/lithium-2.jar"}},
    {.name = "delta update: a new mod is checked and other jars of its id stay",
     .entries = {{"sodium", "mods/sodium.jar", "s1"}},
     .local = {{"sodium", {"G/mods/sodium-mine.jar"}}},
     .checks = {"G/mods/sodium.jar s1"}},
    {.name = "delta update: a dropped mod goes silently, the user's own stays",
     .entries = {{"sodium", "mods/sodium.jar", "s1"}},
     .previous = {{"sodium", "mods/sodium.jar", "s1"}, {"phosphor", "mods/phosphor.jar", "p1"}},
     .local = {{"sodium", {"G/mods/sodium.jar"}},
               {"phosphor", {"G/mods/phosphor.jar", "G/mods/phosphor-copy.jar"}},
               {"own", {"G/mods/own.jar"}}},
     .deletes = {"G/mods/phosphor.jar", "G/mods/phosphor-copy.jar"}},
    {.name = "delta update: blocked jars go, with a notice only when not installed before",
     .previous = {{"xray", "mods/xray.jar", "x1"}},
     .blocked = {"xray", "cheat"},
     .local = {{"xray", {"G/mods/xray.jar"}}, {"cheat", {"G/mods/cheat.jar"}}},
     .deletes = {"G/mods/xray.jar", "G/mods/cheat.jar"},
     .notices = {"removed cheat G/mods/cheat.jar"}},
    {.name = "delta: a blocked mod that is also an entry is deleted once and noticed twice",
     .entries = {{"xray", "mods/xray.jar", "x1"}},
     .blocked = {"xray"},
     .local = {{"xray", {"G/mods/xray.jar"}}},
     .deletes = {"G/mods/xray.jar"},
     .notices = {"removed xray G/mods/xray.jar", "removed xray G/mods/xray.jar"}},
    {.name = "delta at launch: nothing, whatever the folders hold",
     .launch = true,
     .entries = {{"sodium", "mods/sodium-2.jar", "s2"}, {"iris", "mods/iris.jar", "i1"}},
     .previous = {{"sodium", "mods/sodium-1.jar", "s1"}},
     .required = {"sodium"},
     .blocked = {"xray"},
     .sets = kShaders,
     .local = {{"xray", {"G/mods/xray.jar"}}, {"iris", {"G/mods/iris.jar"}}},
     .other = {"G/mods/notes.txt"},
     .store = {"T/stray.jar"}},

    // ---- mirror (each also run as mirror_fast) --------------------------------------------------
    {.name = "mirror",
     .mode = ModSyncMode::Mirror,
     .entries = {{"sodium", "mods/sodium.jar", "s1"},
                 {"lithium", "mods/lithium.jar", "l2"},
                 {"iris", "mods/iris.jar", "i1"},
                 {"zoomify", "mods/zoomify.jar", "z1"}},
     .previous = {{"sodium", "mods/sodium.jar", "s1"}, {"gone", "mods/gone.jar", "g1"}},
     .blocked = {"xray"},
     .sets = {kShaders[0], kZoom[0]},
     .local = {{"lithium", {"G/mods/lithium.jar", "G/mods/lithium-old.jar"}},
               {"own", {"G/mods/own.jar"}},
               {"gone", {"G/mods/gone.jar"}},
               {"xray", {"G/mods/xray.jar"}},
               {"iris", {"G/mods/iris.jar"}}},
     .other = {"G/mods/notes.txt", "G/mods/config"},
     .store = {"T/iris.jar", "T/stray.jar"},
     .checks = {"G/mods/sodium.jar s1", "G/mods/lithium.jar l2", "T/iris.jar i1",
                "T/zoomify.jar z1"},
     .links = {"T/zoomify.jar -> G/mods/zoomify.jar"},
     .deletes = {"G/mods/lithium-old.jar", "G/mods/own.jar", "G/mods/gone.jar", "G/mods/xray.jar",
                 "G/mods/iris.jar", "T/stray.jar"},
     .notices = {"restored sodium G/mods/sodium.jar", "removed own G/mods/own.jar",
                 "removed xray G/mods/xray.jar", "removed iris G/mods/iris.jar"}},
    {.name = "mirror: an optional set switched on by the user links and drops other copies",
     .mode = ModSyncMode::Mirror,
     .entries = {{"iris", "mods/iris.jar", "i1"}},
     .sets = kShaders,
     .choices = {{"shaders", true}},
     .local = {{"iris", {"G/mods/iris.jar", "G/mods/iris-old.jar"}}},
     .store = {"T/iris.jar"},
     .checks = {"T/iris.jar i1"},
     .links = {"T/iris.jar -> G/mods/iris.jar"},
     .deletes = {"G/mods/iris-old.jar"}},
    {.name = "mirror: a set on by default switched off by the user",
     .mode = ModSyncMode::Mirror,
     .entries = {{"zoomify", "mods/zoomify.jar", "z1"}},
     .previous = {{"zoomify", "mods/zoomify.jar", "z1"}},
     .sets = kZoom,
     .choices = {{"zoom", false}},
     .local = {{"zoomify", {"G/mods/zoomify.jar"}}},
     .checks = {"T/zoomify.jar z1"},
     .deletes = {"G/mods/zoomify.jar"}},
    {.name = "mirror: two sets listing one id, the first decides",
     .mode = ModSyncMode::Mirror,
     .entries = {{"iris", "mods/iris.jar", "i1"}},
     .sets = {{.id = "a", .on_by_default = false, .mod_ids = {"iris"}},
              {.id = "b", .on_by_default = true, .mod_ids = {"iris"}}},
     .choices = {{"b", true}},
     .checks = {"T/iris.jar i1"}},
    {.name = "mirror: the same path reached twice stands once at its first place",
     .mode = ModSyncMode::Mirror,
     .entries = {{"iris", "mods/iris.jar", "i1"}},
     .sets = kShaders,
     .choices = {{"shaders", true}},
     .local = {{"iris", {"G/mods/iris-old.jar", "G/mods/iris.jar"}}},
     .store = {"T/iris.jar", "T/stray.jar"},
     .checks = {"T/iris.jar i1"},
     .links = {"T/iris.jar -> G/mods/iris.jar"},
     .deletes = {"G/mods/iris-old.jar", "T/stray.jar"},
     .deletes_in_order = true},
    {.name = "mirror: a store file spelled with the other separator is kept",
     .mode = ModSyncMode::Mirror,
     .entries = {{"iris", "mods/./iris.jar/", "i1"}},
     .sets = kShaders,
     .store = {"T\\iris.jar", "T//./iris.jar", "T/Iris.jar"},
     .checks = {"T/iris.jar i1"},
     .deletes = {"T/Iris.jar"}},
    {.name = "mirror: entries whose path climbs, holds a backslash, colon or NUL do nothing",
     .mode = ModSyncMode::Mirror,
     .entries = {{"up", "../up.jar", "u1"},
                 {"drive", "C:/up.jar", "d1"},
                 {"back", "mods\\..\\..\\back.jar", "b1"},
                 {"nul", std::string("mods/nul.jar\0x", 14), "n1"},
                 {"iris", "mods/../../iris.jar", "i1"}},
     .sets = kShaders,
     .choices = {{"shaders", true}},
     .local = {{"up", {"G/mods/up.jar"}}},
     .store = {"T/iris.jar"},
     .deletes = {"G/mods/up.jar", "T/iris.jar"},
     .notices = {"removed up G/mods/up.jar"}},

    // A target that is the game folder or a folder itself would have the jar put in its place.
    {.name = "mirror: entries whose path names no file do nothing",
     .mode = ModSyncMode::Mirror,
     .entries = {{"root", "", "r1"},
                 {"slash", "/", "s1"},
                 {"dot", ".", "d1"},
                 {"mods", "mods/.", "m1"},
                 {"iris", "mods/./", "i1"},
                 {"trailing", "mods/trailing.jar/", "t1"}},
     .sets = kShaders,
     .choices = {{"shaders", true}},
     .local = {{"own", {"G/mods/own.jar"}}},
     .store = {"T/mods"},
     .checks = {"G/mods/trailing.jar t1"},
     .deletes = {"G/mods/own.jar", "T/mods"},
     .notices = {"removed own G/mods/own.jar"}},

    // ---- forced
    // -----------------------------------------------------------------------------------
    {.name = "forced in delta mode at launch: the full plan, non-jar entries deleted, no notices",
     .launch = true,
     .force = true,
     .entries = {{"sodium", "mods/sodium.jar", "s1"}, {"iris", "mods/iris.jar", "i1"}},
     .previous = {{"sodium", "mods/sodium.jar", "s1"}},
     .blocked = {"xray"},
     .sets = kShaders,
     .local = {{"own", {"G/mods/own.jar"}},
               {"xray", {"G/mods/xray.jar"}},
               {"iris", {"G/mods/iris.jar"}}},
     .other = {"G/mods/notes.txt", "G/mods/config", "G/mods/link"},
     .store = {"T/stray.jar"},
     .checks = {"G/mods/sodium.jar s1", "T/iris.jar i1"},
     .deletes = {"G/mods/own.jar", "G/mods/xray.jar", "G/mods/iris.jar", "G/mods/notes.txt",
                 "G/mods/config", "G/mods/link", "T/stray.jar"}},

    // ---- optional mods in delta
    // -------------------------------------------------------------------
    {.name = "delta: a switched-off optional mod is checked into the store only when changed",
     .entries = {{"iris", "mods/iris.jar", "i2"}, {"zoomify", "mods/zoomify.jar", "z1"}},
     .previous = {{"iris", "mods/iris.jar", "i1"}, {"zoomify", "mods/zoomify.jar", "z1"}},
     .sets = {kShaders[0], kZoom[0]},
     .choices = {{"zoom", false}},
     .local = {{"iris", {"G/mods/iris.jar"}}, {"zoomify", {"G/mods/zoomify.jar"}}},
     .store = {"T/iris.jar", "T/zoomify.jar"},
     .checks = {"T/iris.jar i2"},
     .deletes = {"G/mods/iris.jar", "G/mods/zoomify.jar"}},
    {.name = "delta: switching a set on links the stored jar",
     .entries = {{"iris", "mods/iris.jar", "i1"}},
     .previous = {{"iris", "mods/iris.jar", "i1"}},
     .sets = kShaders,
     .choices = {{"shaders", true}},
     .local = {{"iris", {"G/mods/iris-1.0.jar"}}},
     .store = {"T/iris.jar"},
     .links = {"T/iris.jar -> G/mods/iris.jar"},
     .deletes = {"G/mods/iris-1.0.jar"}},
    {.name = "delta: the jars of an optional mod no entry names go, with a notice",
     .sets = kShaders,
     .local = {{"iris", {"G/mods/iris.jar"}}},
     .deletes = {"G/mods/iris.jar"},
     .notices = {"removed iris G/mods/iris.jar"}},

    // ---- errors
    // -----------------------------------------------------------------------------------
    {.name = "an optional entry with an empty object path",
     .mode = ModSyncMode::Mirror,
     .entries = {{"sodium", "mods/sodium.jar", "s1"}, {"iris", "", "i1"}},
     .sets = kShaders,
     .error = "optional mod entry has no jar filename: iris"},
    {.name = "an optional entry whose object path is only \"./.\"",
     .entries = {{"iris", "./.", "i1"}},
     .sets = kShaders,
     .error = "optional mod entry has no jar filename: iris"},
    {.name = "a blocked optional entry without a file name fails in the store sweep",
     .entries = {{"iris", "/", "i1"}},
     .blocked = {"iris"},
     .sets = kShaders,
     .error = "optional mod entry has no jar filename: iris"},
};

TEST(ModSyncPlan, PlansFollowTheModeTheHistoryAndTheFolders) {
  for (const PlanCase& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_case(c, c.mode);
    // Mirror and its fast form must plan the same tasks, links, deletes and notices; only the
    // digests on the tasks differ. Each mirror case is therefore run a second time instead of
    // being written twice.
    if (c.mode == ModSyncMode::Mirror) {
      SCOPED_TRACE("as mirror_fast");
      expect_case(c, ModSyncMode::MirrorFast);
    }
  }
}

TEST(ModSyncPlan, TablesTakeThePlatformsEntriesTheLaterPreviousAndTheFirstSet) {
  // "c" is in both sets and "d" only in the second, so the lookup must give "one" for "c" and
  // "two" for "d".
  ModSyncSettings settings{
      .mode = ModSyncMode::Mirror,
      .required = {"a"},
      .blocked = {"b"},
      .optional_sets = {{"one", {}, false, {"c"}}, {"two", {}, false, {"c", "d"}}}};
  SyncRequest request = kBaseRequest;
  // The linux record does not apply to Windows and drops out. Of the two that remain the later
  // wins, so the history of "a" is a2 and not a1 or a3.
  request.previous_mod_entries = {entry_of({"a", "mods/a-1.jar", "a1"}),
                                  entry_of({"a", "mods/a-2.jar", "a2", {"windows"}}),
                                  entry_of({"a", "mods/a-3.jar", "a3", {"linux"}})};
  // "l" is for linux only and drops out. "W" drops out too, because os names are compared with
  // their case and "Windows" is not "windows".
  const std::vector<ModEntry> entries = {entry_of({"a", "mods/a.jar", "a1"}),
                                         entry_of({"w", "mods/w.jar", "w1", {"linux", "windows"}}),
                                         entry_of({"l", "mods/l.jar", "l1", {"linux"}}),
                                         entry_of({"W", "mods/W.jar", "W1", {"Windows"}})};
  ModSyncPlanner planner =
      make_mod_sync_planner(entries, settings, request, TargetPlatform::windows_x86_64());

  std::vector<std::string> ids;
  for (const ModEntry& entry : planner.entries) ids.push_back(entry.mod_id);
  EXPECT_THAT(ids, ElementsAreArray({"a", "w"}));
  // ASSERT, because at() below throws when the key is absent.
  ASSERT_TRUE(planner.previous.contains("a"));
  EXPECT_EQ(planner.previous.at("a")->object.sha1, "a2");
  EXPECT_TRUE(planner.required.contains("a"));
  EXPECT_TRUE(planner.blocked.contains("b"));
  EXPECT_EQ(planner.optional_of.at("c")->id, "one");
  EXPECT_EQ(planner.optional_of.at("d")->id, "two");
  // Building the tables does not look into the folders; the caller has to supply what they hold,
  // as plan_case does.
  EXPECT_THAT(planner.local_mods, IsEmpty());
}

}  // namespace
}  // namespace tarvin::instance
