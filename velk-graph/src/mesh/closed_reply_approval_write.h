#pragma once
// The table writes of a closed answer's approval ("declined", "no match"):
// the ticket's reply draft becomes a submitted draft of the answer and an
// approved reply intent is recorded, both in the caller's transaction.
#include "velk-graph/src/mesh/closed_reply_approval.h"

namespace velk::graph {

// Inside the write frame, in order; every refusal changes nothing:
// - a clock reading before the epoch: "invalid_selection";
// - the ticket already has an intent that is not cancelled: "stale_cursor";
// - no incoming question for the ticket: "invalid_selection";
// - a "no_match" with a search revision whose question is not in state
//   "search_approved" with that same search revision: "stale_cursor" (one
//   without search information is approved the way a decline is);
// - a draft that is not "editing" at the approved revision, or no draft and
//   a revision other than 0: "stale_cursor".
// The draft (or a new one at revision 1, origin "search" for a no-match bound
// to a search, else "manual") is rewritten at the next revision with the mode,
// no text, no person, field mask "[]", the search revision as its bound
// source and status "submitted"; the intent is inserted "approved" at that
// revision with field mask "[]", the clock's time and the encoded answer.
StoreStatus write_closed_reply_approval(Connection& connection, const ClosedReplyApproval& approval,
                                        const SecondsClock& clock);

}  // namespace velk::graph
