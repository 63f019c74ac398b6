#include "velk-graph/src/person/person_label.h"

#include <map>
#include <vector>

#include "velk-graph/src/people/person_display_name.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

constexpr std::string_view kPlaceholderLabels[] = {"Без имени", "Имя требует подтверждения"};

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The byte length of the first `chars` UTF-8 characters of `text`.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < chars && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

}  // namespace

std::optional<std::string> label_snapshot_of(std::string_view label) {
  while (!label.empty() && is_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_space(label.back())) label.remove_suffix(1);
  if (label.empty()) return std::nullopt;
  for (const auto placeholder : kPlaceholderLabels) {
    if (label == placeholder) return std::nullopt;
  }
  return std::string(label.substr(0, utf8_prefix_bytes(label, kLabelSnapshotMaxChars)));
}

StoreResult<std::optional<std::string>> person_label_snapshot(Connection& connection, std::int64_t person_id) {
  std::vector<velk::identity::DisplayNameAttribute> attributes;
  if (auto s = for_each_row(
          connection,
          "SELECT observation.id, identity.id, identity.public_id, account.platform, identity.strength, "
          "observation.field, observation.value, observation.provenance, observation.as_of "
          "FROM source_identity identity INDEXED BY source_identity_by_person "
          "JOIN source_account account ON account.id = identity.account_id "
          "JOIN identity_attribute_observation observation ON observation.identity_id = identity.id "
          "WHERE identity.person_id = ?1 ORDER BY observation.as_of DESC, observation.id DESC",
          [&](const Statement& row) {
            velk::identity::DisplayNameAttribute attribute;
            attribute.attribute_id = row.column_int64(0);
            attribute.identity_id = row.column_int64(1);
            attribute.identity_public_id = row.column_text_or_empty(2);
            attribute.platform = row.column_text_or_empty(3);
            attribute.strength = row.column_text_or_empty(4);
            attribute.field = row.column_text_or_empty(5);
            attribute.value = row.column_text_or_empty(6);
            attribute.provenance = row.column_text_or_empty(7);
            if (!row.column_is_null(8)) attribute.as_of = row.column_int64(8);
            attributes.push_back(std::move(attribute));
          },
          person_id);
      !s) {
    return fail(s.error());
  }
  std::map<std::string, std::int64_t> choices;
  if (auto s = for_each_row(
          connection,
          "SELECT field, attribute_observation_id FROM person_owner_choice "
          "WHERE person_id = ?1 AND attribute_observation_id IS NOT NULL",
          [&](const Statement& row) { choices[row.column_text_or_empty(0)] = row.column_int64(1); }, person_id);
      !s) {
    return fail(s.error());
  }
  auto name = person_display_name(connection, person_id, attributes, choices);
  if (!name) return fail(name.error());
  return label_snapshot_of(name->name);
}

}  // namespace velk::graph
