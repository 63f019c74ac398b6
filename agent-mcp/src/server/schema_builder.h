#pragma once
// The JSON Schema building blocks every published tool schema is made of, and the
// finishing of a root schema. Object members come out in ascending key order
// (nlohmann::json keeps objects sorted); "required" and "enum" keep the order
// they are given in.
#include <expected>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velk::agent::schema {

nlohmann::json string();
nlohmann::json boolean();
nlohmann::json uint32();
nlohmann::json uint64();
nlohmann::json int64();
nlohmann::json number();
nlohmann::json array_of(nlohmann::json items);
// {"$ref": "#/$defs/<name>"}
nlohmann::json ref(std::string_view name);
// {"type": "string", "enum": [...]}
nlohmann::json string_enum(std::initializer_list<std::string_view> names);
// The same schema with null admitted: an "anyOf" gains {"type":"null"}, a
// reference or composite is wrapped in "anyOf", a type gains "null" (and a
// "const" or "enum" gains null).
nlohmann::json nullable(nlohmann::json schema);

struct Property {
  std::string name;
  nlohmann::json schema;
  bool required = true;
};
// An object schema; a closed one refuses members it does not list.
nlohmann::json record(const std::vector<Property>& properties, bool closed);

using Definitions = std::map<std::string, nlohmann::json>;

// A published input schema: the definitions under "$defs", no root "title",
// "description" or "$schema"; the root must be of type "object", else the
// reason as text.
std::expected<nlohmann::json, std::string> finish_input_schema(nlohmann::json root, const Definitions& defs = {});
// A published output schema: as above without the root check.
nlohmann::json finish_output_schema(nlohmann::json root, const Definitions& defs = {});

}  // namespace velk::agent::schema
