#pragma once
// The check that keeps contact details out of texts the system stores or
// shows where only prose belongs (statements, phrases, proposal values).
#include <string_view>

namespace velk::graph {

// True when `text` holds an e-mail-like word (an at sign with a dot after it
// in the same word), a link prefix ("http://", "https://", or the Telegram and
// WhatsApp short-link prefixes "t.me/" and "wa.me/", in any letter case) or a
// phone-like run of digits: ten or more digits, or seven or more after a
// "+", with blanks, brackets, hyphens, dots or slashes between them ignored.
bool contains_contact_details(std::string_view text);

}  // namespace velk::graph
