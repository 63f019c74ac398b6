#pragma once
// The store's readers use the platform layer's one strict UTF-8 decoder.
#include "native/src/utf8_text.h"

namespace velk::graph {

using native::is_valid_utf8;
using native::next_code_point;

}  // namespace velk::graph
