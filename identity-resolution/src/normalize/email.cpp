#include "identity-resolution/src/normalize/email.h"

#include <array>
#include <string_view>

#include "identity-resolution/src/normalize/text_scan.h"

namespace velk::identity {
namespace {

using detail::is_ascii_digit;
using detail::is_ascii_letter;

constexpr std::string_view kGooglePrimaryDomain = "gmail.com";
constexpr std::string_view kGoogleAliasDomain = "googlemail.com";
constexpr std::size_t kLocalMaxBytes = 64;
constexpr std::size_t kDomainMaxBytes = 253;
constexpr std::size_t kLabelMaxBytes = 63;

constexpr std::array<std::string_view, 14> kRoleMailboxes = {
    "info", "hello", "support", "noreply", "no-reply", "team", "admin",
    "sales", "contact", "office", "hr", "jobs", "billing", "notifications"};

bool local_char_allowed(char c) {
  if (is_ascii_letter(c) || is_ascii_digit(c)) return true;
  return std::string_view("!#$%&'*+-./=?^_`{|}~").find(c) != std::string_view::npos;
}

bool valid_local(std::string_view local) {
  if (local.empty() || local.size() > kLocalMaxBytes) return false;
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  for (char c : local) {
    if (!local_char_allowed(c)) return false;
  }
  return true;
}

bool valid_domain(std::string_view domain) {
  if (domain.size() > kDomainMaxBytes || domain.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = domain.find('.', start);
    auto label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > kLabelMaxBytes) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<NormalizedEmail> normalize_email(std::string_view text) {
  text = detail::trim_white_space(text);
  if (text.empty() || text.size() > kEmailMaxBytes) return std::nullopt;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  auto at = text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  auto local_raw = text.substr(0, at);
  auto domain_raw = text.substr(at + 1);
  if (local_raw.empty() || local_raw.size() > kLocalMaxBytes) return std::nullopt;
  if (domain_raw.empty() || domain_raw.find('@') != std::string_view::npos) return std::nullopt;
  if (!valid_local(local_raw)) return std::nullopt;
  std::string domain = detail::ascii_lowered(domain_raw);
  if (!valid_domain(domain)) return std::nullopt;
  std::string local = detail::ascii_lowered(local_raw);

  if (domain == kGooglePrimaryDomain || domain == kGoogleAliasDomain) {
    auto plus = local.find('+');
    if (plus != std::string::npos) local.resize(plus);
    std::erase(local, '.');
    domain = kGooglePrimaryDomain;
  }
  if (local.empty()) return std::nullopt;

  std::string_view mailbox(local);
  mailbox = mailbox.substr(0, mailbox.find('+'));
  bool generic = false;
  for (auto role : kRoleMailboxes) generic = generic || mailbox == role;

  NormalizedEmail out;
  out.text.reserve(local.size() + 1 + domain.size());
  out.text += local;
  out.text += '@';
  out.text += domain;
  out.generic = generic;
  return out;
}

}  // namespace velk::identity
