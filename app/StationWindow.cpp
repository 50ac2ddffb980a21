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

#include <chrono>
#include <QLineEdit>

namespace {
std::optional<std::string> AskText(QWidget* Parent, const char* Name, const char* Title,
                                   const char* Label, const std::string& Text)
{
    QInputDialog dialog(Parent);
    dialog.setObjectName(QLatin1String(Name));
    dialog.setWindowTitle(QLatin1String(Title));
    dialog.setLabelText(QLatin1String(Label));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(QString::fromStdString(Text));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue().trimmed().toStdString();
}
}  // namespace

std::optional<std::string> AskSerial(QWidget* Parent)
{
    return AskText(Parent, "SerialDialog", "Board serial",
                   "Serial number of the board under test:", {});
}

std::optional<std::string> AskOperator(QWidget* Parent, const std::string& Current)
{
    return AskText(Parent, "OperatorDialog", "Operator", "Your name (operator of this shift):",
                   Current);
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
    }
    if (!Settings.SerialPrompt)
        return;
    // The operator is asked for at the first run and once a shift has passed since.
    const auto shift = std::chrono::hours(Settings.OperatorPromptHours);
    std::optional<std::chrono::steady_clock::time_point> operatorAsked;
    Form.BeforeRunClick = [&Form, Recorder, shift, operatorAsked]() mutable {
        // A click refused for a missing board shows its line as without the prompt.
        if (RefIndex.load() == NoDevice || UutIndex == NoDevice)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (Recorder && shift.count() > 0 && (!operatorAsked || now - *operatorAsked >= shift)) {
            const std::optional<std::string> name =
                AskOperator(&Form, Recorder->CurrentOperator().value_or(std::string()));
            if (!name)
                return false;  // Escape: no run
            Recorder->SetOperator(name->empty() ? std::nullopt : name);
            operatorAsked = now;
        }
        const std::optional<std::string> serial = AskSerial(&Form);
        if (!serial)
            return false;  // Escape: no run
        if (Recorder)
            Recorder->SetNextSerial(serial->empty() ? std::nullopt : serial);
        return true;
    };
}
