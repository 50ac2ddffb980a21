#pragma once
// The station's additions to the operator window, all off unless asked for: run records (with
// their messages in Memo1), the bound on Memo1's lines, and the serial prompt before each run.
#include "records/StationSettings.h"

#include <optional>
#include <string>

class QWidget;
class TMainForm;
class TStationRecorder;

// Asks for the serial of the board under test in a small dialog that a barcode scanner can
// fill (it types and presses Enter). Nothing when the operator pressed Escape; an empty
// serial when Enter was pressed on an empty field.
std::optional<std::string> AskSerial(QWidget* Parent);

// Asks for the operator's name, Current filled in; nothing when Escape was pressed.
std::optional<std::string> AskOperator(QWidget* Parent, const std::string& Current);

// Connects Recorder (null: no records) and Settings to Form: the recorder's open messages and
// every record not stored go to Memo1, the detail log bound is applied, and with the serial
// prompt on each run click first asks for the serial, and, with OperatorPromptHours, for the
// operator's name at the first click and once that many hours have passed since the last
// answer. Recorder must outlive Form.
void AttachStation(TMainForm& Form, TStationRecorder* Recorder, const QStringList& OpenMessages,
                   const TStationSettings& Settings);
