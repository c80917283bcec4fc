#pragma once

// Any JSON held by value: members that take any JSON, request bodies the program builds. Kept
// apart from utils/json/json.hpp so that only the files that hold such values pay for parsing
// the library behind them.
//
//   struct Rule { std::string id; json::FreeValue extra; };   // a field like any other
//   auto body = json::parse_free(bytes);                       // a whole document

#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/json/json_fwd.hpp"

namespace tarvin::utils::json {

// Objects keep their members in insertion order.
using FreeValue = nlohmann::ordered_json;

// Parses one JSON value as free-form: duplicate keys keep the later value, nesting at most 127
// levels, every string and number checked.
Result<FreeValue> parse_free(std::string_view bytes);

// Converts a value of a parsed document: duplicate keys keep the later value at the first one's
// place. Fails like reading a free-form member: nesting beyond 127, strings that do not decode,
// numbers beyond f64.
Result<FreeValue> to_free(Value value);

namespace detail {
Result<FreeValue> read_free(const In& in);
void write_free(Writer& writer, const FreeValue& value);

struct FreeCodec {
  Result<FreeValue> read(const In& in) const { return read_free(in); }
  void write(Writer& writer, const FreeValue& value) const { write_free(writer, value); }
};
}  // namespace detail

// Found by the record layer like any described type.
inline detail::FreeCodec json_codec(For<FreeValue>) { return {}; }

}  // namespace tarvin::utils::json
