#pragma once
#include <filesystem>
#include <string>

#include "Platform/MLRuntime/MLModel.hpp"
#include "Support/MLProgramWriter.hpp"

// Tiny stand-ins with the real input and output names and shapes; their arithmetic makes what the
// engine fed them visible in what they return.
namespace brooksound::pocket_test {

// Batch prefill of `layers` combined caches: every cache element grows by the sum of "conditioning"
// plus one per call; positions advance by "valid_len".
std::string condPrefillProgram(int layers);
// Flow decoder returning "latent_init" under the given output name.
std::string flowDecoderProgram(const std::string& outputName = "latent_final");
// Mimi decoder with state inputs conv0_prev [1, 4] (next value under "out_4": input + 1) and
// attn0_offset [1] (next value under "offset_next_1": input + 1); the audio is the sum of conv0_prev and of the latent in every sample.
std::string mimiDecoderProgram();
// Flow-LM step of one combined cache: EOS logit = position - 10, transformer output = position.
std::string flowLMStepProgram();
// The same for `layers` layers, combined (outputs "new_cache_<2i+1>_k", "hidden", "eos_out") or split
// (the fixed names "new_k_cache<i>", "new_v_cache<i>", "new_position<i>", "transformer_out", "is_eos");
// without `endsAtOnce` the EOS logit is -position - 10, so speech never ends.
std::string flowLMStepProgram(int layers, bool split, bool endsAtOnce);
// Batch prefill of split caches with the fixed output names.
std::string condPrefillAneProgram(int layers);
// A whole language pack folder: every placement's models, constants, the voice "alba" (4 positions) and
// a Mimi initial state; the tokenizer has one piece per printable ASCII character.
void writeTinyPack(const std::filesystem::path& folder, int layers);
// The two-function stateful model with `layers` caches of `dtype` ("fp16" or "fp32"): prefill adds
// "valid_len" to every k_cache element and reports new_position; generate adds 1 to every v_cache
// element and returns latent_init + max(k_cache0) and is_eos = position (unless withEos is false).
std::string pocketStateProgram(int layers, const std::string& dtype = "fp16", bool withEos = true);

quill::ml::MLModelPtr loadProgram(quill::testing::MLProgramWriter& writer, const std::filesystem::path& folder,
                                  const std::string& program, const std::string& function = "");

}  // namespace brooksound::pocket_test

namespace brooksound::pocket_test {
// A Mimi encoder whose "conditioning" [1, frames, 1024] is `base` plus the largest audio sample, as `dtype`.
std::string mimiEncoderProgram(quill::testing::MLProgramWriter& writer, int frames, const std::vector<float>& base,
                               const std::string& dtype = "fp32");
}  // namespace brooksound::pocket_test
