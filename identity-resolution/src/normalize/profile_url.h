#pragma once
// Profile addresses as identifiers: LinkedIn public profiles, X accounts by
// number and Facebook profiles by number. Each normaliser gives the one
// canonical address of the profile a text names, or nothing; two identities
// share a profile exactly when their canonical addresses are equal.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velk::identity {

inline constexpr std::string_view kLinkedinProfilePrefix = "https://www.linkedin.com/in/";
inline constexpr std::string_view kFacebookProfilePrefix = "https://www.facebook.com/profile.php?id=";

// The web origin of canonical X profile addresses. `normalize_twitter_url`
// gives every accepted address on this origin, so a canonical address comes
// back unchanged.
inline constexpr std::string_view kTwitterWebOrigin = "https://x.com";
inline constexpr std::size_t kTwitterUrlMaxBytes = 128;

// The canonical LinkedIn address of a public profile: after trimming white
// space 1 to 512 bytes; "http" or "https"; linkedin.com or www.linkedin.com;
// the path (query and fragment dropped, trailing "/" removed) is "in/" and a
// slug of 1 to 100 ASCII letters, digits or "-". The slug is lower-cased.
std::optional<std::string> normalize_linkedin_url(std::string_view text);

// The canonical address of a numeric X account: the origin, "/i/user/" and
// the id as given (no check is made here; pass it through the normaliser).
std::string canonical_twitter_user_url(std::string_view numeric_id);

// The canonical address of the X account a text names, or nothing. After
// trimming white space the text must be at most 128 bytes: "http" or "https"
// (any letter case), "://", one of x.com, www.x.com, twitter.com,
// www.twitter.com (any letter case), then "/i/user/" and an account number of
// 1 to 20 digits that does not begin with 0, is not zero and fits in 64 bits
// unsigned; one trailing "/" is allowed. Nothing else (ports, queries,
// fragments, further path parts, handle addresses) is accepted.
std::optional<std::string> normalize_twitter_url(std::string_view text);

// The canonical Facebook address of a numeric profile: at most 128 bytes
// after trimming; "http" or "https"; facebook.com, www.facebook.com or
// m.facebook.com; the path exactly "profile.php?id=" and a positive 64-bit
// decimal id without leading zero and nothing after it.
std::optional<std::string> normalize_facebook_url(std::string_view text);

}  // namespace velk::identity
