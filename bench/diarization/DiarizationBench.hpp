#pragma once

// Each part prints its own key=value lines.
void printClusteringFigures();
