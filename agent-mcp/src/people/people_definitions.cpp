// The published definitions of "search_people" and "get_person".
#include "agent-mcp/src/people/get_person_tool.h"
#include "agent-mcp/src/people/search_people_tool.h"

namespace velk::agent::people {
namespace {

using schema::nullable;
using schema::Property;
using schema::ref;

nlohmann::json described(nlohmann::json schema, std::string_view description) {
  schema["description"] = description;
  return schema;
}

nlohmann::json bounded(nlohmann::json schema, std::int64_t minimum, std::int64_t maximum) {
  schema["minimum"] = minimum;
  schema["maximum"] = maximum;
  return schema;
}

nlohmann::json output_record(std::vector<Property> members) {
  auto metadata = query_metadata_properties();
  members.insert(members.end(), metadata.begin(), metadata.end());
  return schema::record(members, false);
}

}  // namespace

nlohmann::json search_people_definition() {
  auto input = schema::record(
      {{"query", described(nullable(schema::string()), "Case-insensitive name substring. Omit to browse."), false},
       {"expected_snapshot", described(nullable(schema::string()), "Snapshot token from the first page."), false},
       {"tier", described(nullable(ref("Tier")), "Filter by tier."), false},
       {"sort", described(nullable(ref("SortOrder")), "Result order. Defaults to `strength`."), false},
       {"limit", described(bounded(nullable(schema::uint32()), 1, 50), "Page size, 1–50. Defaults to 20."), false},
       {"page", described(bounded(nullable(schema::uint32()), 0, 1000), "Zero-based page number. Defaults to 0."),
        false},
       {"cursor", described(nullable(schema::string()), "Previous page's cursor. Replaces `page`."), false},
       {"role", described(nullable(schema::string()), "Requires profile access."), false},
       {"organization", nullable(schema::string()), false},
       {"facet", nullable(ref("PeopleFacet")), false},
       {"platforms", nullable(schema::array_of(ref("PeoplePlatform"))), false},
       {"last_contact_from_at",
        described(nullable(schema::int64()), "Earliest direct contact, Unix time. Needs metrics."), false},
       {"last_contact_to_at", described(nullable(schema::int64()), "Latest direct contact, Unix time."), false},
       {"quiet_for_days",
        described(bounded(nullable(schema::uint32()), 1, 36500), "No direct contact for at least this many days."),
        false},
       {"contacted_within_days",
        described(bounded(nullable(schema::uint32()), 1, 36500), "Direct contact within this many days."), false},
       {"min_direct_messages", described(nullable(schema::uint32()), "Minimum all-time direct messages."), false},
       {"window_days", described(bounded(nullable(schema::uint32()), 1, 3650), "Two-way window days (default 365)."),
        false},
       {"min_window_messages_each_way",
        described(nullable(schema::uint32()), "Minimum window messages from each side."), false},
       {"compact", described(nlohmann::json{{"type", "boolean"}, {"default", false}}, "Compact rows."), false}},
      true);
  const schema::Definitions input_defs = {{"PeopleFacet", people_facet_schema()},
                                          {"PeoplePlatform", people_platform_schema()},
                                          {"SortOrder", sort_order_schema()},
                                          {"Tier", tier_schema()}};
  auto output = output_record(
      {{"total", schema::uint64()},
       {"total_state",
        described(schema::string(), "`withheld` makes the legacy numeric field explicit when metrics are off.")},
       {"page", schema::uint32()},
       {"limit", schema::uint32()},
       {"next_cursor", nullable(schema::string()), false},
       {"people", schema::array_of(ref("Person"))},
       {"withheld", described(schema::array_of(schema::string()),
                              "Policy categories the owner has not shared; their fields are absent.")}});
  return tool_definition("search_people", "Search people",
                         "Find people by name, tier, profile or direct activity. Use compact=true to shortlist, then "
                         "get_person for detail. Knowledge v2 can match claims and vectors.",
                         *schema::finish_input_schema(std::move(input), input_defs),
                         schema::finish_output_schema(std::move(output), person_output_definitions()));
}

nlohmann::json get_person_definition() {
  auto input = schema::record(
      {{"person_id", described(schema::string(), "A `person_id` returned by `search_people` or `find_connection_path`.")},
       {"recent_messages",
        described(bounded(nullable(schema::uint32()), 1, 20),
                  "How many recent messages to include when message content is shared, 1–20.\nDefaults to 5."),
        false},
       {"sections",
        described(nullable(schema::array_of(ref("PersonSection"))),
                  "Optional response sections. Omitting it preserves the compact legacy\nresponse; selected sections "
                  "never widen policy permissions."),
        false},
       {"facts_cursor", nullable(schema::string()), false},
       {"recent_cursor", nullable(schema::string()), false}},
      true);

  auto defs = person_output_definitions();
  defs["PersonSection"] = person_section_schema();
  defs["SafeText"] = safe_text_schema();
  defs["Behaviour"] = described(
      schema::record(
          {{"initiation_ratio", described(nullable(schema::number()), "Share of conversations the person started, 0–1."),
            false},
           {"reciprocity", nullable(schema::number()), false},
           {"responsiveness", nullable(schema::number()), false},
           {"their_reply_hours_median",
            described(nullable(schema::number()), "Median hours before the person replies to the owner."), false},
           {"owner_reply_hours_median",
            described(nullable(schema::number()), "Median hours before the owner replies to the person."), false},
           {"days_since_last_contact", nullable(schema::int64()), false},
           {"temperature", described(schema::string(), "insufficient_data, cold, cooling, steady, warming or hot.")},
           {"conversations", described(schema::uint64(), "Conversations the metrics were computed over.")}},
          false),
      "Behavioural metrics over conversation episodes. A missing field means\n\"not enough evidence to measure\", "
      "never zero.");
  defs["Context"] = schema::record(
      {{"kind", described(nullable(schema::string()), "family, work, client, community or unknown; absent when undecided."),
        false},
       {"source", described(schema::string(),
                            "`derived` when inferred, `pending` when nothing has been derived yet.\nThe context the "
                            "owner's spheres imply is the owner's statement and is\nnever reported (ADR-183); `owner` "
                            "and `needs_owner_decision` remain in\nthe vocabulary for compatibility only.")}},
      false);
  defs["Topic"] = schema::record(
      {{"label", described(schema::string(), "Keywords naming the topic; empty when the cluster has no label yet.")},
       {"weight", described(schema::number(), "Share of the person's conversations in this topic, 0–1.")},
       {"conversations", schema::uint64()}},
      false);
  defs["Message"] = schema::record(
      {{"date", nullable(schema::string()), false},
       {"chat", described(schema::string(), "The chat's name: the person's name for a private chat, else the group.")},
       {"from", nullable(schema::string()), false},
       {"text", described(nullable(schema::string()), "Absent when the message was deleted in Telegram."), false},
       {"deleted_observed",
        described(schema::boolean(),
                  "The counterpart deleted this message in Telegram. The workspace keeps\nit, but its text is never "
                  "handed to an agent, whose model provider is\noff the device.")}},
      false);
  defs["RelationshipBriefView"] = schema::record({{"status", schema::string()},
                                                  {"builtAt", schema::int64()},
                                                  {"partial", schema::boolean()},
                                                  {"includesMail", schema::boolean()},
                                                  {"items", schema::array_of(ref("BriefItemView"))}},
                                                 false);
  defs["BriefItemView"] = schema::record({{"kind", schema::string()},
                                          {"owedBy", nullable(schema::string()), false},
                                          {"text", ref("SafeText")},
                                          {"source", schema::string()},
                                          {"evidenceRef", schema::string()},
                                          {"date", nullable(schema::string()), false}},
                                         false);
  defs["CommitmentItemView"] = schema::record({{"owedBy", schema::string()},
                                               {"text", ref("SafeText")},
                                               {"status", schema::string()},
                                               {"basis", schema::string()},
                                               {"source", schema::string()},
                                               {"includesMail", schema::boolean()},
                                               {"evidenceRef", schema::string()},
                                               {"dueDate", nullable(schema::string()), false},
                                               {"date", nullable(schema::string()), false}},
                                              false);
  defs["RelationshipThreadView"] = schema::record({{"channels", schema::array_of(ref("ThreadChannelView"))},
                                                   {"cadenceDays", nullable(schema::uint32()), false},
                                                   {"state", nullable(schema::string()), false},
                                                   {"daysSinceLast", nullable(schema::int64()), false}},
                                                  false);
  defs["ThreadChannelView"] =
      schema::record({{"channel", schema::string()}, {"lastActive", nullable(schema::string()), false}}, false);
  defs["ExpertiseSignal"] = schema::record({{"facet", schema::string()},
                                            {"signal", schema::string()},
                                            {"choice", nullable(schema::string()), false},
                                            {"level", schema::number()},
                                            {"status", schema::string()},
                                            {"evidenceRef", schema::string()}},
                                           false);
  defs["PersonFact"] = schema::record({{"evidenceRef", schema::string()},
                                       {"ownerStatementRef", nullable(schema::string()), false},
                                       {"facet", schema::string()},
                                       {"kind", schema::string()},
                                       {"value", ref("SafeText")},
                                       {"origin", schema::string()},
                                       {"status", schema::string()},
                                       {"confidence", nullable(schema::number())},
                                       {"asOf", nullable(schema::int64())},
                                       {"firstSeen", nullable(schema::int64())},
                                       {"lastSeen", nullable(schema::int64())},
                                       {"evidenceKinds", schema::array_of(schema::string())}},
                                      false);
  defs["ProfileStatus"] = schema::record({{"freshness", schema::string()},
                                          {"builtAt", nullable(schema::int64()), false},
                                          {"sourceChangeSeq", nullable(schema::int64()), false},
                                          {"conflicts", schema::uint32()},
                                          {"conflictsPartial", schema::boolean()}},
                                         false);
  defs["PersonSectionFreshness"] = schema::record(
      {{"section", ref("PersonSection")}, {"status", schema::string()}, {"reason", nullable(schema::string()), false}},
      false);

  auto output = output_record(
      {{"person", ref("Person")},
       {"behaviour", nullable(ref("Behaviour")), false},
       {"context", nullable(ref("Context")), false},
       {"topics", nullable(schema::array_of(ref("Topic"))), false},
       {"recent_messages", nullable(schema::array_of(ref("Message"))), false},
       {"relationship_observation_ref", nullable(schema::string()), false},
       {"relationship_brief", nullable(ref("RelationshipBriefView")), false},
       {"commitments", nullable(schema::array_of(ref("CommitmentItemView"))), false},
       {"relationship_thread", nullable(ref("RelationshipThreadView")), false},
       {"expertise", nullable(schema::array_of(ref("ExpertiseSignal"))), false},
       {"facts", described(nullable(schema::array_of(ref("PersonFact"))),
                           "Current profile facts are present only when the versioned profile\nconsent is enabled. Each "
                           "item carries an opaque ref for get_evidence."),
        false},
       {"profile", described(nullable(ref("ProfileStatus")),
                             "Profile freshness is explicit so a missing/stale card is not confused\nwith a person who "
                             "has no facts."),
        false},
       {"section_freshness", described(schema::array_of(ref("PersonSectionFreshness")),
                                       "Freshness is independent for each derived section. A stale section may\n"
                                       "contain last-built values, with a machine-readable reason.")},
       {"facts_next_cursor", nullable(schema::string()), false},
       {"recent_next_cursor", nullable(schema::string()), false},
       {"withheld", schema::array_of(schema::string())}});
  output["properties"]["open_url"] = nullable(schema::string());
  return tool_definition(
      "get_person", "Get person",
      "Shared person fields: tiers, measured relationships/behaviour, context, profile facts/evidence, topics and recent "
      "summaries; withheld marks denied categories. Opt-in brief/expertise are inferred; brief cites messages, owed_by "
      "and relationship thread. Recent summaries lack message refs. For sourced meeting context use search_messages "
      "then get_message_context; keep evidence refs/dates; historical or unknown context is not current knowledge.",
      *schema::finish_input_schema(std::move(input), {{"PersonSection", person_section_schema()}}),
      schema::finish_output_schema(std::move(output), defs));
}

}  // namespace velk::agent::people
