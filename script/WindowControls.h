#pragma once
// The operator window's controls as a bench script names and prints them.
#include <string>

class QObject;
class QWidget;

// The control of Window named Name (Window itself included): a widget or a timer; null when
// there is none. Qt's inner parts of its widgets (qt_...) are no controls of the window.
QObject* FindControl(QWidget& Window, const std::string& Name);

// The `print control` line of a control: "control| NAME" and, of text, enabled, checked,
// value, items and selected, those the control has, in that order.
std::string DescribeControl(const QObject& Control, const std::string& Name);
