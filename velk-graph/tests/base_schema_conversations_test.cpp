// Constraints of the conversation store: chats, messages with their
// revisions, observations and participants, and the aggregates beside them.
#include <gtest/gtest.h>

#include "velk-graph/tests/support/base_schema_cases.h"

namespace velk::graph {
namespace {

using test::SchemaCase;

class BaseSchemaConversations : public test::BaseSchemaDatabase {
 protected:
  // Chat 1 holds messages 1 and 2, each with one current revision; message 1
  // also has observations, a participant, a deletion record, a canonical
  // event and is the latest message of a group aggregate. Chat 2 is empty.
  const char* seed() const override {
    return R"SQL(
INSERT INTO source_account(id, platform, external_id, owner_label, created_at) VALUES (1, 'telegram', 'tg-1', 'Me', 100);
INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES (1, 'p-1', 'owner', 100, 100), (2, 'p-2', 'contact', 100, 100);
INSERT INTO source_identity(id, public_id, account_id, external_id, person_id) VALUES (1, 'i-1', 1, 'u1', 1), (2, 'i-2', 1, 'u2', 2);
INSERT INTO artifact_blob(id, byte_size, state, created_at) VALUES ('a-1', 0, 'ready', 100), ('a-2', 0, 'ready', 100);
INSERT INTO chat(id, public_id, account_id, external_id, kind, direct_peer_identity_id) VALUES
  (1, 'c-1', 1, 'chat-1', 'private', 2), (2, 'c-2', 1, 'chat-2', 'private', NULL);
INSERT INTO message(id, account_id, chat_id, external_id, message_type, author_identity_id, occurred_at, current_revision_id) VALUES
  (1, 1, 1, 'm1', 'text', 2, 100, 1), (2, 1, 1, 'm2', 'text', 1, 110, 2);
INSERT INTO message_revision(id, message_id, revision_no, content_hash, artifact_id, is_current, search_text) VALUES
  (1, 1, 1, 'h1', 'a-1', 1, 'hello'), (2, 2, 1, 'h2', 'a-1', 1, 'bye');
INSERT INTO message_artifact_observation(message_id, artifact_id) VALUES (1, 'a-1'), (1, 'a-2'), (2, 'a-1');
INSERT INTO message_participant(message_id, identity_id, role) VALUES (1, 1, 'to');
INSERT INTO message_deletion_observation(message_id, artifact_id, observed_at) VALUES (1, 'a-2', 120);
INSERT INTO canonical_linkedin_event(message_id, owner_person_id, author_person_id, conversation, container_kind,
                                     interaction_eligible, occurred_at, account_keys) VALUES (1, 1, 2, 'conv', 'dm', 1, 100, 'k');
INSERT INTO canonical_linkedin_participant(message_id, person_id) VALUES (1, 1), (1, 2);
INSERT INTO person_group_aggregate(person_id, platform, chat_external_id, message_count, latest_message_id)
  VALUES (2, 'telegram', 'chat-1', 1, 1);
INSERT INTO chat_artifact_observation(chat_id, artifact_id) VALUES (1, 'a-1');
INSERT INTO graph_edge_aggregate(account_id, edge_kind, source_identity_id, target_identity_id, target_chat_id, message_count)
  VALUES (1, 'direct', 2, 1, 1, 1);
)SQL";
  }
};

#define NEW_REVISION "INSERT INTO message_revision(message_id, revision_no, content_hash, artifact_id, is_current) VALUES "
#define NEW_EDGE                                                                                                   \
  "INSERT INTO graph_edge_aggregate(account_id, edge_kind, source_identity_id, target_identity_id, target_chat_id, " \
  "message_count) VALUES "
#define NEW_EPISODE                                                                                      \
  "INSERT INTO conversation_episode(public_id, chat_id, mail_account_id, mail_thread, segmentation_version, " \
  "ordinal, started_at, ended_at, message_count, participant_count, computed_at) VALUES "
#define NEW_INTERACTION                                                                                           \
  "INSERT INTO interaction_edge(account_id, chat_id, mail_thread, mail_group, from_identity_id, to_identity_id, kind, " \
  "interaction_count) VALUES "

// What is left of message 1 and what message 2 still has.
constexpr const char* kMessageRows =
    "SELECT (SELECT count(*) FROM message_revision WHERE message_id = 1),"
    " (SELECT count(*) FROM message_artifact_observation WHERE message_id = 1),"
    " (SELECT count(*) FROM message_participant WHERE message_id = 1),"
    " (SELECT count(*) FROM message_deletion_observation WHERE message_id = 1),"
    " (SELECT count(*) FROM canonical_linkedin_event), (SELECT count(*) FROM canonical_linkedin_participant),"
    " (SELECT count(*) FROM person_group_aggregate WHERE latest_message_id IS NULL),"
    " (SELECT count(*) FROM message_revision WHERE message_id = 2),"
    " (SELECT count(*) FROM message_artifact_observation WHERE message_id = 2)";

TEST_F(BaseSchemaConversations, ConstraintsAndCascades) {
  const SchemaCase cases[] = {
      // Revisions: one current per message; unique number and content per message.
      {"a second current revision", NEW_REVISION "(1, 2, 'h1b', 'a-2', 1)",
       "UNIQUE constraint failed: message_revision.message_id"},
      {"a second, older revision", NEW_REVISION "(1, 2, 'h1b', 'a-2', 0)"},
      {"moving the current mark",
       "UPDATE message_revision SET is_current = 0 WHERE id = 1;" NEW_REVISION "(1, 2, 'h1b', 'a-2', 1)", nullptr,
       "SELECT revision_no, is_current FROM message_revision WHERE message_id = 1 ORDER BY revision_no", "1|0;2|1;"},
      {"a revision number twice", NEW_REVISION "(1, 1, 'h1b', 'a-2', 0)",
       "UNIQUE constraint failed: message_revision.message_id, message_revision.revision_no"},
      {"the same content twice", NEW_REVISION "(1, 2, 'h1', 'a-2', 0)",
       "UNIQUE constraint failed: message_revision.message_id, message_revision.content_hash"},
      {"the same content in another message", NEW_REVISION "(2, 2, 'h1', 'a-2', 0)"},
      {"is_current out of range", NEW_REVISION "(1, 2, 'h1b', 'a-2', 2)", "CHECK constraint failed: is_current IN (0, 1)"},
      {"revision of a missing artifact", NEW_REVISION "(1, 2, 'h1b', 'a-9', 0)", "FOREIGN KEY constraint failed"},
      {"revision defaults", NEW_REVISION "(1, 2, 'h1b', 'a-2', 0)", nullptr,
       "SELECT evidence_status, source_family, payload_metadata_json, edit_recorded FROM message_revision "
       "WHERE content_hash = 'h1b'",
       "rebuild_required|archive|{}|0;"},
      {"current revision id is a plain number", "UPDATE message SET current_revision_id = 999 WHERE id = 2"},

      // Graph edges: "direct" has a target identity, "participated_in" none.
      {"direct edge without a target", NEW_EDGE "(1, 'direct', 1, NULL, 2, 1)",
       "CHECK constraint failed: (edge_kind = 'direct' AND target_identity_id IS NOT NULL)"},
      {"participation edge with a target", NEW_EDGE "(1, 'participated_in', 1, 2, 2, 1)",
       "CHECK constraint failed: (edge_kind = 'direct' AND target_identity_id IS NOT NULL)"},
      {"participation edge without a target", NEW_EDGE "(1, 'participated_in', 1, NULL, 1, 1)"},
      {"direct edge with a target", NEW_EDGE "(1, 'direct', 1, 2, 1, 3)"},
      {"the same edge twice", NEW_EDGE "(1, 'direct', 2, 1, 1, 5)",
       "UNIQUE constraint failed: graph_edge_aggregate.account_id, graph_edge_aggregate.target_chat_id, "
       "graph_edge_aggregate.edge_kind, graph_edge_aggregate.source_identity_id"},
      {"edge without messages", NEW_EDGE "(1, 'direct', 1, 2, 1, 0)", "CHECK constraint failed: message_count > 0"},

      // Chats are not deleted under their messages; a message takes its
      // dependants with it.
      {"deleting a chat that has messages", "DELETE FROM chat WHERE id = 1", "FOREIGN KEY constraint failed",
       "SELECT count(*) FROM message", "2;"},
      {"deleting an empty chat", "DELETE FROM chat WHERE id = 2"},
      {"deleting a chat after its messages", "DELETE FROM message WHERE chat_id = 1; DELETE FROM chat WHERE id = 1",
       nullptr,
       "SELECT (SELECT count(*) FROM chat_artifact_observation), (SELECT count(*) FROM graph_edge_aggregate),"
       " (SELECT count(*) FROM message_revision)",
       "0|0|0;"},
      {"deleting a message", "DELETE FROM message WHERE id = 1", nullptr, kMessageRows, "0|0|0|0|0|0|1|1|1;"},
      {"a message in a missing chat",
       "INSERT INTO message(account_id, chat_id, external_id, message_type) VALUES (1, 9, 'm9', 'text')",
       "FOREIGN KEY constraint failed"},
      {"the same external id in one chat",
       "INSERT INTO message(account_id, chat_id, external_id, message_type) VALUES (1, 1, 'm1', 'text')",
       "UNIQUE constraint failed: message.account_id, message.chat_id, message.external_id"},
      {"the same external id in another chat",
       "INSERT INTO message(account_id, chat_id, external_id, message_type) VALUES (1, 2, 'm1', 'text')"},
      {"unknown participant role", "INSERT INTO message_participant(message_id, identity_id, role) VALUES (1, 2, 'cc')",
       "CHECK constraint failed: role IN ('to')"},
      {"an observation pair twice", "INSERT INTO message_artifact_observation(message_id, artifact_id) VALUES (1, 'a-1')",
       "UNIQUE constraint failed: message_artifact_observation.message_id, message_artifact_observation.artifact_id"},
      {"unknown container kind", "UPDATE chat SET container_kind = 'forum' WHERE id = 2",
       "CHECK constraint failed: container_kind IN ('dm','group','channel')"},

      // Episodes belong to a chat or to a mail thread, never both.
      {"episode of neither chat nor mail", NEW_EPISODE "('e-9', NULL, NULL, NULL, 1, 0, 1, 2, 1, 1, 1)",
       "CHECK constraint failed: (chat_id IS NULL) <> (mail_account_id IS NULL)"},
      {"episode of a chat and a mail account", NEW_EPISODE "('e-9', 1, 1, 't', 1, 0, 1, 2, 1, 1, 1)",
       "CHECK constraint failed: (chat_id IS NULL) <> (mail_account_id IS NULL)"},
      {"mail episode without a thread", NEW_EPISODE "('e-9', NULL, 1, NULL, 1, 0, 1, 2, 1, 1, 1)",
       "CHECK constraint failed: (mail_account_id IS NULL) = (mail_thread IS NULL)"},
      {"episode ending before it starts", NEW_EPISODE "('e-9', 1, NULL, NULL, 1, 0, 5, 4, 1, 1, 1)",
       "CHECK constraint failed: started_at IS NULL OR ended_at IS NULL OR ended_at >= started_at"},
      {"segmentation version 0", NEW_EPISODE "('e-9', 1, NULL, NULL, 0, 0, 1, 2, 1, 1, 1)",
       "CHECK constraint failed: segmentation_version >= 1"},
      {"chat and mail episodes", NEW_EPISODE "('e-1', 1, NULL, NULL, 1, 0, 1, 1, 1, 1, 1), "
                                             "('e-2', NULL, 1, 't', 1, 0, NULL, NULL, 0, 0, 1)"},
      {"a chat episode twice",
       NEW_EPISODE "('e-1', 1, NULL, NULL, 1, 0, 1, 2, 1, 1, 1), ('e-2', 1, NULL, NULL, 1, 0, 3, 4, 1, 1, 1)",
       "UNIQUE constraint failed: conversation_episode.chat_id, conversation_episode.segmentation_version, "
       "conversation_episode.ordinal"},
      {"a mail episode twice",
       NEW_EPISODE "('e-1', NULL, 1, 't', 1, 0, 1, 2, 1, 1, 1), ('e-2', NULL, 1, 't', 1, 0, 3, 4, 1, 1, 1)",
       "UNIQUE constraint failed: conversation_episode.mail_account_id, conversation_episode.mail_thread, "
       "conversation_episode.segmentation_version, conversation_episode.ordinal"},

      // Interaction edges: a chat, or a mail thread with its group flag.
      {"interaction of neither chat nor thread", NEW_INTERACTION "(1, NULL, NULL, NULL, 1, 2, 'reply', 1)",
       "CHECK constraint failed: (chat_id IS NULL) <> (mail_thread IS NULL)"},
      {"mail thread without the group flag", NEW_INTERACTION "(1, NULL, 't', NULL, 1, 2, 'reply', 1)",
       "CHECK constraint failed: (mail_thread IS NULL) = (mail_group IS NULL)"},
      {"group flag on a chat interaction", NEW_INTERACTION "(1, 1, NULL, 1, 1, 2, 'reply', 1)",
       "CHECK constraint failed: (mail_thread IS NULL) = (mail_group IS NULL)"},
      {"a chat interaction twice", NEW_INTERACTION "(1, 1, NULL, NULL, 1, 2, 'reply', 1), (1, 1, NULL, NULL, 1, 2, 'reply', 4)",
       "UNIQUE constraint failed: interaction_edge.account_id, interaction_edge.chat_id, interaction_edge.kind"},
      {"a mail interaction twice", NEW_INTERACTION "(1, NULL, 't', 0, 1, 2, 'reply', 1), (1, NULL, 't', 0, 1, 2, 'reply', 2)",
       "UNIQUE constraint failed: interaction_edge.account_id, interaction_edge.mail_thread, interaction_edge.mail_group"},
      {"one thread as direct and group mail",
       NEW_INTERACTION "(1, NULL, 't', 0, 1, 2, 'reply', 1), (1, NULL, 't', 1, 1, 2, 'reply', 2)"},
      {"unknown interaction kind", NEW_INTERACTION "(1, 1, NULL, NULL, 1, 2, 'like', 1)",
       "CHECK constraint failed: kind IN ('reply','reaction','mention','forward')"},

      // Aggregates.
      {"unknown channel",
       "INSERT INTO person_channel_aggregate(person_id, channel, conversation, message_count, owner_sent_count, "
       "peer_sent_count, interaction_count, account_keys) VALUES (2, 'sms_direct', 'c', 1, 1, 0, 1, 'k')",
       "CHECK constraint failed: channel IN"},
      {"a known channel",
       "INSERT INTO person_channel_aggregate(person_id, channel, conversation, message_count, owner_sent_count, "
       "peer_sent_count, interaction_count, account_keys) VALUES (2, 'gmail_thread', 'c', 1, 1, 0, 1, 'k')"},
      {"canonical event in an unknown container",
       "INSERT INTO canonical_linkedin_event(message_id, owner_person_id, author_person_id, conversation, "
       "container_kind, interaction_eligible, occurred_at, account_keys) VALUES (2, 1, 1, 'c', 'channel', 0, 1, 'k')",
       "CHECK constraint failed: container_kind IN ('dm','group')"},

      // Search text is folded: accents do not matter.
      {"search without accents",
       "INSERT INTO message_search_fts(revision_id, search_text) VALUES (7, 'Crème brûlée in Zürich')", nullptr,
       "SELECT revision_id FROM message_search_fts WHERE message_search_fts MATCH 'creme zurich'", "7;"},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace velk::graph
