#pragma once
// The vertical scroll bar of a log. A log that follows its end changes the bar's range and
// value with every addition, and a plain QScrollBar repaints itself whole each time, gradient
// groove included, although on the screen nothing may have moved: at a shift's length the
// slider is at its least size at the foot and stays there. This bar repaints only what looks
// different: nothing while the slider stands where it stood, the old and the new place of the
// slider when it moves, the whole bar when it reaches or leaves an end or its range empties.
#include <QRect>
#include <QScrollBar>

class TLogScrollBar : public QScrollBar {
public:
    explicit TLogScrollBar(QWidget* Parent = nullptr);

protected:
    void sliderChange(SliderChange Change) override;
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    struct TLook {
        QRect Slider;
        bool Empty = true, AtMinimum = true, AtMaximum = true;
    };
    TLook Look() const;
    void Settle();
    TLook Shown;
    bool ShownValid = false;  // false: the next change repaints the whole bar
    bool SettlePending = false;
};
