#pragma once

class QScrollArea;

namespace quillmere::ui {

class QMText;

// A transcript shown whole: selectable, wrapping text padded on every side, in a transparent area with
// the thin scrollers. The text widget (object name "transcriptText") is handed back in `text`.
QScrollArea* makeTranscriptScroll(double fontSize, int padding, QMText** text);

} // namespace quillmere::ui
