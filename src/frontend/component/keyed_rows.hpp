#pragma once

// The rows of a list card kept by key across updates: a row whose key stays keeps its widget, and
// with it what the user is doing in it; the dividers between the rows are drawn anew.

#include <QVBoxLayout>
#include <QWidget>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frontend/component/page_blocks.hpp"

namespace tarvin::frontend::component {

template <class Row>
class KeyedRows {
 public:
  KeyedRows() = default;
  KeyedRows(const KeyedRows&) = delete;
  KeyedRows& operator=(const KeyedRows&) = delete;

  // Lays out one row per key of `items`, in their order (a repeated key keeps its first item).
  // `key_of(item)` gives the key, `make(key)` a new row, `show(row, item)` fills a row.
  template <class Items, class KeyOf, class Make, class Show>
  void update(SectionCard& card, const Items& items, KeyOf key_of, Make make, Show show) {
    std::unordered_map<std::string, Row*> kept;
    for (QWidget* divider : dividers_) delete divider;
    dividers_.clear();
    QVBoxLayout* column = card.column();
    for (const auto& item : items) {
      std::string key = key_of(item);
      if (kept.contains(key)) continue;
      Row* row = nullptr;
      if (auto found = rows_.find(key); found != rows_.end()) {
        row = found->second;
        rows_.erase(found);
      } else {
        row = make(key);
      }
      show(*row, item);
      if (!kept.empty()) {
        QWidget* divider = row_divider(&card);
        dividers_.push_back(divider);
        column->addWidget(divider);
      }
      column->removeWidget(row);
      column->addWidget(row);
      kept.emplace(std::move(key), row);
    }
    for (auto& [key, row] : rows_) delete row;
    rows_ = std::move(kept);
  }

  bool empty() const noexcept { return rows_.empty(); }

 private:
  std::unordered_map<std::string, Row*> rows_;
  std::vector<QWidget*> dividers_;
};

}  // namespace tarvin::frontend::component
