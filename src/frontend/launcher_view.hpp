#pragma once

// Puts the main view together: the page host with every page and dialog built so far, hosted in
// the root's launcher view, with the window's ctrl-k reaching its palette.

#include "frontend/context.hpp"

namespace tarvin::frontend {

class InstancesPage;
class LauncherRoot;

InstancesPage& install_main_view(LauncherRoot& root, const LauncherContext& context);

}  // namespace tarvin::frontend
