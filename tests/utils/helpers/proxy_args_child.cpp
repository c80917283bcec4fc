// Prints the Java proxy arguments of its environment on standard error, one per line; log lines
// go to standard output.

#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "utils/java/proxy.hpp"
#include "utils/log.hpp"

int main() {
  namespace log = tarvin::utils::log;
  std::vector<std::unique_ptr<log::Sink>> sinks;
  sinks.push_back(log::make_stdout_sink());
  if (!log::install_logger(
          std::make_unique<log::Logger>(log::LevelFilter::Trace, std::move(sinks))))
    return 3;
  for (const std::string& arg : tarvin::utils::build_java_proxy_args()) {
    std::string line = arg + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return 4;
  }
  return 0;
}
