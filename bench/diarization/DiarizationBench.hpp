#pragma once

// Each part prints its own key=value lines.
void printClusteringFigures();
// The streaming diarizer's figures.
void printSortformerFigures();
