#pragma once
#include <QMargins>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include "QuillmereApp/UI/Kit/QMTheme.hpp"
#include "UISupport/Screens.hpp"

namespace kitgallery {

inline const quillmere::kit::Appearance kThemes[] = {quillmere::kit::Appearance::light,
                                                     quillmere::kit::Appearance::dark};

// A canvas-coloured panel that holds kit widgets the way a window does.
class Canvas final : public QWidget {
public:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), quillmere::ui::qmColor(quillmere::ui::QMColor::canvas));
    }
};

// A column laid out on the canvas with the given margins and spacing.
inline QVBoxLayout* column(QWidget& canvas, QMargins margins, int spacing = -1) {
    auto* layout = new QVBoxLayout(&canvas);
    layout->setContentsMargins(margins);
    if (spacing >= 0) layout->setSpacing(spacing);
    return layout;
}

} // namespace kitgallery

// The gallery tests speak the kit's and the harness's names directly.
using namespace quillmere::ui;
using namespace quill::uitest;
using kitgallery::Canvas;
using kitgallery::kThemes;
namespace kit = quillmere::kit;
