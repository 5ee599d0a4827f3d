#include "QuillmereApp/UI/Kit/QMAccessible.hpp"

#include <QAbstractButton>
#include <QAccessibleWidget>

namespace quillmere::ui {

namespace {

// A push button whose "qmSelected" property is its selected state.
class SelectableButton final : public QAccessibleWidget {
public:
    explicit SelectableButton(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) { addControllingSignal("clicked(bool)"); }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = widget()->property("qmSelected").toBool();
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction())
            if (auto* b = qobject_cast<QAbstractButton*>(widget())) b->click();
    }
};

// The switch: a check box to assistive technologies, named by its title.
class SwitchAccessible final : public QAccessibleWidget {
public:
    explicit SwitchAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::CheckBox) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        auto* b = qobject_cast<QAbstractButton*>(widget());
        s.checkable = true;
        s.checked = b && b->isChecked();
        return s;
    }
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& name) override {
        if (name == toggleAction())
            if (auto* b = qobject_cast<QAbstractButton*>(widget())) b->click();
    }
};

// A read-only indicator whose value is spoken ("40 percent"), kept in its "qmAccessibleValue" property.
class IndicatorAccessible final : public QAccessibleWidget {
public:
    explicit IndicatorAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::ProgressBar) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property("qmAccessibleValue").toString();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (!w) return nullptr;
    // By inheritance, so the settings' own subclasses read the same.
    if (w->inherits("quillmere::ui::QMSegmentButton") || w->inherits("quillmere::ui::QMSidebarEntry"))
        return new SelectableButton(w);
    if (w->inherits("quillmere::ui::QMSwitch")) return new SwitchAccessible(w);
    if (w->inherits("quillmere::ui::QMLevelMeter") || w->inherits("quillmere::ui::QMProgressBar"))
        return new IndicatorAccessible(w);
    return nullptr;
}

} // namespace

void ensureKitAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace quillmere::ui
