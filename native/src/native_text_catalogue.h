#pragma once
// The embedded catalogues of native texts (flat JSON objects, key → text).
#include <string_view>

namespace velk::native {

extern const std::string_view kEnglishNativeCatalogue;
extern const std::string_view kRussianNativeCatalogue;

}  // namespace velk::native
