#include "app/StationWindow.h"

#include "app/MainForm.h"
#include "app/StationRecorder.h"
#include "engine/RunDriver.h"
#include "log/LogMemo.h"
#include "log/LogView.h"
#include "log/Logs.h"
#include "board/Vornex.h"
#include "plan/Detection.h"

#include <QInputDialog>
#include <QLineEdit>

std::optional<std::string> AskSerial(QWidget* Parent)
{
    QInputDialog dialog(Parent);
    dialog.setObjectName(QStringLiteral("SerialDialog"));
    dialog.setWindowTitle(QStringLiteral("Board serial"));
    dialog.setLabelText(QStringLiteral("Serial number of the board under test:"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Normal);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue().trimmed().toStdString();
}

void AttachStation(TMainForm& Form, TStationRecorder* Recorder, const QStringList& OpenMessages,
                   const TStationSettings& Settings)
{
    if (Settings.DetailLogLineBound > 0)
        Form.Memo1->SetMaxLines(Settings.DetailLogLineBound);
    if (Recorder) {
        Recorder->SetMemos(Form.ResultMemo, Form.Memo1);
        for (const QString& line : OpenMessages)
            AddDetailText(line.toStdString());
        QObject::connect(&Recorder->Store(), &TRecordStore::RecordNotStored, &Form,
                         [](const QString& Line) { AddDetailText(Line.toStdString()); });
        if (Recorder->Forwarder())
            QObject::connect(Recorder->Forwarder(), &TForwarder::MemoLine, &Form,
                             [](const QString& Line) { AddDetailText(Line.toStdString()); });
    }
    if (!Settings.SerialPrompt)
        return;
    Form.BeforeRunClick = [&Form, Recorder] {
        // A click refused for a missing board shows its line as without the prompt.
        if (RefIndex.load() == NoDevice || UutIndex == NoDevice)
            return true;
        const std::optional<std::string> serial = AskSerial(&Form);
        if (!serial)
            return false;  // Escape: no run
        if (Recorder)
            Recorder->SetNextSerial(serial->empty() ? std::nullopt : serial);
        return true;
    };
}
