#include "TinyVqeModels.hpp"

#include "Support/MLProgramWriter.hpp"

namespace vqetest {

using quill::testing::MLProgramWriter;

namespace {
std::string s(int64_t v) { return std::to_string(v); }
std::string ints(std::initializer_list<int64_t> v) {
    std::string out = "tensor<int32, [" + s(int64_t(v.size())) + "]>([";
    bool first = true;
    for (auto x : v) {
        out += (first ? "" : ", ") + s(x);
        first = false;
    }
    return out + "])";
}
std::string slice(const std::string& name, const std::string& x, int64_t from, int64_t to) {
    return "        tensor<fp32, [1, " + s(to - from) + "]> " + name + " = slice_by_index(x = " + x + ", begin = " +
           ints({0, from}) + ", end = " + ints({1, to}) + ")[name = string(\"" + name + "\")];\n";
}
} // namespace

std::filesystem::path writeModel(const std::filesystem::path& folder, int64_t n, Enhanced enhanced) {
    const int64_t d = 256;
    std::string body;
    // Failure marker: the first mic sample, truncated, indexes a table of four.
    body += slice("first", "mic", 0, 1);
    body += "        tensor<fp32, [1, 1]> magnitude = abs(x = first)[name = string(\"magnitude\")];\n";
    body += "        tensor<int32, [1, 1]> idx = cast(x = magnitude, dtype = string(\"int32\"))[name = string(\"idx\")];\n";
    body += MLProgramWriter::constInline("table", "fp32", {4}, {0, 0, 0, 0});
    body += "        tensor<fp32, [1, 1]> zero = gather(x = table, indices = idx, axis = int32(0))[name = string(\"zero\")];\n";
    body += "        tensor<fp32, [1, " + s(n) + "]> guarded = add(x = mic, y = zero)[name = string(\"guarded\")];\n";
    body += "        tensor<fp32, [1, " + s(n) + "]> mixed = add(x = guarded, y = ref)[name = string(\"mixed\")];\n";
    body += "        tensor<fp32, [1, " + s(n + d) + "]> line = concat(values = (in_h, mixed), axis = int32(1), interleave = bool(false))[name = string(\"line\")];\n";
    body += slice("out_h", "line", n, n + d);
    switch (enhanced) {
    case Enhanced::delayLine: body += slice("enhanced", "line", 0, n); break;
    case Enhanced::half: body += slice("enhanced", "guarded", 0, n / 2); break;
    case Enhanced::doubled:
        body += "        tensor<fp32, [1, " + s(2 * n) + "]> enhanced = concat(values = (guarded, guarded), axis = int32(1), interleave = bool(false))[name = string(\"enhanced\")];\n";
        break;
    case Enhanced::float16:
        body += "        tensor<fp16, [1, " + s(n) + "]> enhanced = cast(x = guarded, dtype = string(\"fp16\"))[name = string(\"enhanced\")];\n";
        break;
    }
    const std::string params = "tensor<fp32, [1, " + s(n) + "]> mic, tensor<fp32, [1, " + s(n) + "]> ref, tensor<fp32, [1, " + s(d) + "]> in_h";
    MLProgramWriter writer;
    writer.setProgram(MLProgramWriter::program(params, body, "enhanced, out_h"));
    return writer.write(folder);
}

std::filesystem::path writeRaw(const std::filesystem::path& folder, const std::string& params, const std::string& body,
                               const std::string& outputs) {
    MLProgramWriter writer;
    writer.setProgram(MLProgramWriter::program(params, body, outputs));
    return writer.write(folder);
}

} // namespace vqetest
