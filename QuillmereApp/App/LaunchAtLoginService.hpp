#pragma once
#include <filesystem>
#include <optional>

namespace quillmere {

// Launch at login as an XDG autostart entry ($XDG_CONFIG_HOME/autostart/quillmere.desktop).
class LaunchAtLoginControlling {
public:
    virtual ~LaunchAtLoginControlling() = default;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0; // throws the file system's error
};

class LaunchAtLoginService final : public LaunchAtLoginControlling {
public:
    // The program the entry starts; the running executable when not given.
    explicit LaunchAtLoginService(std::optional<std::filesystem::path> executable = std::nullopt);

    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    std::filesystem::path entryPath() const;

private:
    std::optional<std::filesystem::path> executable_;
};

} // namespace quillmere
