#pragma once
// Model identifiers that default rows and routes name. One place, so that the
// creation batches, the runner's default rows and the model loader agree.
#include <string_view>

namespace velk::graph::schema {

// The local multilingual embedding model of the "embeddings" route.
inline constexpr std::string_view kLocalEmbeddingModel = "intfloat/multilingual-e5-small";
// The local cross-encoder that reranks search candidates.
inline constexpr std::string_view kLocalRerankerModel = "BAAI/bge-reranker-v2-m3";

}  // namespace velk::graph::schema
