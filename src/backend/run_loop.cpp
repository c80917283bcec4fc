#include "backend/run_loop.hpp"

#include <utility>
#include <variant>

#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"

namespace tarvin::backend {
namespace {

namespace log = utils::log;

inline constexpr std::string_view kDataFormatFile = "data_format";

// The first read of the start-up load: the data-format file. A missing file is a first run; any
// other failure to read it means the data directory cannot be used.
std::expected<void, utils::AnyError> load_stored_state(const std::filesystem::path& data_dir) {
  auto format = utils::platform::read_whole_file(data_dir / std::string(kDataFormatFile));
  if (!format && format.error().kind() != utils::IoError::Kind::NotFound) {
    return std::unexpected(utils::AnyError(format.error()));
  }
  return {};
}

void handle_command(const bridge::UiCommand& command) {
  if (std::holds_alternative<bridge::Refresh>(command)) {
    log::debug(kLogTarget, "Refresh requested");
    return;
  }
  log::debug(kLogTarget, "Command {} is not handled yet", command.index());
}

}  // namespace

std::expected<void, utils::AnyError> run_backend(std::filesystem::path data_dir,
                                                 bridge::CommandReceiver commands,
                                                 bridge::EventSender events, std::stop_token stop) {
  if (auto loaded = load_stored_state(data_dir); !loaded) return loaded;
  log::debug(kLogTarget, "Backend started for {}", data_dir.string());

  while (true) {
    auto command = commands.recv(stop);
    if (!command) {
      if (command.error() == utils::runtime::RecvError::Stopped) return {};
      break;
    }
    handle_command(*command);
  }

  bridge::send_backend_event(events, bridge::BackendStopped{});
  events = {};
  commands.close();
  return {};
}

}  // namespace tarvin::backend
