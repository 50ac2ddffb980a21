#include "app/AppStart.h"

#include "app/MainForm.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QScreen>
#include <QStyle>

namespace {
constexpr const char* StartTitle = "Quessa_Tarvix3";  // replaced by FormCreate before it shows
// The menu entry's icon, built into the program (needs Qt's SVG icon engine at run time).
constexpr const char* WindowIcon = ":/icons/brenlo-fast-test.svg";

// The window's fonts are not on Linux. The narrow sans face keeps every caption inside its
// control at the sizes the layout gives, as the original bitmap font did; Liberation Sans at
// 8 points is wider than its buttons and check boxes.
void InstallFontSubstitutions()
{
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans Narrow"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("Consolas"),
                               {QStringLiteral("Liberation Mono"), QStringLiteral("Cousine"),
                                QStringLiteral("DejaVu Sans Mono")});
}
}  // namespace

void InitialiseApplication(QApplication& App, const char* DesktopFileName)
{
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(StartTitle));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopFileName));
    QGuiApplication::setWindowIcon(QIcon(QString::fromLatin1(WindowIcon)));
    InstallFontSubstitutions();
    App.setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
}

void ShowCentred(QWidget& Window)
{
    Window.show();
    // Centred once shown, when the window manager's frame is known.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = Window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        Window.move(frame.topLeft());
    }
}

int RunOperatorWindow(QApplication& App, std::unique_ptr<TMainForm> Form)
{
    ShowCentred(*Form);
    const int code = App.exec();
    Form.reset();
    return code;
}
