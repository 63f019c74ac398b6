#include "velk-graph/src/people/visibility.h"

#include <cstdlib>

namespace velk::graph {
namespace {

constexpr std::string_view kPlaceholder = "{alias}";

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// A plain or qualified SQL name: name or name.name. These texts are spliced
// into statements, so nothing else is accepted.
bool is_sql_name_path(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    if (i >= text.size() || !is_name_start(text[i])) return false;
    while (i < text.size() && is_name_char(text[i])) ++i;
    ++parts;
    if (i == text.size()) return parts <= 2;
    if (text[i] != '.') return false;
    ++i;
  }
}

void require_name_path(std::string_view text) {
  if (!is_sql_name_path(text)) std::abort();
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Whether the current mail revision `vis_mail`/`vis_revision` (account
// `vis_mail_account`) counts as personal: the first of five tests that gives
// a value decides; none gives "not personal".
#define VELK_MAIL_COUNTS_AS_PERSONAL                                                                              \
  "COALESCE("                                                                                                     \
  "(SELECT vis_mail_verdict.verdict<>'not_personal' FROM gmail_mail_owner_override vis_mail_verdict "             \
  "WHERE vis_mail_verdict.account_external_id=vis_mail_account.external_id "                                      \
  "AND vis_mail_verdict.stable_key=vis_mail.stable_key),"                                                         \
  "(SELECT vis_sender_verdict.verdict IN ('personal','professional','person') "                                   \
  "FROM identity_identifier vis_sender_link JOIN identifier vis_sender_address "                                  \
  "ON vis_sender_address.id=vis_sender_link.identifier_id AND vis_sender_address.kind='email' "                   \
  "JOIN gmail_correspondent_override vis_sender_verdict "                                                         \
  "ON vis_sender_verdict.account_external_id=vis_mail_account.external_id "                                       \
  "AND vis_sender_verdict.normalized_address=vis_sender_address.value_norm "                                      \
  "WHERE vis_sender_link.identity_id=vis_mail.from_identity_id LIMIT 1),"                                         \
  "(SELECT vis_any_verdict.verdict IN ('personal','professional','person') "                                      \
  "FROM identity_identifier vis_any_link JOIN identifier vis_any_address "                                        \
  "ON vis_any_address.id=vis_any_link.identifier_id AND vis_any_address.kind='email' "                            \
  "JOIN gmail_correspondent_override vis_any_verdict "                                                            \
  "ON vis_any_verdict.account_external_id='*' AND vis_any_verdict.normalized_address=vis_any_address.value_norm " \
  "WHERE vis_any_link.identity_id=vis_mail.from_identity_id LIMIT 1),"                                            \
  "(SELECT vis_class.classifier_version<=6 AND vis_class.category IN ('personal','professional') "                \
  "AND vis_class.retained_class<>'technical' FROM gmail_mail_classification vis_class "                           \
  "WHERE vis_class.revision_id=vis_revision.id AND vis_class.classifier_version>=5),"                             \
  "(vis_revision.review_reasons_json='[]' AND NOT EXISTS(SELECT 1 FROM json_each(vis_revision.labels_json) "      \
  "vis_label WHERE upper(replace(vis_label.value,' ','_')) "                                                      \
  "IN ('CATEGORY_PROMOTIONS','CATEGORY_FORUMS','SPAM','TRASH'))),"                                                \
  "0)"

constexpr std::string_view kVisibilityTemplate =
    "(COALESCE({alias}.id IN (SELECT vis_hidden.person_id FROM person_owner_state vis_hidden "
    "WHERE vis_hidden.hidden=1) OR {alias}.id IN (SELECT vis_candidate.person_id FROM mail_cold_candidate "
    "vis_candidate),0)=0 OR NOT ("
    // Hidden by the owner.
    "EXISTS(SELECT 1 FROM person_owner_state vis_state WHERE vis_state.person_id={alias}.id "
    "AND vis_state.hidden=1)"
    // A verified cold-mail candidate while the verdicts are valid.
    " OR EXISTS(SELECT 1 FROM mail_cold_candidate vis_cold JOIN mail_cold_verdict_state vis_verdict_state "
    "ON vis_verdict_state.id=1 AND vis_verdict_state.valid_version=1 "
    "WHERE vis_cold.person_id={alias}.id AND vis_cold.verified=1)"
    // Known only as a recipient of the owner's mail that never wrote back.
    " OR (EXISTS(SELECT 1 FROM source_identity vis_gmail_identity INDEXED BY source_identity_by_person "
    "JOIN source_account vis_gmail_account ON vis_gmail_account.id=vis_gmail_identity.account_id "
    "WHERE vis_gmail_identity.person_id={alias}.id AND vis_gmail_account.platform='gmail' "
    "AND vis_gmail_identity.is_owner=0)"
    " AND NOT EXISTS(SELECT 1 FROM source_identity vis_other_identity INDEXED BY source_identity_by_person "
    "JOIN source_account vis_other_account ON vis_other_account.id=vis_other_identity.account_id "
    "WHERE vis_other_identity.person_id={alias}.id AND (vis_other_account.platform<>'gmail' "
    "OR vis_other_identity.is_owner=1))"
    " AND EXISTS(SELECT 1 FROM source_identity vis_recipient INDEXED BY source_identity_by_person "
    "JOIN gmail_mail_party vis_recipient_party INDEXED BY gmail_party_identity_role "
    "ON vis_recipient_party.identity_id=vis_recipient.id AND vis_recipient_party.role IN ('to','cc','bcc') "
    "JOIN gmail_mail vis_sent ON vis_sent.current_revision_id=vis_recipient_party.revision_id "
    "JOIN gmail_mail_party vis_owner_from ON vis_owner_from.revision_id=vis_recipient_party.revision_id "
    "AND vis_owner_from.role='from' "
    "JOIN source_identity vis_owner_from_identity ON vis_owner_from_identity.id=vis_owner_from.identity_id "
    "WHERE vis_recipient.person_id={alias}.id AND EXISTS(SELECT 1 FROM source_identity vis_sent_owner "
    "WHERE vis_sent_owner.account_id=vis_sent.account_id AND vis_sent_owner.is_owner=1 "
    "AND vis_sent_owner.person_id=vis_owner_from_identity.person_id))"
    " AND NOT EXISTS(SELECT 1 FROM source_identity vis_writer INDEXED BY source_identity_by_person "
    "JOIN gmail_mail_party vis_writer_party INDEXED BY gmail_party_identity_role "
    "ON vis_writer_party.identity_id=vis_writer.id AND vis_writer_party.role='from' "
    "JOIN gmail_mail vis_mail ON vis_mail.current_revision_id=vis_writer_party.revision_id "
    "AND vis_mail.occurred_at IS NOT NULL "
    "JOIN gmail_mail_revision vis_revision ON vis_revision.id=vis_writer_party.revision_id "
    "JOIN source_account vis_mail_account ON vis_mail_account.id=vis_mail.account_id "
    "WHERE vis_writer.person_id={alias}.id AND EXISTS(SELECT 1 FROM source_identity vis_mail_owner "
    "JOIN source_identity vis_owner_identity INDEXED BY source_identity_by_person "
    "ON vis_owner_identity.person_id=vis_mail_owner.person_id "
    "JOIN gmail_mail_party vis_owner_party INDEXED BY gmail_party_identity "
    "ON vis_owner_party.identity_id=vis_owner_identity.id AND vis_owner_party.revision_id=vis_revision.id "
    "WHERE vis_mail_owner.account_id=vis_mail.account_id AND vis_mail_owner.is_owner=1 "
    "AND vis_owner_party.role IN ('to','cc')) AND " VELK_MAIL_COUNTS_AS_PERSONAL ")"
    ")))";

#undef VELK_MAIL_COUNTS_AS_PERSONAL

// A source identity `elig` that may not stand for a contact by itself.
#define VELK_IDENTITY_INELIGIBLE(I)                                                                          \
  "((EXISTS(SELECT 1 FROM address_book_card elig_company WHERE elig_company.identity_id=" I ".id "           \
  "AND elig_company.is_company=1) AND NOT EXISTS(SELECT 1 FROM address_book_card elig_person "               \
  "WHERE elig_person.identity_id=" I ".id AND elig_person.is_company=0 "                                     \
  "AND elig_person.observation_state='current'))"                                                            \
  " OR EXISTS(SELECT 1 FROM source_account elig_apple WHERE elig_apple.id=" I ".account_id "                 \
  "AND elig_apple.platform='apple' AND (" I ".external_id LIKE 'sender:%' OR " I ".external_id LIKE 'biz:%' " \
  "OR (EXISTS(SELECT 1 FROM apple_handle_class elig_class WHERE elig_class.account_id=" I ".account_id "     \
  "AND elig_class.identity_id=" I ".id AND (elig_class.class='technical' OR elig_class.technical_count>0)) " \
  "AND NOT EXISTS(SELECT 1 FROM identity_identifier elig_link JOIN identifier elig_address "                 \
  "ON elig_address.id=elig_link.identifier_id WHERE elig_link.identity_id=" I ".id "                         \
  "AND elig_link.valid_to IS NULL AND elig_link.provenance='archive' "                                       \
  "AND elig_address.kind IN ('phone','email') AND (elig_link.observation_key LIKE 'apple:address:calls:%' "  \
  "OR elig_link.observation_key LIKE 'apple:address:calendar:%'))))))"

constexpr std::string_view kEligibilityTemplate =
    "(NOT EXISTS(SELECT 1 FROM source_identity elig_any INDEXED BY source_identity_by_person "
    "WHERE elig_any.person_id={alias}.id AND " VELK_IDENTITY_INELIGIBLE("elig_any") ")"
    " OR EXISTS(SELECT 1 FROM source_identity elig_kept INDEXED BY source_identity_by_person "
    "JOIN source_account elig_kept_account ON elig_kept_account.id=elig_kept.account_id "
    "WHERE elig_kept.person_id={alias}.id AND NOT " VELK_IDENTITY_INELIGIBLE("elig_kept")
    " AND (elig_kept_account.platform<>'manual' "
    "OR trim(COALESCE(elig_kept.label,''),' '||char(9,10,11,12,13))<>'' "
    "OR EXISTS(SELECT 1 FROM identity_identifier elig_owner_link WHERE elig_owner_link.identity_id=elig_kept.id "
    "AND elig_owner_link.valid_to IS NULL AND elig_owner_link.provenance='owner'))))";

#undef VELK_IDENTITY_INELIGIBLE

}  // namespace

std::string_view person_visibility_filter_template() { return kVisibilityTemplate; }

std::string person_visibility_filter(std::string_view person_id_expression) {
  require_name_path(person_id_expression);
  return replace_all(kVisibilityTemplate, "{alias}.id", person_id_expression);
}

std::string person_visibility_filter_for_alias(std::string_view alias) {
  return substitute_alias(kVisibilityTemplate, alias);
}

std::string hidden_direct_chat_filter(std::string_view chat_id_expression) {
  require_name_path(chat_id_expression);
  std::string out(chat_id_expression);
  out +=
      " NOT IN (SELECT hidden_chat.id FROM chat hidden_chat JOIN source_identity hidden_peer "
      "ON hidden_peer.id=hidden_chat.direct_peer_identity_id JOIN person_owner_state hidden_state "
      "ON hidden_state.person_id=hidden_peer.person_id AND hidden_state.hidden=1)";
  return out;
}

std::string_view person_eligibility_predicate_template() { return kEligibilityTemplate; }

std::string person_eligibility_predicate(std::string_view alias) {
  return substitute_alias(kEligibilityTemplate, alias);
}

std::string substitute_alias(std::string_view sql_template, std::string_view alias) {
  require_name_path(alias);
  if (alias.find('.') != std::string_view::npos) std::abort();
  return replace_all(sql_template, kPlaceholder, alias);
}

std::string substitute_expression(std::string_view sql_template, std::string_view placeholder,
                                  std::string_view expression) {
  const bool parameter = expression.size() >= 2 && expression.size() <= 4 && expression[0] == '?' &&
                         expression.find_first_not_of("0123456789", 1) == std::string_view::npos;
  if (!parameter) require_name_path(expression);
  return replace_all(sql_template, placeholder, expression);
}

}  // namespace velk::graph
