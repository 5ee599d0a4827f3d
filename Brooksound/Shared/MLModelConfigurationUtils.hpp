#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/MLRuntime/MLModelDescription.hpp"

namespace brooksound::MLModelConfigurationUtils {

// A configuration with the given compute units and low-precision accumulation allowed.
quill::ml::MLModelConfiguration defaultConfiguration(quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::all);

// <user data folder>/Brooksound/Models, with the repository's cache folder appended when given.
// Nothing is created on disk.
std::filesystem::path defaultModelsDirectory(const std::optional<std::string>& repositoryFolderName = std::nullopt);

}  // namespace brooksound::MLModelConfigurationUtils
