#pragma once
// The link and contact-detail detector for free text that may leave the
// device or reach a model: answers and questions exchanged with trusted
// contacts, card texts, model outputs shown to peers. It is deliberately
// broad: any "@", any scheme or known short-link, a word shaped like a domain,
// or seven digits in a row (separators between digits do not break a run)
// counts.
#include <string_view>

namespace velk::graph {

// True when `text` holds a link, an address or contact details. Text that is
// not well-formed UTF-8 is read with replacement characters.
bool text_contains_url(std::string_view text);

}  // namespace velk::graph
