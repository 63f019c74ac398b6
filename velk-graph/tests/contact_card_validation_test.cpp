#include "velk-graph/src/person/contact_card_validation.h"

#include <gtest/gtest.h>

#include <functional>

namespace velk::graph {
namespace {

TEST(ContactCardValidation, ReportsTheFirstFaultWithItsPlace) {
  struct Case {
    const char* name;
    std::function<void(ContactCardRequest&)> change;
    std::optional<ContactCardError> expected;
  };
  using Code = ContactCardErrorCode;
  const Case cases[] = {
      {"valid", [](ContactCardRequest&) {}, std::nullopt},
      {"name only", [](ContactCardRequest& r) { r.identifiers = {}; }, std::nullopt},
      {"long name", [](ContactCardRequest& r) { r.display_name.assign(513, 'a'); },
       ContactCardError{std::nullopt, 0, Code::value_too_long}},
      {"nul in a value", [](ContactCardRequest& r) { r.identifiers.values[1][0] = std::string("a\0b@c.d", 7); },
       ContactCardError{0, 5, Code::value_too_long}},
      {"blank value", [](ContactCardRequest& r) { r.identifiers.values[0].push_back("  "); },
       ContactCardError{1, 4, Code::empty}},
      {"bad e-mail", [](ContactCardRequest& r) { r.identifiers.values[1].push_back("nope"); },
       ContactCardError{1, 5, Code::invalid_email}},
      {"bad X address", [](ContactCardRequest& r) { r.identifiers.values[2] = {"https://x.com/ann"}; },
       ContactCardError{0, 6, Code::invalid_twitter_url}},
      {"33 identifiers",
       [](ContactCardRequest& r) {
         r.identifiers.values[1].clear();
         for (int i = 0; i < 32; ++i) r.identifiers.values[1].push_back("a" + std::to_string(i) + "@example.org");
       },
       ContactCardError{31, 5, Code::identifier_limit}},
      {"label past the values", [](ContactCardRequest& r) { r.identifiers.labels = {{3, 5, true}}; },
       ContactCardError{3, 5, Code::invalid_label}},
      {"label twice", [](ContactCardRequest& r) { r.identifiers.labels = {{0, 5, true}, {0, 5, false}}; },
       ContactCardError{0, 5, Code::invalid_label}},
      {"label of no group", [](ContactCardRequest& r) { r.identifiers.labels = {{0, 11, true}}; },
       ContactCardError{0, 11, Code::invalid_label}},
      {"nothing at all",
       [](ContactCardRequest& r) {
         r.display_name = " ";
         r.identifiers = {};
       },
       ContactCardError{std::nullopt, 0, Code::empty}},
      {"long headline", [](ContactCardRequest& r) { r.headline = std::string(513, 'h'); },
       ContactCardError{std::nullopt, 3, Code::value_too_long}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContactCardRequest request;
    request.display_name = "Ann Lee";
    request.identifiers.values[0] = {"+1 650 555 0100"};
    request.identifiers.values[1] = {"ann@example.org"};
    c.change(request);
    EXPECT_EQ(validate_contact_card(request), c.expected);
  }
  EXPECT_EQ(contact_card_error_text(ContactCardErrorCode::identifier_limit), "contact_card_identifier_limit");
}

}  // namespace
}  // namespace velk::graph
