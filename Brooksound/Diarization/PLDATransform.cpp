#include "Brooksound/Diarization/PLDATransform.hpp"

#include <cblas.h>

#include <cmath>
#include <cstring>

#include "Brooksound/Diarization/OfflineDiarizationError.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

namespace brooksound {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLFeatureValue;
using quill::ml::MLMultiArrayDataType;

PLDATransform::PLDATransform(std::shared_ptr<PldaRhoPredicting> pldaRhoModel, std::vector<double> psi)
    : model_(std::move(pldaRhoModel)), psi_(std::move(psi)), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

PLDATransform::PLDATransform(quill::ml::MLModelPtr pldaRhoModel, std::vector<double> psi)
    : PLDATransform(pldaRhoModel ? std::make_shared<MLModelPldaRho>(std::move(pldaRhoModel)) : nullptr, std::move(psi)) {}

void PLDATransform::warmUp() {
    try {
        if (!model_) throw OfflineDiarizationError::modelNotLoaded("PldaRho");
        auto buffer = memoryOptimizer_->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                                        {1, embeddingDimension}, MLMultiArrayDataType::float32);
        std::memset(buffer->dataPointer(), 0, size_t(buffer->count()) * sizeof(float));
        MLDictionaryFeatureProvider input({{"embeddings", MLFeatureValue::fromMultiArray(buffer)}});
        (void)model_->prediction(input);
    } catch (const std::exception& error) {
        logger_.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
    }
}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings) {
    const size_t n = embeddings.size();
    if (n == 0) return {};
    for (const auto& e : embeddings)
        if (int64_t(e.size()) != embeddingDimension)
            throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                                "-dim embeddings, got " + std::to_string(e.size()));
    warmUp();
    quill::throwIfCancellationRequested();
    std::vector<std::vector<double>> result;
    result.reserve(n);
    for (size_t start = 0;; start += size_t(maxBatchSize)) {
        const size_t end = std::min(n, start + size_t(maxBatchSize));
        auto rows = transformBatch(embeddings, start, end);
        for (auto& row : rows) result.push_back(std::move(row));
        if (start + size_t(maxBatchSize) >= n) return result;
        quill::throwIfCancellationRequested();
    }
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding) {
    if (int64_t(embedding.size()) != embeddingDimension)
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                            "-dim embedding, got " + std::to_string(embedding.size()));
    auto rows = transform(std::vector<std::vector<float>>{embedding});
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

std::vector<std::vector<double>> PLDATransform::transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                               size_t begin, size_t end) {
    end = std::min(end, embeddings.size());
    if (end <= begin) return {};
    const size_t b = end - begin;
    if (int64_t(b) > maxBatchSize)
        throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                        ", got " + std::to_string(b));
    for (size_t j = begin; j < end; ++j)
        if (int64_t(embeddings[j].size()) != embeddingDimension)
            throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                                "-dim embeddings, got " + std::to_string(embeddings[j].size()));
    if (!model_) throw OfflineDiarizationError::modelNotLoaded("PldaRho");
    auto input = memoryOptimizer_->createAlignedArray({int64_t(b), embeddingDimension}, MLMultiArrayDataType::float32);
    auto* target = static_cast<float*>(input->dataPointer());
    for (size_t j = 0; j < b; ++j)
        std::memcpy(target + j * size_t(embeddingDimension), embeddings[begin + j].data(),
                    size_t(embeddingDimension) * sizeof(float));
    MLDictionaryFeatureProvider features({{"embeddings", MLFeatureValue::fromMultiArray(input)}});
    auto output = model_->prediction(features);
    auto rho = output ? output->multiArray("rho") : nullptr;
    if (!rho) throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    const size_t needed = b * size_t(rhoDimension);
    if (size_t(rho->count()) < needed)
        throw OfflineDiarizationError::processingFailed("PldaRho rho output holds " + std::to_string(rho->count()) +
                                                        " values, expected " + std::to_string(needed));
    const std::vector<float> values = rho->toFloats();
    std::vector<std::vector<double>> rows(b, std::vector<double>(size_t(rhoDimension)));
    for (size_t j = 0; j < b; ++j)
        for (size_t k = 0; k < size_t(rhoDimension); ++k) rows[j][k] = double(values[j * size_t(rhoDimension) + k]);
    return rows;
}

double PLDATransform::cosineSimilarity(const std::vector<double>& a, const std::vector<double>& b) const {
    if (int64_t(a.size()) != rhoDimension || b.size() != a.size()) return 0;
    const int count = int(a.size());
    const double dot = cblas_ddot(count, a.data(), 1, b.data(), 1);
    const double norms = std::sqrt(cblas_ddot(count, a.data(), 1, a.data(), 1)) *
                         std::sqrt(cblas_ddot(count, b.data(), 1, b.data(), 1));
    return norms > 0 ? dot / norms : 0;
}

} // namespace brooksound
