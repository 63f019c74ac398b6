#include "agent-mcp/src/people/get_person_tool.h"

#include <set>

#include "agent-mcp/src/people/people_text.h"
#include "agent-mcp/src/people/tool_input.h"
#include "agent-mcp/src/sanitize/sanitizer_preparation.h"
#include "agent-mcp/src/token/evidence_reference.h"
#include "agent-mcp/src/token/people_cursors.h"
#include "velk-graph/src/person/person_recent_messages.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/person_profile/agent_people_search.h"
#include "velk-graph/src/person_profile/agent_person_profile.h"
#include "velk-graph/src/settings/redaction_settings.h"
#include "velk-graph/src/storage/blake3_helper.h"

namespace velk::agent::people {
namespace {

using graph::KnowledgeCategory;

constexpr std::uint32_t kDefaultRecentPage = 5;
constexpr std::size_t kNameChars = 160;
constexpr std::size_t kChatChars = 256;
constexpr std::size_t kFactChars = 500;
constexpr std::size_t kMessageShownChars = 500;

const std::string kFactsStale = "The facts cursor is stale. Repeat the person request.";
const std::string kRecentStale = "The recent messages cursor is stale. Repeat the person request.";

ToolError invalid(std::string_view message) { return new_tool_error(tool_code::invalid_argument, message); }

ToolError person_not_found() {
  return new_tool_error(tool_code::not_found, "No person with that id. Use search_people to find a person_id.");
}

// The categories whose redaction needs the detection of private values in
// free text (person names, addresses, dates); the others are enforced by
// the sanitiser's own rules or never reach free text.
constexpr std::uint8_t kDetectionOnlyCategories = 0x01 | 0x02 | 0x20;

std::string derive_evidence_revision(std::string_view label, std::string_view id, std::string_view token) {
  std::string text;
  text.append(label).append(":").append(id).append(":").append(token);
  return graph::blake3_out_hex(graph::blake3_hash(text));
}

ToolResult<std::string> derived_reference(const AgentQuery& query, EvidenceRefKind kind, std::string_view label,
                                          const std::string& id) {
  return encode_evidence_ref({kind, id, derive_evidence_revision(label, id, query.snapshot_token)},
                             query.navigation_key);
}

bool is_canonical_uuid(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

struct Reads {
  graph::PeopleSearchHit card;
  graph::DerivedLayerFlags flags;
  std::optional<graph::RecentMessagesPage> recent;
  std::optional<graph::AgentFactsPage> facts;
  std::optional<graph::AgentProfileState> profile_state;
  std::optional<graph::RelationshipContextRow> context;
};

}  // namespace

std::optional<GetPersonInput> read_get_person_input(const ToolArguments& args) {
  ToolInput in(args, {"person_id", "recent_messages", "sections", "facts_cursor", "recent_cursor"});
  GetPersonInput out;
  auto person_id = in.text("person_id");
  out.recent_messages = in.uint32("recent_messages");
  out.sections = in.list_of("sections", kPersonSections);
  out.facts_cursor = in.text("facts_cursor");
  out.recent_cursor = in.text("recent_cursor");
  if (!in.fits() || !person_id) return std::nullopt;
  out.person_id = std::move(*person_id);
  return out;
}

PersonSectionPlan plan_person_sections(const AgentQuery& query,
                                       const std::optional<std::vector<PersonSection>>& sections) {
  PersonSectionPlan plan;
  if (sections) {
    for (const auto s : *sections) plan.selected[static_cast<std::size_t>(s)] = true;
  } else {
    for (std::size_t i = 0; i <= static_cast<std::size_t>(PersonSection::constraints); ++i) plan.selected[i] = true;
  }
  plan.brief_allowed = graph::category_permitted(KnowledgeCategory::relationship_brief, query.consent);
  plan.expertise_allowed = graph::category_permitted(KnowledgeCategory::expertise, query.consent);
  const bool metrics = graph::category_permitted(KnowledgeCategory::metrics, query.consent);
  plan.read_relationship_metrics = plan.is_selected(PersonSection::relationship) && metrics;
  plan.read_recent = plan.is_selected(PersonSection::recent) && query.permissions.messages_corpus;
  plan.read_topics = plan.is_selected(PersonSection::topics) && query.permissions.topics_corpus;
  plan.read_profile = plan.is_selected(PersonSection::profile) && query.permissions.share_profile;
  plan.read_relationship_context = plan.read_relationship_metrics;
  plan.read_brief = plan.is_selected(PersonSection::brief) && plan.brief_allowed;
  plan.read_expertise = plan.is_selected(PersonSection::expertise) && plan.expertise_allowed;
  return plan;
}

nlohmann::ordered_json person_section_freshness(const PersonSectionPlan& plan, const SectionStates& states) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  auto entry = [&](PersonSection section, std::string_view status, std::string_view reason = {}) {
    nlohmann::ordered_json item;
    item["section"] = person_section_text(section);
    item["status"] = status;
    if (!reason.empty()) item["reason"] = reason;
    out.push_back(std::move(item));
  };
  constexpr std::string_view kWithheld = "owner_consent_disabled";
  for (std::size_t i = 0; i < plan.selected.size(); ++i) {
    if (!plan.selected[i]) continue;
    const auto section = static_cast<PersonSection>(i);
    switch (section) {
      case PersonSection::names:
        entry(section, "current");
        break;
      case PersonSection::relationship:
        if (!plan.read_relationship_metrics) {
          entry(section, "withheld", kWithheld);
        } else if (states.relationship_layer_pending) {
          entry(section, "stale", "rebuild_pending");
        } else {
          entry(section, "current");
        }
        break;
      case PersonSection::profile:
        if (!plan.read_profile) {
          entry(section, "withheld", kWithheld);
        } else if (states.profile_freshness == "current") {
          entry(section, "current");
        } else if (states.profile_freshness == "stale") {
          entry(section, "stale", "rebuild_pending");
        } else {
          entry(section, "unavailable", "profile_not_built");
        }
        break;
      case PersonSection::topics:
        if (plan.read_topics) {
          entry(section, "unavailable", "context_memory_preparing");
        } else {
          entry(section, "withheld", kWithheld);
        }
        break;
      case PersonSection::recent:
        if (plan.read_recent) {
          entry(section, "current");
        } else {
          entry(section, "withheld", kWithheld);
        }
        break;
      case PersonSection::constraints:
        entry(section, "unavailable", "not_exposed");
        break;
      case PersonSection::brief:
        if (!plan.brief_allowed) {
          entry(section, "withheld", kWithheld);
        } else if (states.brief_exists) {
          entry(section, "current");
        } else {
          entry(section, "unavailable", "brief_not_built");
        }
        break;
      case PersonSection::expertise:
        if (!plan.expertise_allowed) {
          entry(section, "withheld", kWithheld);
        } else if (states.expertise_exists) {
          entry(section, "current");
        } else {
          entry(section, "unavailable", "expertise_not_profiled");
        }
        break;
    }
  }
  return out;
}

std::vector<std::string> person_withheld(const AgentQuery& query, const PersonSectionPlan& plan) {
  std::vector<std::string> out;
  auto add = [&out](KnowledgeCategory c) { out.emplace_back(graph::knowledge_category_code(c)); };
  if (!graph::category_permitted(KnowledgeCategory::metrics, query.consent)) add(KnowledgeCategory::metrics);
  if (plan.is_selected(PersonSection::topics) && !query.permissions.topics_corpus) add(KnowledgeCategory::topics);
  if (plan.is_selected(PersonSection::recent) && !query.permissions.messages_corpus) {
    add(KnowledgeCategory::message_content);
  }
  if (!graph::category_permitted(KnowledgeCategory::profile_content, query.consent)) {
    add(KnowledgeCategory::profile_content);
  }
  if (plan.is_selected(PersonSection::brief) && !plan.brief_allowed) add(KnowledgeCategory::relationship_brief);
  if (plan.is_selected(PersonSection::expertise) && !plan.expertise_allowed) add(KnowledgeCategory::expertise);
  return out;
}

std::optional<std::string> person_app_link(DeepLinkScheme scheme, std::string_view person_id) {
  if (scheme == DeepLinkScheme::none || !is_canonical_uuid(person_id)) return std::nullopt;
  const std::string_view prefix = scheme == DeepLinkScheme::release ? "velk" : "velk-dev";
  return std::string(prefix) + "://v1/person/" + std::string(person_id);
}

bool free_message_text_allowed(std::uint8_t agent_category_mask, bool private_value_detection) {
  return private_value_detection || (agent_category_mask & kDetectionOnlyCategories) == 0;
}

ToolResult<PeopleAnswer> get_person_body(PeopleCall& call, const GetPersonInput& input) {
  auto started = call.start(std::nullopt);
  if (!started) return tool_fail(started.error());
  AgentQuery query = std::move(*started);
  auto& conn = query.session->connection();
  const auto& limits = query.limits;

  // Arguments, in the order their refusals are decided.
  auto person_id = validate_person_id_arg(input.person_id);
  if (!person_id) return tool_fail(person_id.error());
  std::optional<PersonFactsCursor> facts_cursor;
  if (input.facts_cursor) {
    auto opened = decode_person_facts_cursor(query.navigation_key, *input.facts_cursor);
    if (!opened) return tool_fail(opened.error());
    if (opened->snapshot != query.snapshot_token || opened->person_id != *person_id) {
      return tool_fail(new_tool_error(tool_code::stale_cursor, kFactsStale));
    }
    facts_cursor = std::move(*opened);
  }
  std::optional<PersonRecentCursor> recent_cursor;
  if (input.recent_cursor) {
    auto opened = decode_person_recent_cursor(query.navigation_key, *input.recent_cursor);
    if (!opened) return tool_fail(opened.error());
    recent_cursor = std::move(*opened);
  }
  std::optional<std::vector<PersonSection>> sections;
  if (input.sections) {
    std::set<std::string> distinct(input.sections->begin(), input.sections->end());
    if (input.sections->size() > kPersonSections.size() || distinct.size() != input.sections->size()) {
      return tool_fail(invalid("sections contains an unsupported or duplicate selection"));
    }
    sections.emplace();
    for (const auto& name : *input.sections) {
      const auto section = person_section_from_text(name);
      if (!section) return tool_fail(invalid("sections contains an unsupported or duplicate selection"));
      sections->push_back(*section);
    }
  }
  const std::uint32_t page_size = input.recent_messages.value_or(kDefaultRecentPage);
  if (page_size < 1 || page_size > graph::kMaxRecentMessagesPage) {
    return tool_fail(invalid("recent_messages must be between 1 and 20"));
  }
  if (recent_cursor) {
    const bool lists_recent = !sections || std::find(sections->begin(), sections->end(), PersonSection::recent) !=
                                               sections->end();
    if (recent_cursor->snapshot != query.snapshot_token || recent_cursor->person_id != *person_id ||
        recent_cursor->page_size != page_size || !lists_recent) {
      return tool_fail(new_tool_error(tool_code::stale_cursor, kRecentStale));
    }
  }
  const PersonSectionPlan plan = plan_person_sections(query, sections);

  // The store reads, each deadline-checked before and after.
  Reads reads;
  auto resolved = run_deadline_checked(limits, graph::resolve_eligible_person_ref(conn, *person_id));
  if (!resolved) return tool_fail(resolved.error());
  if (!resolved->person || !resolved->eligible) return tool_fail(person_not_found());
  const std::int64_t internal_id = resolved->person->id;
  auto card = run_deadline_checked(limits, graph::read_person_projection_for_agent(conn, limits, internal_id));
  if (!card) return tool_fail(card.error());
  if (!*card) return tool_fail(person_not_found());
  reads.card = std::move((*card)->row);
  auto flags = run_deadline_checked(limits, graph::read_derived_layer_flags(conn, limits, internal_id));
  if (!flags) return tool_fail(flags.error());
  reads.flags = *flags;
  std::optional<std::string> recent_next;
  if (plan.read_recent) {
    std::optional<graph::RecentMessagesCursor> position;
    if (recent_cursor) position = graph::RecentMessagesCursor{recent_cursor->occurred_at, recent_cursor->message_id};
    auto page = run_deadline_checked(
        limits, graph::list_person_recent_messages(conn, limits, resolved->person->public_id, position, page_size));
    if (!page) return tool_fail(page.error());
    std::optional<PersonRecentCursor> next;
    if (page->next) {
      next = PersonRecentCursor{query.snapshot_token, *person_id, page_size, page->next->occurred_at, page->next->id};
    }
    auto token = encode_person_recent_cursor(query.navigation_key, next);
    if (!token) return tool_fail(token.error());
    recent_next = std::move(*token);
    reads.recent = std::move(*page);
  }
  if (plan.read_topics && person_id->size() > 256) {
    return tool_fail(invalid("The request is outside the limits this tool accepts."));
  }
  std::optional<std::string> facts_next;
  if (plan.read_profile) {
    auto page = run_deadline_checked(
        limits, graph::read_agent_person_facts(conn, limits, internal_id,
                                               facts_cursor ? std::optional(facts_cursor->fact_id) : std::nullopt));
    if (!page) return tool_fail(page.error());
    std::optional<PersonFactsCursor> next;
    if (page->next_fact_id) next = PersonFactsCursor{query.snapshot_token, *person_id, *page->next_fact_id};
    auto token = encode_person_facts_cursor(query.navigation_key, next);
    if (!token) return tool_fail(token.error());
    facts_next = std::move(*token);
    reads.facts = std::move(*page);
    auto state = run_deadline_checked(limits, graph::read_agent_profile_state(conn, limits, internal_id));
    if (!state) return tool_fail(state.error());
    reads.profile_state = *state;
  }
  auto context = run_deadline_checked(
      limits, graph::read_relationship_context(conn, limits, reads.card.public_id, plan.read_relationship_context));
  if (!context) return tool_fail(context.error());
  reads.context = std::move(*context);

  // Every text that leaves passes one sanitiser prepared over all of them.
  auto redaction = graph::load_redaction_settings(conn);
  if (!redaction) return tool_fail(query_error_to_tool_error(redaction.error()));
  const bool message_text = free_message_text_allowed(agent_output_category_mask(redaction->mcp_mask), false);
  std::vector<std::string_view> texts{reads.card.label};
  std::size_t recent_bytes = 0;
  if (reads.recent) {
    for (const auto& row : reads.recent->rows) {
      if (row.chat_label) texts.push_back(*row.chat_label);
      if (row.author_label) texts.push_back(*row.author_label);
      if (!row.deleted_observed && row.content_text) {
        const auto trimmed = trim_text(*row.content_text);
        recent_bytes += trimmed.size();
        if (message_text) texts.push_back(trimmed);
      }
    }
  }
  if (recent_bytes > kMaxSourceTextBytes) return tool_fail(invalid(kOutputBudgetMessage));
  if (reads.facts) {
    for (const auto& fact : reads.facts->facts) texts.push_back(fact.value);
  }
  auto sanitizer = prepare_answer_sanitizer(conn, limits, texts);
  if (!sanitizer) return tool_fail(sanitizer.error());

  // Assembly.
  nlohmann::ordered_json data;
  PersonView person;
  person.person_id = reads.card.public_id;
  auto name = sanitize_field(*sanitizer, reads.card.label, kNameChars);
  if (!name) return tool_fail(name.error());
  person.name = std::move(*name);
  person.tier = reads.card.tier;
  if (graph::category_permitted(KnowledgeCategory::metrics, query.consent)) {
    RelationshipView relationship;
    relationship.score = round_to_thousandths(reads.card.strength);
    relationship.direct_messages = static_cast<std::uint64_t>(std::max<std::int64_t>(reads.card.direct_count, 0));
    relationship.group_messages = static_cast<std::uint64_t>(std::max<std::int64_t>(reads.card.group_count, 0));
    relationship.shared_groups = static_cast<std::uint64_t>(std::max<std::int64_t>(reads.card.shared_group_count, 0));
    if (reads.card.last_interaction_at) relationship.last_interaction = format_unix_date(*reads.card.last_interaction_at);
    person.relationship = std::move(relationship);
  }
  data["person"] = person_json(person);
  if (plan.read_topics) data["topics"] = nlohmann::ordered_json::array();
  if (reads.recent) {
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const auto& row : reads.recent->rows) {
      if (messages.size() >= page_size) break;
      const auto trimmed = row.content_text ? trim_text(*row.content_text) : std::string_view();
      if (!row.deleted_observed && trimmed.empty()) continue;
      nlohmann::ordered_json message;
      if (row.occurred_at) {
        if (auto date = format_unix_date(*row.occurred_at)) message["date"] = *date;
      }
      const std::string_view chat =
          row.chat_is_group ? std::string_view(row.chat_label.value_or("")) : std::string_view(reads.card.label);
      auto chat_text = sanitize_field(*sanitizer, chat, kChatChars);
      if (!chat_text) return tool_fail(chat_text.error());
      message["chat"] = std::move(*chat_text);
      if (row.author_label) {
        auto from = sanitize_field(*sanitizer, *row.author_label, kChatChars);
        if (!from) return tool_fail(from.error());
        message["from"] = std::move(*from);
      }
      if (!row.deleted_observed && message_text) {
        auto text = sanitize_field(*sanitizer, trimmed, kMaxSanitizeChars);
        if (!text) return tool_fail(text.error());
        message["text"] = cut_with_ellipsis(*text, kMessageShownChars);
      }
      message["deleted_observed"] = row.deleted_observed;
      messages.push_back(std::move(message));
    }
    data["recent_messages"] = std::move(messages);
  }
  if (reads.context) {
    auto ref = derived_reference(query, EvidenceRefKind::relationship_observation, "RelationshipObservation",
                                 reads.context->public_id);
    if (!ref) return tool_fail(ref.error());
    data["relationship_observation_ref"] = std::move(*ref);
  }
  SectionStates states;
  states.relationship_layer_pending = reads.flags.relationship_pending;
  if (reads.facts) {
    nlohmann::ordered_json facts = nlohmann::ordered_json::array();
    std::map<std::pair<std::string, std::string>, std::set<std::string>> values;
    for (const auto& fact : reads.facts->facts) {
      values[{fact.facet, fact.kind}].insert(fact.value);
      const std::string id = std::to_string(fact.id);
      auto evidence = derived_reference(query, EvidenceRefKind::person_fact, "PersonFact", id);
      if (!evidence) return tool_fail(evidence.error());
      nlohmann::ordered_json item;
      item["evidenceRef"] = std::move(*evidence);
      if (fact.origin == "owner") {
        auto statement = derived_reference(query, EvidenceRefKind::owner_statement, "OwnerStatement", id);
        if (!statement) return tool_fail(statement.error());
        item["ownerStatementRef"] = std::move(*statement);
      }
      item["facet"] = fact.facet;
      item["kind"] = fact.kind;
      auto value = sanitize_source_text(*sanitizer, fact.value, kFactChars, sanitizer->policy);
      if (!value) return tool_fail(value.error());
      item["value"] = safe_text_json(*value);
      item["origin"] = fact.origin;
      item["status"] = fact.status;
      item["confidence"] = fact.confidence ? nlohmann::ordered_json(round_to_thousandths(*fact.confidence)) : nullptr;
      item["asOf"] = fact.as_of ? nlohmann::ordered_json(*fact.as_of) : nullptr;
      item["firstSeen"] = fact.first_seen ? nlohmann::ordered_json(*fact.first_seen) : nullptr;
      item["lastSeen"] = fact.last_seen ? nlohmann::ordered_json(*fact.last_seen) : nullptr;
      item["evidenceKinds"] = fact.evidence_kinds;
      facts.push_back(std::move(item));
    }
    data["facts"] = std::move(facts);
    nlohmann::ordered_json profile;
    if (!reads.profile_state) {
      std::uint32_t conflicts = 0;
      for (const auto& [key, distinct] : values) conflicts += distinct.size() > 1 ? 1 : 0;
      profile["freshness"] = "unavailable";
      profile["conflicts"] = conflicts;
      profile["conflictsPartial"] = reads.facts->next_fact_id.has_value();
    } else {
      profile["freshness"] = reads.profile_state->rebuild_pending ? "stale" : "current";
      profile["builtAt"] = reads.profile_state->built_at;
      profile["sourceChangeSeq"] = reads.profile_state->source_change_seq;
      profile["conflicts"] = reads.profile_state->conflicts;
      profile["conflictsPartial"] = false;
    }
    states.profile_freshness = profile["freshness"].get<std::string>();
    data["profile"] = std::move(profile);
  }
  data["section_freshness"] = person_section_freshness(plan, states);
  if (facts_next) data["facts_next_cursor"] = *facts_next;
  if (recent_next) data["recent_next_cursor"] = *recent_next;
  data["withheld"] = person_withheld(query, plan);

  auto closed = call.close(query, std::move(data), {}, {});
  if (!closed) return tool_fail(closed.error());
  auto answer = flat_answer(*closed);
  if (auto link = person_app_link(call.deps().deep_links, person.person_id)) answer["open_url"] = *link;
  return PeopleAnswer{std::move(answer), std::move(query)};
}

ToolAnswer call_get_person(const PeopleToolDeps& deps, const ToolArguments& args, const ToolCallScope& scope) {
  auto input = read_get_person_input(args);
  if (!input) return invalid_arguments_result();
  return call_people_tool(deps, "get_person", scope,
                          [input = std::move(*input)](PeopleCall& call) { return get_person_body(call, input); });
}

}  // namespace velk::agent::people
