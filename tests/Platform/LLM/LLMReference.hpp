#pragma once
// A plain f32 forward pass of the two families over dequantized weights: whole sequence, naive loops,
// no caches, the linear-attention recurrence token by token. Independent of the runtime's code.
#include <map>
#include <string>
#include <vector>

#include "Support/LLMModelWriter.hpp"

namespace quill::testing {

// Logits of the last position (one row of vocab values).
std::vector<std::vector<float>> referenceLogits(const std::map<std::string, LLMTestTensor>& w, const LLMTestModelSpec& spec,
                                                const std::vector<int>& tokens);
std::vector<int> referenceGreedy(const std::map<std::string, LLMTestTensor>& w, const LLMTestModelSpec& spec,
                                 std::vector<int> prompt, int count);

} // namespace quill::testing
