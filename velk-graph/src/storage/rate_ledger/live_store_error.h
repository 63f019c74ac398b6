#pragma once
// The live client's error as its stores report it. The live client keeps a
// store failure as its store-error variant, which carries only the store's
// kind: the live code prints the kind's code text and never an engine message.
#include <expected>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

struct LiveStoreError {
  StoreErrorKind kind = StoreErrorKind::internal_error;

  std::string_view code() const { return code_text(kind); }
  bool operator==(const LiveStoreError&) const = default;
};

template <class T>
using LiveResult = std::expected<T, LiveStoreError>;
using LiveStatus = std::expected<void, LiveStoreError>;

inline LiveStoreError to_live_store_error(StoreErrorKind kind) { return LiveStoreError{kind}; }
inline LiveStoreError to_live_store_error(const StoreError& error) { return LiveStoreError{error.kind}; }

inline std::unexpected<LiveStoreError> live_fail(StoreErrorKind kind) {
  return std::unexpected(to_live_store_error(kind));
}
inline std::unexpected<LiveStoreError> live_fail(const StoreError& error) {
  return std::unexpected(to_live_store_error(error));
}

}  // namespace velk::graph
