#include "DiarizationBench.hpp"

#include "Brooksound/Shared/AppLogger.hpp"

int main() {
    // The figures, not the components' log lines.
    brooksound::AppLogger::setMinimumLevel(brooksound::AppLogger::Level::error);
    printClusteringFigures();
    printSortformerFigures();
    return 0;
}
