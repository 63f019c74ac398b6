#include "agent-mcp/src/people/search_people_tool.h"

#include <limits>

#include "agent-mcp/src/people/people_text.h"
#include "agent-mcp/src/people/tool_input.h"
#include "velk-graph/src/person_profile/agent_people_search.h"
#include "velk-graph/src/person_profile/agent_person_profile.h"

namespace velk::agent::people {
namespace {

using graph::KnowledgeCategory;

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kDefaultWindowDays = 365;
constexpr std::uint32_t kDefaultLimit = 20;
constexpr std::size_t kNameChars = 160;
constexpr std::size_t kHeadlineChars = 80;

const std::string kPeopleCursorStale =
    "The people cursor is stale or belongs to different filters. Repeat the search.";
const std::string kRelationshipSortWarning =
    "Relationship sorting requires metrics access; results are ordered by name.";

ToolError invalid(std::string_view message) { return new_tool_error(tool_code::invalid_argument, message); }

ToolError range_error(std::string_view name, std::int64_t maximum) {
  return invalid(std::string(name) + " must be between 1 and " + std::to_string(maximum));
}

// now − days, saturating at the smallest 64-bit value.
std::int64_t days_before(std::int64_t now, std::int64_t days) {
  const std::int64_t span = days * kDay;
  if (now < std::numeric_limits<std::int64_t>::min() + span) return std::numeric_limits<std::int64_t>::min();
  return now - span;
}

bool has_activity(const SearchPeopleInput& in) {
  return in.last_contact_from_at || in.last_contact_to_at || in.quiet_for_days || in.contacted_within_days ||
         in.min_direct_messages || in.window_days || in.min_window_messages_each_way;
}

bool has_profile_filter(const SearchPeopleInput& in) {
  return in.role || in.organization || in.facet || (in.platforms && !in.platforms->empty());
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = trim_text(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

graph::PeopleOrder graph_order(ContactSort sort) {
  switch (sort) {
    case ContactSort::recent:
      return graph::PeopleOrder::recent;
    case ContactSort::name:
      return graph::PeopleOrder::name;
    default:
      return graph::PeopleOrder::strength;
  }
}

PeopleActivityFilter activity_filter(const SearchPeopleInput& in) {
  auto widen = [](const std::optional<std::uint32_t>& v) -> std::optional<std::int64_t> {
    if (!v) return std::nullopt;
    return static_cast<std::int64_t>(*v);
  };
  return {in.last_contact_from_at, in.last_contact_to_at,    widen(in.quiet_for_days),
          widen(in.contacted_within_days), widen(in.min_direct_messages), widen(in.window_days),
          widen(in.min_window_messages_each_way)};
}

// The person of a reduced row: its summary without a headline, or none when
// nothing else was in it.
void reduce_person(nlohmann::ordered_json& person) {
  auto summary = person.find("summary");
  if (summary == person.end()) return;
  summary->erase("headline");
  if (summary->empty()) person.erase("summary");
}

nlohmann::ordered_json with_people_reduced_after(const nlohmann::ordered_json& answer, std::size_t kept_whole) {
  nlohmann::ordered_json copy = answer;
  auto& people = copy["people"];
  for (std::size_t i = kept_whole; i < people.size(); ++i) reduce_person(people[i]);
  return copy;
}

}  // namespace

std::optional<SearchPeopleInput> read_search_people_input(const ToolArguments& args) {
  ToolInput in(args, {"query", "expected_snapshot", "tier", "sort", "limit", "page", "cursor", "role",
                      "organization", "facet", "platforms", "last_contact_from_at", "last_contact_to_at",
                      "quiet_for_days", "contacted_within_days", "min_direct_messages", "window_days",
                      "min_window_messages_each_way", "compact"});
  SearchPeopleInput out;
  out.query = in.text("query");
  out.expected_snapshot = in.text("expected_snapshot");
  out.tier = in.one_of("tier", kTiers);
  out.sort = in.one_of("sort", kSortOrders);
  out.limit = in.uint32("limit");
  out.page = in.uint32("page");
  out.cursor = in.text("cursor");
  out.role = in.text("role");
  out.organization = in.text("organization");
  out.facet = in.one_of("facet", kPeopleFacets);
  out.platforms = in.list_of("platforms", kPeoplePlatforms);
  out.last_contact_from_at = in.int64("last_contact_from_at");
  out.last_contact_to_at = in.int64("last_contact_to_at");
  out.quiet_for_days = in.uint32("quiet_for_days");
  out.contacted_within_days = in.uint32("contacted_within_days");
  out.min_direct_messages = in.uint32("min_direct_messages");
  out.window_days = in.uint32("window_days");
  out.min_window_messages_each_way = in.uint32("min_window_messages_each_way");
  out.compact = in.boolean("compact").value_or(false);
  if (!in.fits()) return std::nullopt;
  return out;
}

ToolResult<std::optional<ActivityWindow>> validate_activity_window(const SearchPeopleInput& in,
                                                                   std::optional<ContactActivitySort> activity_sort,
                                                                   std::int64_t now) {
  if (!has_activity(in)) {
    if (!activity_sort) return std::optional<ActivityWindow>{};
    ActivityWindow window;
    window.window_start = days_before(now, kDefaultWindowDays);
    window.activity_sort = activity_sort;
    return std::optional(window);
  }
  if ((in.last_contact_from_at && in.contacted_within_days) || (in.last_contact_to_at && in.quiet_for_days)) {
    return tool_fail(invalid("Give each last-contact bound either as a time or in days, not both"));
  }
  ActivityWindow window;
  window.from = in.last_contact_from_at;
  if (in.contacted_within_days) {
    if (*in.contacted_within_days < 1 || *in.contacted_within_days > 36500) {
      return tool_fail(range_error("contacted_within_days", 36500));
    }
    window.from = days_before(now, *in.contacted_within_days);
  }
  const std::int64_t length = in.window_days ? static_cast<std::int64_t>(*in.window_days) : kDefaultWindowDays;
  window.to = in.last_contact_to_at;
  if (in.quiet_for_days) {
    if (*in.quiet_for_days < 1 || *in.quiet_for_days > 36500) return tool_fail(range_error("quiet_for_days", 36500));
    window.to = days_before(now, *in.quiet_for_days);
  }
  if (length < 1 || length > 3650) return tool_fail(range_error("window_days", 3650));
  window.window_start = days_before(now, length);
  window.min_direct_messages = in.min_direct_messages;
  window.min_window_messages_each_way = in.min_window_messages_each_way;
  window.activity_sort = activity_sort;
  return std::optional(window);
}

ToolResult<PeopleAnswer> search_people_body(PeopleCall& call, const SearchPeopleInput& input) {
  auto started = call.start(input.expected_snapshot);
  if (!started) return tool_fail(started.error());
  AgentQuery query = std::move(*started);
  auto& conn = query.session->connection();
  const auto& limits = query.limits;

  // Arguments, in the order their refusals are decided.
  const auto text = trimmed_or_none(input.query);
  if (text && character_count(*text) > 200) return tool_fail(invalid("query is limited to 200 characters"));
  const std::uint32_t limit = input.limit.value_or(kDefaultLimit);
  if (limit < 1 || limit > 50) return tool_fail(invalid("limit must be between 1 and 50"));
  std::optional<SearchPeopleCursor> cursor;
  if (input.cursor) {
    auto opened = decode_search_people_cursor(query.navigation_key, *input.cursor);
    if (!opened) return tool_fail(opened.error());
    if (opened->snapshot != query.snapshot_token || opened->limit != limit) {
      return tool_fail(new_tool_error(tool_code::stale_cursor, kPeopleCursorStale));
    }
    if (input.page) return tool_fail(invalid("Use either page or cursor, not both"));
    cursor = std::move(*opened);
  }
  if (!cursor && input.page && *input.page > 1000) {
    return tool_fail(invalid("page must be between 0 and 1000; continue with cursor"));
  }
  const std::uint32_t page = cursor ? cursor->page : input.page.value_or(0);
  const bool metrics = graph::category_permitted(KnowledgeCategory::metrics, query.consent);
  const bool profile = graph::category_permitted(KnowledgeCategory::profile_content, query.consent);
  if (has_profile_filter(input) && !profile) {
    return tool_fail(category_disabled_error(KnowledgeCategory::profile_content));
  }
  if (has_activity(input) && !metrics) return tool_fail(category_disabled_error(KnowledgeCategory::metrics));
  const std::int64_t now =
      cursor && cursor->now ? *cursor->now
                            : static_cast<std::int64_t>(seconds_since_epoch(std::chrono::system_clock::now()));
  const auto order = effective_people_order(input.sort, metrics);
  if (!order) return tool_fail(internal_tool_error());
  auto window = validate_activity_window(input, order->activity, now);
  if (!window) return tool_fail(window.error());

  PeopleSearchFilters filters;
  filters.query = text;
  filters.tier = input.tier;
  filters.sort = input.sort;
  filters.role = trimmed_or_none(input.role);
  filters.organization = trimmed_or_none(input.organization);
  filters.facet = input.facet;
  if (input.platforms && !input.platforms->empty()) filters.platforms = input.platforms;
  filters.limit = limit;
  filters.activity = activity_filter(input);
  auto binding = people_filter_binding(filters);
  if (!binding) return tool_fail(internal_tool_error());
  if (cursor && cursor->binding != *binding) {
    return tool_fail(new_tool_error(tool_code::stale_cursor, kPeopleCursorStale));
  }

  // The search: an explicit page reads at its offset and issues no cursor.
  graph::AgentPeopleSearchRequest request;
  request.text = text;
  request.tier = input.tier;
  request.facet = filters.facet;
  request.role = filters.role;
  request.organization = filters.organization;
  if (filters.platforms) request.platforms = *filters.platforms;
  request.order = graph_order(order->sort);
  request.page_size = limit;
  const bool explicit_page = input.page.has_value() && !cursor;
  if (explicit_page) request.offset = page;
  request.filters_by_relationship = window->has_value();
  std::optional<graph::AgentPeopleCursor> position;
  if (cursor) position = graph::AgentPeopleCursor{cursor->after.public_id, request};
  auto found = run_deadline_checked(limits, graph::prepare_agent_people_search(conn, limits, request, position));
  if (!found) return tool_fail(found.error());
  if (window->has_value()) {
    // The direct-activity figures come from relationship-thread episodes,
    // which this build does not read yet: no answer rather than a wrong one.
    return tool_fail(new_tool_error(tool_code::unavailable, "Direct-activity search is not available yet."));
  }
  const std::uint64_t total = cursor ? cursor->total : found->total;

  std::optional<std::string> next_cursor;
  if (!explicit_page && found->next) {
    SearchPeopleCursor next;
    next.snapshot = query.snapshot_token;
    next.page = page + 1;
    next.limit = limit;
    next.binding = *binding;
    next.total = total;
    next.after = AgentContactKeyset{found->next->after_public_id, order->sort, metrics, order->activity};
    next.now = now;
    auto token = encode_search_people_cursor(query.navigation_key, next);
    if (!token) return tool_fail(internal_tool_error());
    next_cursor = std::move(*token);
  }

  // Texts: names, and the headlines of compact rows.
  std::map<std::string, std::string> headlines;
  if (input.compact && profile) {
    std::vector<std::string> ids;
    for (const auto& row : found->rows) ids.push_back(row.public_id);
    auto read = run_deadline_checked(limits, graph::read_compact_headlines(conn, limits, ids));
    if (!read) return tool_fail(read.error());
    headlines = std::move(*read);
  }
  std::vector<std::string_view> texts;
  for (const auto& row : found->rows) texts.push_back(row.label);
  for (const auto& [id, headline] : headlines) texts.push_back(headline);
  auto sanitizer = prepare_answer_sanitizer(conn, limits, texts);
  if (!sanitizer) return tool_fail(sanitizer.error());

  nlohmann::ordered_json people = nlohmann::ordered_json::array();
  for (const auto& row : found->rows) {
    PersonView person;
    person.person_id = row.public_id;
    auto name = sanitize_field(*sanitizer, row.label, kNameChars);
    if (!name) return tool_fail(name.error());
    person.name = std::move(*name);
    person.tier = row.tier;
    if (metrics) {
      RelationshipView relationship;
      relationship.score = round_to_thousandths(row.strength);
      relationship.direct_messages = static_cast<std::uint64_t>(std::max<std::int64_t>(row.direct_count, 0));
      relationship.group_messages = static_cast<std::uint64_t>(std::max<std::int64_t>(row.group_count, 0));
      relationship.shared_groups = static_cast<std::uint64_t>(std::max<std::int64_t>(row.shared_group_count, 0));
      if (row.last_interaction_at) relationship.last_interaction = format_unix_date(*row.last_interaction_at);
      person.relationship = std::move(relationship);
    }
    if (input.compact) {
      CompactSummaryView summary;
      if (auto it = headlines.find(row.public_id); it != headlines.end()) {
        auto headline = sanitize_field(*sanitizer, it->second, kHeadlineChars);
        if (!headline) return tool_fail(headline.error());
        if (!headline->empty()) summary.headline = std::move(*headline);
      }
      if (metrics) summary.strength = round_to_thousandths(row.strength);
      if (input.sort == "recent" && row.last_interaction_at) {
        summary.last_interaction = format_unix_date(*row.last_interaction_at);
      }
      person.summary = std::move(summary);
    }
    people.push_back(person_json(person));
  }

  std::vector<std::string> withheld;
  if (!metrics) withheld.emplace_back(graph::knowledge_category_code(KnowledgeCategory::metrics));
  if (input.compact && !profile) withheld.emplace_back(graph::knowledge_category_code(KnowledgeCategory::profile_content));
  std::vector<std::string> warnings;
  if (order->fell_back) warnings.push_back(kRelationshipSortWarning);

  nlohmann::ordered_json data;
  data["total"] = metrics ? total : 0;
  data["total_state"] = metrics ? "known" : "withheld";
  data["page"] = page;
  data["limit"] = limit;
  if (next_cursor) data["next_cursor"] = *next_cursor;
  data["people"] = std::move(people);
  data["withheld"] = std::move(withheld);
  auto closed = call.close(query, std::move(data), {}, std::move(warnings));
  if (!closed) return tool_fail(closed.error());
  return PeopleAnswer{flat_answer(*closed), std::move(query)};
}

ToolResult<nlohmann::json> fit_search_people_answer(const nlohmann::ordered_json& answer, bool compact) {
  auto measure = [](const nlohmann::ordered_json& candidate) -> ToolResult<std::optional<nlohmann::json>> {
    nlohmann::json value = candidate;
    const auto fits = answer_fits(value);
    if (!fits) return tool_fail(internal_tool_error());
    if (!*fits) return std::optional<nlohmann::json>{};
    return std::optional(std::move(value));
  };
  auto whole = measure(answer);
  if (!whole) return tool_fail(whole.error());
  if (*whole) return std::move(**whole);
  const auto oversized = new_tool_error(tool_code::invalid_argument, kOversizedAnswerMessage);
  if (!compact) return tool_fail(oversized);
  // Keep the largest number of people whole from the front that still fits.
  const std::size_t n = answer.contains("people") ? answer["people"].size() : 0;
  auto best = measure(with_people_reduced_after(answer, 0));
  if (!best) return tool_fail(best.error());
  std::size_t lo = 0;
  std::size_t hi = n;
  while (lo + 1 < hi) {
    const std::size_t mid = (lo + hi) / 2;
    auto candidate = measure(with_people_reduced_after(answer, mid));
    if (!candidate) return tool_fail(candidate.error());
    if (*candidate) {
      lo = mid;
      best = std::move(candidate);
    } else {
      hi = mid;
    }
  }
  if (!*best) return tool_fail(oversized);
  return std::move(**best);
}

ToolAnswer call_search_people(const PeopleToolDeps& deps, const ToolArguments& args, const ToolCallScope& scope) {
  auto input = read_search_people_input(args);
  if (!input) return invalid_arguments_result();
  const bool compact = input->compact;
  return call_people_tool(
      deps, "search_people", scope, [input = std::move(*input)](PeopleCall& call) { return search_people_body(call, input); },
      [compact](const nlohmann::ordered_json& answer) { return fit_search_people_answer(answer, compact); });
}

}  // namespace velk::agent::people
