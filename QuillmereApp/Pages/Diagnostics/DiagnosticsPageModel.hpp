#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"
#include "QuillmereApp/Services/Audio/CaptureDiagnostics.hpp"

namespace quillmere {

class AppStore;

namespace diagnostics {

struct Row {
    std::string title;
    std::string description;
    std::string value; // empty for the rows whose accessory is a button
};

// The available models whose id is not installed: an installed model the catalog no longer lists does not
// lower the count.
std::int64_t downloadableModelCount(const std::vector<ModelDescriptor>& available,
                                    const std::vector<ModelDescriptor>& installed);
// "0 bytes", "1 byte", "1.2 MB": decimal units with one fraction digit, as the desktop shows file sizes.
std::string fileSizeText(std::int64_t bytes);
std::string flowLabel(AppFlowState flow);

// The "Snapshot" card, in order; the last two rows carry the "Refresh Models" and "Save Settings" buttons.
std::vector<Row> snapshotRows(const AppStore& store);
// The "Diagnostics" card: "Current flow", "Status", "Onboarding" and, while there is one, "Last error".
std::vector<Row> diagnosticsRows(const AppStore& store);

// Sets onboarding back, schedules the save, brings the application forward and asks for the onboarding
// window; nothing else is reset.
void resetOnboarding(AppStore& store, const std::function<void()>& activate,
                     const std::function<void(std::string_view)>& post);

// The audio-processing card.
std::string percentText(double value);          // 0.125 -> "13%"
std::string secondsText(double seconds);        // 1.5 -> "1.50s"
struct Tile {
    std::string title;
    std::string value;
};
std::vector<Tile> audioTiles(const AudioProcessingDiagnosticsSnapshot& snapshot);
std::string graphTitle(const AudioProcessingDiagnosticsSnapshot& snapshot);
std::string levelText(const AudioProcessingDiagnosticsSnapshot& snapshot);

// The level graph in a width x height area, y down.
struct GraphGeometry {
    double speechThresholdY = 0;
    double silenceBoundaryY = 0;
    struct Point {
        double x = 0;
        double y = 0;
    };
    std::vector<Point> levelLine; // empty with fewer than two samples
    struct Band {
        double x = 0;
        double width = 0;
    };
    std::vector<Band> speechBands;
};
double graphY(double value, double height);
GraphGeometry graphGeometry(const AudioProcessingDiagnosticsSnapshot& snapshot,
                            const std::vector<AudioProcessingDiagnosticsSnapshot>& history, double width, double height);

} // namespace diagnostics
} // namespace quillmere
