#pragma once
// The bench window shown beside the operator window by the simulated bench program: the 32
// board slots with what is plugged into them, and the means to plug, unplug and change boards,
// lay the cable and turn faults on and off. It only uses the bench's public API.
#include <QWidget>

#include <cstdint>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class TSimBench;

class TBenchWindow : public QWidget {
    Q_OBJECT
public:
    explicit TBenchWindow(TSimBench& Bench, QWidget* Parent = nullptr);

    // Shows the window to the right of Other once Other is on the screen.
    void ShowBeside(QWidget& Other);
    // Reads the bench again into the table; the refresh timer calls it.
    void Refresh();

    // Actions of the buttons, on the board whose index IndexBox shows.
    void PlugBoard();
    void UnplugBoard();
    void ApplyToBoard();  // product ID, reference tag and FIFO size of an attached board
    void ConnectCable();
    void RemoveCable();
    void AddFault();
    void RemoveFault();  // the one chosen in FaultList
    void ClearBoardFaults();
    void ClearAllFaults();

    QTableWidget* Table;
    QLabel* CableLabel;
    QSpinBox* IndexBox;
    QLineEdit* PidEdit;
    QCheckBox* ReferenceBox;
    QLineEdit* FifoEdit;  // empty: the size the product ID implies (Plug and Apply)
    QPushButton* PlugButton;
    QPushButton* UnplugButton;
    QPushButton* ApplyButton;
    QSpinBox* CableA;
    QSpinBox* CableB;
    QPushButton* CableButton;
    QPushButton* NoCableButton;
    QLineEdit* FaultEdit;  // KIND ARGS..., as after "fault INDEX" in a bench script
    QPushButton* AddFaultButton;
    QListWidget* FaultList;  // the faults of the board at Index, in the order they were set
    QPushButton* RemoveFaultButton;
    QPushButton* ClearFaultsButton;
    QPushButton* ClearAllFaultsButton;
    QLabel* MessageLabel;  // what the last action said

private:
    void ShowBoardInFields(int Row);
    void ShowFaultsOfIndex();
    bool ReadNumber(QLineEdit& Edit, const char* What, uint32_t& Value);
    void Report(bool Ok, const std::string& Error, const QString& Done);

    TSimBench& Bench;
    QTimer* RefreshTimer;
};
