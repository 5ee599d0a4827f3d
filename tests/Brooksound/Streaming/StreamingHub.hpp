#pragma once
#include <filesystem>
#include <fstream>
#include <string>

#include "Brooksound/Models/Repo.hpp"
#include "../Models/FakeHub.hpp"

namespace streamtest {

// Puts every file of a model folder on the loopback hub at "main", under the repository's sub-path.
inline void publishRepoFolder(quill::testing::FakeHub& hub, brooksound::Repo repo, const std::filesystem::path& folder) {
    const auto sub = brooksound::repoSubPath(repo);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative =
            (sub ? *sub + "/" : "") + std::filesystem::relative(entry.path(), folder).generic_string();
        std::ifstream in(entry.path(), std::ios::binary);
        hub.addFile(brooksound::repoRepositoryId(repo), "main", relative,
                    std::string(std::istreambuf_iterator<char>(in), {}), relative.ends_with("weight.bin"));
    }
}

}  // namespace streamtest
