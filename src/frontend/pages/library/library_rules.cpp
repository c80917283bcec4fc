/*
 * Turns the backend and instance records into the page's title and its ordered sections, without
 * touching a widget. The filter picks one backend, the local instances, or every backend followed
 * by the local section. Display labels are worked out from the full backend list even when one
 * backend is shown, so it carries the same label alone as among the others. The sections hold
 * pointers into the caller's instance list, so the result must not be used once that list is gone
 * or reallocated.
 */
#include "frontend/pages/library/library_rules.hpp"

#include <variant>

#include "frontend/labels.hpp"
#include "frontend/pages/main_view/backend_labels.hpp"
#include "frontend/texts.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using Status = bridge::BackendFetchStatus;

// A failure returns its own error text first, so the switch sees only the other states. The switch
// goes by position in the status variant: reordering the alternatives would still compile but pair
// states with the wrong texts.
std::string backend_empty_text(const Status& status) {
  if (const auto* failed = std::get_if<Status::Failed>(&status)) return failed->error_text;
  switch (status.index()) {
    case 0:
      return utils::Tr{"Нажмите «Обновить», чтобы попробовать загрузить этот бэкенд.",
                       "Use Refresh to try fetching this backend."}
          .str();
    case 1:
      return utils::Tr{"Бэкенд ещё не вернул список инстансов.",
                       "The backend has not returned an instance list yet."}
          .str();
    case 2: return utils::Tr{"Пока нет инстансов", "No instances yet"}.str();
    default:
      return utils::Tr{
          "Установленные инстансы с этого бэкенда появятся здесь, если они есть локально.",
          "Installed instances from this backend will appear here when known locally."}
          .str();
  }
}

LibrarySection backend_section(const bridge::BackendView& backend, std::string label,
                               bool show_header, std::span<const bridge::InstanceView> instances) {
  LibrarySection section;
  const std::string url = backend.url.href();
  for (const bridge::InstanceView& instance : instances) {
    // Byte equality: a trailing slash or another case is another backend.
    if (instance.backend_url && instance.backend_url->href() == url) {
      section.instances.push_back(&instance);
    }
  }
  section.backend_url = url;
  section.title = std::move(label);
  section.show_header = show_header;
  section.status = backend.status;
  if (!std::holds_alternative<Status::Ready>(backend.status)) {
    section.status_label = backend_status_label(backend.status);
  }
  section.empty_text = backend_empty_text(backend.status);
  return section;
}

LibrarySection local_section(std::span<const bridge::InstanceView> instances) {
  LibrarySection section;
  for (const bridge::InstanceView& instance : instances) {
    // Only instances with no backend URL count as local; one whose URL matches no listed backend
    // lands in no section.
    if (!instance.backend_url) section.instances.push_back(&instance);
  }
  section.title = texts::kLocal.str();
  section.empty_text = utils::Tr{"Локальных инстансов пока нет.", "No local instances yet."}.str();
  return section;
}

}  // namespace

LibraryContent library_content(const LibraryFilter& filter,
                               std::span<const bridge::BackendView> backends,
                               std::span<const bridge::InstanceView> instances) {
  const auto labels = backend_display_labels(backends);
  LibraryContent content;
  if (const auto* one = std::get_if<library_filter::Backend>(&filter)) {
    for (const bridge::BackendView& backend : backends) {
      if (backend.url.href() != one->manifest_url) continue;
      std::string label = backend_label_in(labels, backend.url);
      // Copied here because the next statement moves the label into the section. The section's
      // header is off, as the page title already shows that text.
      content.title = label;
      content.sections.push_back(backend_section(backend, std::move(label), false, instances));
      return content;
    }
  }
  // The loop above returns only on a match, so an unmatched Backend filter fails this test too and
  // goes on to the full list.
  if (std::holds_alternative<library_filter::Local>(filter)) {
    content.title = texts::kLocal.str();
    content.sections.push_back(local_section(instances));
    return content;
  }
  content.title = utils::Tr{"Все инстансы", "All instances"}.str();
  for (const bridge::BackendView& backend : backends) {
    content.sections.push_back(
        backend_section(backend, backend_label_in(labels, backend.url), true, instances));
  }
  content.sections.push_back(local_section(instances));
  return content;
}

}  // namespace tarvin::frontend
