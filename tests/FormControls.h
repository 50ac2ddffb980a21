/*
 * Looks up the window's controls once, at construction, and keeps a typed pointer to each for the
 * tests to use directly. Each lookup pairs a widget type with a name given as a string, so the
 * compiler does not notice when a control is renamed in the window.
 */
#pragma once
// The operator window's controls, found by their object names as a UI-automation client finds
// them: the tests reach the window the way a bench script does.
#include "app/MainForm.h"
#include "ui/LogView.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

// The pointers are borrowed: nothing here deletes a control, so this struct must not be used after
// the form or one of its controls is gone.
struct TFormControls {
    // The form is taken as const, yet the pointers are not, so a test can click and change the
    // controls through them. Nothing is looked up again later, so a control replaced after this
    // point would leave its pointer stale.
    explicit TFormControls(const TMainForm& Form)
        : Panel1(&NamedControl<QFrame>(Form, "Panel1")),
          ResultMemo(&NamedControl<TLogView>(Form, "ResultMemo")),
          Memo1(&NamedControl<TLogView>(Form, "Memo1")),
          CheckTime(&NamedControl<QTimer>(Form, "CheckTime")),
          DetectGroup(&NamedControl<QGroupBox>(Form, "DetectGroup")),
          Label1(&NamedControl<QLabel>(Form, "Label1")),
          DetRefLabel(&NamedControl<QLabel>(Form, "DetRefLabel")),
          Label2(&NamedControl<QLabel>(Form, "Label2")),
          DetTestLabel(&NamedControl<QLabel>(Form, "DetTestLabel")),
          PassFailLabel(&NamedControl<QLabel>(Form, "PassFailLabel")),
          BlurbPanel(&NamedControl<QFrame>(Form, "BlurbPanel")),
          BlurbLabel(&NamedControl<QLabel>(Form, "BlurbLabel")),
          Label6(&NamedControl<QLabel>(Form, "Label6")),
          Label5(&NamedControl<QLabel>(Form, "Label5")),
          TestsList(&NamedControl<QListWidget>(Form, "TestsList")),
          AddButton(&NamedControl<QPushButton>(Form, "AddButton")),
          SubButton(&NamedControl<QPushButton>(Form, "SubButton")),
          RunList(&NamedControl<QListWidget>(Form, "RunList")),
          TrackBar1(&NamedControl<QSlider>(Form, "TrackBar1")),
          Label4(&NamedControl<QLabel>(Form, "Label4")),
          Label3(&NamedControl<QLabel>(Form, "Label3")),
          ClearRefFIFO(&NamedControl<QPushButton>(Form, "ClearRefFIFO")),
          ClearUutFIFO(&NamedControl<QPushButton>(Form, "ClearUutFIFO")),
          ClrRefHard(&NamedControl<QPushButton>(Form, "ClrRefHard")),
          ClrUUTHard(&NamedControl<QPushButton>(Form, "ClrUUTHard")),
          TestNewButton(&NamedControl<QPushButton>(Form, "TestNewButton")),
          CheckFifoSize(&NamedControl<QCheckBox>(Form, "CheckFifoSize")),
          CheckDioConfig(&NamedControl<QCheckBox>(Form, "CheckDioConfig")),
          CheckSlowDio(&NamedControl<QCheckBox>(Form, "CheckSlowDio")),
          TestNumber(&NamedControl<QSpinBox>(Form, "TestNumber")),
          RunSingleTest(&NamedControl<QPushButton>(Form, "RunSingleTest"))
    {
    }

    // Members are initialised in the order they are declared, whatever order the constructor lists
    // them in, so both lists are kept alike. These pointers have no default value: a new control
    // needs its lookup in the constructor as well, or its pointer is indeterminate.
    QFrame* Panel1;
    TLogView* ResultMemo;
    TLogView* Memo1;
    // This is a timer, unlike CheckFifoSize, CheckDioConfig and CheckSlowDio, which are check
    // boxes.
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
};
