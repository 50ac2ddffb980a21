/*
 * Turns button clicks and key presses in a text box into search requests, without doing any
 * searching itself. Requests go out through FindRequested with the current text and direction, and
 * the outcome comes back through ShowFound. The owner calls Open to reveal the strip and learns
 * from Closed that Escape hid it.
 */
#include "ui/LogFindBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TLogFindBar::TLogFindBar(QWidget* Parent) : QFrame(Parent)
{
    setObjectName(QStringLiteral("FindBar"));
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    Edit = new QLineEdit(this);
    Edit->setObjectName(QStringLiteral("FindText"));
    Edit->setPlaceholderText(QStringLiteral("Find"));
    NotFoundLabel = new QLabel(QStringLiteral("Not found"), this);
    NotFoundLabel->setObjectName(QStringLiteral("FindStatus"));
    // An explicit hide keeps the label hidden when the strip is shown; while hidden it takes no
    // room in the layout.
    NotFoundLabel->hide();
    PreviousButton = new QPushButton(QStringLiteral("Previous"), this);
    PreviousButton->setObjectName(QStringLiteral("FindPrevious"));
    NextButton = new QPushButton(QStringLiteral("Next"), this);
    NextButton->setObjectName(QStringLiteral("FindNext"));
    for (QPushButton* button : {PreviousButton, NextButton}) {
        button->setAutoDefault(false);
        // Clicking a button leaves the keyboard focus in the text box, so typing and Enter go on
        // working.
        button->setFocusPolicy(Qt::NoFocus);
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(Edit, 1);
    layout->addWidget(NotFoundLabel);
    layout->addWidget(PreviousButton);
    layout->addWidget(NextButton);
    connect(PreviousButton, &QPushButton::clicked, this,
            [this] { emit FindRequested(Edit->text(), true); });
    connect(NextButton, &QPushButton::clicked, this,
            [this] { emit FindRequested(Edit->text(), false); });
    // Any edit withdraws the last result, since it belonged to the old text.
    connect(Edit, &QLineEdit::textChanged, this, [this] { ShowFound(true); });
    Edit->installEventFilter(this);
    hide();
}

QString TLogFindBar::Text() const { return Edit->text(); }

void TLogFindBar::Open()
{
    show();
    Edit->setFocus(Qt::ShortcutFocusReason);
    // The previous text stays, but the first key typed replaces it.
    Edit->selectAll();
}

void TLogFindBar::ShowFound(bool Found) { NotFoundLabel->setVisible(!Found); }

bool TLogFindBar::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == Edit && Event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Testing the Shift bit alone lets keypad Enter, which carries its own modifier, work
            // too.
            emit FindRequested(Edit->text(), key->modifiers() & Qt::ShiftModifier);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            hide();
            emit Closed();
            // Returning true keeps the key from the text box and its parents.
            return true;
        }
    }
    return QFrame::eventFilter(Watched, Event);
}
