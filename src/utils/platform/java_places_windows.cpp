/*
 * Returns both lists empty, without consulting the environment or the disk.
 */
#include "utils/platform/java_places.hpp"

namespace tarvin::utils::platform {

SystemJavaPlaces system_java_places() { return {}; }

}  // namespace tarvin::utils::platform
