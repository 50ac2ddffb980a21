#pragma once
// The operator window: every control, the thin event handlers and the status indicator.
// The work behind each handler lives in its subsystem (plan/, engine/). The controls are the
// window's own: whoever drives the window from outside (a bench script, a test) finds them by
// their object names, as a UI-automation client does.
#include "engine/RunControls.h"
#include "engine/Station.h"
#include "plan/TestStatus.h"

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;
class TLogView;

// The window owns the station's state and hands the run and the detection poll its controls
// through TRunControls, read live each time they are asked for.
class TMainForm : public QWidget, public TRunControls {
    Q_OBJECT
public:
    TMainForm();
    ~TMainForm() override;

    // The station this window stands for: its boards, its plan and its runs.
    TStation& Station() { return StationState; }

    // The status indicator: shows Status on PassFailLabel; a status already shown leaves the
    // label untouched.
    void SetStatus(TTestStatus Status) override;
    TTestStatus Status() const override { return StatusState; }

    // Asked before a click on either run button starts a run (not during one); false cancels
    // the click. Unset: every click goes ahead, as without station settings.
    std::function<bool()> BeforeRunClick;

    // Station mode: Panel (a child of the window) gets a band along the bottom, and the
    // window grows by it. The controls above it are laid out in the area left to them as the
    // window without the band lays them out at that size: nothing of theirs moves or is
    // covered at the start size.
    void SetStationPanel(QWidget* Panel);

signals:
    // SetStatus changed what the indicator shows.
    void StatusShown(TTestStatus Status);

protected:
    bool event(QEvent* Event) override;  // WM_LOGPENDING -> FlushPendingLog
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;  // F5 runs all listed steps

private:
    // The rest of TRunControls, over the controls below; the run and the poll reach them
    // through the interface.
    bool DioConfigChecked() const override;
    bool SlowDioChecked() const override;
    bool FifoSizeChecked() const override;
    std::vector<std::string> RunOrder() const override;
    int32_t TestNumberValue() const override;
    uint32_t TrackBarPosition() const override;
    void StopDetectionTimer() override;
    void StartDetectionTimer() override;
    bool DetectionTimerActive() const override;
    void ShowReferenceDetection(std::string_view Text) override;
    void ShowUutDetection(std::string_view Text) override;
    void EnableRunAll(bool Enabled) override;

    // Event handlers. Each one that serves two buttons tells them apart by Sender.
    void FormCreate();
    void FormDestroy();
    void CheckTimeTimer();
    void TrackBar1Change();
    void AddButtonClick();
    void SubButtonClick();
    void TestButtonClick(QObject* Sender);
    void ClearRefFIFOClick(QObject* Sender);
    void ClrRefHardClick(QObject* Sender);

    TStation StationState;
    TTestStatus StatusState = tsIdle;  // written only by SetStatus

    // Controls, named as the operator's documentation names them; each has its name as its
    // object name.
    QFrame* Panel1;
    TLogView* ResultMemo;
    TLogView* Memo1;
    QTimer* CheckTime;
    QGroupBox* DetectGroup;
    QLabel* Label1;
    QLabel* DetRefLabel;
    QLabel* Label2;
    QLabel* DetTestLabel;
    QLabel* PassFailLabel;
    QFrame* BlurbPanel;
    QLabel* BlurbLabel;
    QLabel* Label6;
    QLabel* Label5;
    QListWidget* TestsList;
    QPushButton* AddButton;
    QPushButton* SubButton;
    QListWidget* RunList;
    QSlider* TrackBar1;
    QLabel* Label4;
    QLabel* Label3;
    QPushButton* ClearRefFIFO;
    QPushButton* ClearUutFIFO;
    QPushButton* ClrRefHard;
    QPushButton* ClrUUTHard;
    QPushButton* TestNewButton;
    QCheckBox* CheckFifoSize;
    QCheckBox* CheckDioConfig;
    QCheckBox* CheckSlowDio;
    QSpinBox* TestNumber;
    QPushButton* RunSingleTest;

    void CreateControls();
    void LayOut();
    // Puts BlurbLabel where its text fits without a control over it.
    void PlaceBlurbLabel();
    // TestNewButton and the controls under it, at their start places within their parents.
    std::vector<std::pair<QWidget*, QPoint>> LowerBand;
    QWidget* StationPanel = nullptr;
    int StationBand() const;  // the station panel's height at the window's height; 0: none
    int VerdictPointSize = 0;  // PassFailLabel's at the start size; 0 until FormCreate
    bool CloseRequestedDuringRun = false;
    // The window is painted at most once a display frame: a run adds lines on every pass of
    // its watch, a millisecond apart, and painting each pass would only slow the run down.
    // repaint() waits for the frame as update() does; grab() and render() paint at once.
    QTimer* FrameTimer = nullptr;
    std::chrono::steady_clock::time_point LastFrame{};
};

// The control of Window named Name, as a T: a widget or a timer. A control the window does not
// have (a wrong name or type) ends the program with a message naming it.
template <typename T>
T& NamedControl(const QWidget& Window, const char* Name)
{
    T* const control = Window.findChild<T*>(QString::fromLatin1(Name));
    if (!control)
        qFatal("The operator window has no %s of this type.", Name);
    return *control;
}
