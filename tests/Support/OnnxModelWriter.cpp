#include "Support/OnnxModelWriter.hpp"

#include <onnx/onnx_pb.h>
#include <onnx/checker.h>
#include <onnx/defs/parser.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quill::testing {

OnnxModelWriter::OnnxModelWriter(const std::string& text) : model_(std::make_unique<onnx::ModelProto>()) {
    auto status = onnx::OnnxParser::Parse(*model_, text.c_str());
    if (!status.IsOK()) throw std::runtime_error("ONNX text: " + status.ErrorMessage());
}

OnnxModelWriter OnnxModelWriter::fromFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    OnnxModelWriter w;
    w.model_ = std::make_unique<onnx::ModelProto>();
    if (!w.model_->ParseFromString(ss.str())) throw std::runtime_error("not an ONNX model: " + path.string());
    return w;
}

OnnxModelWriter::~OnnxModelWriter() = default;
OnnxModelWriter::OnnxModelWriter(const OnnxModelWriter& o) : model_(std::make_unique<onnx::ModelProto>(*o.model_)) {}
OnnxModelWriter& OnnxModelWriter::operator=(const OnnxModelWriter& o) {
    model_ = std::make_unique<onnx::ModelProto>(*o.model_);
    return *this;
}

OnnxModelWriter& OnnxModelWriter::floats(const std::string& name, std::vector<int64_t> dims, const std::vector<float>& values, bool raw) {
    auto* t = model_->mutable_graph()->add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::FLOAT);
    for (int64_t d : dims) t->add_dims(d);
    if (raw) {
        std::string bytes(values.size() * 4, '\0');
        std::memcpy(bytes.data(), values.data(), bytes.size());
        t->set_raw_data(bytes);
    } else {
        for (float v : values) t->add_float_data(v);
    }
    return *this;
}

OnnxModelWriter& OnnxModelWriter::ints(const std::string& name, std::vector<int64_t> dims, const std::vector<int64_t>& values) {
    auto* t = model_->mutable_graph()->add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::INT64);
    for (int64_t d : dims) t->add_dims(d);
    for (int64_t v : values) t->add_int64_data(v);
    return *this;
}

OnnxModelWriter& OnnxModelWriter::externalData(const std::string& initializer) {
    for (auto& t : *model_->mutable_graph()->mutable_initializer()) {
        if (t.name() != initializer) continue;
        t.clear_raw_data();
        t.clear_float_data();
        t.set_data_location(onnx::TensorProto::EXTERNAL);
        auto* e = t.add_external_data();
        e->set_key("location");
        e->set_value("weights.bin");
    }
    return *this;
}

OnnxModelWriter& OnnxModelWriter::nodeDomain(int node, const std::string& domain) {
    model_->mutable_graph()->mutable_node(node)->set_domain(domain);
    auto* o = model_->add_opset_import();
    o->set_domain(domain);
    o->set_version(1);
    return *this;
}

namespace {
void renameEverywhere(onnx::GraphProto& g, const std::string& from, const std::string& to) {
    for (auto& n : *g.mutable_node()) {
        for (auto& i : *n.mutable_input())
            if (i == from) i = to;
        for (auto& o : *n.mutable_output())
            if (o == from) o = to;
    }
}
}  // namespace

OnnxModelWriter& OnnxModelWriter::renameInput(const std::string& from, const std::string& to) {
    auto& g = *model_->mutable_graph();
    for (auto& i : *g.mutable_input())
        if (i.name() == from) i.set_name(to);
    renameEverywhere(g, from, to);
    return *this;
}

OnnxModelWriter& OnnxModelWriter::renameOutput(const std::string& from, const std::string& to) {
    auto& g = *model_->mutable_graph();
    for (auto& o : *g.mutable_output())
        if (o.name() == from) o.set_name(to);
    renameEverywhere(g, from, to);
    return *this;
}

OnnxModelWriter& OnnxModelWriter::swapNodes(int a, int b) {
    model_->mutable_graph()->mutable_node()->SwapElements(a, b);
    return *this;
}

OnnxModelWriter& OnnxModelWriter::addOutput(const std::string& name) {
    auto* o = model_->mutable_graph()->add_output();
    o->set_name(name);
    o->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
    return *this;
}

void OnnxModelWriter::check() const {
    try {
        onnx::checker::check_model(*model_);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("ONNX checker: ") + e.what());
    }
}

std::string OnnxModelWriter::bytes() const { return model_->SerializeAsString(); }

void OnnxModelWriter::save(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string b = bytes();
    out.write(b.data(), std::streamsize(b.size()));
    if (!out) throw std::runtime_error("could not write " + path.string());
}

}  // namespace quill::testing
