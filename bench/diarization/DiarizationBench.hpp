#pragma once
#include <filesystem>

// Each part prints its own key=value lines.
void printClusteringFigures();
// The streaming diarizer's figures over `seconds` of audio; its random-weight model is cached in `folder`.
void printSortformerFigures(double seconds, const std::filesystem::path& folder);
// The chunked diarizer's figures over `seconds` of audio; its random-weight models are cached in `folder`.
void printChunkedFigures(double seconds, const std::filesystem::path& folder);
// The LS-EEND and Nemotron-3 diarizers' figures over `seconds` of audio; random-weight models cached in `folder`.
void printStreamingDiarizerFigures(double seconds, const std::filesystem::path& folder);
