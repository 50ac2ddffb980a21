#pragma once
// The find strip at the foot of a log view: a text box with next and previous. Enter finds
// the next match, Shift+Enter the previous one, Escape closes the strip. A search that finds
// nothing shows "Not found" until the text changes.
#include <QFrame>

class QLabel;
class QLineEdit;
class QPushButton;

class TLogFindBar : public QFrame {
    Q_OBJECT
public:
    explicit TLogFindBar(QWidget* Parent);
    QString Text() const;
    void Open();  // shows the strip with its text selected, ready for typing
    void ShowFound(bool Found);

signals:
    void FindRequested(const QString& Text, bool Backward);
    void Closed();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QLineEdit* Edit;
    QLabel* NotFoundLabel;
    QPushButton* PreviousButton;
    QPushButton* NextButton;
};
