#pragma once

// The manage part of the main view: the accounts, backends and settings pages, built with the
// main view's inputs placed on them. Their rows are in page_table.hpp.

#include "frontend/pages/main_view/page_table.hpp"
