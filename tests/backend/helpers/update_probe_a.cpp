// The "old launcher" of the self-update tests:
//   update_probe_a <home server> <public key file> [--drop-privileges] [arguments...]
// runs the update task against the home server with the real restarter. When the update fails it
// prints the last status ("status <tag> <unreachable> <message>") and exits with code 3.

#include "update_probe_a.hpp"

#include <cstdio>
#include <string>
#include <variant>

#include "backend/update/update.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/runtime.hpp"

int main(int argc, char** argv) {
  using namespace tarvin;
  if (argc < 3) return 2;
  utils::platform::save_process_arguments(argc, argv);
  if (argc > 3 && std::string(argv[3]) == "--drop-privileges" &&
      !update_probe_a::drop_privileges()) {
    return 4;
  }
  auto home = utils::Url::parse(argv[1]);
  auto key = utils::platform::read_whole_file(argv[2]);
  auto client = utils::http::Client::build();
  if (!home || !key || !client) return 2;
  auto [events, received] = utils::runtime::channel<bridge::BackendEvent>();
  backend::UpdateConfig config{.home_server = *home, .public_key_pem = *key};
  backend::download_and_replace_launcher(*client, events, config);
  std::string last = "none";
  while (auto event = received.try_recv()) {
    const auto* status = std::get_if<bridge::UpdateStatus>(&*event);
    if (status == nullptr) continue;
    last = "status " + std::to_string(status->state.index());
    if (const auto* failed = std::get_if<bridge::UpdateState::Failed>(&status->state)) {
      last += failed->unreachable ? " 1 " : " 0 ";
      last += failed->message;
    }
  }
  std::printf("%s\n", last.c_str());
  return 3;
}
