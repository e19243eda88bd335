// A quoted JSON string for the pieces of JSON the viewer's server puts
// together, written by the JSON library: control characters escaped, bytes
// that are not UTF-8 replaced by U+FFFD, so the page always gets valid JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "state_tree.h"

namespace vphone {

// A JSON text of any value; bytes that are not UTF-8 become U+FFFD.
inline std::string json_dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline std::string json_string(const std::string& s) { return json_dump(nlohmann::json(s)); }

// A state key for the page: its value and, when `with_type`, its type
// ("kind", "settable", "takes": what the key takes, in words; "min"/"max"
// for an integer, "choices" for a choice).
inline nlohmann::json state_key_json(const std::string& key, const std::string& value, const KeyType* type) {
  nlohmann::json j = {{"key", key}, {"value", value}};
  if (type != nullptr) {
    j["kind"] = type->kind_name();
    j["settable"] = type->settable;
    j["takes"] = type->describe();
    if (type->kind == KeyType::Kind::kInteger) {
      j["min"] = type->min;
      j["max"] = type->max;
    }
    if (type->kind == KeyType::Kind::kChoice) j["choices"] = type->choices;
  }
  return j;
}

}  // namespace vphone
