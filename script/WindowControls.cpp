/*
 * Looks up a control of the window by its object name and renders its state as one line of text.
 * FindControl decides what counts as a control; DescribeControl then tests the object's type to
 * choose which fields to append. Neither keeps any state, so a line shows the control as it was at
 * the moment of the call.
 */
#include "script/WindowControls.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace {
// A control's text in double quotes, with " and \ escaped.
std::string Quoted(const QString& Text)
{
    std::string out = "\"";
    for (const char c : Text.toLatin1().toStdString()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

const char* YesNo(bool Value) { return Value ? "yes" : "no"; }
}  // namespace

QObject* FindControl(QWidget& Window, const std::string& Name)
{
    const QString name = QString::fromLatin1(Name);
    if (name == Window.objectName())
        return &Window;
    // An empty name identifies no particular control, so it is refused before the search.
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
        return nullptr;
    // The search covers the whole tree below the window and asks for a QObject because a timer is
    // no widget; the casts then drop layouts, actions and the like.
    QObject* object = Window.findChild<QObject*>(name);
    if (qobject_cast<QWidget*>(object) || qobject_cast<QTimer*>(object))
        return object;
    return nullptr;
}

std::string DescribeControl(const QObject& Control, const std::string& Name)
{
    std::string line = "control| " + Name;
    // A timer has no enabled property, so whether it is running is printed in its place.
    if (const auto* timer = qobject_cast<const QTimer*>(&Control))
        return line + " enabled=" + YesNo(timer->isActive());
    const auto* widget = qobject_cast<const QWidget*>(&Control);
    if (!widget)
        return line;
    // Keeps a control with an empty text, printed as text="", apart from one that has no text at
    // all.
    std::optional<QString> text;
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        text = button->text();
    else if (const auto* label = qobject_cast<const QLabel*>(widget))
        text = label->text();
    else if (const auto* group = qobject_cast<const QGroupBox*>(widget))
        text = group->title();
    else if (widget->isWindow())
        text = widget->windowTitle();
    if (text)
        line += " text=" + Quoted(*text);
    line += std::string(" enabled=") + YesNo(widget->isEnabled());
    if (const auto* box = qobject_cast<const QCheckBox*>(widget))
        line += std::string(" checked=") + YesNo(box->isChecked());
    if (const auto* slider = qobject_cast<const QAbstractSlider*>(widget))
        line += " value=" + std::to_string(slider->value());
    else if (const auto* spin = qobject_cast<const QSpinBox*>(widget))
        line += " value=" + std::to_string(spin->value());
    if (const auto* list = qobject_cast<const QListWidget*>(widget)) {
        line += " items=";
        for (int row = 0; row < list->count(); ++row) {
            if (row > 0)
                line += ',';
            line += Quoted(list->item(row)->text());
        }
        const QListWidgetItem* current = list->currentItem();
        // A list can have a current item that is not selected, so both are tested before its text
        // is printed.
        line += " selected=" +
                (current && current->isSelected() ? Quoted(current->text()) : std::string("none"));
    }
    return line;
}
