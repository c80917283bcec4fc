#pragma once

// application/x-www-form-urlencoded bodies read by hand, apart from the launcher's own encoder:
// "+" is a space, "%XX" a byte, "&" ends a field, the first "=" ends its name.
//
//   form_fields("content=a+b%26c")["content"] == "a b&c"

#include <map>
#include <string>
#include <string_view>

namespace tarvin::test {

std::map<std::string, std::string> form_fields(std::string_view body);

}  // namespace tarvin::test
