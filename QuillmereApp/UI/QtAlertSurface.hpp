#pragma once
#include "QuillmereApp/App/AppAlertPresenter.hpp"

namespace quillmere {

// Alerts as message boxes: window-modal on the active window when there is one, else application-modal.
// GUI thread only; needs a QApplication.
class QtAlertSurface final : public AlertSurface {
public:
    void activateApplication() override;
    bool hasActiveWindow() override;
    void showWindowModal(const AppAlert& alert, std::function<void()> onClose) override;
    void runApplicationModal(const AppAlert& alert) override;
};

} // namespace quillmere
