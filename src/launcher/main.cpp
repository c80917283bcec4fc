#include "launcher/launcher.hpp"
#include "utils/platform/restarter.hpp"

int main(int argc, char** argv) {
  // A restart after an update or a wipe starts the launcher with these again.
  tarvin::utils::platform::save_process_arguments(argc, argv);
  return tarvin::launcher::launcher_main();
}
