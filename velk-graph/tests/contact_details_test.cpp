#include "velk-graph/src/storage/contact_details.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::graph {
namespace {

TEST(ContactDetails, RecognisesAddressesLinksAndPhoneNumbers) {
  struct Case {
    const char* text;
    bool contact;
  };
  const Case cases[] = {
      {"We met at the conference", false},
      {"", false},
      // E-mail-like words: an at sign with a dot after it in the same word.
      {"write to anna@example.org soon", true},
      {"ANNA@EXAMPLE.ORG", true},
      {"ask @anna. She knows", true},
      {"ask @anna about it. Later", false},
      {"meet @ 5. then", false},
      {"version 2.0 by @anna", false},
      // Link prefixes, in any letter case.
      {"see http://x", true},
      {"see HTTPS://example.org", true},
      {"ping t.me/anna", true},
      {"ping wa.me/123", true},
      {"T.ME/anna", true},
      {"the http protocol", false},
      // Phone-like runs of digits.
      {"call 0123456789", true},
      {"call 012345678", false},
      {"call (012) 345-67.89", true},
      {"call 012/345 678 9", true},
      {"+4412345", true},
      {"+44 12 345", true},
      {"+441234", false},
      {"+ 44 (0) 12-34", true},
      {"1234 and 567890", false},
      {"12345+67890", false},
      {"in 2024 we spent 150", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_contact_details(c.text), c.contact) << c.text;
}

}  // namespace
}  // namespace velk::graph
