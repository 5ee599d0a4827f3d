#include "TinyPocketModels.hpp"

#include "PocketFixtures.hpp"

namespace brooksound::pocket_test {

using W = quill::testing::MLProgramWriter;

namespace {
std::string op(const std::string& type, const std::string& name, const std::string& expr) {
    return "        " + type + " " + name + " = " + expr + "[name = string(\"" + name + "\")];\n";
}
const std::string kCache = "tensor<fp32, [2, 1, 512, 16, 64]>";
}  // namespace

std::string condPrefillProgram(int layers) {
    std::string params = "tensor<fp32, [1, 256, 1024]> conditioning, tensor<fp32, [1]> valid_len";
    std::string body = op("tensor<fp32, [1, 1, 1]>", "s", "reduce_sum(x = conditioning, axes = tensor<int32, [3]>([0, 1, 2]), keep_dims = bool(true))") +
                       op("tensor<fp32, [1, 1, 1]>", "s1", "add(x = s, y = fp32(1))");
    std::string outputs;
    for (int i = 0; i < layers; ++i) {
        std::string n = std::to_string(i);
        params += ", " + kCache + " cache" + n + ", tensor<fp32, [1]> position" + n;
        // Output names that only sort into layer order by their numbers.
        std::string c = "new_cache_" + std::to_string(2 * i + 1) + "_x", p = "new_position_" + n;
        body += op(kCache, c, "add(x = cache" + n + ", y = s1)") + op("tensor<fp32, [1]>", p, "add(x = position" + n + ", y = valid_len)");
        outputs += (i ? ", " : "") + c + ", " + p;
    }
    return W::program(params, body, outputs);
}

std::string flowDecoderProgram(const std::string& outputName) {
    return W::program("tensor<fp32, [1, 1024]> transformer_out, tensor<fp32, [1, 32]> latent_init",
                      op("tensor<fp32, [1, 32]>", outputName, "identity(x = latent_init)"), outputName);
}

std::string mimiDecoderProgram() {
    std::string body =
        op("tensor<fp32, [1, 1]>", "sc", "reduce_sum(x = conv0_prev, axes = tensor<int32, [1]>([1]), keep_dims = bool(true))") +
        op("tensor<fp32, [1, 1]>", "sl", "reduce_sum(x = latent, axes = tensor<int32, [1]>([1]), keep_dims = bool(true))") +
        op("tensor<fp32, [1, 1]>", "s", "add(x = sc, y = sl)") +
        op("tensor<fp32, [1, 1, 1920]>", "z", "fill(shape = tensor<int32, [3]>([1, 1, 1920]), value = fp32(0))") +
        op("tensor<fp32, [1, 1, 1920]>", "audio", "add(x = z, y = s)") +
        op("tensor<fp32, [1, 4]>", "out_4", "add(x = conv0_prev, y = fp32(1))") +
        op("tensor<fp32, [1]>", "offset_next_1", "add(x = attn0_offset, y = fp32(1))");
    return W::program("tensor<fp32, [1, 32]> latent, tensor<fp32, [1, 4]> conv0_prev, tensor<fp32, [1]> attn0_offset", body,
                      "audio, out_4, offset_next_1");
}

std::string flowLMStepProgram(int layers, bool split, bool endsAtOnce) {
    std::string params = "tensor<fp32, [1, 1, 32]> sequence";
    if (!split) params += ", tensor<fp32, [32]> bos_emb";
    std::string body = op("tensor<fp32, [1, 1, 1]>", "pos3", "reshape(x = position0, shape = tensor<int32, [3]>([1, 1, 1]))") +
                       op("tensor<fp32, [1, 1, 1024]>", "z", "fill(shape = tensor<int32, [3]>([1, 1, 1024]), value = fp32(0))");
    std::string outputs;
    const std::string kSplit = "tensor<fp32, [1, 512, 16, 64]>";
    for (int i = 0; i < layers; ++i) {
        std::string n = std::to_string(i);
        if (split) {
            params += ", " + kSplit + " k_cache" + n + ", " + kSplit + " v_cache" + n + ", tensor<fp32, [1]> position" + n;
            body += op(kSplit, "new_k_cache" + n, "add(x = k_cache" + n + ", y = fp32(1))") +
                    op(kSplit, "new_v_cache" + n, "add(x = v_cache" + n + ", y = fp32(1))");
            outputs += "new_k_cache" + n + ", new_v_cache" + n + ", ";
        } else {
            params += ", " + kCache + " cache" + n + ", tensor<fp32, [1]> position" + n;
            // Unsorted names: only their numbers put them in layer order.
            std::string c = "new_cache_" + std::to_string(2 * i + 1) + "_k";
            body += op(kCache, c, "add(x = cache" + n + ", y = fp32(1))");
            outputs += c + ", ";
        }
        body += op("tensor<fp32, [1]>", "new_position" + n, "add(x = position" + n + ", y = fp32(1))");
        outputs += "new_position" + n + ", ";
    }
    std::string hidden = split ? "transformer_out" : "hidden", eos = split ? "is_eos" : "eos_out";
    body += op("tensor<fp32, [1, 1, 1]>", "eos_base", std::string("mul(x = pos3, y = fp32(") + (endsAtOnce ? "1" : "-1") + "))") +
            op("tensor<fp32, [1, 1, 1]>", eos, "add(x = eos_base, y = fp32(-10))") +
            op("tensor<fp32, [1, 1, 1024]>", hidden, "add(x = z, y = pos3)");
    return W::program(params, body, outputs + hidden + ", " + eos);
}

std::string flowLMStepProgram() { return flowLMStepProgram(1, false, true); }

std::string condPrefillAneProgram(int layers) {
    const std::string kSplit = "tensor<fp32, [1, 512, 16, 64]>";
    std::string params = "tensor<fp32, [1, 256, 1024]> conditioning, tensor<fp32, [1]> valid_len";
    std::string body = op("tensor<fp32, [1, 1, 1]>", "s", "reduce_sum(x = conditioning, axes = tensor<int32, [3]>([0, 1, 2]), keep_dims = bool(true))");
    std::string outputs;
    for (int i = 0; i < layers; ++i) {
        std::string n = std::to_string(i);
        params += ", " + kSplit + " k_cache" + n + ", " + kSplit + " v_cache" + n + ", tensor<fp32, [1]> position" + n;
        body += op(kSplit, "new_k_cache" + n, "add(x = k_cache" + n + ", y = s)") +
                op(kSplit, "new_v_cache" + n, "add(x = v_cache" + n + ", y = s)") +
                op("tensor<fp32, [1]>", "new_position" + n, "add(x = position" + n + ", y = valid_len)");
        outputs += (i ? ", " : "") + std::string("new_k_cache") + n + ", new_v_cache" + n + ", new_position" + n;
    }
    return W::program(params, body, outputs);
}

void writeTinyPack(const std::filesystem::path& folder, int layers) {
    auto write = [&](const std::string& name, const std::string& program) {
        quill::testing::MLProgramWriter w;
        w.setProgram(program);
        w.write(folder / name);
        writeFile(folder / name / "coremldata.bin", Bytes{1});
    };
    write("cond_prefill.mlmodelc", condPrefillProgram(layers));
    write("flowlm_step.mlmodelc", flowLMStepProgram(layers, false, true));
    write("flowlm_stepv2.mlmodelc", flowLMStepProgram(layers, false, true));
    write("cond_prefill_ane.mlmodelc", condPrefillAneProgram(layers));
    write("flowlm_step_ane.mlmodelc", flowLMStepProgram(layers, true, true));
    write("flow_decoder_fused.mlmodelc", flowDecoderProgram());
    write("mimi_decoder.mlmodelc", mimiDecoderProgram());
    write("pocket_state.mlmodelc", pocketStateProgram(layers));
    const auto constants = folder / "constants_bin";
    std::vector<float> bos(32, 0.0f), before(1024, 0.01f), table(64 * 1024);
    for (size_t i = 0; i < table.size(); ++i) table[i] = float(i / 1024) * 0.001f;
    writeFile(constants / "bos_emb.bin", floatBytes(bos));
    writeFile(constants / "bos_before_voice.bin", floatBytes(before));
    writeFile(constants / "text_embed_table.bin", floatBytes(table));
    std::vector<std::string> pieces{"\xE2\x96\x81"};
    for (char c = '!'; c <= '~'; ++c) pieces.push_back(std::string(1, c));
    writeFile(constants / "tokenizer.model", sentencePieceModel(pieces));
    writeFile(constants / "alba.safetensors", voiceFile(layers, 4, 4));
    writeFile(constants / "mimi_init_state" / "conv0_prev.bin", floatBytes({1, 2, 3, 4}));
}

std::string pocketStateProgram(int layers, const std::string& dtype, bool withEos) {
    std::string t = "tensor<" + dtype + ", [1, 512, 16, 64]>";
    std::string states;
    for (int i = 0; i < layers; ++i) {
        std::string n = std::to_string(i);
        states += ", state<" + t + "> k_cache" + n + ", state<" + t + "> v_cache" + n;
    }
    std::string prefill = "    func prefill<ios18>(tensor<fp32, [1, 256, 1024]> conditioning, tensor<fp32, [1]> valid_len, "
                          "tensor<fp32, [1]> position" + states + ") {\n";
    std::string vl = dtype == "fp16" ? "vl16" : "valid_len";
    if (dtype == "fp16") prefill += op("tensor<fp16, [1]>", "vl16", "cast(x = valid_len, dtype = string(\"fp16\"))");
    for (int i = 0; i < layers; ++i) {
        std::string n = std::to_string(i);
        prefill += op(t, "k" + n, "read_state(input = k_cache" + n + ")") + op(t, "kn" + n, "add(x = k" + n + ", y = " + vl + ")") +
                   op(t, "kw" + n, "coreml_update_state(state = k_cache" + n + ", value = kn" + n + ")");
    }
    prefill += op("tensor<fp32, [1]>", "new_position", "add(x = position, y = valid_len)");
    prefill += "    } -> (new_position);\n";

    std::string gen = "    func generate<ios18>(tensor<fp32, [1, 1, 32]> sequence, tensor<fp32, [1, 32]> latent_init, "
                      "tensor<fp32, [1]> position" + states + ") {\n";
    for (int i = 0; i < layers; ++i) {
        std::string n = std::to_string(i);
        gen += op(t, "v" + n, "read_state(input = v_cache" + n + ")") + op(t, "vn" + n, "add(x = v" + n + ", y = " + dtype + "(1))") +
               op(t, "vw" + n, "coreml_update_state(state = v_cache" + n + ", value = vn" + n + ")");
    }
    gen += op(t, "k", "read_state(input = k_cache0)") +
           op("tensor<" + dtype + ", []>", "km", "reduce_max(x = k, axes = tensor<int32, [4]>([0, 1, 2, 3]), keep_dims = bool(false))");
    if (dtype == "fp16") gen += op("tensor<fp32, []>", "km32", "cast(x = km, dtype = string(\"fp32\"))");
    gen += op("tensor<fp32, [1, 32]>", "latent_final", "add(x = latent_init, y = " + std::string(dtype == "fp16" ? "km32" : "km") + ")");
    gen += op("tensor<fp32, [1, 1, 1]>", "is_eos", "reshape(x = position, shape = tensor<int32, [3]>([1, 1, 1]))");
    gen += withEos ? "    } -> (latent_final, is_eos);\n" : "    } -> (latent_final);\n";
    return "program(1.3)\n{\n" + prefill + gen + "}\n";
}

quill::ml::MLModelPtr loadProgram(quill::testing::MLProgramWriter& writer, const std::filesystem::path& folder,
                                  const std::string& program, const std::string& function) {
    if (!std::filesystem::exists(folder / "model.mil")) {
        writer.setProgram(program);
        writer.write(folder);
    }
    quill::ml::MLModelConfiguration cfg;
    cfg.computeUnits = quill::ml::MLComputeUnits::cpuOnly;
    if (!function.empty()) cfg.functionName = function;
    return quill::ml::MLModel::load(folder, cfg);
}

}  // namespace brooksound::pocket_test

namespace brooksound::pocket_test {

std::string mimiEncoderProgram(quill::testing::MLProgramWriter& writer, int frames, const std::vector<float>& base,
                               const std::string& dtype) {
    std::string f = std::to_string(frames);
    std::string body = writer.constBlob("base", "fp32", {1, frames, 1024}, base) +
                       "        tensor<fp32, [1, 1, 1]> m = reduce_max(x = audio, axes = tensor<int32, [3]>([0, 1, 2]), keep_dims = bool(true))[name = string(\"m\")];\n"
                       "        tensor<fp32, [1, " + f + ", 1024]> c = add(x = base, y = m)[name = string(\"c\")];\n";
    if (dtype == "fp16") {
        body += "        tensor<fp16, [1, " + f + ", 1024]> conditioning = cast(x = c, dtype = string(\"fp16\"))[name = string(\"conditioning\")];\n";
    } else {
        body += "        tensor<fp32, [1, " + f + ", 1024]> conditioning = identity(x = c)[name = string(\"conditioning\")];\n";
    }
    return W::program("tensor<fp32, [1, 1, 240000]> audio", body, "conditioning");
}

}  // namespace brooksound::pocket_test
