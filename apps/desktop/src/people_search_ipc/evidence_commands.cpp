#include "apps/desktop/src/people_search_ipc/evidence_commands.h"

#include <cmath>

#include "apps/desktop/src/people_search_ipc/search_arguments.h"

namespace velk::desktop::people_search {
namespace {

namespace ev = graph::evidence;

std::expected<ev::EvidenceSearchQuery, CommandError> read_evidence_query(const CommandCall& call) {
  const auto& args = call.arguments;
  const auto given = args.is_object() ? args.find("query") : args.end();
  std::optional<nlohmann::json> object;
  if (given != args.end()) {
    object = query_object(*given, {"query", "page", "pageSize", "authorIdentityId", "chatId", "artifactId",
                                   "occurredAtOrAfter", "occurredAtOrBefore"});
  }
  if (!object) return std::unexpected(argument_error(call.name(), "query", "expected an object"));
  FieldReader read(call.name(), "query", *object);
  ev::EvidenceSearchQuery query;
  query.query = read.text("query");
  query.page = read.unsigned_integer("page");
  query.page_size = read.unsigned_integer("pageSize");
  query.author_identity_id = read.optional_text("authorIdentityId");
  query.chat_id = read.optional_text("chatId");
  query.artifact_id = read.optional_text("artifactId");
  query.occurred_at_or_after = read.optional_signed("occurredAtOrAfter");
  query.occurred_at_or_before = read.optional_signed("occurredAtOrBefore");
  if (read.error()) return std::unexpected(*read.error());
  return query;
}

ReplyJson page_json(const ev::EvidenceSearchPage& page) {
  ReplyJson items = ReplyJson::array();
  for (const auto& hit : page.items) {
    ReplyJson item = ReplyJson::object();
    item["evidence"] = evidence_hit_json(hit.message);
    item["snippet"] = hit.snippet;
    item["rank"] = std::isfinite(hit.rank) ? ReplyJson(hit.rank) : ReplyJson(nullptr);
    items.push_back(std::move(item));
  }
  ReplyJson out = ReplyJson::object();
  out["items"] = std::move(items);
  out["total"] = page.total;
  out["page"] = page.page;
  out["pageSize"] = page.page_size;
  return out;
}

void search_evidence(CommandCall call, Responder reply) {
  auto query = read_evidence_query(call);
  if (!query) {
    reply.answer(std::unexpected(query.error()));
    return;
  }
  run_on_workspace(call, std::move(reply),
                   [query = std::move(*query)](const graph::Store& store) -> graph::StoreResult<ReplyJson> {
                     auto page = ev::search_message_evidence(store, query);
                     if (!page) return std::unexpected(page.error());
                     return page_json(*page);
                   });
}

void evidence_readiness(CommandCall call, Responder reply) {
  run_on_workspace(call, std::move(reply), [](const graph::Store& store) -> graph::StoreResult<ReplyJson> {
    auto counts = ev::count_current_revision_evidence(store);
    if (!counts) return std::unexpected(counts.error());
    ReplyJson out = ReplyJson::object();
    out["completeCurrentRevisions"] = counts->complete_current_revisions;
    out["rebuildRequiredCurrentRevisions"] = counts->rebuild_required_current_revisions;
    return out;
  });
}

}  // namespace

void register_evidence_commands(CommandRegistry& registry) {
  (void)registry.add_body("search_evidence", search_evidence);
  (void)registry.add_body("evidence_readiness", evidence_readiness);
}

}  // namespace velk::desktop::people_search
