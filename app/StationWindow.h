#pragma once
// The station's additions to the operator window, all off unless asked for: run records (with
// their messages in Memo1), the settings' warnings, the bound on Memo1's lines, the plan the
// window starts with, and the serial prompt before each run.
#include "records/StationSettings.h"

#include <optional>
#include <string>

class QWidget;
class TMainForm;
class TStationRecorder;

// Asks for the serial of the board under test in a small dialog that a barcode scanner can
// fill (it types and presses Enter, which starts the run). A serial that Settings' rules
// refuse keeps the dialog open with one line saying why. Nothing when the operator pressed
// Escape.
std::optional<std::string> AskSerial(QWidget* Parent, const TStationSettings& Settings);

// Asks for the operator's name, Current filled in; nothing when Escape was pressed.
std::optional<std::string> AskOperator(QWidget* Parent, const std::string& Current);

// Puts Plan into the window's plan controls: the execute order, the three ticks and the clock;
// with Plan.Locked those controls show it disabled, so the operator cannot change it.
void ApplyStationPlan(TMainForm& Form, const TStationPlan& Plan);

// Connects Recorder (null: no records) and Settings to Form: Recorder hears the reports of the
// window's runs, the settings' warnings, the
// recorder's open messages and every record not stored go to Memo1, the detail log bound and
// the plan are applied, and with the serial prompt on each run click first asks for the
// serial, and, with OperatorPromptHours, for the operator's name at the first click and once
// that many hours have passed since the last answer. Recorder and Settings must outlive Form.
void AttachStation(TMainForm& Form, TStationRecorder* Recorder, const QStringList& OpenMessages,
                   const TStationSettings& Settings);
