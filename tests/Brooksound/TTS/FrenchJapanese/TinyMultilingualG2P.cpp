#include "TinyMultilingualG2P.hpp"

#include <string>
#include <vector>

#include "Support/MLProgramWriter.hpp"

namespace ttstest {

namespace fs = std::filesystem;
using quill::testing::MLProgramWriter;

namespace {

constexpr int inputWidth = 259;
int id(unsigned char byte) { return byte + 3; }

void writeEncoder(const fs::path& folder) {
    MLProgramWriter w;
    std::vector<float> identity(std::size_t(inputWidth * inputWidth), 0.0f);
    for (int i = 0; i < inputWidth; ++i) identity[std::size_t(i * inputWidth + i)] = 1.0f;
    std::string body = w.constBlob("emb", "fp32", {inputWidth, inputWidth}, identity);
    body +=
        "        tensor<fp32, [1, ?, 259]> onehot = gather(x = emb, indices = input_ids, axis = int32(0))[name = string(\"onehot\")];\n"
        "        tensor<fp32, [1, ?]> mf = cast(x = attention_mask, dtype = string(\"fp32\"))[name = string(\"mf\")];\n"
        "        tensor<fp32, [1, ?, 1]> m3 = expand_dims(x = mf, axes = tensor<int32, [1]>([2]))[name = string(\"m3\")];\n"
        "        tensor<fp32, [1, ?, 259]> last_hidden_state = mul(x = onehot, y = m3)[name = string(\"last_hidden_state\")];\n";
    w.setProgram(MLProgramWriter::program("tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask", body,
                                          "last_hidden_state"));
    w.write(folder);
}

void writeDecoder(const fs::path& folder) {
    MLProgramWriter w;
    const int V = multilingualVocabulary;
    std::vector<float> table(std::size_t(V * V), 0.0f);
    auto chain = [&](std::vector<int> ids) {
        for (std::size_t k = 0; k + 1 < ids.size(); ++k) table[std::size_t(ids[k] * V + ids[k + 1])] = 100.0f;
    };
    std::vector<float> bias(std::size_t(inputWidth * V), 0.0f);
    auto first = [&](unsigned char trigger, int token) { bias[std::size_t(id(trigger) * V + token)] = 10.0f; };

    // é: e t ɛ (U+025B = C9 9B)
    first(0xA9, id('e'));
    chain({id('e'), id('t'), id(0xC9), id(0x9B), 1});
    // h: ʃ (U+0283 = CA 83) a
    first('h', id(0xCA));
    chain({id(0xCA), id(0x83), id('a'), 1});
    // x: the end id first
    first('x', 1);
    // k: a lone lead byte
    first('k', id(0xC3));
    chain({id(0xC3), 1});
    // w: white space only (a no-break space, C2 A0)
    first('w', id(0xC2));
    chain({id(0xC2), id(0xA0), 1});
    // q: " i<tab>b"
    first('q', id(' '));
    chain({id(' '), id('i'), id('\t'), id('b'), 1});
    // z: special and out-of-range ids around one byte, for ever
    first('z', 2);
    chain({2, 259, 261, id('o'), 0});

    std::string body = w.constBlob("table", "fp32", {V, V}, table);
    body += w.constBlob("bias", "fp32", {inputWidth, V}, bias);
    body +=
        "        tensor<fp32, [1, ?, 262]> rows = gather(x = table, indices = decoder_input_ids, axis = int32(0))[name = string(\"rows\")];\n"
        "        tensor<fp32, [1, 1, 259]> enc = reduce_sum(x = encoder_hidden_states, axes = tensor<int32, [1]>([1]), keep_dims = bool(true))[name = string(\"enc\")];\n"
        "        tensor<fp32, [1, 1, 262]> encBias = matmul(x = enc, y = bias)[name = string(\"encBias\")];\n"
        "        tensor<fp32, [1, ?, 262]> tableAndBias = add(x = rows, y = encBias)[name = string(\"tableAndBias\")];\n"
        // The encoder mask is an input of the real decoder; it scales nothing here but must be all ones.
        "        tensor<fp32, [1, ?]> em = cast(x = encoder_attention_mask, dtype = string(\"fp32\"))[name = string(\"em\")];\n"
        "        tensor<fp32, [1]> emMin = reduce_min(x = em, axes = tensor<int32, [1]>([1]), keep_dims = bool(false))[name = string(\"emMin\")];\n"
        "        tensor<fp32, [1, 1, 1]> emMin3 = reshape(x = emMin, shape = tensor<int32, [3]>([1, 1, 1]))[name = string(\"emMin3\")];\n"
        "        tensor<fp32, [1, ?, 262]> logits = mul(x = tableAndBias, y = emMin3)[name = string(\"logits\")];\n";
    w.setProgram(MLProgramWriter::program("tensor<int32, [1, ?]> decoder_input_ids, tensor<fp32, [1, ?, 259]> encoder_hidden_states, "
                                          "tensor<int32, [1, ?]> encoder_attention_mask",
                                          body, "logits"));
    w.write(folder);
}

} // namespace

void writeTinyMultilingualG2P(const fs::path& kokoroFolder) {
    fs::create_directories(kokoroFolder);
    writeEncoder(kokoroFolder / "MultilingualG2PEncoder.mlmodelc");
    writeDecoder(kokoroFolder / "MultilingualG2PDecoder.mlmodelc");
}

} // namespace ttstest
