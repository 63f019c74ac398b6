#pragma once
// A person graph with searchable messages: chats, messages with one
// current, complete revision each and their full-text rows written by the
// real index writer, and context units over them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk-graph/src/ingest/import_sink/message_search_index.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph::test {

class MessageSearchGraph : public PersonGraph {
 public:
  static constexpr const char* kArtifact = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a10";

  MessageSearchGraph() {
    exec("INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES(?1,0,'ready',1)", kArtifact);
  }

  // A chat on `account`; `peer` is the direct peer identity (0 for none).
  std::int64_t chat(std::int64_t account, const std::string& public_id, const std::string& kind,
                    const std::string& container_kind = "dm", std::int64_t peer = 0) {
    if (peer != 0) {
      exec("INSERT INTO chat(public_id,account_id,external_id,kind,container_kind,label,direct_peer_identity_id) "
           "VALUES(?1,?2,?1,?3,?4,?1,?5)",
           public_id, account, kind, container_kind, peer);
    } else {
      exec("INSERT INTO chat(public_id,account_id,external_id,kind,container_kind,label) VALUES(?1,?2,?1,?3,?4,?1)",
           public_id, account, kind, container_kind);
    }
    return conn().last_insert_rowid();
  }

  // A message with its current revision, indexed; the revision id.
  std::int64_t message(std::int64_t chat_id, std::int64_t author_identity, const std::string& text,
                       std::int64_t occurred_at, const std::string& type = "message") {
    ++serial_;
    const std::int64_t account = query("SELECT account_id FROM chat WHERE id=?1", chat_id);
    if (author_identity != 0) {
      exec("INSERT INTO message(account_id,chat_id,external_id,message_type,author_identity_id,occurred_at) "
           "VALUES(?1,?2,?3,?4,?5,?6)",
           account, chat_id, std::to_string(serial_), type, author_identity, occurred_at);
    } else {
      exec("INSERT INTO message(account_id,chat_id,external_id,message_type,occurred_at) VALUES(?1,?2,?3,?4,?5)",
           account, chat_id, std::to_string(serial_), type, occurred_at);
    }
    const std::int64_t message_id = conn().last_insert_rowid();
    exec("INSERT INTO message_revision(message_id,revision_no,content_hash,artifact_id,is_current,content_text,"
         "search_text,evidence_status) VALUES(?1,1,?2,?3,1,?4,?4,'complete')",
         message_id, "h" + std::to_string(serial_), kArtifact, text);
    const std::int64_t revision = conn().last_insert_rowid();
    exec("UPDATE message SET current_revision_id=?1 WHERE id=?2", revision, message_id);
    exec("INSERT INTO message_artifact_observation(message_id,artifact_id) VALUES(?1,?2)", message_id, kArtifact);
    auto s = import_sink::index_message_revision_text(conn(), revision, text);
    EXPECT_TRUE(s) << s.error().describe();
    return revision;
  }

  std::int64_t message_of(std::int64_t revision) {
    return query("SELECT message_id FROM message_revision WHERE id=?1", revision);
  }

  // A context unit over `revisions` in order.
  void unit(const std::string& key, const std::vector<std::int64_t>& revisions, int part = 0, bool stale = false,
            bool noise = false) {
    const std::int64_t first = message_of(revisions.front());
    const std::int64_t chat_id = query("SELECT chat_id FROM message WHERE id=?1", first);
    exec("INSERT INTO context_unit(unit_key,source_kind,chat_id,first_message_id,last_message_id,first_at,last_at,"
         "representative_message_id,representative_revision_id,part,member_count,body_bytes,header_bytes,text_hash,"
         "noise_only,stale,created_at) VALUES(?1,'chat',?2,?3,?3,1,1,?3,?4,?5,?6,10,0,?7,?8,?9,1)",
         key, chat_id, first, revisions.front(), part, static_cast<std::int64_t>(revisions.size()),
         std::string(64, 'a'), noise ? 1 : 0, stale ? 1 : 0);
    const std::int64_t unit_id = conn().last_insert_rowid();
    for (std::size_t i = 0; i < revisions.size(); ++i) {
      exec("INSERT INTO context_unit_member(unit_id,ordinal,revision_id) VALUES(?1,?2,?3)", unit_id,
           static_cast<std::int64_t>(i), revisions[i]);
    }
  }

  void hide(std::int64_t person) {
    exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,note_count,"
         "caution_count,revision) VALUES(?1,0,1,'other',1,0,0,0,1) "
         "ON CONFLICT(person_id) DO UPDATE SET hidden=1,hidden_reason='other',hidden_at=1",
         person);
  }

  // A supported professional claim about `subject`.
  std::string claim(std::int64_t subject_identity, const std::string& facet, const std::string& label,
                    const std::string& modality = "asserted_fact", const std::string& origin = "platform",
                    std::int64_t speaker_identity = 0, const std::string& source = "telegram") {
    const std::string key = std::string(60, 'c') + std::to_string(1000 + ++claims_);
    exec("INSERT INTO context_claim(claim_key,account_hash,source_code,quote_count,speaker_hash,subject_hash,kind,"
           "payload_version,kind_payload_json,facet,label,phrase,modality,polarity,origin,category,"
           "verification_status,semantic_verdict,producer_kind,producer_task,producer_route,contract_version) "
           "VALUES(?1,?2,?3,1,?4,?2,'k',1,'{\"type\":\"k\"}',?5,?6,'p',?7,'positive',?8,'professional','candidate',"
           "'supported','rule','t','r','1')",
           key, std::string(64, 'a'), source, origin == "platform" ? std::optional<std::string>() : std::string(64, 'b'),
           facet, label, modality, origin);
    if (speaker_identity != 0) {
      exec("INSERT INTO context_claim_binding(claim_key,subject_identity_id,speaker_identity_id) VALUES(?1,?2,?3)",
             key, subject_identity, speaker_identity);
    } else {
      exec("INSERT INTO context_claim_binding(claim_key,subject_identity_id) VALUES(?1,?2)", key, subject_identity);
    }
    return key;
  }
 private:
  int serial_ = 0;
  int claims_ = 0;
};

}  // namespace velk::graph::test
