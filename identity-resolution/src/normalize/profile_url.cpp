#include "identity-resolution/src/normalize/profile_url.h"

#include <initializer_list>

#include "identity-resolution/src/normalize/text_scan.h"

namespace velk::identity {
namespace {

constexpr std::size_t kLinkedinMaxBytes = 512;
constexpr std::size_t kLinkedinSlugMaxBytes = 100;
constexpr std::size_t kFacebookMaxBytes = 128;
constexpr std::string_view kTwitterUserPath = "i/user/";
constexpr std::string_view kFacebookProfilePath = "profile.php?id=";

// Splits "scheme://host/rest": the scheme must be http or https (any case),
// the host (lower-cased) one of `hosts`, and a "/" must follow the host.
// Gives the text after that "/".
std::optional<std::string_view> path_after_host(std::string_view text,
                                                std::initializer_list<std::string_view> hosts) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  auto scheme = text.substr(0, sep);
  if (!detail::equals_ascii_nocase(scheme, "http") && !detail::equals_ascii_nocase(scheme, "https")) {
    return std::nullopt;
  }
  auto rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto host = rest.substr(0, slash);
  bool known = false;
  for (auto accepted : hosts) known = known || detail::equals_ascii_nocase(host, accepted);
  if (!known) return std::nullopt;
  return rest.substr(slash + 1);
}

}  // namespace

std::optional<std::string> normalize_linkedin_url(std::string_view text) {
  text = detail::trim_white_space(text);
  if (text.empty() || text.size() > kLinkedinMaxBytes) return std::nullopt;
  auto path = path_after_host(text, {"linkedin.com", "www.linkedin.com"});
  if (!path) return std::nullopt;
  auto p = path->substr(0, path->find_first_of("?#"));
  while (p.ends_with('/')) p.remove_suffix(1);
  if (!p.starts_with("in/")) return std::nullopt;
  auto slug = p.substr(3);
  if (slug.empty() || slug.size() > kLinkedinSlugMaxBytes) return std::nullopt;
  for (char c : slug) {
    if (!detail::is_ascii_letter(c) && !detail::is_ascii_digit(c) && c != '-') return std::nullopt;
  }
  std::string out(kLinkedinProfilePrefix);
  out += detail::ascii_lowered(slug);
  return out;
}

std::string canonical_twitter_user_url(std::string_view numeric_id) {
  std::string url(kTwitterWebOrigin);
  url += "/";
  url += kTwitterUserPath;
  url += numeric_id;
  return url;
}

std::optional<std::string> normalize_twitter_url(std::string_view text) {
  text = detail::trim_white_space(text);
  if (text.size() > kTwitterUrlMaxBytes) return std::nullopt;
  auto path = path_after_host(text, {"x.com", "www.x.com", "twitter.com", "www.twitter.com"});
  if (!path) return std::nullopt;
  if (!path->starts_with(kTwitterUserPath) || path->size() == kTwitterUserPath.size()) return std::nullopt;
  auto id = path->substr(kTwitterUserPath.size());
  if (id.ends_with('/')) id.remove_suffix(1);
  if (!detail::is_positive_u64_decimal(id)) return std::nullopt;
  return canonical_twitter_user_url(id);
}

std::optional<std::string> normalize_facebook_url(std::string_view text) {
  text = detail::trim_white_space(text);
  if (text.size() > kFacebookMaxBytes) return std::nullopt;
  auto path = path_after_host(text, {"facebook.com", "www.facebook.com", "m.facebook.com"});
  if (!path || !path->starts_with(kFacebookProfilePath)) return std::nullopt;
  auto id = path->substr(kFacebookProfilePath.size());
  if (!detail::is_positive_u64_decimal(id)) return std::nullopt;
  std::string out(kFacebookProfilePrefix);
  out += id;
  return out;
}

}  // namespace velk::identity
