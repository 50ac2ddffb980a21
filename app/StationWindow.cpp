#include "app/StationWindow.h"

#include "app/MainForm.h"
#include "app/OperatorPanel.h"
#include "app/StationRecorder.h"
#include "board/Vornex.h"
#include "engine/RunDriver.h"
#include "ui/LogView.h"
#include "logcore/Logs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <chrono>
#include <utility>

namespace {
// The prompts' text, as large as the operator panel's smaller texts.
constexpr int PromptTextPixels = 16;
// Room for a title bar's icon and buttons beside its title.
constexpr int TitleBarButtons = 160;

// A prompt the operator reads from where they stand, whose title bar shows its whole title:
// the window manager puts the application's name after it ("Board serial — Brenlo Fast
// Production Test") and cuts off what does not fit, so the prompt is made that wide, reckoned
// in a title bar's font (bold, larger than the text).
void FitPrompt(QDialog& Dialog)
{
    QFont font = Dialog.font();
    font.setPixelSize(PromptTextPixels);
    Dialog.setFont(font);
    QString title = Dialog.windowTitle();
    const QString application = QGuiApplication::applicationDisplayName();
    if (!application.isEmpty() && application != title)
        title += QStringLiteral(" \u2014 ") + application;
    QFont titleFont = font;
    titleFont.setBold(true);
    titleFont.setPixelSize(PromptTextPixels + 2);
    const int width = QFontMetrics(titleFont).horizontalAdvance(title) + TitleBarButtons;
    Dialog.setMinimumWidth(width);
    // A dialog whose layout sets its size (the operator prompt's) takes it from the field.
    if (auto* field = Dialog.findChild<QLineEdit*>()) {
        const QMargins margins = Dialog.layout() ? Dialog.layout()->contentsMargins() : QMargins();
        field->setMinimumWidth(width - margins.left() - margins.right());
    }
}

// The serial prompt: Enter takes the serial when the station's rules do, and otherwise says
// why on the line under the field and selects the text, so that the next scan replaces it.
class TSerialDialog : public QDialog {
public:
    TSerialDialog(QWidget* Parent, const TStationSettings& Settings_)
        : QDialog(Parent), Settings(Settings_)
    {
        setObjectName(QStringLiteral("SerialDialog"));
        setWindowTitle(QStringLiteral("Board serial"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Serial number of the board under test:")));
        Edit = new QLineEdit(this);
        Edit->setObjectName(QStringLiteral("SerialEdit"));
        layout->addWidget(Edit);
        Reason = new QLabel(this);
        Reason->setObjectName(QStringLiteral("SerialReason"));
        Reason->setWordWrap(true);
        layout->addWidget(Reason);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        FitPrompt(*this);
        Edit->setFocus();
    }

    void accept() override
    {
        const QString serial = Edit->text().trimmed();
        if (const std::optional<std::string> refused = RefuseSerial(serial, Settings)) {
            Reason->setText(QString::fromStdString("Not taken: " + *refused + "."));
            // Taller by the wrapped reason's lines, so that none is cut off.
            adjustSize();
            Edit->selectAll();
            return;
        }
        Serial = serial.toStdString();
        QDialog::accept();
    }

    std::string Serial;

private:
    const TStationSettings& Settings;
    QLineEdit* Edit;
    QLabel* Reason;
};
}  // namespace

std::optional<std::string> AskOperator(QWidget* Parent, const std::string& Current)
{
    QInputDialog dialog(Parent);
    dialog.setObjectName(QStringLiteral("OperatorDialog"));
    dialog.setWindowTitle(QStringLiteral("Operator"));
    dialog.setLabelText(QStringLiteral("Your name (operator of this shift):"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(QString::fromStdString(Current));
    FitPrompt(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue().trimmed().toStdString();
}

std::optional<std::string> AskSerial(QWidget* Parent, const TStationSettings& Settings)
{
    TSerialDialog dialog(Parent, Settings);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Serial;
}

void ApplyStationPlan(TMainForm& Form, const TStationPlan& Plan)
{
    auto& testsList = NamedControl<QListWidget>(Form, "TestsList");
    auto& runList = NamedControl<QListWidget>(Form, "RunList");
    for (const int32_t test : Plan.RunOrder) {
        const QString name = QStringLiteral("Test %1").arg(test);
        const QList<QListWidgetItem*> found = testsList.findItems(name, Qt::MatchExactly);
        if (found.isEmpty())
            continue;
        delete testsList.takeItem(testsList.row(found.constFirst()));
        runList.addItem(name);
    }
    NamedControl<QCheckBox>(Form, "CheckDioConfig").setChecked(Plan.CheckDioConfig);
    NamedControl<QCheckBox>(Form, "CheckSlowDio").setChecked(Plan.CheckSlowDio);
    NamedControl<QCheckBox>(Form, "CheckFifoSize").setChecked(Plan.CheckFifoSize);
    // Through TrackBar1Change.
    NamedControl<QSlider>(Form, "TrackBar1").setValue(static_cast<int>(Plan.Clock));
    for (const char* name : {"TestsList", "RunList", "AddButton", "SubButton", "TrackBar1",
                             "CheckDioConfig", "CheckSlowDio", "CheckFifoSize", "RunSingleTest",
                             "TestNumber"})
        NamedControl<QWidget>(Form, name).setEnabled(!Plan.Locked);
    if (!Plan.Locked)
        return;
    // What the run takes, whatever reaches the controls: their handlers refuse changes too.
    TLockedPlan locked;
    for (int row = 0; row < runList.count(); ++row)
        locked.RunOrder.push_back(runList.item(row)->text().toStdString());
    locked.DioConfig = Plan.CheckDioConfig;
    locked.SlowDio = Plan.CheckSlowDio;
    locked.FifoSize = Plan.CheckFifoSize;
    locked.Rate = Plan.Clock;
    Form.Station().Run.LockedPlan = locked;
    for (const auto& [name, ticked] : {std::pair{"CheckDioConfig", Plan.CheckDioConfig},
                                       std::pair{"CheckSlowDio", Plan.CheckSlowDio},
                                       std::pair{"CheckFifoSize", Plan.CheckFifoSize}}) {
        auto& box = NamedControl<QCheckBox>(Form, name);
        QObject::connect(&box, &QCheckBox::toggled, &box, [&box, ticked = ticked] {
            const QSignalBlocker quiet(&box);
            box.setChecked(ticked);
        });
    }
}

void AttachStation(TMainForm& Form, TStationRecorder* Recorder, const QStringList& OpenMessages,
                   const TStationSettings& Settings)
{
    if (Settings.DetailLogLineBound > 0)
        NamedControl<TLogView>(Form, "Memo1").SetMaxLines(Settings.DetailLogLineBound);
    for (const QString& line : Settings.Warnings)
        AddDetailText(line.toStdString());
    if (Settings.Plan)
        ApplyStationPlan(Form, *Settings.Plan);
    TOperatorPanel& panel = AttachOperatorPanel(Form, Recorder, Settings);
    if (Recorder) {
        Recorder->SetMemos(&NamedControl<TLogView>(Form, "ResultMemo"),
                           &NamedControl<TLogView>(Form, "Memo1"));
        for (const QString& line : OpenMessages)
            AddDetailText(line.toStdString());
        QObject::connect(&Recorder->Store(), &TRecordStore::RecordNotStored, &Form,
                         [](const QString& Line) { AddDetailText(Line.toStdString()); });
        Recorder->Notice = [](const QString& Line) { AddDetailText(Line.toStdString()); };
        QObject::connect(&Recorder->Store(), &TRecordStore::RecordsImported, &Form,
                         [](const QString& Line) { AddDetailText(Line.toStdString()); });
        if (Recorder->Forwarder())
            QObject::connect(Recorder->Forwarder(), &TForwarder::MemoLine, &Form,
                             [](const QString& Line) { AddDetailText(Line.toStdString()); });
    }
    if (!Settings.SerialPrompt)
        return;
    // The operator is asked for at the first run and once a shift has passed since.
    const auto shift = std::chrono::hours(Settings.OperatorPromptHours);
    std::optional<std::chrono::steady_clock::time_point> operatorAsked;
    Form.BeforeRunClick = [&Form, &panel, Recorder, &Settings, shift, operatorAsked]() mutable {
        // A click refused for a missing board shows its line as without the prompt.
        if (!Form.Station().BoardsFound())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (Recorder && shift.count() > 0 && (!operatorAsked || now - *operatorAsked >= shift)) {
            const std::optional<std::string> name =
                AskOperator(&Form, Recorder->CurrentOperator().value_or(std::string()));
            if (!name)
                return false;  // Escape: no run
            Recorder->SetOperator(name->empty() ? std::nullopt : name);
            operatorAsked = now;
            panel.StartShift();
        }
        const std::optional<std::string> serial = AskSerial(&Form, Settings);
        if (!serial)
            return false;  // Escape: no run
        panel.SetNextSerial(serial);
        return true;
    };
}
