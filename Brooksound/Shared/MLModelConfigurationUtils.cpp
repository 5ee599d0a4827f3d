#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"

#include "Platform/Files/ApplicationSupport.hpp"

namespace brooksound::MLModelConfigurationUtils {

quill::ml::MLModelConfiguration defaultConfiguration(quill::ml::MLComputeUnits computeUnits) {
    quill::ml::MLModelConfiguration c;
    c.computeUnits = computeUnits;
    c.allowLowPrecisionAccumulationOnGPU = true;
    return c;
}

std::filesystem::path defaultModelsDirectory(const std::optional<std::string>& repositoryFolderName) {
    std::filesystem::path p = quill::applicationSupportDirectory() / "Brooksound" / "Models";
    if (repositoryFolderName && !repositoryFolderName->empty()) p /= *repositoryFolderName;
    return p;
}

}  // namespace brooksound::MLModelConfigurationUtils
