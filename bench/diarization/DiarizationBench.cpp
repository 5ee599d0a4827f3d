// Arguments: [Sortformer audio seconds, default 600; 0 for the log-mel figures only] [model folder];
// "sortformer" as a third argument skips the clustering figures.
// "chunked [audio seconds, default 600] [model folder]" prints the chunked diarizer's figures only.
// "lseend-nemotron3 [audio seconds, default 600] [model folder]" prints the LS-EEND and Nemotron-3 figures only.
#include <cstdlib>
#include <cstring>

#include "DiarizationBench.hpp"

#include "Brooksound/Shared/AppLogger.hpp"

int main(int argc, char** argv) {
    // The figures, not the components' log lines.
    brooksound::AppLogger::setMinimumLevel(brooksound::AppLogger::Level::error);
    if (argc > 1 && std::strcmp(argv[1], "chunked") == 0) {
        const double seconds = argc > 2 ? std::atof(argv[2]) : 600.0;
        printChunkedFigures(seconds, argc > 3 ? std::filesystem::path(argv[3])
                                              : std::filesystem::temp_directory_path() / "chunked-diarization-bench-models");
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "lseend-nemotron3") == 0) {
        const double seconds = argc > 2 ? std::atof(argv[2]) : 600.0;
        printStreamingDiarizerFigures(seconds, argc > 3 ? std::filesystem::path(argv[3])
                                                        : std::filesystem::temp_directory_path() / "streaming-diarizer-bench-models");
        return 0;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() / "sortformer-bench-models";
    if (!(argc > 3 && std::strcmp(argv[3], "sortformer") == 0)) printClusteringFigures();
    printSortformerFigures(seconds, folder);
    return 0;
}
