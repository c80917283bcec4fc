#pragma once

// The Java resolutions the pages asked for: which are under way, and the last answer per
// instance handle.

#include <QObject>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tarvin::frontend {

class JavaResolveCache final : public QObject {
  Q_OBJECT

 public:
  explicit JavaResolveCache(QObject* parent = nullptr);

  bool is_pending(const std::string& handle) const { return pending_.contains(handle); }
  const std::unordered_set<std::string>& pending() const noexcept { return pending_; }
  // Keyed by the exact handle; an absent path is an answer too (no Java was found).
  const std::unordered_map<std::string, std::optional<std::string>>& results() const noexcept {
    return results_;
  }

  void request(const std::string& handle);
  void answer(const std::string& handle, std::optional<std::string> java_path);

 signals:
  void resolved(const std::string& handle);
  void changed();

 private:
  std::unordered_set<std::string> pending_;
  std::unordered_map<std::string, std::optional<std::string>> results_;
};

}  // namespace tarvin::frontend
