#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MLRuntime/MLFeature.hpp"

namespace quill::ml {

enum class MLMultiArrayShapeConstraintType { unspecified, enumerated, range };

struct MLSizeRange {
    int64_t lower = 0;
    int64_t upper = -1;  // -1: unbounded
};

struct MLMultiArrayConstraint {
    std::vector<int64_t> shape;  // the default shape; -1 for a dimension the program leaves flexible
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    MLMultiArrayShapeConstraintType constraintType = MLMultiArrayShapeConstraintType::unspecified;
    std::vector<std::vector<int64_t>> enumeratedShapes;
    std::vector<MLSizeRange> sizeRanges;  // one per dimension for range constraints

    // Empty when the shape is allowed, else the reason.
    std::string checkShape(const std::vector<int64_t>& candidate) const;
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::multiArray;
    bool isOptional = false;
    std::string shortDescription;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;
};

struct MLModelDescription {
    std::vector<MLFeatureDescription> inputs;   // in the program's parameter order
    std::vector<MLFeatureDescription> outputs;  // in the program's output order
    std::vector<MLFeatureDescription> states;
    std::map<std::string, std::string> userDefinedMetadata;
    std::string author;
    std::string license;
    std::string shortDescription;
    std::string versionString;
    std::vector<std::string> functionNames;
    std::map<std::string, int64_t> operationHistogram;

    const MLFeatureDescription* input(const std::string& name) const;
    const MLFeatureDescription* output(const std::string& name) const;
    const MLFeatureDescription* state(const std::string& name) const;
};

enum class MLComputeUnits : int {
    cpuOnly = 0,
    cpuAndGPU = 1,
    all = 2,
    cpuAndNeuralEngine = 3,
};

// Compute units are recorded only: every program runs on the CPU.
struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    std::optional<std::string> functionName;  // multi-function models; "main" otherwise
};

struct MLPredictionOptions {
    // Caller arrays the named outputs are written into. Each must have the output's shape; any of
    // the four element types is accepted and converted.
    std::map<std::string, MLMultiArrayPtr> outputBackings;
};

}  // namespace quill::ml
