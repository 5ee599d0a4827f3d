#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Platform/MLRuntime/MLModel.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/TempDir.hpp"

namespace quill::ml::test {

using quill::testing::MLProgramWriter;

// Writes each program into its own folder under one temporary directory and loads it.
class ModelBench {
public:
    MLProgramWriter writer;

    std::filesystem::path write(const std::string& program) {
        writer.setProgram(program);
        return writer.write(dir_ / ("m" + std::to_string(counter_++) + ".mlmodelc"));
    }
    MLModelPtr load(const std::string& program, const MLModelConfiguration& config = {}) {
        return MLModel::load(write(program), config);
    }
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    quill::testing::TempDir dir_{"quill-ml-"};
    int counter_ = 0;
};

inline MLMultiArrayPtr arr(std::vector<int64_t> shape, const std::vector<float>& values,
                           MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return MLMultiArray::fromFloats(values, std::move(shape), type);
}

inline std::vector<float> randomValues(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

inline std::vector<float> outputFloats(const MLFeatureProvider& p, const std::string& name) {
    auto a = p.multiArray(name);
    EXPECT_TRUE(a) << "no output " << name;
    return a ? a->toFloats() : std::vector<float>{};
}

inline void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tol = 1e-4f) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        float scale = std::max(1.0f, std::fabs(want[i]));
        ASSERT_NEAR(got[i], want[i], tol * scale) << "at index " << i;
    }
}

}  // namespace quill::ml::test
