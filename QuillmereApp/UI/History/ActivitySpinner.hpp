#pragma once
#include <QTimer>
#include <QWidget>

namespace quillmere::ui {

// A small indeterminate progress indicator: an accent arc that turns while shown (still when the kit's
// animations are off).
class ActivitySpinner final : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySpinner(int size = 14, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int size_;
    int angle_ = 0;
    QTimer timer_;
};

} // namespace quillmere::ui
