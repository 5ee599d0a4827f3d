#pragma once
#include <QPainter>
#include <QWidget>

#include "QuillmereApp/UI/Kit/QMTheme.hpp"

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

} // namespace kitgallery
