#include "velk-graph/src/agent/agent_consent.h"

#include <gtest/gtest.h>

#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

AgentCorpusConsent consent_v(std::uint32_t version) {
  AgentCorpusConsent c;
  c.version = version;
  return c;
}

TEST(ConsentCovers, Table) {
  auto mail = consent_v(2);
  mail.share_mail = true;
  auto everything_but_mail = consent_v(2);
  everything_but_mail.share_profile = everything_but_mail.share_strategy = everything_but_mail.owner_profile = true;
  everything_but_mail.message_corpus_version = everything_but_mail.topics_corpus_version = 3;
  auto identifiers_alone = consent_v(2);
  identifiers_alone.owner_identifiers = true;
  auto all_on = consent_v(2);
  all_on.share_profile = all_on.share_mail = all_on.share_strategy = all_on.share_provenance = true;
  all_on.owner_profile = all_on.owner_identifiers = all_on.share_connection_map = true;
  all_on.share_relationship_brief = all_on.share_expertise = all_on.share_message_profiles = true;
  all_on.share_context_memory = all_on.share_contacts_on_grant = true;
  all_on.message_corpus_version = all_on.topics_corpus_version = 3;
  auto corpus3 = consent_v(2);
  corpus3.message_corpus_version = 3;
  auto corpus2 = all_on;
  corpus2.message_corpus_version = 2;
  auto mail_v1 = consent_v(1);
  mail_v1.share_mail = true;
  auto stamped = mail;
  stamped.updated_at = 99;
  struct Case {
    const char* name;
    AgentCorpusConsent target;
    AgentCorpusConsent current;
    bool covered;
  };
  const Case cases[] = {
      {"empty v2 target, v1 current", consent_v(2), consent_v(1), true},
      {"empty v2 target, full current", consent_v(2), all_on, true},
      {"empty v1 target, v2 current", consent_v(1), consent_v(2), false},
      {"mail on, current without mail", mail, everything_but_mail, false},
      {"mail on, current with it", mail, all_on, true},
      {"identifiers without profile", identifiers_alone, all_on, false},
      {"message corpus 3 against 2", corpus3, corpus2, false},
      {"v1 target against v2 current", mail_v1, all_on, false},
      {"time is not compared", stamped, mail, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(consent_covers(c.target, c.current), c.covered);
  }
  EXPECT_TRUE(same_corpus_consent(stamped, mail));
  EXPECT_FALSE(same_corpus_consent(mail, consent_v(2)));
}

TEST(AccessRecordText, RendersFieldsInOrder) {
  EXPECT_EQ(render_agent_access_policy(AgentAccessPolicy{}),
            "AgentAccessPolicy { enabled: false, share_metrics: true, share_topics: false, share_paths: true, "
            "share_message_content: false }");
  const auto text = render_agent_corpus_consent(default_agent_consent());
  EXPECT_TRUE(text.starts_with("AgentCorpusConsent { version: 2, share_profile: false, share_mail: false,")) << text;
  EXPECT_TRUE(text.ends_with("message_corpus_version: 0, topics_corpus_version: 0, updated_at: 0 }")) << text;
}

class ConsentEdit : public ::testing::Test {
 protected:
  AgentAccessSnapshot snapshot() {
    auto conn = store_.connection();
    EXPECT_TRUE(conn);
    auto s = load_agent_access_snapshot(**conn);
    EXPECT_TRUE(s);
    return s.value_or(AgentAccessSnapshot{});
  }
  void run(const std::string& sql) {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(sql)) << sql;
  }
  // The edit against the current revision: "ok" or the refusal code.
  std::string edit(const AgentConsentPatch& patch) {
    const auto before = snapshot();
    auto after = update_agent_consent(store_, patch, agent_access_revision_token(before));
    if (!after) return after.error();
    return after->policy_revision == before.policy_revision ? "unchanged" : "changed";
  }

  velk::testing::TempDir dir_;
  Store store_ = test::make_current_workspace(dir_);
};

TEST_F(ConsentEdit, RulesOfTheContract) {
  AgentConsentPatch v1;
  v1.version = 1;
  AgentConsentPatch identifiers;
  identifiers.owner_identifiers = SwitchPatch::on;
  AgentConsentPatch identifiers_and_profile = identifiers;
  identifiers_and_profile.owner_profile = SwitchPatch::on;
  AgentConsentPatch corpus;
  corpus.message_corpus_version = 3;
  AgentConsentPatch mail_off;
  mail_off.share_mail = SwitchPatch::off;
  AgentConsentPatch mail_on;
  mail_on.share_mail = SwitchPatch::on;
  AgentConsentPatch mail_on_v2 = mail_on;
  mail_on_v2.version = 2;
  struct Case {
    const char* name;
    const char* setup;
    AgentConsentPatch patch;
    std::string expected;
  };
  const Case cases[] = {
      {"empty patch", "", AgentConsentPatch{}, "unchanged"},
      {"v2 to v1", "", v1, "invalid_selection"},
      {"identifiers without profile", "", identifiers, "invalid_selection"},
      {"identifiers with profile", "", identifiers_and_profile, "changed"},
      {"message corpus 0 to 3", "", corpus, "changed"},
      {"v1: narrowing", "UPDATE agent_access_consent SET version=1, share_mail=1", mail_off, "changed"},
      {"v1: widening", "UPDATE agent_access_consent SET version=1", mail_on, "invalid_selection"},
      {"v1: widening with the new contract", "UPDATE agent_access_consent SET version=1", mail_on_v2, "changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run("UPDATE agent_access_consent SET version=2, share_profile=0, share_mail=0, share_strategy=0,"
        " share_provenance=0, owner_identifiers=0, owner_profile=0, share_connection_map=0,"
        " share_relationship_brief=0, share_expertise=0, share_message_profiles=0, share_context_memory=0,"
        " share_contacts_on_grant=0, message_corpus_version=0, topics_corpus_version=0");
    if (*c.setup) run(c.setup);
    const auto before = snapshot().consent;
    const auto outcome = edit(c.patch);
    EXPECT_EQ(outcome, c.expected);
    if (outcome != "changed") {
      EXPECT_EQ(snapshot().consent, before);
    }
  }
}

TEST_F(ConsentEdit, StaleAndMalformedRevisions) {
  const auto start = agent_access_revision_token(snapshot());
  AgentConsentPatch mail_on;
  mail_on.share_mail = SwitchPatch::on;
  auto first = update_agent_consent(store_, mail_on, start);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->consent->share_mail);
  EXPECT_NE(agent_access_revision_token(*first), start);
  AgentConsentPatch mail_off;
  mail_off.share_mail = SwitchPatch::off;
  EXPECT_EQ(update_agent_consent(store_, mail_off, start).error(), "stale_cursor");
  EXPECT_EQ(update_agent_consent(store_, mail_off, std::string(129, 'a')).error(), "invalid_request");
  EXPECT_EQ(update_agent_consent(store_, mail_off, "").error(), "invalid_request");
  EXPECT_TRUE(snapshot().consent->share_mail);
}

}  // namespace
}  // namespace velk::graph
