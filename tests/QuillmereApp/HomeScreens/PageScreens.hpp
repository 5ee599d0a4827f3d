#pragma once
#include <string>

#include <QCoreApplication>

#include "StoreTestSupport.hpp"
#include "UISupport/Screens.hpp"

namespace quillmere::testing {

// Runs the store's work and Qt's events until both rest; widgets a rebuild replaced are gone afterwards.
inline void settlePage(StoreHarness& harness) {
    for (int i = 0; i < 3; ++i) {
        harness.settle();
        quill::uitest::settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Saves the widget dark, then light; the light picture is returned for pixel checks.
inline quill::uitest::Shot shotsInBothThemes(StoreHarness& harness, QWidget* widget, const std::string& name) {
    quill::uitest::theme(kit::Appearance::dark);
    settlePage(harness);
    quill::uitest::grab(widget, name);
    quill::uitest::theme(kit::Appearance::light);
    settlePage(harness);
    return quill::uitest::grab(widget, name);
}

} // namespace quillmere::testing
