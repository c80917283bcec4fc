#pragma once

// The pages the main view hosts, one row each in the order of the Page variant: the kind, the
// element id of the empty slot that holds the page's place until it is put in, and what builds
// the page. Adding a page is its own file, an alternative of Page and PageKind, and a row here;
// the checks below fail to compile while the row is missing or out of place.

#include <array>
#include <cstddef>
#include <string_view>
#include <variant>

#include "frontend/pages/main_view/main_view_state.hpp"

class QWidget;

namespace tarvin::frontend {

class InstancesPage;

// Each builds its page for `main_view` (defined beside the page, or in manage_pages.cpp for the
// pages of the manage group); the page host takes it over.
QWidget* make_library_page(InstancesPage& main_view);
QWidget* make_instance_page(InstancesPage& main_view);
QWidget* make_accounts_page(InstancesPage& main_view);
QWidget* make_backends_page(InstancesPage& main_view);
QWidget* make_settings_page(InstancesPage& main_view);

struct PageRow {
  PageKind kind;
  std::string_view slot_id;
  QWidget* (*make)(InstancesPage& main_view);
};

inline constexpr std::array kPageRows{
    PageRow{PageKind::Library, "library-page-slot", &make_library_page},
    PageRow{PageKind::Instance, "instance-page-slot", &make_instance_page},
    PageRow{PageKind::Accounts, "accounts-page-slot", &make_accounts_page},
    PageRow{PageKind::Backends, "backends-page-slot", &make_backends_page},
    PageRow{PageKind::Settings, "settings-page-slot", &make_settings_page},
};

constexpr bool page_rows_in_variant_order() {
  for (std::size_t index = 0; index < kPageRows.size(); ++index) {
    if (static_cast<std::size_t>(kPageRows[index].kind) != index) return false;
  }
  return true;
}
static_assert(kPageRows.size() == std::variant_size_v<Page::variant>, "one row per page");
static_assert(page_rows_in_variant_order(), "row N holds the page of PageKind N");

}  // namespace tarvin::frontend
