#pragma once
// X (formerly Twitter) profile addresses as identifiers. The normal form
// lives with the other identifier normal forms; these names keep the graph's
// callers on that one implementation.
#include "identity-resolution/src/normalize/profile_url.h"

namespace velk::graph {

using velk::identity::canonical_twitter_user_url;
using velk::identity::kTwitterUrlMaxBytes;
using velk::identity::kTwitterWebOrigin;
using velk::identity::normalize_twitter_url;

}  // namespace velk::graph
