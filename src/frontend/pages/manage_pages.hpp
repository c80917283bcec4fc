#pragma once

// The manage part of the main view: the accounts, backends and settings pages in their slots of
// the page host, with the main view's inputs placed on them, and the sign-in panel above all.

namespace tarvin::frontend {

class InstancesPage;

void install_manage_pages(InstancesPage& main_view);

}  // namespace tarvin::frontend
