#include "app/MainForm.h"

#include "app/DisplayCheck.h"

#include "engine/RunDriver.h"
#include "ui/LogView.h"
#include "logcore/Logs.h"
#include "plan/Detection.h"
#include "plan/FifoClear.h"
#include "plan/TestPlan.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {
constexpr const char* WindowCaption = "Brenlo Fast Production Test";
constexpr const char* BlurbText =
    "Plug in the reference board and a board to test, connect them with a 1:1 cable, and click "
    "one of the Test buttons.";

constexpr int Panel1Width = 193;
constexpr int ResultMemoWidth = 488;
constexpr int DetectGroupHeight = 81;
constexpr int PassFailHeight = 24;
constexpr int StartClientWidth = 972;
constexpr int StartClientHeight = 444;
// TestNewButton is anchored to the left edge only, so its vertical centre stays at the same
// fraction of Panel1's height: 192 + 17 / 2 out of 444 at the start size.
constexpr int TestNewButtonTop = 192;
constexpr int TestNewButtonHeight = 17;
// Made taller, the window lets the verdict grow with it, up to this many times its start
// height, so that it can be read from across the bench.
constexpr double VerdictGrowthLimit = 2.5;
// The captions the verdict shows; the widest decides how large its font may grow.
constexpr const char* VerdictCaptions[] = {"Testing...", "PASS", "FAIL"};
// The instruction text keeps this distance from the controls around it.
constexpr int BlurbGap = 1;
// In station mode the operator panel's band along the bottom: this high at the start size, and
// taking this share of whatever height the window gains beyond it, so that its texts grow too.
constexpr int StationBandHeight = 216;
constexpr double StationBandGrowth = 0.4;
// The shortest time between two paints of the window: one frame of a 60 Hz display.
constexpr auto FrameInterval = std::chrono::microseconds(16667);

template <typename T>
T* Named(T* Widget, const char* Name)
{
    Widget->setObjectName(QString::fromLatin1(Name));
    return Widget;
}

QLabel* AutoLabel(QWidget* Parent, const char* Name, const char* Text, int Left, int Top)
{
    auto* label = Named(new QLabel(QString::fromLatin1(Text), Parent), Name);
    label->move(Left, Top);
    label->adjustSize();
    return label;
}

QPushButton* Button(QWidget* Parent, const char* Name, const char* Text, QRect Geometry)
{
    auto* button = Named(new QPushButton(QString::fromLatin1(Text), Parent), Name);
    button->setGeometry(Geometry);
    button->setAutoDefault(false);
    return button;
}

QCheckBox* CheckBox(QWidget* Parent, const char* Name, const char* Text, QRect Geometry)
{
    auto* box = Named(new QCheckBox(QString::fromLatin1(Text), Parent), Name);
    box->setGeometry(Geometry);
    // Opaque in its parent's face colour, as a windowed control over the blurb panel is.
    box->setAutoFillBackground(true);
    return box;
}

// A log's text box; it wraps at its width and always shows its vertical scroll bar.
TLogView* Memo(QWidget* Parent, const char* Name)
{
    auto* memo = Named(new TLogView(Parent), Name);  // built for a shift's worth of lines
    QFont font(QStringLiteral("Consolas"), 8);
    font.setStyleHint(QFont::Monospace);
    memo->setFont(font);
    return memo;
}

QListWidget* ListBox(QWidget* Parent, const char* Name, QRect Geometry, bool Sorted)
{
    auto* list = Named(new QListWidget(Parent), Name);
    list->setGeometry(Geometry);
    list->setSortingEnabled(Sorted);
    list->setUniformItemSizes(true);
    list->setStyleSheet(QStringLiteral("QListWidget::item { height: 13px; }"));
    return list;
}

// The list buttons: move the selected test between the available tests and the run order.
void MoveSelectedTest(QListWidget& From, QListWidget& To)
{
    QListWidgetItem* selected = From.currentItem();
    if (!selected || !selected->isSelected())
        return;
    To.addItem(selected->text());  // a sorted list puts it in its place
    delete From.takeItem(From.row(selected));
    if (From.count() > 0)
        From.setCurrentRow(0);
}
}  // namespace

TMainForm::TMainForm()
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromLatin1(WindowCaption));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    QPalette formPalette = palette();
    formPalette.setColor(QPalette::Window, formPalette.color(QPalette::Button));
    setPalette(formPalette);
    setAutoFillBackground(true);
    CreateControls();
    resize(StartClientWidth, StartClientHeight);
    // Smaller than at the start, the column would cut off its lowest controls.
    setMinimumSize(StartClientWidth, StartClientHeight);
    FormCreate();
}

TMainForm::~TMainForm()
{
    FormDestroy();
}

void TMainForm::CreateControls()
{
    Panel1 = Named(new QFrame(this), "Panel1");
    Panel1->setFrameShape(QFrame::NoFrame);
    ResultMemo = Memo(this, "ResultMemo");
    ResultMemo->setReadOnly(true);
    Memo1 = Memo(this, "Memo1");
    Memo1->AddText("Memo1");

    FrameTimer = new QTimer(this);
    FrameTimer->setSingleShot(true);
    FrameTimer->setTimerType(Qt::PreciseTimer);
    connect(FrameTimer, &QTimer::timeout, this, [this] {
        QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    });

    CheckTime = Named(new QTimer(this), "CheckTime");
    CheckTime->setInterval(100);

    DetectGroup = Named(new QGroupBox(QStringLiteral("Detection"), Panel1), "DetectGroup");
    Label1 = Named(new QLabel(QStringLiteral("Reference Board"), DetectGroup), "Label1");
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    DetRefLabel = Named(new QLabel(QStringLiteral("DetRefLabel"), DetectGroup), "DetRefLabel");
    DetRefLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label2 = Named(new QLabel(QStringLiteral("Test Board"), DetectGroup), "Label2");
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    DetTestLabel = Named(new QLabel(QStringLiteral("DetTestLabel"), DetectGroup), "DetTestLabel");
    DetTestLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    PassFailLabel = Named(new QLabel(Panel1), "PassFailLabel");
    PassFailLabel->setAlignment(Qt::AlignCenter);
    PassFailLabel->setAutoFillBackground(true);
    QPalette idle = PassFailLabel->palette();  // the idle look: blank in the button-face colour
    idle.setColor(QPalette::Window, idle.color(QPalette::Button));
    idle.setColor(QPalette::WindowText, idle.color(QPalette::ButtonText));
    PassFailLabel->setPalette(idle);

    BlurbPanel = Named(new QFrame(Panel1), "BlurbPanel");
    BlurbPanel->setFrameShape(QFrame::NoFrame);
    BlurbPanel->setAutoFillBackground(true);
    QPalette blurbPalette = BlurbPanel->palette();
    blurbPalette.setColor(QPalette::Window, blurbPalette.color(QPalette::Highlight));
    BlurbPanel->setPalette(blurbPalette);

    BlurbLabel = Named(new QLabel(BlurbPanel), "BlurbLabel");
    BlurbLabel->setAlignment(Qt::AlignCenter);
    BlurbLabel->setWordWrap(true);
    BlurbLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    Label6 = AutoLabel(BlurbPanel, "Label6", "available tests", 0, 0);
    Label5 = AutoLabel(BlurbPanel, "Label5", "execute order", 112, 0);
    TestsList = ListBox(BlurbPanel, "TestsList", {0, 16, 65, 65}, true);
    for (const char* item : {"Test 0", "Test 1", "Test 2", "Test 3"})
        TestsList->addItem(QString::fromLatin1(item));
    AddButton = Button(BlurbPanel, "AddButton", ">", {72, 16, 33, 25});
    SubButton = Button(BlurbPanel, "SubButton", "<", {72, 48, 33, 25});
    RunList = ListBox(BlurbPanel, "RunList", {112, 16, 65, 65}, false);
    TrackBar1 = Named(new QSlider(Qt::Horizontal, BlurbPanel), "TrackBar1");
    // 23 high, not 25: at 25 its ticks would run 2 pixels under CheckFifoSize.
    TrackBar1->setGeometry(0, 104, 145, 23);
    TrackBar1->setRange(1, 40);
    TrackBar1->setValue(1);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(1);
    Label4 = AutoLabel(BlurbPanel, "Label4", "", 152, 112);
    // At 65, not 64: at 64 its first column would lie on TestNumber's last.
    Label3 = AutoLabel(BlurbPanel, "Label3", "Test Number To Run", 65, 208);
    ClearRefFIFO = Button(BlurbPanel, "ClearRefFIFO", "Clear Ref FIFO", {8, 264, 75, 25});
    ClearUutFIFO = Button(BlurbPanel, "ClearUutFIFO", "Clear UUT FIFO", {88, 264, 97, 25});
    ClrRefHard = Button(BlurbPanel, "ClrRefHard", "Clear Ref Hard", {8, 296, 75, 25});
    ClrUUTHard = Button(BlurbPanel, "ClrUUTHard", "Clear UUT Hard", {88, 296, 97, 25});

    // Panel1's own controls lie over BlurbPanel and are drawn in front of it.
    TestNewButton = Button(Panel1, "TestNewButton", "Run all steps in listed sequence",
                           {0, TestNewButtonTop, 177, TestNewButtonHeight});
    // 16 high at a pitch of 16, not 17: each would cover the top row of the next.
    CheckFifoSize = CheckBox(Panel1, "CheckFifoSize", "CheckFifoSize", {96, 232, 97, 16});
    CheckDioConfig = CheckBox(Panel1, "CheckDioConfig", "CheckDioConfig", {96, 248, 97, 16});
    CheckSlowDio = CheckBox(Panel1, "CheckSlowDio", "Check Slow DIO", {96, 264, 97, 16});
    TestNumber = Named(new QSpinBox(Panel1), "TestNumber");
    TestNumber->setGeometry(16, 320, 49, 22);
    TestNumber->setRange(0, 3);
    TestNumber->setValue(0);
    RunSingleTest = Button(Panel1, "RunSingleTest", "RunSingleTest", {8, 344, 177, 25});
    for (QWidget* w : std::initializer_list<QWidget*>{TestNewButton, CheckFifoSize, CheckDioConfig,
                                                      CheckSlowDio, TestNumber, RunSingleTest})
        w->raise();
    // TestNewButton and everything under it, where the start size has them.
    for (QWidget* w : std::initializer_list<QWidget*>{
             TrackBar1, Label4, Label3, ClearRefFIFO, ClearUutFIFO, ClrRefHard, ClrUUTHard,
             TestNewButton, CheckFifoSize, CheckDioConfig, CheckSlowDio, TestNumber,
             RunSingleTest})
        LowerBand.push_back({w, w->pos()});

    connect(CheckTime, &QTimer::timeout, this, &TMainForm::CheckTimeTimer);
    connect(TrackBar1, &QSlider::valueChanged, this, &TMainForm::TrackBar1Change);
    connect(AddButton, &QPushButton::clicked, this, &TMainForm::AddButtonClick);
    connect(SubButton, &QPushButton::clicked, this, &TMainForm::SubButtonClick);
    for (QPushButton* b : {TestNewButton, RunSingleTest})
        connect(b, &QPushButton::clicked, this, [this, b] { TestButtonClick(b); });
    for (QPushButton* b : {ClearRefFIFO, ClearUutFIFO})
        connect(b, &QPushButton::clicked, this, [this, b] { ClearRefFIFOClick(b); });
    for (QPushButton* b : {ClrRefHard, ClrUUTHard})
        connect(b, &QPushButton::clicked, this, [this, b] { ClrRefHardClick(b); });

    CheckTime->start();  // enabled at start; the first tick comes once the loop runs
}

void TMainForm::FormCreate()
{
    SetLogMemos(ResultMemo, Memo1);
    TrackBar1Change();
    SetLogReceiver(this);  // the log queue starts delivering to this window
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(WindowCaption));
    DetectGroup->setGeometry(0, 0, Panel1Width, DetectGroupHeight);
    BlurbLabel->setText(QString::fromLatin1(BlurbText));
    QFont big = PassFailLabel->font();
    big.setPointSize(big.pointSize() * 2);
    PassFailLabel->setFont(big);
    VerdictPointSize = big.pointSize();
    LayOut();  // places BlurbLabel clear of every control, and every docked control
}

void TMainForm::FormDestroy()
{
    SetLogReceiver(nullptr);
    SetLogMemos(nullptr, nullptr);
}

void TMainForm::SetStationPanel(QWidget* Panel)
{
    StationPanel = Panel;
    const QSize grown(width(), height() + StationBandHeight);
    // Told of a new minimum once shown (a script's `records`), the headless platforms only
    // warn that they have no window manager to tell; nobody resizes that window by hand.
    if (!windowHandle() || !OnHeadlessPlatform())
        setMinimumSize(StartClientWidth, StartClientHeight + StationBandHeight);
    resize(grown);
    LayOut();
}

int TMainForm::StationBand() const
{
    if (!StationPanel)
        return 0;
    const int gained = std::max(0, height() - StartClientHeight - StationBandHeight);
    return StationBandHeight + static_cast<int>(std::lround(gained * StationBandGrowth));
}

void TMainForm::LayOut()
{
    // The height of the three columns: the window's, less the station panel's band.
    const int h = height() - StationBand();
    if (StationPanel)
        StationPanel->setGeometry(0, h, width(), height() - h);
    Panel1->setGeometry(0, 0, Panel1Width, h);
    ResultMemo->setGeometry(Panel1Width, 0, ResultMemoWidth, h);
    Memo1->setGeometry(Panel1Width + ResultMemoWidth, 0,
                       std::max(0, width() - Panel1Width - ResultMemoWidth), h);

    DetectGroup->setGeometry(0, 0, Panel1Width, DetectGroupHeight);
    Label1->setGeometry(2, 14, Panel1Width - 4, 17);
    DetRefLabel->setGeometry(2, 31, Panel1Width - 4, 17);
    Label2->setGeometry(2, 48, Panel1Width - 4, 16);
    DetTestLabel->setGeometry(2, 64, Panel1Width - 4, 17);

    // The verdict grows with the window's height, its captions with it as far as the widest
    // still fits across the column.
    const double scale =
        std::clamp(static_cast<double>(h) / StartClientHeight, 1.0, VerdictGrowthLimit);
    const int verdictHeight = static_cast<int>(std::lround(PassFailHeight * scale));
    const int growth = verdictHeight - PassFailHeight;
    PassFailLabel->setGeometry(0, DetectGroupHeight, Panel1Width, verdictHeight);
    if (VerdictPointSize > 0) {
        QFont font = PassFailLabel->font();
        int size = static_cast<int>(std::lround(VerdictPointSize * scale));
        for (; size > VerdictPointSize; --size) {
            font.setPointSize(size);
            const QFontMetrics metrics(font);
            int widest = 0;
            for (const char* caption : VerdictCaptions)
                widest = std::max(widest, metrics.horizontalAdvance(QLatin1String(caption)));
            if (widest + 8 <= Panel1Width && metrics.height() <= verdictHeight)
                break;
        }
        font.setPointSize(size);
        if (font != PassFailLabel->font())
            PassFailLabel->setFont(font);
    }
    const int blurbTop = DetectGroupHeight + verdictHeight;
    BlurbPanel->setGeometry(0, blurbTop, Panel1Width, std::max(0, h - blurbTop));

    // TestNewButton moves down in proportion to the column's height. The controls below it
    // move down with it by the same amount, so that it never reaches them (they would cover
    // it, or it them), and never by less than the verdict grew, so that they stay clear of
    // the lists above; the lowest keeps its distance from the window's bottom edge.
    const double centre = (TestNewButtonTop + TestNewButtonHeight / 2.0) / StartClientHeight;
    const int proportional =
        static_cast<int>(std::lround(centre * h - TestNewButtonHeight / 2.0)) - TestNewButtonTop;
    const int shift =
        std::clamp(std::max(proportional, growth), 0, std::max(0, h - StartClientHeight));
    for (const auto& [control, start] : LowerBand)
        control->move(start.x(), start.y() + shift - (control->parentWidget() == BlurbPanel
                                                           ? growth
                                                           : 0));
    PlaceBlurbLabel();
}

void TMainForm::PlaceBlurbLabel()
{
    // In BlurbPanel's coordinates, whichever control's parent it is.
    const auto place = [this](const QWidget* Control) {
        const QRect r = Control->geometry();
        return Control->parentWidget() == BlurbPanel ? r : r.translated(0, -BlurbPanel->y());
    };
    const int width = BlurbPanel->width();
    const int height = BlurbPanel->height();
    const int listsBottom =
        std::max({place(TestsList).bottom(), place(RunList).bottom(), place(SubButton).bottom()});
    const int lowestBottom = std::max({place(ClrRefHard).bottom(), place(ClrUUTHard).bottom(),
                                       place(RunSingleTest).bottom()});
    // The free places, in the order the text goes into them: under the lowest controls (the
    // most room once the window is taller), between the lists and TestNewButton, and the
    // pocket under the track bar left of the check boxes (the one free place at the start
    // size). Each keeps the 8-pixel margin from the panel's edges.
    const QRect places[] = {
        QRect(QPoint(8, lowestBottom + 1 + BlurbGap), QPoint(width - 9, height - 9)),
        QRect(QPoint(8, listsBottom + 1 + BlurbGap),
              QPoint(width - 9, place(TestNewButton).top() - 1 - BlurbGap)),
        QRect(QPoint(8, place(TrackBar1).bottom() + 1 + BlurbGap),
              QPoint(place(CheckFifoSize).left() - 1 - BlurbGap,
                     std::min(place(Label3).top(), place(TestNumber).top()) - 1 - BlurbGap)),
    };
    const QRect* chosen = nullptr;
    for (const QRect& r : places) {
        if (r.isValid() && BlurbLabel->heightForWidth(r.width()) <= r.height()) {
            chosen = &r;
            break;
        }
        if (r.isValid() && (!chosen || r.height() > chosen->height()))
            chosen = &r;
    }
    BlurbLabel->setGeometry(chosen ? *chosen : QRect());
}

void TMainForm::keyPressEvent(QKeyEvent* Event)
{
    // F5 is "Run all steps in listed sequence" from the keyboard, when the button is usable.
    // The controls pass on the keys they do not use, so it works wherever the focus is.
    if (Event->key() == Qt::Key_F5 && Event->modifiers() == Qt::NoModifier) {
        if (TestNewButton->isEnabled())
            TestNewButton->click();
        Event->accept();
        return;
    }
    QWidget::keyPressEvent(Event);
}

void TMainForm::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    LayOut();
}

bool TMainForm::event(QEvent* Event)
{
    if (Event->type() == WM_LOGPENDING) {
        FlushPendingLog();
        return true;
    }
    if (Event->type() == QEvent::UpdateRequest) {
        // Changes made since the last paint wait for the next frame, however many passes of
        // the event loop come before it; the dirty regions stay marked meanwhile.
        const auto now = std::chrono::steady_clock::now();
        if (now - LastFrame < FrameInterval) {
            if (!FrameTimer->isActive())
                FrameTimer->start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                       LastFrame + FrameInterval - now)
                                                       .count()));
            return true;
        }
        LastFrame = now;
    }
    return QWidget::event(Event);
}

void TMainForm::closeEvent(QCloseEvent* Event)
{
    // A close request that arrives while a run processes events is honoured when the run has
    // returned to the message loop, never in the middle of it.
    if (RunInProgress(StationState)) {
        CloseRequestedDuringRun = true;
        Event->ignore();
        return;
    }
    Event->accept();
}

void TMainForm::SetStatus(TTestStatus Status)
{
    if (Status == StatusState)
        return;
    struct TLook {
        const char* Caption;
        QColor Background;
        QColor Text;
    };
    const QPalette system = QApplication::palette();
    const TLook looks[] = {
        {"", system.color(QPalette::Button), system.color(QPalette::ButtonText)},
        {"Testing...", QColor(0, 0, 255), Qt::white},
        {"PASS", QColor(0, 255, 0), Qt::black},
        {"FAIL", QColor(255, 0, 0), Qt::white},
    };
    const TLook& look = looks[Status];
    PassFailLabel->setText(QString::fromLatin1(look.Caption));
    QPalette palette = PassFailLabel->palette();
    palette.setColor(QPalette::Window, look.Background);
    palette.setColor(QPalette::WindowText, look.Text);
    PassFailLabel->setPalette(palette);
    StatusState = Status;
    emit StatusShown(Status);
}

void TMainForm::CheckTimeTimer() { RunDetectionPoll(StationState, *this); }

void TMainForm::TrackBar1Change()
{
    uint32_t position = TrackBarPosition();
    // A locked plan keeps its clock: a change that reached the disabled track bar is undone.
    if (const auto& locked = StationState.Run.LockedPlan; locked && position != locked->Rate) {
        const QSignalBlocker quiet(TrackBar1);
        TrackBar1->setValue(static_cast<int>(locked->Rate));
        position = locked->Rate;
    }
    Label4->setText(QString::fromStdString(RateLabelText(position)));
    Label4->adjustSize();
    ChangeClockRate(StationState, position);
}

// A locked plan's lists stay as the plan set them.
void TMainForm::AddButtonClick()
{
    if (!StationState.Run.LockedPlan)
        MoveSelectedTest(*TestsList, *RunList);
}

void TMainForm::SubButtonClick()
{
    if (!StationState.Run.LockedPlan)
        MoveSelectedTest(*RunList, *TestsList);
}

void TMainForm::TestButtonClick(QObject* Sender)
{
    if (BeforeRunClick && !RunInProgress(StationState) && !BeforeRunClick())
        return;
    RunTestButton(StationState, *this, Sender == RunSingleTest);
    if (CloseRequestedDuringRun && !RunInProgress(StationState)) {
        CloseRequestedDuringRun = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void TMainForm::ClearRefFIFOClick(QObject* Sender)
{
    ClearBoardFifo(StationState, Sender == ClearRefFIFO, 1);
}

void TMainForm::ClrRefHardClick(QObject* Sender)
{
    ClearBoardFifo(StationState, Sender == ClrRefHard, 0);
}

// ---- TRunControls

bool TMainForm::DioConfigChecked() const { return CheckDioConfig->isChecked(); }

bool TMainForm::SlowDioChecked() const { return CheckSlowDio->isChecked(); }

bool TMainForm::FifoSizeChecked() const { return CheckFifoSize->isChecked(); }

std::vector<std::string> TMainForm::RunOrder() const
{
    std::vector<std::string> items;
    for (int row = 0; row < RunList->count(); ++row)
        items.push_back(RunList->item(row)->text().toStdString());
    return items;
}

int32_t TMainForm::TestNumberValue() const { return TestNumber->value(); }

uint32_t TMainForm::TrackBarPosition() const { return static_cast<uint32_t>(TrackBar1->value()); }

void TMainForm::StopDetectionTimer() { CheckTime->stop(); }

void TMainForm::StartDetectionTimer() { CheckTime->start(); }

bool TMainForm::DetectionTimerActive() const { return CheckTime->isActive(); }

namespace {
// Sets a label's text only when it differs, so that a steady bench repaints nothing; the label
// shows the same text either way.
void ShowText(QLabel& Label, std::string_view Text)
{
    const QString text = QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size()));
    if (Label.text() != text)
        Label.setText(text);
}
}  // namespace

void TMainForm::ShowReferenceDetection(std::string_view Text) { ShowText(*DetRefLabel, Text); }

void TMainForm::ShowUutDetection(std::string_view Text) { ShowText(*DetTestLabel, Text); }

void TMainForm::EnableRunAll(bool Enabled) { TestNewButton->setEnabled(Enabled); }
