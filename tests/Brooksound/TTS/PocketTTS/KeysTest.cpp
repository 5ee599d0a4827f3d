#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Brooksound/TTS/PocketTTS/PocketTtsKeys.hpp"

using namespace brooksound;

namespace {

using Shape = std::vector<int64_t>;
const Shape kCache{2, 1, 512, 16, 64};

PocketTtsFeatureShapes shuffled(PocketTtsFeatureShapes features, unsigned seed) {
    std::mt19937 rng(seed);
    std::shuffle(features.begin(), features.end(), rng);
    return features;
}

PocketTtsModelFeatures layerModel(const std::vector<std::string>& caches, const std::vector<std::string>& positions,
                                  bool transformer, bool eos, unsigned seed = 1) {
    PocketTtsModelFeatures m;
    for (const auto& c : caches) m.outputs.emplace_back(c, kCache);
    for (const auto& p : positions) m.outputs.emplace_back(p, Shape{1});
    if (transformer) m.outputs.emplace_back("hidden_9", Shape{1, 1, 1024});
    if (eos) m.outputs.emplace_back("logit_x", Shape{1, 1, 1});
    m.outputs.emplace_back("not_a_cache", Shape{2, 1, 256, 16, 64});
    m.outputs.emplace_back("opaque", std::nullopt);
    m.outputs = shuffled(m.outputs, seed);
    return m;
}

std::string discoveryError(const PocketTtsModelFeatures& m, const std::string& name, int64_t layers, bool flow) {
    try {
        PocketTtsLayerKeys::discover(m, name, layers, flow);
    } catch (const PocketTtsLayerKeys::DiscoveryError& e) {
        return e.what();
    }
    return "no error";
}

TEST(PocketTtsLayerKeys, SortKeys) {
    struct Row {
        const char* name;
        std::optional<int64_t> layer;
        std::optional<int64_t> trailing;
    } rows[] = {
        {"new_cache_0_x", 0, {}}, {"new_cache_1_a", 0, {}}, {"new_cache_2_b", 0, {}}, {"new_cache_3_a", 1, {}},
        {"new_cache_4_z", 1, {}}, {"new_cache_5_a", 2, {}}, {"new_cache_+5_a", 2, {}}, {"new_cache_-3_a", -2, {}},
        {"new_cache_7", {}, 7},   {"new_cache__a", {}, {}}, {"new_cache_1x_a", {}, {}}, {"new_k_cache0", {}, 0},
        {"new_position007", {}, 7}, {"new_position", {}, {}}, {"is_eos", {}, {}},
        {"new_cache_99999999999999999999_a", {}, {}}, {"p99999999999999999999", {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PocketTtsLayerKeys::cacheLayerNumber(row.name), row.layer);
        EXPECT_EQ(PocketTtsLayerKeys::trailingNumber(row.name), row.trailing);
    }
}

TEST(PocketTtsLayerKeys, DiscoveryOrdersByLayerWhateverTheListingOrder) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        auto m = layerModel({"new_cache_5_a", "new_k_cache0", "new_cache_2_b", "new_cache_7", "new_cache_1_c", "new_cache_3_a"},
                            {"new_position10", "new_position", "new_position2", "pos_a", "pos_b", "new_position0"}, true, true, seed);
        auto keys = PocketTtsLayerKeys::discover(m, "flowlm_step", 6, true);
        EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_cache_1_c", "new_cache_2_b", "new_cache_3_a", "new_cache_5_a",
                                                            "new_cache_7", "new_k_cache0"}));
        EXPECT_EQ(keys.positionKeys, (std::vector<std::string>{"new_position0", "new_position2", "new_position10",
                                                               "new_position", "pos_a", "pos_b"}));
        EXPECT_EQ(keys.transformerOut, "hidden_9");
        EXPECT_EQ(keys.eosLogit, "logit_x");
        EXPECT_FALSE(keys.vCacheKeys);
        // Without the flow-LM requirement the two extra outputs are not reported.
        auto cond = PocketTtsLayerKeys::discover(m, "cond_prefill", 6, false);
        EXPECT_FALSE(cond.transformerOut);
        EXPECT_FALSE(cond.eosLogit);
    }
}

TEST(PocketTtsLayerKeys, DiscoveryFailures) {
    auto names = [](const std::string& stem, int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(stem + std::to_string(i));
        return out;
    };
    struct Row {
        PocketTtsModelFeatures model;
        const char* name;
        int64_t layers;
        bool flow;
        std::string want;
    } rows[] = {
        {layerModel(names("new_cache_", 6), names("p", 6), true, true), "flowlm_step", 24, true,
         "PocketTTS layer-key discovery on flowlm_step: expected 24 cache outputs, found 6"},
        {layerModel(names("c", 24), names("p", 23), false, false), "cond_prefill", 24, false,
         "PocketTTS layer-key discovery on cond_prefill: 24 cache outputs but 23 position outputs"},
        {layerModel(names("c", 5), names("p", 2), false, false), "cond_prefill", 6, false,
         "PocketTTS layer-key discovery on cond_prefill: expected 6 cache outputs, found 5"},
        {layerModel(names("c", 6), names("p", 6), true, false), "flowlm_step", 6, true,
         "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)"},
        {layerModel(names("c", 6), names("p", 6), false, true), "flowlm_step", 6, true,
         "PocketTTS flowlm_step missing flowlm outputs (transformer=false, eos=true)"},
        {layerModel({}, names("p", 1), true, true), "flowlm_step", 1, true,
         "PocketTTS layer-key discovery on flowlm_step: expected 1 cache outputs, found 0"},
    };
    for (const auto& row : rows) EXPECT_EQ(discoveryError(row.model, row.name, row.layers, row.flow), row.want);
}

TEST(PocketTtsLayerKeys, FixedNames) {
    auto six = PocketTtsLayerKeys::fixedNames(6, true);
    ASSERT_EQ(six.cacheKeys.size(), 6u);
    EXPECT_EQ(six.cacheKeys.front(), "new_k_cache0");
    EXPECT_EQ(six.cacheKeys.back(), "new_k_cache5");
    ASSERT_TRUE(six.vCacheKeys);
    EXPECT_EQ(six.vCacheKeys->back(), "new_v_cache5");
    EXPECT_EQ(six.positionKeys[3], "new_position3");
    EXPECT_EQ(six.transformerOut, "transformer_out");
    EXPECT_EQ(six.eosLogit, "is_eos");
    auto none = PocketTtsLayerKeys::fixedNames(0, false);
    EXPECT_TRUE(none.cacheKeys.empty());
    ASSERT_TRUE(none.vCacheKeys);
    EXPECT_TRUE(none.vCacheKeys->empty());
    EXPECT_TRUE(none.positionKeys.empty());
    EXPECT_FALSE(none.transformerOut);
    EXPECT_FALSE(none.eosLogit);
}

std::string mimiError(const PocketTtsModelFeatures& m) {
    try {
        PocketTtsMimiKeys::discover(m);
    } catch (const PocketTtsMimiKeys::DiscoveryError& e) {
        return e.what();
    }
    return "no error";
}

TEST(PocketTtsMimiKeys, MapsStateInputsToOutputs) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        PocketTtsModelFeatures m;
        m.inputs = shuffled({{"latent", Shape{1, 32, 1}}, {"conv0_prev", Shape{1, 4, 2}}, {"attn0_offset", Shape{1}},
                             {"res0_conv0_first", Shape{1, 4, 2}}, {"upsample_partial", Shape{1, 8}}, {"extra_in", Shape{3}},
                             {"attn1_cache", Shape{2, 2}}},
                            seed);
        m.outputs = shuffled({{"audio", Shape{1, 1, 1920}}, {"out_12", Shape{1, 4, 2}}, {"out_4", Shape{1, 4, 2}},
                              {"attn0_offset", Shape{7}},  // same name, another shape: still the match
                              {"upsample_partial", std::nullopt}, {"next_c", Shape{2, 2}}, {"spare_3", Shape{1}}},
                             seed);
        auto keys = PocketTtsMimiKeys::discover(m);
        EXPECT_EQ(keys.audioOutput, "audio");
        using P = std::pair<std::string, std::string>;
        EXPECT_EQ(keys.stateMapping, (std::vector<P>{{"upsample_partial", "upsample_partial"}, {"attn0_offset", "attn0_offset"},
                                                     {"attn1_cache", "next_c"}, {"conv0_prev", "out_4"},
                                                     {"res0_conv0_first", "out_12"}}));
        EXPECT_EQ(keys.stateShapes.count("latent"), 0u);
        EXPECT_EQ(keys.stateShapes.at("extra_in"), Shape{3});
        EXPECT_EQ(keys.stateShapes.size(), 6u);
    }
}

TEST(PocketTtsMimiKeys, Failures) {
    PocketTtsModelFeatures noAudio;
    noAudio.inputs = {{"conv0_prev", Shape{1, 2}}};
    noAudio.outputs = {{"conv0_prev", Shape{1, 2}}, {"audio", Shape{1, 1, 1919}}};
    EXPECT_EQ(mimiError(noAudio), "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");

    PocketTtsModelFeatures usedUp;
    usedUp.inputs = {{"conv0_prev", Shape{1, 2}}, {"conv0_first", Shape{1, 2}}};
    usedUp.outputs = {{"audio", Shape{1, 1, 1920}}, {"o1", Shape{1, 2}}};
    EXPECT_EQ(mimiError(usedUp), "PocketTTS Mimi decoder: no output of shape [1, 2] for state input 'conv0_first'");

    PocketTtsModelFeatures noGroup;
    noGroup.inputs = {{"attn0_cache", Shape{4, 5, 6}}};
    noGroup.outputs = {{"audio", Shape{1, 1, 1920}}, {"o1", Shape{4, 5}}};
    EXPECT_EQ(mimiError(noGroup), "PocketTTS Mimi decoder: no output of shape [4, 5, 6] for state input 'attn0_cache'");
}

}  // namespace
