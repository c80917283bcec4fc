// The outside world of the whole-program journeys as one program on loopback: the catalog world
// (a backend with two instances, the game's version documents, a Java runtime), a paste service
// that keeps what it receives, the home server's update check and the Microsoft sign-in's
// services (a device code granted at the second poll, then the Xbox and game tokens and the
// profile "Notch").
//
//   tarvin-world <folder> [--hostile] [--hold <path>]... [--windows-java <java.exe>]
//                [--windows-update <program.exe>]
//
// It fills <folder> with "scratch/" (what it builds), "endpoints.json" (every fixed host at this
// server and the agent it serves, for the launcher's TARVIN_LAUNCHER_ENDPOINTS), "world.json" (its
// addresses) and, for each paste, "pastes/<n>.body" (the request body as received). Then it prints
// "world ready <base URL>" and serves until SIGTERM or SIGINT. SIGUSR1 stops the server (every
// later request fails to connect) and the program prints "world stopped", waiting for its end.
// SIGUSR2 writes "requests.json" (every request so far) and prints "requests written <n>".
//
// The answers of each --hold path wait until SIGHUP, which prints "world released"; the program
// prints "world holding <path>" as each held request comes in. So a journey can act while a job
// is surely mid-way, without racing it. Held, the sign-in's token path "/oauth20_token.srf"
// answers every poll "pending" until SIGHUP, so the prompt stays until a journey has seen it.
//
// With --windows-java the instances' Java runtime is for Windows, holding that program as
// bin/java.exe, for the Windows build under Wine. With --windows-update the home server offers
// Windows launchers version 9.9.9: that program as launcher.exe, signed by a key made for the run,
// whose public half endpoints.json names as "update_key".
//
// With --hostile the instances reach outside their folders: "vanilla" names its mod and its
// content rule "../../x", and "fabric-pack" needs Java 21 from a runtime archive whose links
// escape.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include "support/archives.hpp"
#include "support/catalog_world.hpp"
#include "support/digest.hpp"
#include "support/microsoft_fakes.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/process/process.hpp"
#include "utils/url/url.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tarvin::test::CatalogWorld;
using tarvin::test::FakeHttpServer;

constexpr std::string_view kHostileName = "../../x";

// Also called from the server's threads.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The hostile twins of the two instances.
void make_hostile(CatalogWorld& world, const fs::path& scratch) {
  json vanilla = world.metadata(CatalogWorld::kVanillaId);
  const std::string mod = "hostile mod";
  world.server().serve("/mods/hostile.jar", {.body = mod});
  vanilla["mod_entries"] = json::array({{{"mod_id", "hostile"},
                                         {"object",
                                          {{"path", std::string(kHostileName)},
                                           {"sha1", tarvin::test::sha1_hex(mod)},
                                           {"size", mod.size()},
                                           {"url", world.url("/mods/hostile.jar")}}}}});
  vanilla["content_rules"] = json::array({{{"path", std::string(kHostileName)},
                                           {"type", "config_options"},
                                           {"config_type", "json"},
                                           {"options", {{{"key", "k"}, {"value", "v"}}}}}});
  world.republish(CatalogWorld::kVanillaId, vanilla);

  const std::string top(CatalogWorld::kRuntimeName);
  tarvin::test::make_archives(
      json::array(
          {{{"file", "hostile-runtime.tar.gz"},
            {"format", "tar.gz"},
            {"entries",
             json::array(
                 {{{"name", top + "/"}, {"kind", "dir"}, {"mode", 0755}},
                  {{"name", top + "/bin/"}, {"kind", "dir"}, {"mode", 0755}},
                  {{"name", top + "/escape"},
                   {"kind", "symlink"},
                   {"target", "../../../../../../x"}},
                  {{"name", top + "/escape/owned.txt"}, {"data", "owned"}},
                  {{"name", top + "/bin/java"}, {"kind", "symlink"}, {"target", "/bin/sh"}}})}}}),
      scratch);
  const std::string archive = tarvin::test::read_file(scratch / "hostile-runtime.tar.gz");
  world.server().serve("/runtimes/hostile-runtime.tar.gz", {.body = archive});
  json fabric = world.metadata(CatalogWorld::kFabricId);
  // A Java this machine lacks, so that the runtime is fetched and unpacked.
  fabric["versions"][0]["javaVersion"]["majorVersion"] = 21;
  for (json& runtime : fabric["java_runtimes"]) {
    runtime["url"] = world.url("/runtimes/hostile-runtime.tar.gz");
    runtime["version"] = "21";
  }
  world.republish(CatalogWorld::kFabricId, fabric);
}

void serve_services(CatalogWorld& world, const fs::path& folder,
                    std::shared_ptr<std::atomic<bool>> code_entered) {
  FakeHttpServer& server = world.server();
  // Older than any launcher: the update check finds nothing to do.
  for (const char* system : {"linux", "windows"}) {
    server.serve(fmt::format("/launcher/{}/version.txt", system),
                 {.body = "0.0.1\n", .content_type = "text/plain"});
  }
  // The home server's own backend publishes nothing yet.
  server.serve(std::string(tarvin::utils::kDefaultCatalogPath),
               {.body = R"({"instances":[]})", .content_type = "application/json"});

  namespace ms = tarvin::auth::test_fakes;
  // The page a user would visit to enter the device code, here like every address handed out.
  server.serve("/link", {.body = "enter the code", .content_type = "text/plain"});
  for (const auto& [method, path, answer] :
       {std::tuple{"POST", ms::kDevicePath,
                   ms::device_answer(R"(,"interval":1)", server.url("/link"))},
        std::tuple{"POST", ms::kUserAuthPath, ms::xbox_answer("xbl-user-token")},
        std::tuple{"POST", ms::kXstsPath, ms::xbox_answer("xsts-token")},
        std::tuple{"POST", ms::kLoginPath, ms::login_answer("mc-access-1")},
        std::tuple{"GET", ms::kProfilePath, ms::profile_answer()}}) {
    server.route(method, std::string(path),
                 [answer](const FakeHttpServer::Request&) { return answer; });
  }
  // The first poll finds the code not yet entered, so the prompt stays a moment; every poll does
  // while the code is held back.
  auto polls = std::make_shared<std::atomic<int>>(0);
  server.route(
      "POST", std::string(ms::kTokenPath), [polls, code_entered](const FakeHttpServer::Request&) {
        return ++*polls == 1 || !*code_entered ? ms::oauth_error("authorization_pending")
                                               : ms::token_answer("ms-access-1", "ms-refresh-1");
      });

  const fs::path pastes = folder / "pastes";
  fs::create_directories(pastes);
  auto count = std::make_shared<std::atomic<int>>(0);
  const std::string base = server.base_url();
  server.route("POST", "/1/log", [pastes, count, base](const FakeHttpServer::Request& request) {
    const int n = ++*count;
    tarvin::test::write_file(pastes / (std::to_string(n) + ".body"), request.body);
    const std::string id = "paste" + std::to_string(n);
    return FakeHttpServer::Response{.body = json{{"success", true},
                                                 {"id", id},
                                                 {"url", base + "/" + id},
                                                 {"raw", base + "/raw/" + id}}
                                                .dump(),
                                    .content_type = "application/json"};
  });
}

bool openssl(std::vector<std::string> args) {
  auto finished =
      tarvin::utils::process::run({.program = "/usr/bin/openssl", .args = std::move(args)});
  return finished && finished->status.success();
}

// Serves `program` as the newer Windows launcher, signed with a key made here; its public half.
std::optional<std::string> offer_windows_update(FakeHttpServer& server, const fs::path& program,
                                                const fs::path& scratch) {
  const fs::path key = scratch / "update-key.pem";
  const fs::path public_key = scratch / "update-key.pub.pem";
  const fs::path signature = scratch / "launcher.exe.sig";
  if (!openssl({"genpkey", "-algorithm", "ed25519", "-out", key.string()}) ||
      !openssl({"pkey", "-in", key.string(), "-pubout", "-out", public_key.string()}) ||
      !openssl({"pkeyutl", "-sign", "-rawin", "-inkey", key.string(), "-in", program.string(),
                "-out", signature.string()})) {
    return std::nullopt;
  }
  server.serve("/launcher/windows/version.txt", {.body = "9.9.9\n", .content_type = "text/plain"});
  server.serve("/launcher/windows/launcher.exe", {.body = tarvin::test::read_file(program)});
  server.serve("/launcher/windows/launcher.exe.sig", {.body = tarvin::test::read_file(signature)});
  return tarvin::test::read_file(public_key);
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: tarvin-world <folder> [--hostile] [--hold <path>]... [--windows-java <java.exe>] "
      "[--windows-update <program.exe>]\n";
  if (argc < 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  const fs::path folder = fs::absolute(argv[1]);
  bool hostile = false;
  std::vector<std::string> held;
  std::optional<fs::path> windows_java;
  std::optional<fs::path> windows_update;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--hostile") {
      hostile = true;
    } else if (arg == "--hold" && i + 1 < argc) {
      held.emplace_back(argv[++i]);
    } else if (arg == "--windows-java" && i + 1 < argc) {
      windows_java = fs::absolute(argv[++i]);
    } else if (arg == "--windows-update" && i + 1 < argc) {
      windows_update = fs::absolute(argv[++i]);
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }

  // The signals are taken by sigwait below, never by a handler.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  fs::create_directories(folder / "scratch");
  CatalogWorld world(folder / "scratch");
  if (windows_java) world.serve_windows_java(*windows_java);
  if (!world.start()) {
    std::fputs("tarvin-world: the world could not be built (is a JDK installed?)\n", stderr);
    return 1;
  }
  auto code_entered = std::make_shared<std::atomic<bool>>(true);
  serve_services(world, folder, code_entered);
  if (hostile) make_hostile(world, folder / "scratch");
  for (const std::string& path : held) {
    if (path == tarvin::auth::test_fakes::kTokenPath) {
      *code_entered = false;
      continue;
    }
    if (!world.served().contains(path)) {
      std::fputs(("tarvin-world: nothing is served at " + path + "\n").c_str(), stderr);
      return 2;
    }
    world.hold(path, [](const std::string& what) { say("world holding " + what); });
  }

  const auto base = tarvin::utils::Url::parse(world.base_url());
  json endpoints = json::parse(tarvin::utils::json::write(tarvin::utils::Endpoints::all_at(*base)));
  const json& artifact = world.agent_library()["downloads"]["artifact"];
  endpoints["agent"] = {
      {"url", artifact["url"]}, {"size", artifact["size"]}, {"sha1", artifact["sha1"]}};
  if (windows_update) {
    auto key = offer_windows_update(world.server(), *windows_update, folder / "scratch");
    if (!key) {
      std::fputs("tarvin-world: the update could not be signed (openssl)\n", stderr);
      return 1;
    }
    endpoints["update_key"] = *key;
  }
  tarvin::test::write_file(folder / "endpoints.json", endpoints.dump(2));
  tarvin::test::write_file(folder / "world.json",
                           json{{"base", world.base_url()},
                                {"catalog", world.catalog_url()},
                                {"vanilla", world.handle(CatalogWorld::kVanillaId)},
                                {"fabric", world.handle(CatalogWorld::kFabricId)},
                                {"java_home", world.machine_java_home().string()}}
                               .dump(2));
  say("world ready " + world.base_url());

  int dumps = 0;
  for (;;) {
    int signal = 0;
    sigwait(&signals, &signal);
    if (signal == SIGUSR1) {
      world.stop();
      say("world stopped");
    } else if (signal == SIGHUP) {
      world.release();
      *code_entered = true;
      say("world released");
    } else if (signal == SIGUSR2) {
      json requests = json::array();
      for (const auto& request : world.server().requests()) {
        requests.push_back(
            {{"method", request.method}, {"path", request.path}, {"body", request.body}});
      }
      tarvin::test::write_file(folder / "requests.json", requests.dump(2));
      say("requests written " + std::to_string(++dumps));
    } else {
      break;
    }
  }
  return 0;
}
