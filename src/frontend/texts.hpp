#pragma once

// The interface texts that several places show for the same thing: the common button verbs and
// the names of the pages. One wording each, so a correction reaches every place at once.

#include "utils/tr.hpp"

namespace tarvin::frontend::texts {

inline constexpr utils::Tr kCancel{"Отмена", "Cancel"};
// Deleting destroys files (an instance, the launcher's data); removing takes an entry off a list.
inline constexpr utils::Tr kDelete{"Удалить", "Delete"};
inline constexpr utils::Tr kRemove{"Удалить", "Remove"};
inline constexpr utils::Tr kFind{"Найти", "Find"};
inline constexpr utils::Tr kRefresh{"Обновить", "Refresh"};
inline constexpr utils::Tr kAddAccount{"Добавить аккаунт", "Add account"};
inline constexpr utils::Tr kLauncherName{"Имя лаунчера", "Launcher name"};

inline constexpr utils::Tr kAccounts{"Аккаунты", "Accounts"};
inline constexpr utils::Tr kBackends{"Бэкенды", "Backends"};
inline constexpr utils::Tr kSettings{"Настройки", "Settings"};
inline constexpr utils::Tr kLocal{"Локальные", "Local"};

}  // namespace tarvin::frontend::texts
