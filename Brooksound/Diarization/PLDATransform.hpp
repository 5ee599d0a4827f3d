#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Brooksound/Shared/ANEMemoryOptimizer.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// What the projection needs of a model: one prediction over named inputs.
class PldaRhoPredicting {
public:
    virtual ~PldaRhoPredicting() = default;
    virtual std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> prediction(const quill::ml::MLFeatureProvider& input) = 0;
};

// The runtime's model behind that interface.
class MLModelPldaRho final : public PldaRhoPredicting {
public:
    explicit MLModelPldaRho(quill::ml::MLModelPtr model) : model_(std::move(model)) {}
    std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> prediction(const quill::ml::MLFeatureProvider& input) override {
        return model_->prediction(input);
    }

private:
    quill::ml::MLModelPtr model_;
};

// Projects 256-value speaker embeddings to 128 PLDA ("rho") features with the PldaRho model, at most
// 32 rows per prediction, and carries the PLDA psi vector to VBx.
class PLDATransform {
public:
    PLDATransform(std::shared_ptr<PldaRhoPredicting> pldaRhoModel, std::vector<double> psi);
    PLDATransform(quill::ml::MLModelPtr pldaRhoModel, std::vector<double> psi);

    // Rows of rhoDimension values in input order. Throws OfflineDiarizationError (wrong length, missing
    // output), model errors and quill::CancellationError (checked before every slice).
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings);
    std::vector<double> transform(const std::vector<float>& embedding);

    // One model call over at most maxBatchSize embeddings of embeddingDimension values.
    std::vector<std::vector<double>> transformBatch(const std::vector<std::vector<float>>& embeddings, size_t begin,
                                                    size_t end);

    // dot(a, b) / (|a| |b|) for rows of rhoDimension values; 0 otherwise.
    double cosineSimilarity(const std::vector<double>& a, const std::vector<double>& b) const;

    const std::vector<double>& psi() const { return psi_; }
    const std::shared_ptr<PldaRhoPredicting>& pldaRhoModel() const { return model_; }

    static constexpr int64_t embeddingDimension = 256;
    static constexpr int64_t rhoDimension = 128;
    static constexpr int64_t maxBatchSize = 32;

private:
    void warmUp();

    std::shared_ptr<PldaRhoPredicting> model_;
    std::vector<double> psi_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    AppLogger logger_{"OfflinePLDA"};
};

} // namespace brooksound
