#pragma once
// The operator window: every control, the thin event handlers and the status indicator.
// The work behind each handler lives in its subsystem (plan/, engine/).
#include "engine/RunControls.h"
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

// The window hands the run and the detection poll its controls through TRunControls, read
// live each time they are asked for.
class TMainForm : public QWidget, public TRunControls {
    Q_OBJECT
public:
    TMainForm();
    ~TMainForm() override;

    // Shows Status on PassFailLabel; a status already shown leaves the label untouched.
    void SetStatus(TTestStatus Status) override;
    TTestStatus Status() const override { return StatusState; }
    TTestStatus StatusState = tsIdle;  // written only by SetStatus

    // TRunControls over the controls below.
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

    // Asked before a click on either run button starts a run (not during one); false cancels
    // the click. Unset: every click goes ahead, as without station settings.
    std::function<bool()> BeforeRunClick;

    // Controls, named as the operator's documentation names them.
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

protected:
    bool event(QEvent* Event) override;  // WM_LOGPENDING -> FlushPendingLog
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;  // F5 runs all listed steps

private:
    void CreateControls();
    void LayOut();
    // Puts BlurbLabel where its text fits without a control over it.
    void PlaceBlurbLabel();
    // TestNewButton and the controls under it, at their start places within their parents.
    std::vector<std::pair<QWidget*, QPoint>> LowerBand;
    int VerdictPointSize = 0;  // PassFailLabel's at the start size; 0 until FormCreate
    bool CloseRequestedDuringRun = false;
    // The window is painted at most once a display frame: a run adds lines on every pass of
    // its watch, a millisecond apart, and painting each pass would only slow the run down.
    // repaint() waits for the frame as update() does; grab() and render() paint at once.
    QTimer* FrameTimer = nullptr;
    std::chrono::steady_clock::time_point LastFrame{};
};

// The one operator window; exists from its creation at start until exit.
extern TMainForm* MainForm;
