// A small Qt Widgets application that the desktop delivery tests type into. Commands arrive on
// standard input, one a line; answers go to standard output:
//   focus NAME            -> "focused NAME" once the widget has the keyboard focus
//   value NAME            -> "value NAME <percent-encoded text> <cursor>"
//   set NAME TEXT CURSOR  (TEXT percent-encoded)
//   keys NAME             -> "keys NAME <percent-encoded shortcut list>" (shortcuts the widget saw)
// Widgets: line (a line edit), editor (multi-line), ignoring (inserts report success and change
// nothing; a whole new value is taken), plain (no editable text; accepts typing and Ctrl+V), late
// (applies inserts 50 ms late), terminal (terminal role; pastes on Ctrl+Shift+V).
#include <cstdio>
#include <iostream>
#include <map>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QByteArray encoded(const QString& text) { return QUrl::toPercentEncoding(text); }

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A widget that keeps what was typed into it and which shortcuts it saw.
class TypingField : public QWidget {
public:
    explicit TypingField(bool terminal) : terminal_(terminal) {
        setFocusPolicy(Qt::StrongFocus);
        setMinimumHeight(24);
    }
    QString typed;
    QStringList keys;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool control = event->modifiers() & Qt::ControlModifier;
        const bool shift = event->modifiers() & Qt::ShiftModifier;
        if (control && event->key() == Qt::Key_V) {
            keys << QString(shift ? "ctrl+shift+v" : "ctrl+v");
            if (shift == terminal_) typed += QGuiApplication::clipboard()->text();
            return;
        }
        if (!event->text().isEmpty() && !control) typed += event->text();
    }

private:
    bool terminal_;
};

class ScriptedLineEdit : public QLineEdit {
public:
    enum class Mode { ignoring, late };
    explicit ScriptedLineEdit(Mode mode) : mode(mode) {}
    Mode mode;
};

// Text interfaces over a line edit whose inserts either do nothing or land 50 ms late.
class ScriptedAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit ScriptedAccessible(ScriptedLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}
    ScriptedLineEdit* edit() const { return static_cast<ScriptedLineEdit*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        auto s = QAccessibleWidget::state();
        s.editable = true;
        s.focusable = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Value ? edit()->text() : QAccessibleWidget::text(t);
    }

    void selection(int, int* start, int* end) const override {
        *start = edit()->selectionStart();
        *end = *start + edit()->selectedText().size();
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { edit()->setSelection(start, end - start); }
    void removeSelection(int) override { edit()->deselect(); }
    void setSelection(int, int start, int end) override { edit()->setSelection(start, end - start); }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override { return edit()->text().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(edit()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = *end = 0;
        return {};
    }

    void deleteText(int start, int end) override {
        if (edit()->mode == ScriptedLineEdit::Mode::ignoring) return;
        QString t = edit()->text();
        edit()->setText(t.remove(start, end - start));
        edit()->setCursorPosition(start);
    }
    void insertText(int offset, const QString& text) override {
        if (edit()->mode == ScriptedLineEdit::Mode::ignoring) return;
        QPointer<QLineEdit> target = edit();
        QTimer::singleShot(50, [target, offset, text] {
            if (!target) return;
            QString t = target->text();
            target->setText(t.insert(offset, text));
            target->setCursorPosition(offset + static_cast<int>(text.size()));
        });
    }
    void replaceText(int start, int end, const QString& text) override {
        // A whole new value is taken, in either mode.
        if (start == 0 && end >= characterCount()) {
            edit()->setText(text);
            return;
        }
        deleteText(start, end);
        insertText(start, text);
    }
};

QAccessibleInterface* accessibleFactory(const QString&, QObject* object) {
    if (auto* edit = dynamic_cast<ScriptedLineEdit*>(object)) return new ScriptedAccessible(edit);
    if (auto* field = dynamic_cast<TypingField*>(object); field && field->objectName() == "terminal")
        return new QAccessibleWidget(field, QAccessible::Terminal);
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    QAccessible::installFactory(accessibleFactory);
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Delivery test");
    auto* layout = new QVBoxLayout(&window);
    std::map<QString, QWidget*> widgets;
    auto add = [&](const char* name, QWidget* widget) {
        widget->setObjectName(name);
        widget->setAccessibleName(name);
        layout->addWidget(widget);
        widgets[name] = widget;
    };
    add("line", new QLineEdit());
    add("editor", new QPlainTextEdit());
    add("ignoring", new ScriptedLineEdit(ScriptedLineEdit::Mode::ignoring));
    add("plain", new TypingField(false));
    add("late", new ScriptedLineEdit(ScriptedLineEdit::Mode::late));
    add("terminal", new TypingField(true));
    window.resize(600, 400);
    window.show();
    window.activateWindow();
    window.raise();

    auto focusWhenActive = [&](QWidget* widget, const QString& name) {
        auto* timer = new QTimer(&window);
        QObject::connect(timer, &QTimer::timeout, [=, &window] {
            if (!window.isActiveWindow()) {
                window.activateWindow();
                return;
            }
            widget->setFocus(Qt::OtherFocusReason);
            if (!widget->hasFocus()) return;
            timer->deleteLater();
            say(name.isEmpty() ? QByteArray("ready") : "focused " + name.toUtf8());
        });
        timer->start(20);
    };
    focusWhenActive(widgets["line"], {});

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string raw;
        if (!std::getline(std::cin, raw)) {
            app.quit();
            return;
        }
        const QStringList parts = QString::fromStdString(raw).split(' ');
        if (parts.size() < 2 || !widgets.count(parts[1])) return;
        const QString& name = parts[1];
        QWidget* widget = widgets[name];
        if (parts[0] == "focus") {
            focusWhenActive(widget, name);
        } else if (parts[0] == "value") {
            QString text;
            int cursor = -1;
            if (auto* line = dynamic_cast<QLineEdit*>(widget)) {
                text = line->text();
                cursor = line->cursorPosition();
            } else if (auto* editor = dynamic_cast<QPlainTextEdit*>(widget)) {
                text = editor->toPlainText();
                cursor = editor->textCursor().position();
            } else if (auto* field = dynamic_cast<TypingField*>(widget)) {
                text = field->typed;
            }
            say("value " + name.toUtf8() + " " + encoded(text) + " " + QByteArray::number(cursor));
        } else if (parts[0] == "set" && parts.size() == 4) {
            const QString text = QUrl::fromPercentEncoding(parts[2].toUtf8());
            if (auto* line = dynamic_cast<QLineEdit*>(widget)) {
                line->setText(text);
                line->setCursorPosition(parts[3].toInt());
            } else if (auto* editor = dynamic_cast<QPlainTextEdit*>(widget)) {
                editor->setPlainText(text);
                QTextCursor cursor = editor->textCursor();
                cursor.setPosition(parts[3].toInt());
                editor->setTextCursor(cursor);
            }
            say("set " + name.toUtf8());
        } else if (parts[0] == "keys") {
            auto* field = dynamic_cast<TypingField*>(widget);
            say("keys " + name.toUtf8() + " " + encoded(field ? field->keys.join(',') : QString()));
        }
    });
    return app.exec();
}
