// Prints the Java proxy arguments of its environment on standard error, one per line; log lines
// go to standard output.

#include <memory>
#include <string>
#include <vector>

#include "utils/java/proxy.hpp"
#include "utils/log.hpp"
#include "utils/platform/output_file.hpp"

int main() {
  namespace log = tarvin::utils::log;
  std::vector<std::unique_ptr<log::Sink>> sinks;
  sinks.push_back(log::make_stdout_sink());
  if (!log::install_logger(
          std::make_unique<log::Logger>(log::LevelFilter::Trace, std::move(sinks))))
    return 3;
  for (const std::string& arg : tarvin::utils::build_java_proxy_args()) {
    if (!tarvin::utils::platform::write_standard_error(arg + "\n")) return 4;
  }
  return 0;
}
