#pragma once
// Builds test texts by appending into reserved storage (GCC 12 misreports
// array bounds on chained std::string concatenations at -O2).
#include <initializer_list>
#include <string>
#include <string_view>

namespace velk::identity::testing {

inline std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (auto part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (auto part : parts) out.append(part);
  return out;
}

}  // namespace velk::identity::testing
