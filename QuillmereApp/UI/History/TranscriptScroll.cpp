#include "QuillmereApp/UI/History/TranscriptScroll.hpp"

#include <QScrollArea>

#include "QuillmereApp/UI/Kit/QMNavigation.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {

QScrollArea* makeTranscriptScroll(double fontSize, int padding, QMText** text) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    qmApplyThinScrollers(scroll);
    auto* label = new QMText({}, qmFont(fontSize, kit::FontWeight::regular), QMColor::textPrimary);
    label->setObjectName("transcriptText");
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setContentsMargins(padding, padding, padding, padding);
    scroll->setWidget(label);
    *text = label;
    return scroll;
}

} // namespace quillmere::ui
