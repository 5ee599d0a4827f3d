#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../Models/FakeHub.hpp"
#include "../MultilingualStreaming/TinyMultilingualFamily.hpp"
#include "Brooksound/Models/Repo.hpp"

namespace livetest {

// The tiny English streaming family as a whole repository (every entry the cache expects, the unused
// preprocessor model among them), written to `folder` and published on the hub for `repo`.
inline void publishNemotronRepository(quill::testing::FakeHub& hub, brooksound::Repo repo,
                                      const std::filesystem::path& folder, mltest::TinyVariantOptions options) {
    namespace fs = std::filesystem;
    options.english = true;
    options.fused = true;
    mltest::writeTinyVariant(folder, options);
    mltest::writeTinyModel("decoder", folder / "preprocessor.mlmodelc", options);
    const auto sub = brooksound::repoSubPath(repo);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string relative = fs::relative(entry.path(), folder).generic_string();
        hub.addFile(brooksound::repoRepositoryId(repo), "main", (sub ? *sub + "/" : "") + relative,
                    std::string(std::istreambuf_iterator<char>(in), {}), relative.ends_with("weight.bin"));
    }
}

}  // namespace livetest
