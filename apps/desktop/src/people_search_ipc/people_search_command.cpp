#include "apps/desktop/src/people_search_ipc/people_search_command.h"

#include <array>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/contacts_ipc/contact_list_commands.h"
#include "apps/desktop/src/people_search_ipc/search_arguments.h"
#include "velk-graph/src/people_search/people_search_engine.h"

namespace velk::desktop::people_search {
namespace {

namespace ps = graph::people_search;

constexpr std::array<std::string_view, 8> kQueryKeys = {"text",          "contacts",      "mode",
                                                        "rerank",        "peopleLimit",   "hitsPerPerson",
                                                        "contextIntent", "contextSource"};
constexpr std::array<std::string_view, 5> kIntents = {"mixed", "conversation", "experience", "participation",
                                                      "approach"};
constexpr std::array<std::string_view, 7> kSources = {"telegram", "whatsapp", "linkedin", "facebook",
                                                      "twitter",  "gmail",    "apple_mail"};

struct PeopleQuery {
  ps::PeopleSearchRequest request;
  std::uint8_t mode = 0;
  std::optional<ps::ContextRequest> context;
};

std::optional<std::string> enum_text(FieldReader& read, std::string_view key, std::span<const std::string_view> values) {
  auto text = read.optional_text(key);
  if (text && std::find(values.begin(), values.end(), *text) == values.end()) {
    read.refuse(key, "unknown value");
    return std::nullopt;
  }
  return text;
}

std::expected<PeopleQuery, CommandError> read_people_query(const CommandCall& call) {
  const auto& args = call.arguments;
  const auto given = args.is_object() ? args.find("query") : args.end();
  std::optional<nlohmann::json> object;
  if (given != args.end()) {
    object = query_object(*given, {kQueryKeys[0], kQueryKeys[1], kQueryKeys[2], kQueryKeys[3], kQueryKeys[4],
                                   kQueryKeys[5], kQueryKeys[6], kQueryKeys[7]});
  }
  if (!object) return std::unexpected(argument_error(call.name(), "query", "expected an object"));
  FieldReader read(call.name(), "query", *object);
  for (const auto& [key, value] : object->items()) {
    if (std::find(kQueryKeys.begin(), kQueryKeys.end(), key) == kQueryKeys.end()) read.refuse(key, "unknown key");
  }
  PeopleQuery query;
  query.request.text = read.text("text");
  const auto* contacts = read.value("contacts", true);
  if (contacts != nullptr && !contacts->is_object()) read.refuse("contacts", "expected an object");
  if (contacts != nullptr && contacts->is_object()) {
    if (const auto v = contacts->find("visibility"); v != contacts->end() && !v->is_null()) {
      if (!v->is_string() || (*v != "visible" && *v != "hidden" && *v != "all")) {
        read.refuse("contacts.visibility", "unknown value");
      } else {
        query.request.visibility = v->get<std::string>();
      }
    }
  }
  const std::string mode = read.text("mode");
  if (!read.error() && mode != "auto" && mode != "exact") read.refuse("mode", "unknown value");
  // "exact" is the full-text search alone.
  query.mode = mode == "exact" ? 1 : 0;
  query.request.lexical_only = mode == "exact";
  query.request.rerank = read.boolean("rerank");
  query.request.people_limit = static_cast<std::uint32_t>(read.unsigned_integer("peopleLimit", 32));
  query.request.hits_per_person = static_cast<std::uint32_t>(read.unsigned_integer("hitsPerPerson", 32));
  auto intent = enum_text(read, "contextIntent", kIntents);
  auto source = enum_text(read, "contextSource", kSources);
  if (read.error()) return std::unexpected(*read.error());
  if (intent || source) query.context = ps::ContextRequest{intent, source, {}};
  return query;
}

std::string_view retrieval_mode_text(std::uint8_t mode) {
  switch (mode) {
    case 2:
      return "hybrid";
    case 1:
      return "semantic_only";
    default:
      return "lexical_only";
  }
}

ReplyJson answer_json(const ps::PeopleSearchAnswer& answer) {
  ReplyJson people = ReplyJson::array();
  for (const auto& person : answer.people) {
    ReplyJson hits = ReplyJson::array();
    for (const auto& hit : person.hits) {
      ReplyJson h = ReplyJson::object();
      h["evidence"] = evidence_hit_json(hit.message);
      h["snippet"] = hit.snippet;
      h["matchKind"] = hit.match_kind;
      h["chatKind"] = hit.chat_kind;
      h["platform"] = hit.platform;
      if (hit.chunk_id) h["chunkId"] = *hit.chunk_id;
      hits.push_back(std::move(h));
    }
    ReplyJson p = ReplyJson::object();
    p["contact"] = contacts::contact_row_json(person.contact);
    p["hitCount"] = person.hit_count;
    p["hits"] = std::move(hits);
    people.push_back(std::move(p));
  }
  ReplyJson out = ReplyJson::object();
  out["people"] = std::move(people);
  out["totalPeople"] = answer.total_people;
  out["totalHits"] = answer.total_hits;
  out["poolTruncated"] = answer.pool_truncated;
  out["mode"] = retrieval_mode_text(answer.retrieval_mode);
  out["degradedReason"] = answer.degraded_reason ? ReplyJson(*answer.degraded_reason) : ReplyJson(nullptr);
  if (answer.reranker) out["reranker"] = *answer.reranker;
  if (answer.context_ranking_unavailable) out["contextRankingUnavailable"] = true;
  out["stale"] = answer.projection_stale;
  if (answer.lexical_people) out["lexicalPeople"] = *answer.lexical_people;
  return out;
}

void search_people(CommandCall call, Responder reply) {
  auto query = read_people_query(call);
  if (!query) {
    reply.answer(std::unexpected(query.error()));
    return;
  }
  auto app = call.state<AppState>();
  if (!app) {
    reply.answer(std::unexpected(app.error()));
    return;
  }
  run_on_workspace(call, std::move(reply),
                   [query = std::move(*query), app = *app](const graph::Store& store) -> graph::StoreResult<ReplyJson> {
                     // Only the newest interactive search runs to its end.
                     const auto cancel = app->interactive_search_stop->begin_search();
                     ps::PeopleSearchServices services{store};
                     auto answer = ps::run_people_search(services, query.request, query.mode, *cancel, query.context);
                     if (!answer) return std::unexpected(answer.error());
                     return answer_json(*answer);
                   });
}

}  // namespace

void register_people_search_command(CommandRegistry& registry) {
  (void)registry.add_body("search_people", search_people);
}

}  // namespace velk::desktop::people_search
