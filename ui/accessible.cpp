// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/accessible.h"

#include "ui/widgets.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QWidget>

namespace ui {
namespace {

// Supplies Qt's accessibility layer with descriptions of certain widgets. describe() stores a
// widget's kind, role and action in one shared table; factory(), which Qt calls when it needs an
// interface for an object, looks there first and builds the matching interface. Without an entry
// it recognises the progress bar by class name and otherwise returns nullptr, leaving the object
// to Qt. The window's child list reads the same table to skip decorative widgets. The factory
// reads an entry only while making an interface, so describe() also drops one that Qt made
// earlier.
struct Described {
    enum Kind { Pressable, Decorative, MainWindow } kind;
    QAccessible::Role role = QAccessible::NoRole;
    std::function<void()> press;
};

// The controls described here, by widget; an entry goes with its widget.
QHash<const QObject*, Described>& described() {
    static QHash<const QObject*, Described> table;
    return table;
}

class PressableInterface : public QAccessibleWidget {
public:
    PressableInterface(QWidget* w, QAccessible::Role role, std::function<void()> press)
        : QAccessibleWidget(w, role), press_(std::move(press)) {}

    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        // A picture has no text of its own: its tool tip names it.
        if (t == QAccessible::Name && s.isEmpty())
            s = widget()->toolTip();
        return s;
    }
    // Replaces the base class's list, so a focusable widget offers no set-focus action here, only
    // the press.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // A disabled widget gets no mouse clicks, so the action is ignored then too. press_ must
        // hold a callable, since calling an empty std::function throws.
        if (name == pressAction() && widget()->isEnabled())
            press_();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    std::function<void()> press_;
};

// The window: a frame named by its title, whose children leave out the
// controls that only decorate.
class WindowInterface : public QAccessibleWidget {
public:
    explicit WindowInterface(QWidget* w) : QAccessibleWidget(w, QAccessible::Window) {}

    // childCount(), child() and indexOfChild() all go through children(), so their indices agree.
    // With a decorative background, a label and a bar, the count is 2, child(0) is the label and
    // the bar's index is 1.
    int childCount() const override { return static_cast<int>(children().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> kids = children();
        return index >= 0 && index < kids.size() ? QAccessible::queryAccessibleInterface(kids[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // The list holds no null, so an object that is not a widget casts to nullptr and gives -1,
        // like an unknown child.
        return child ? static_cast<int>(children().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }

private:
    QList<QWidget*> children() const {
        QList<QWidget*> out;
        for (QObject* o : widget()->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            // Layouts and other plain objects are no widgets, and a dialog parented to this window
            // is a top-level window of its own.
            if (!w || w->isWindow())
                continue;
            const auto it = described().constFind(w);
            if (it == described().cend() || it->kind != Described::Decorative)
                out << w;
        }
        return out;
    }
};

class Decoration : public QAccessibleWidget {
public:
    explicit Decoration(QWidget* w) : QAccessibleWidget(w, QAccessible::Graphic) {}
};

// The progress bar: its value, from 0 to 100, as a screen reader asks for it.
class ProgressInterface : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressInterface(GradientProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast to the second base must happen before the pointer becomes void*, because that
        // base lies at a different address within the object.
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return QStringLiteral("%1 %").arg(bar()->position());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return bar()->position(); }
    void setCurrentValue(const QVariant&) override {} // shown, not set by the user
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 5; }

private:
    GradientProgressBar* bar() const { return static_cast<GradientProgressBar*>(widget()); }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (!w)
        return nullptr;
    // The table comes before the class name, so an explicit description wins even for a progress
    // bar.
    if (const auto it = described().constFind(object); it != described().cend()) {
        switch (it->kind) {
        case Described::Pressable:
            return new PressableInterface(w, it->role, it->press);
        case Described::MainWindow:
            return new WindowInterface(w);
        case Described::Decorative:
            return new Decoration(w);
        }
    }
    // Qt passes the meta-object's class name, namespace included, and tries the superclasses'
    // names in turn, so a subclass of the bar ends up here as well.
    if (className == QLatin1String("ui::GradientProgressBar"))
        return new ProgressInterface(static_cast<GradientProgressBar*>(w));
    return nullptr;
}

void describe(QWidget* widget, Described d) {
    installAccessibility();
    // The entry must be in place before the query below: with no interface cached yet, that query
    // runs factory(), which has to find it.
    described().insert(widget, std::move(d));
    // The key is a bare address; if the entry outlived its widget, a new object at the same
    // address would inherit the description.
    QObject::connect(widget, &QObject::destroyed, [widget] { described().remove(widget); });
    // An interface made before (a label's text set while a screen reader
    // listens makes one) would keep Qt's description: it is dropped, and the
    // next query makes this one.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
    if (made && !dynamic_cast<PressableInterface*>(made) && !dynamic_cast<WindowInterface*>(made)
        && !dynamic_cast<Decoration*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace

void installAccessibility() {
    // The lambda runs on the first call only; later calls find the static already initialised.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

void setPressable(QWidget* widget, QAccessible::Role role, std::function<void()> press) {
    describe(widget, {Described::Pressable, role, std::move(press)});
}

// The role given here is not used: factory() passes on only a pressable's role, and Decoration
// sets its own.
void setDecorative(QWidget* widget) { describe(widget, {Described::Decorative, QAccessible::Graphic, {}}); }

void setMainWindow(QWidget* window) { describe(window, {Described::MainWindow, QAccessible::Window, {}}); }

} // namespace ui
