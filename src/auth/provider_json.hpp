#pragma once

// The record templates for user information. It is read inside many records, so its codec is
// instantiated once, in provider.cpp: a file that reads or writes a record holding one includes
// this header instead of utils/json/json.hpp.

#include "auth/provider.hpp"
#include "utils/json/json.hpp"

extern template class tarvin::utils::json::Record<tarvin::auth::UserInfo>;
