#include "TinyG2PModels.hpp"

#include <fstream>

#include "Support/MLProgramWriter.hpp"

namespace ttstest {

namespace fs = std::filesystem;
using quill::testing::MLProgramWriter;
using namespace tinyg2p;

namespace {

// Input ids of the characters.
enum : int { c = 4, a = 5, t = 6, d = 7, o = 8, g = 9, e = 10, l = 11, s = 12, x = 13, unk = 3 };

} // namespace

nlohmann::json tinyG2PVocabulary() {
    return {
        {"grapheme_to_id", {{"c", c}, {"a", a}, {"t", t}, {"d", d}, {"o", o}, {"g", g}, {"e", e}, {"l", l}, {"s", s},
                            {"x", x}, {"ab", 20}, {"", 21}}},
        {"id_to_phoneme", {{"10", "k"}, {"11", "æ"}, {"12", "t"}, {"15", "d"}, {"16", "ɔ"}, {"17", "ɡ"}, {"20", "?"},
                           {"30", "ə"}, {"40", "s"}, {"42", "z"}, {"63", "!"}, {"+7", "ks"}, {"x1", "bad"},
                           {"0", "PAD"}, {"1", "BOS"}, {"2", "EOS"}, {"3", "UNK"}}},
        {"bos_token_id", 1},
        {"eos_token_id", 2},
        {"unk_token_id", 3},
    };
}

void writeTinyG2PEncoder(const fs::path& folder, const std::string& outputName) {
    MLProgramWriter w;
    std::vector<float> identity(size_t(inputVocabulary * inputVocabulary), 0.0f);
    for (int i = 0; i < inputVocabulary; ++i) identity[size_t(i * inputVocabulary + i)] = 1.0f;
    std::string body = w.constBlob("emb", "fp32", {inputVocabulary, inputVocabulary}, identity);
    body += "        tensor<fp32, [1, ?, 32]> " + outputName +
            " = gather(x = emb, indices = input_ids, axis = int32(0))[name = string(\"" + outputName + "\")];\n";
    w.setProgram(MLProgramWriter::program("tensor<int32, [1, ?]> input_ids", body, outputName));
    w.write(folder);
}

void writeTinyG2PDecoder(const fs::path& folder, const std::string& outputName) {
    MLProgramWriter w;
    const int V = outputVocabulary;
    std::vector<float> table(size_t(V * V), 0.0f);
    auto next = [&](int from, int to) { table[size_t(from * V + to)] = 100.0f; };
    next(10, 11), next(11, 12), next(12, 2);        // k æ t
    next(15, 16), next(16, 17), next(17, 2);        // d ɔ ɡ
    next(7, 2);                                     // ks
    next(20, 2);                                    // ?
    next(30, 30);                                   // ə for ever
    next(40, 0), next(0, 3), next(3, 41), next(41, 42), next(42, 2);
    next(wrongToken, wrongToken);
    std::vector<float> bias(size_t(inputVocabulary * V), 0.0f);
    auto first = [&](int character, int token) { bias[size_t(character * V + token)] = 10.0f; };
    first(c, 10), first(d, 15), first(x, 7), first(unk, 20), first(e, 2), first(l, 30), first(s, 40);
    std::vector<float> penalty(size_t(V), 0.0f);
    penalty[size_t(wrongToken)] = 1000.0f;

    std::string body = w.constBlob("table", "fp32", {V, V}, table);
    body += w.constBlob("bias", "fp32", {inputVocabulary, V}, bias);
    body += w.constBlob("penalty", "fp32", {1, 1, V}, penalty);
    body +=
        "        tensor<fp32, [1, ?, 64]> rows = gather(x = table, indices = decoder_input_ids, axis = int32(0))[name = string(\"rows\")];\n"
        "        tensor<fp32, [1, 1, 32]> enc = reduce_sum(x = encoder_hidden_states, axes = tensor<int32, [1]>([1]), keep_dims = bool(true))[name = string(\"enc\")];\n"
        "        tensor<fp32, [1, 1, 64]> encBias = matmul(x = enc, y = bias)[name = string(\"encBias\")];\n"
        // Position ids must be 2, 3, ..., T + 1.
        "        tensor<fp32, [1, ?]> pf = cast(x = position_ids, dtype = string(\"fp32\"))[name = string(\"pf\")];\n"
        "        tensor<fp32, [1, ?]> pz = mul(x = pf, y = fp32(0))[name = string(\"pz\")];\n"
        "        tensor<fp32, [1, ?]> ones = add(x = pz, y = fp32(1))[name = string(\"ones\")];\n"
        "        tensor<fp32, [1, ?]> cum = cumsum(x = ones, axis = int32(1), exclusive = bool(false), reverse = bool(false))[name = string(\"cum\")];\n"
        "        tensor<fp32, [1, ?]> expected = add(x = cum, y = fp32(1))[name = string(\"expected\")];\n"
        "        tensor<fp32, [1, ?]> pd = sub(x = pf, y = expected)[name = string(\"pd\")];\n"
        "        tensor<fp32, [1, ?]> pa = abs(x = pd)[name = string(\"pa\")];\n"
        "        tensor<fp32, [1]> wrongPositions = reduce_sum(x = pa, axes = tensor<int32, [1]>([1]), keep_dims = bool(false))[name = string(\"wrongPositions\")];\n"
        "        tensor<fp32, [1]> T = reduce_sum(x = ones, axes = tensor<int32, [1]>([1]), keep_dims = bool(false))[name = string(\"T\")];\n"
        // The mask, counted in units of -10000: (T - 1) T / 2 cells, and weighted by column, (T - 1) T (2T - 1) / 6.
        "        tensor<fp32, [1, ?, ?]> mn = real_div(x = causal_mask, y = fp32(-10000))[name = string(\"mn\")];\n"
        "        tensor<fp32, [1]> cells = reduce_sum(x = mn, axes = tensor<int32, [2]>([1, 2]), keep_dims = bool(false))[name = string(\"cells\")];\n"
        "        tensor<fp32, [1, ?, ?]> mz = mul(x = mn, y = fp32(0))[name = string(\"mz\")];\n"
        "        tensor<fp32, [1, ?, ?]> mo = add(x = mz, y = fp32(1))[name = string(\"mo\")];\n"
        "        tensor<fp32, [1, ?, ?]> colPlusOne = cumsum(x = mo, axis = int32(2), exclusive = bool(false), reverse = bool(false))[name = string(\"colPlusOne\")];\n"
        "        tensor<fp32, [1, ?, ?]> col = sub(x = colPlusOne, y = fp32(1))[name = string(\"col\")];\n"
        "        tensor<fp32, [1, ?, ?]> weighted = mul(x = mn, y = col)[name = string(\"weighted\")];\n"
        "        tensor<fp32, [1]> byColumn = reduce_sum(x = weighted, axes = tensor<int32, [2]>([1, 2]), keep_dims = bool(false))[name = string(\"byColumn\")];\n"
        "        tensor<fp32, [1]> tm1 = sub(x = T, y = fp32(1))[name = string(\"tm1\")];\n"
        "        tensor<fp32, [1]> tt = mul(x = tm1, y = T)[name = string(\"tt\")];\n"
        "        tensor<fp32, [1]> cellsExpected = mul(x = tt, y = fp32(0.5))[name = string(\"cellsExpected\")];\n"
        "        tensor<fp32, [1]> t2 = mul(x = T, y = fp32(2))[name = string(\"t2\")];\n"
        "        tensor<fp32, [1]> t2m1 = sub(x = t2, y = fp32(1))[name = string(\"t2m1\")];\n"
        "        tensor<fp32, [1]> ttt = mul(x = tt, y = t2m1)[name = string(\"ttt\")];\n"
        "        tensor<fp32, [1]> byColumnExpected = real_div(x = ttt, y = fp32(6))[name = string(\"byColumnExpected\")];\n"
        "        tensor<fp32, [1]> dc = sub(x = cells, y = cellsExpected)[name = string(\"dc\")];\n"
        "        tensor<fp32, [1]> dca = abs(x = dc)[name = string(\"dca\")];\n"
        "        tensor<fp32, [1]> dw = sub(x = byColumn, y = byColumnExpected)[name = string(\"dw\")];\n"
        "        tensor<fp32, [1]> dwa = abs(x = dw)[name = string(\"dwa\")];\n"
        "        tensor<fp32, [1]> wrongMask = add(x = dca, y = dwa)[name = string(\"wrongMask\")];\n"
        "        tensor<fp32, [1]> wrong = add(x = wrongPositions, y = wrongMask)[name = string(\"wrong\")];\n"
        "        tensor<fp32, [1, 1, 1]> w3 = reshape(x = wrong, shape = tensor<int32, [3]>([1, 1, 1]))[name = string(\"w3\")];\n"
        "        tensor<fp32, [1, 1, 64]> penaltyTerm = mul(x = penalty, y = w3)[name = string(\"penaltyTerm\")];\n"
        "        tensor<fp32, [1, ?, 64]> withBias = add(x = rows, y = encBias)[name = string(\"withBias\")];\n";
    body += "        tensor<fp32, [1, ?, 64]> " + outputName + " = add(x = withBias, y = penaltyTerm)[name = string(\"" +
            outputName + "\")];\n";
    w.setProgram(MLProgramWriter::program("tensor<int32, [1, ?]> decoder_input_ids, tensor<fp32, [1, ?, 32]> encoder_hidden_states, "
                                          "tensor<int32, [1, ?]> position_ids, tensor<fp32, [1, ?, ?]> causal_mask",
                                          body, outputName));
    w.write(folder);
}

void writeTinyG2P(const fs::path& kokoroFolder) {
    fs::create_directories(kokoroFolder);
    std::ofstream(kokoroFolder / "g2p_vocab.json") << tinyG2PVocabulary().dump();
    writeTinyG2PEncoder(kokoroFolder / "G2PEncoder.mlmodelc");
    writeTinyG2PDecoder(kokoroFolder / "G2PDecoder.mlmodelc");
}

} // namespace ttstest
