#pragma once
// The SQL predicates that keep people out of owner-facing reads. They are
// written into the text of every statement that lists people, counts
// messages or aggregates conversations (never a view or an SQL function), so
// every such read embeds exactly the same condition.
//
// The expressions handed in are code constants: a column or an alias,
// optionally qualified ("person.id", "peer.person_id", "candidate.person_a").
// Anything else is a programming fault and aborts; outside input never
// reaches these texts.
#include <string>
#include <string_view>

namespace velk::graph {

// The person-visibility template: the person id is written "{alias}.id".
std::string_view person_visibility_filter_template();

// True when the person whose id is `person_id_expression` may be shown. A
// NULL person id passes. The condition first tests whether the person is a
// hiding candidate at all (hidden by the owner or a cold-mail candidate), so
// most people pass without any mail being read.
std::string person_visibility_filter(std::string_view person_id_expression);
// The template with every "{alias}" replaced: the filter on `alias`.id.
std::string person_visibility_filter_for_alias(std::string_view alias);

// True when the chat id `chat_id_expression` is not a direct chat with a
// person the owner hid. Group chats and chats with cold-mail people pass.
std::string hidden_direct_chat_filter(std::string_view chat_id_expression);

// The eligibility template, with "{alias}" for the person table alias.
std::string_view person_eligibility_predicate_template();
// True when the person row named by `alias` may be shown as a contact at all
// (no company-only card or Apple technical sender stands alone behind it).
std::string person_eligibility_predicate(std::string_view alias);

// Replaces every "{alias}" of `sql_template` by `alias` (checked as above).
std::string substitute_alias(std::string_view sql_template, std::string_view alias);
// Replaces every `placeholder` of `sql_template` by `expression`: a plain or
// qualified name, or a numbered parameter ("?1".."?999").
std::string substitute_expression(std::string_view sql_template, std::string_view placeholder,
                                  std::string_view expression);

}  // namespace velk::graph
