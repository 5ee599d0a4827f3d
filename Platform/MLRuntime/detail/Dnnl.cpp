#include "Platform/MLRuntime/detail/Dnnl.hpp"

#include <dnnl.hpp>

#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/MLRuntime/detail/Compute.hpp"

namespace quill::ml::detail {
namespace {

using dnnl::memory;
using Tag = memory::format_tag;
constexpr auto kF32 = memory::data_type::f32;

dnnl::engine& cpuEngine() {
    static dnnl::engine e(dnnl::engine::kind::cpu, 0);
    return e;
}

dnnl::stream& threadStream() {
    thread_local dnnl::stream s(cpuEngine());
    return s;
}

// Scratch memory of the kernels, per thread (primitives run concurrently, so they must not own it).
void* threadScratch(size_t bytes) {
    thread_local std::vector<uint8_t> buffer;
    if (buffer.size() < bytes) buffer.resize(bytes);
    return buffer.data();
}

dnnl::algorithm algorithmOf(PostOp a) {
    switch (a) {
    case PostOp::relu: return dnnl::algorithm::eltwise_relu;
    case PostOp::silu: return dnnl::algorithm::eltwise_swish;
    case PostOp::sigmoid: return dnnl::algorithm::eltwise_logistic;
    case PostOp::tanh: return dnnl::algorithm::eltwise_tanh;
    case PostOp::none: break;
    }
    return dnnl::algorithm::undef;
}

}  // namespace

void sgemm(bool ta, bool tb, int64_t m, int64_t n, int64_t k, const float* a, const float* b, float* c, float beta) {
    applyThreadShare();
    dnnl_status_t st = dnnl_sgemm(ta ? 'T' : 'N', tb ? 'T' : 'N', m, n, k, 1.0f, a, ta ? m : k, b, tb ? k : n, beta, c, n);
    if (st != dnnl_success) throw std::runtime_error("matrix product failed (status " + std::to_string(int(st)) + ")");
}

struct PackedLinear::Impl {
    const float* weight;
    struct Variant {
        dnnl::inner_product_forward::primitive_desc pd;
        dnnl::inner_product_forward prim;
        size_t packed;  // index into layouts
    };
    mutable std::mutex mutex;
    // By rows, thread share, bias and activation: the kernel chosen depends on all of them.
    mutable std::map<std::tuple<int64_t, int, bool, int>, std::shared_ptr<Variant>> variants;
    mutable std::vector<std::pair<memory::desc, memory>> layouts;
};

PackedLinear::PackedLinear(const float* weight, int64_t n, int64_t k) : impl_(std::make_unique<Impl>()), n_(n), k_(k) {
    impl_->weight = weight;
}

PackedLinear::~PackedLinear() = default;

size_t PackedLinear::packedLayouts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->layouts.size();
}

void PackedLinear::run(const float* x, int64_t m, const float* bias, float* y, PostOp act) const {
    const int threads = applyThreadShare();
    std::shared_ptr<Impl::Variant> v;
    memory weights;
    {
        std::lock_guard lock(impl_->mutex);
        auto key = std::make_tuple(m, threads, bias != nullptr, int(act));
        auto it = impl_->variants.find(key);
        if (it == impl_->variants.end()) {
            memory::desc src({m, k_}, kF32, Tag::ab), dst({m, n_}, kF32, Tag::ab), b({n_}, kF32, Tag::a);
            dnnl::primitive_attr attr;
            attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
            if (act != PostOp::none) {
                dnnl::post_ops ops;
                ops.append_eltwise(1.0f, algorithmOf(act), act == PostOp::silu ? 1.0f : 0.0f, 0.0f);
                attr.set_post_ops(ops);
            }
            auto make = [&](const memory::desc& w) {
                auto d = bias ? dnnl::inner_product_forward::desc(dnnl::prop_kind::forward_inference, src, w, b, dst)
                              : dnnl::inner_product_forward::desc(dnnl::prop_kind::forward_inference, src, w, dst);
                return dnnl::inner_product_forward::primitive_desc(d, attr, cpuEngine());
            };
            // Another row count or thread share first tries the layout already packed, so that the weight
            // is held once; only a kernel that cannot read it gets a layout of its own.
            dnnl::inner_product_forward::primitive_desc pd;
            if (!impl_->layouts.empty()) {
                try {
                    pd = make(impl_->layouts.front().first);
                    // The reference kernel reads any layout, slowly: not worth the memory saved.
                    if (std::string(pd.impl_info_str()).rfind("ref", 0) == 0) pd = {};
                } catch (const dnnl::error&) {
                }
            }
            if (!pd) pd = make(memory::desc({n_, k_}, kF32, Tag::any));
            size_t slot = impl_->layouts.size();
            for (size_t i = 0; i < impl_->layouts.size(); ++i)
                if (impl_->layouts[i].first == pd.weights_desc()) slot = i;
            if (slot == impl_->layouts.size()) {
                // The first layout comes from the plain weight, later ones from the first: the plain weight
                // may be gone by then.
                memory from = impl_->layouts.empty()
                                  ? memory({{n_, k_}, kF32, Tag::ab}, cpuEngine(), const_cast<float*>(impl_->weight))
                                  : impl_->layouts.front().second;
                memory packed(pd.weights_desc(), cpuEngine());
                dnnl::reorder(from, packed).execute(threadStream(), from, packed);
                threadStream().wait();
                impl_->layouts.emplace_back(pd.weights_desc(), packed);
                impl_->weight = nullptr;
            }
            auto made = std::make_shared<Impl::Variant>(Impl::Variant{pd, dnnl::inner_product_forward(pd), slot});
            it = impl_->variants.emplace(key, std::move(made)).first;
        }
        v = it->second;
        weights = impl_->layouts[v->packed].second;
    }
    auto& eng = cpuEngine();
    memory src({{m, k_}, kF32, Tag::ab}, eng, const_cast<float*>(x));
    memory dst({{m, n_}, kF32, Tag::ab}, eng, y);
    const memory::desc sd = v->pd.scratchpad_desc();
    memory scratch(sd, eng, threadScratch(sd.get_size()));
    std::unordered_map<int, memory> args{{DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, weights}, {DNNL_ARG_DST, dst}, {DNNL_ARG_SCRATCHPAD, scratch}};
    if (bias) args.emplace(DNNL_ARG_BIAS, memory({{n_}, kF32, Tag::a}, eng, const_cast<float*>(bias)));
    v->prim.execute(threadStream(), args);
    threadStream().wait();
}

}  // namespace quill::ml::detail
