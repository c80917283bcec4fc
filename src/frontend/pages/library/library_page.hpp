#pragma once

// The library page: the title row with the palette hint, then one section per backend and the
// local section, or the one section the filter picks. It is built once and updated after every
// render of the main view; sections are kept by backend URL and cards by instance handle, and a
// card is refreshed only when what it shows has changed, so a progress event touches one card
// and an open menu or popover survives it. A section's grid makes only the cards in sight (and
// those the user holds), whatever the size of the library.

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/views.hpp"
#include "utils/tr.hpp"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tarvin::frontend {

class InstanceCard;
class InstancesPage;

class LibraryPage final : public QWidget {
 public:
  explicit LibraryPage(InstancesPage& main_view, QWidget* parent = nullptr);
  ~LibraryPage() override;

  // Reconciles the page with the entities and the main view's filter now.
  void update_view();
  // Throws the sections and cards away and builds them anew (the benchmark's comparison).
  void rebuild();

  // The card of `handle` in any section, or null while it is out of sight.
  InstanceCard* card(const std::string& handle) const;
  // The cards the sections list now, made or not.
  std::size_t card_count() const;
  // The cards made now: those in sight and those the user holds.
  std::size_t live_cards() const;
  // How many cards were made and how many times a card was refreshed, since construction.
  std::size_t cards_made() const noexcept { return cards_made_; }
  std::size_t card_refreshes() const noexcept { return card_refreshes_; }

 private:
  class Section;

  InstanceCard* make_card(QWidget* parent);
  void lay_out_now();

  InstancesPage& main_view_;
  QScrollArea* scroll_;
  QVBoxLayout* column_;
  QLabel* title_;
  QLabel* hint_text_;
  std::vector<Section*> sections_;
  std::vector<bridge::AccountView> accounts_;
  bool hide_usernames_ = false;
  std::optional<utils::Language> language_;
  std::size_t cards_made_ = 0;
  std::size_t card_refreshes_ = 0;

  friend class Section;
};

}  // namespace tarvin::frontend
