#include "ui/LogScrollBar.h"

#include <QEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace {
constexpr int SliderEdge = 4;  // pixels
}

TLogScrollBar::TLogScrollBar(QWidget* Parent) : QScrollBar(Qt::Vertical, Parent) {}

TLogScrollBar::TLook TLogScrollBar::Look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    TLook look;
    look.Slider = style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                          QStyle::SC_ScrollBarSlider, this);
    look.Empty = minimum() == maximum();
    look.AtMinimum = value() == minimum();
    look.AtMaximum = value() == maximum();
    return look;
}

void TLogScrollBar::sliderChange(SliderChange Change)
{
    if (Change == SliderOrientationChange) {
        ShownValid = false;
        QScrollBar::sliderChange(Change);
        return;
    }
    // An addition changes the range and then the value: the look is judged once they have
    // both changed, on the event loop's next pass.
    if (SettlePending)
        return;
    SettlePending = true;
    QMetaObject::invokeMethod(this, [this] { Settle(); }, Qt::QueuedConnection);
}

void TLogScrollBar::Settle()
{
    SettlePending = false;
    const TLook look = Look();
    if (!ShownValid || look.Empty != Shown.Empty || look.AtMinimum != Shown.AtMinimum ||
        look.AtMaximum != Shown.AtMaximum) {
        update();
    } else if (look.Slider != Shown.Slider) {
        // The groove is drawn whole under the clip, so the pixels match a full repaint; the
        // style draws the slider's edge and shade a little beyond its rectangle.
        update(look.Slider.united(Shown.Slider).adjusted(0, -SliderEdge, 0, SliderEdge));
    }
    Shown = look;
    ShownValid = true;
}

void TLogScrollBar::resizeEvent(QResizeEvent* Event)
{
    QScrollBar::resizeEvent(Event);
    ShownValid = false;  // a resize repaints the whole bar anyway
}

void TLogScrollBar::changeEvent(QEvent* Event)
{
    QScrollBar::changeEvent(Event);
    ShownValid = false;  // a new style, palette or enabled state: a look of its own
}
