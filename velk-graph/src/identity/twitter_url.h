#pragma once
// X (formerly Twitter) profile addresses as identifiers. Only the address of
// a numeric account ("/i/user/<id>") identifies a person stably; a handle
// address (a screen name as the path) can change hands and is not an
// identifier of this kind.
#include <optional>
#include <string>
#include <string_view>

namespace velk::graph {

// The web origin of canonical X profile addresses. `normalize_twitter_url`
// gives every accepted address on this origin, so a canonical address comes
// back unchanged.
inline constexpr std::string_view kTwitterWebOrigin = "https://x.com";
inline constexpr std::size_t kTwitterUrlMaxBytes = 128;

// The canonical address of a numeric account: the origin, "/i/user/" and the
// id as given (no check is made here; pass it through the normaliser).
std::string canonical_twitter_user_url(std::string_view numeric_id);

// The canonical address of the account a text names, or nothing. After
// trimming white space the text must be at most 128 bytes: "http" or "https"
// (any letter case), "://", one of x.com, www.x.com, twitter.com,
// www.twitter.com (any letter case), then "/i/user/" and an account number of
// 1 to 20 digits that does not begin with 0, is not zero and fits in 64 bits
// unsigned; one trailing "/" is allowed. Nothing else (ports, queries,
// fragments, further path parts) is accepted.
std::optional<std::string> normalize_twitter_url(std::string_view text);

}  // namespace velk::graph
