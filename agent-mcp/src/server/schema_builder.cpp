#include "agent-mcp/src/server/schema_builder.h"

namespace velk::agent::schema {

nlohmann::json string() { return {{"type", "string"}}; }
nlohmann::json boolean() { return {{"type", "boolean"}}; }
nlohmann::json uint32() { return {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}}; }
nlohmann::json uint64() { return {{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}}; }
nlohmann::json int64() { return {{"type", "integer"}, {"format", "int64"}}; }
nlohmann::json number() { return {{"type", "number"}, {"format", "double"}}; }
nlohmann::json array_of(nlohmann::json items) { return {{"type", "array"}, {"items", std::move(items)}}; }
nlohmann::json ref(std::string_view name) { return {{"$ref", "#/$defs/" + std::string(name)}}; }

nlohmann::json string_enum(std::initializer_list<std::string_view> names) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto name : names) list.push_back(name);
  return {{"type", "string"}, {"enum", std::move(list)}};
}

nlohmann::json nullable(nlohmann::json schema) {
  const nlohmann::json null_type = {{"type", "null"}};
  if (schema.size() == 1 && schema.contains("anyOf")) {
    for (const auto& member : schema["anyOf"]) {
      if (member.value("type", nlohmann::json()) == "null") return schema;
    }
    schema["anyOf"].push_back(null_type);
    return schema;
  }
  for (const char* composite : {"$ref", "if", "allOf", "anyOf", "oneOf"}) {
    if (schema.contains(composite)) return {{"anyOf", nlohmann::json::array({std::move(schema), null_type})}};
  }
  if (auto type = schema.find("type"); type != schema.end()) {
    if (type->is_string() && *type != "null") {
      *type = nlohmann::json::array({*type, "null"});
    } else if (type->is_array() && std::find(type->begin(), type->end(), "null") == type->end()) {
      type->push_back("null");
    }
  }
  if (auto c = schema.find("const"); c != schema.end()) {
    nlohmann::json values = nlohmann::json::array({*c, nullptr});
    schema.erase(c);
    schema["enum"] = std::move(values);
  } else if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
    if (std::find(e->begin(), e->end(), nullptr) == e->end()) e->push_back(nullptr);
  }
  return schema;
}

nlohmann::json record(const std::vector<Property>& properties, bool closed) {
  // A record without fields publishes no "properties" member at all.
  nlohmann::json out = {{"type", "object"}};
  nlohmann::json required = nlohmann::json::array();
  for (const auto& p : properties) {
    out["properties"][p.name] = p.schema;
    if (p.required) required.push_back(p.name);
  }
  if (!required.empty()) out["required"] = std::move(required);
  if (closed) out["additionalProperties"] = false;
  return out;
}

nlohmann::json finish_output_schema(nlohmann::json root, const Definitions& defs) {
  if (!defs.empty()) {
    nlohmann::json all = nlohmann::json::object();
    for (const auto& [name, def] : defs) all[name] = def;
    root["$defs"] = std::move(all);
  }
  for (const char* key : {"title", "description", "$schema"}) root.erase(key);
  return root;
}

std::expected<nlohmann::json, std::string> finish_input_schema(nlohmann::json root, const Definitions& defs) {
  const auto type = root.find("type");
  if (type == root.end())
    return std::unexpected(std::string(
        "Schema is missing 'type' field. The protocol requires inputSchema to have root type 'object'."));
  if (!type->is_string())
    return std::unexpected("Schema 'type' field has unexpected format: " + type->dump() + ". Expected \"object\".");
  if (*type != "object")
    return std::unexpected("The protocol requires tool inputSchema to have root type 'object', but found '" +
                           type->get<std::string>() + "'.");
  return finish_output_schema(std::move(root), defs);
}

}  // namespace velk::agent::schema
