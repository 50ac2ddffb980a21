/*
 * Shows the state of a simulated bench and changes it by hand: boards, the cable between two of
 * them, and the faults set on them. The button handlers read the input fields, call Bench and hand
 * the outcome to Report, which shows one line of text and redraws. Refresh copies the bench's
 * state into the table, the cable line and the fault list; a timer calls it as well, so changes
 * made without these buttons also appear. IndexBox chooses the board that the board and fault
 * buttons act on, and selecting a table row sets it.
 */
#include "script/BenchWindow.h"

#include "sim/BenchNumbers.h"
#include "sim/SimBench.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {
// Roughly the longest a change made without this window's buttons stays unseen; the buttons redraw
// at once through Report.
constexpr int RefreshMs = 250;
// The order has to agree with the header labels in the constructor and with the texts array in
// Refresh. colCount stays last, as it is the number of columns.
enum TColumn { colIndex, colAttached, colProductId, colReference, colFifo, colFaults, colCount };

// Only the digits are put in upper case, so 32780 reads 0x800C with a small x.
QString Hex(uint32_t Value) { return QStringLiteral("0x") + QString::number(Value, 16).toUpper(); }

// Whole numbers as a bench script writes them: decimal, or hexadecimal after 0x.
bool ParseWhole(const QString& Text, uint32_t& Value)
{
    // The limit handed over is the largest uint32_t, which the narrowing below relies on. Value is
    // left alone when the text is refused.
    uint64_t value = 0;
    if (ReadWholeNumber(Text.trimmed().toStdString(), UINT32_MAX, value) != TNumberRead::Ok)
        return false;
    Value = static_cast<uint32_t>(value);
    return true;
}

// KIND ARGS... as the bench reads a fault.
std::vector<std::string> FaultWords(const QString& Text)
{
    // Any run of blanks separates words and blanks at the ends are dropped: "stuck-low  0x100"
    // gives two words. A blank text gives none, which AddFault has to handle itself.
    std::vector<std::string> words;
    for (const QString& word :
         Text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        words.push_back(word.toStdString());
    return words;
}

// The range ends at the last board, so the handlers can cast the value to an unsigned index
// without checking it.
QSpinBox* IndexSpin(QWidget* Parent)
{
    auto* box = new QSpinBox(Parent);
    box->setRange(0, static_cast<int>(BenchBoardCount) - 1);
    return box;
}
}  // namespace

// Builds the widgets first, then the connections, then the first Refresh, which needs the table
// cells, the cable label, IndexBox and the fault list to exist. Each widget has a parent that
// deletes it, so the class needs no cleanup for them.
TBenchWindow::TBenchWindow(TSimBench& BenchIn, QWidget* Parent)
    : QWidget(Parent), Bench(BenchIn)
{
    setWindowTitle(QStringLiteral("Simulated bench"));
    // Closing the operator window ends the program even while this one is open.
    setAttribute(Qt::WA_QuitOnClose, false);

    // One row for each board, with the row number equal to the board index. Refresh and
    // ShowBoardInFields count on this, so letting the table be sorted would break both.
    Table = new QTableWidget(static_cast<int>(BenchBoardCount), colCount, this);
    Table->setHorizontalHeaderLabels({QStringLiteral("Index"), QStringLiteral("Attached"),
                                      QStringLiteral("Product ID"), QStringLiteral("Reference"),
                                      QStringLiteral("FIFO bytes"), QStringLiteral("Faults")});
    Table->verticalHeader()->hide();
    Table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    Table->horizontalHeader()->setStretchLastSection(true);
    Table->setWordWrap(false);
    // The table just displays the bench; text typed into a cell would be overwritten by the next
    // Refresh.
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    // A new table has no items and item() would return null, while Refresh uses the result without
    // a test. The table owns the items.
    for (int row = 0; row < Table->rowCount(); ++row)
        for (int column = 0; column < colCount; ++column)
            Table->setItem(row, column, new QTableWidgetItem);
    CableLabel = new QLabel(this);

    auto* boardGroup = new QGroupBox(QStringLiteral("Board"), this);
    IndexBox = IndexSpin(boardGroup);
    PidEdit = new QLineEdit(QStringLiteral("0x800C"), boardGroup);
    ReferenceBox = new QCheckBox(QStringLiteral("Reference tag"), boardGroup);
    // Left empty on purpose: an empty size means the one that goes with the product ID, both for
    // Plug and for Apply.
    FifoEdit = new QLineEdit(boardGroup);
    FifoEdit->setPlaceholderText(QStringLiteral("as the product ID implies"));
    PlugButton = new QPushButton(QStringLiteral("Plug"), boardGroup);
    UnplugButton = new QPushButton(QStringLiteral("Unplug"), boardGroup);
    ApplyButton = new QPushButton(QStringLiteral("Apply to plugged board"), boardGroup);
    auto* boardLayout = new QGridLayout(boardGroup);
    boardLayout->addWidget(new QLabel(QStringLiteral("Index"), boardGroup), 0, 0);
    boardLayout->addWidget(IndexBox, 0, 1);
    boardLayout->addWidget(new QLabel(QStringLiteral("Product ID"), boardGroup), 0, 2);
    boardLayout->addWidget(PidEdit, 0, 3);
    boardLayout->addWidget(ReferenceBox, 0, 4);
    boardLayout->addWidget(new QLabel(QStringLiteral("FIFO bytes"), boardGroup), 1, 0);
    boardLayout->addWidget(FifoEdit, 1, 1, 1, 3);
    auto* boardButtons = new QHBoxLayout;
    boardButtons->addWidget(PlugButton);
    boardButtons->addWidget(UnplugButton);
    boardButtons->addWidget(ApplyButton);
    boardLayout->addLayout(boardButtons, 2, 0, 1, 5);

    auto* cableGroup = new QGroupBox(QStringLiteral("Cable"), this);
    CableA = IndexSpin(cableGroup);
    CableB = IndexSpin(cableGroup);
    // Makes the cable boxes start as 0 to 1 and not with the same board at both ends.
    CableB->setValue(1);
    CableButton = new QPushButton(QStringLiteral("Connect"), cableGroup);
    NoCableButton = new QPushButton(QStringLiteral("Remove cable"), cableGroup);
    auto* cableLayout = new QHBoxLayout(cableGroup);
    cableLayout->addWidget(CableA);
    cableLayout->addWidget(new QLabel(QStringLiteral("to"), cableGroup));
    cableLayout->addWidget(CableB);
    cableLayout->addWidget(CableButton);
    cableLayout->addWidget(NoCableButton);
    cableLayout->addStretch();

    auto* faultGroup = new QGroupBox(QStringLiteral("Faults of the board at Index"), this);
    FaultEdit = new QLineEdit(faultGroup);
    FaultEdit->setPlaceholderText(QStringLiteral("KIND ARGS..., e.g. stuck-low 0x100 or hang"));
    AddFaultButton = new QPushButton(QStringLiteral("Add"), faultGroup);
    ClearFaultsButton = new QPushButton(QStringLiteral("Clear faults"), faultGroup);
    ClearAllFaultsButton = new QPushButton(QStringLiteral("Clear all boards' faults"), faultGroup);
    FaultList = new QListWidget(faultGroup);
    // Room for about five faults; a longer list scrolls, so the table keeps the space.
    FaultList->setMaximumHeight(5 * fontMetrics().height() + 8);
    RemoveFaultButton = new QPushButton(QStringLiteral("Remove"), faultGroup);
    auto* faultLayout = new QGridLayout(faultGroup);
    faultLayout->addWidget(FaultEdit, 0, 0);
    faultLayout->addWidget(AddFaultButton, 0, 1);
    faultLayout->addWidget(ClearFaultsButton, 0, 2);
    faultLayout->addWidget(ClearAllFaultsButton, 0, 3);
    faultLayout->addWidget(FaultList, 1, 0);
    faultLayout->addWidget(RemoveFaultButton, 1, 1, Qt::AlignTop);
    faultLayout->setColumnStretch(0, 1);

    MessageLabel = new QLabel(this);
    MessageLabel->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Table, 1);
    layout->addWidget(CableLabel);
    layout->addWidget(boardGroup);
    layout->addWidget(cableGroup);
    layout->addWidget(faultGroup);
    layout->addWidget(MessageLabel);

    connect(PlugButton, &QPushButton::clicked, this, &TBenchWindow::PlugBoard);
    connect(UnplugButton, &QPushButton::clicked, this, &TBenchWindow::UnplugBoard);
    connect(ApplyButton, &QPushButton::clicked, this, &TBenchWindow::ApplyToBoard);
    connect(CableButton, &QPushButton::clicked, this, &TBenchWindow::ConnectCable);
    connect(NoCableButton, &QPushButton::clicked, this, &TBenchWindow::RemoveCable);
    connect(AddFaultButton, &QPushButton::clicked, this, &TBenchWindow::AddFault);
    // Enter in the fault field does the same as the Add button.
    connect(FaultEdit, &QLineEdit::returnPressed, this, &TBenchWindow::AddFault);
    connect(RemoveFaultButton, &QPushButton::clicked, this, &TBenchWindow::RemoveFault);
    // The slot takes no argument and reads IndexBox itself. This shows the new board's faults at
    // once and not at the next timer tick.
    connect(IndexBox, &QSpinBox::valueChanged, this, &TBenchWindow::ShowFaultsOfIndex);
    connect(ClearFaultsButton, &QPushButton::clicked, this, &TBenchWindow::ClearBoardFaults);
    connect(ClearAllFaultsButton, &QPushButton::clicked, this, &TBenchWindow::ClearAllFaults);
    // The signal carries the new and the old cell, and only the new row matters. It also fires for
    // a move along the same row, which fills the fields again from the bench.
    connect(Table, &QTableWidget::currentCellChanged, this,
            [this](int Row) { ShowBoardInFields(Row); });

    RefreshTimer = new QTimer(this);
    connect(RefreshTimer, &QTimer::timeout, this, &TBenchWindow::Refresh);
    RefreshTimer->start(RefreshMs);
    // Fills the table now, as the timer would leave it blank for its first interval.
    Refresh();
    resize(620, 720);
}

// The work waits for the event loop and keeps a pointer to Other, so Other has to live until then.
// If this window is destroyed first, the call is dropped, because the window is the timer's
// context object.
void TBenchWindow::ShowBeside(QWidget& Other)
{
    // Placed once the other window has its place on the screen.
    QTimer::singleShot(0, this, [this, other = &Other] {
        constexpr int Gap = 8;
        if (const QScreen* screen = other->screen()) {
            // The pair is centred together when the screen has room for both side by side.
            const QRect room = screen->availableGeometry();
            // Uses the frame and not the inner area, so the title bar and borders count. Say the
            // screen is 1920 wide, Other's frame is 1000 wide at x 500 and this window is 620
            // wide: 1499 + 8 + 620 passes the right edge, the pair takes 1628, and Other moves to
            // x 146.
            const QRect frame = other->frameGeometry();
            const int pairWidth = frame.width() + Gap + width();
            if (frame.right() + Gap + width() > room.right() && pairWidth <= room.width())
                other->move(room.left() + (room.width() - pairWidth) / 2, other->y());
        }
        // The frame is asked for again because Other may just have moved. After the move to x 146
        // this window goes to 1145 + 8 = 1153.
        QPoint place = other->frameGeometry().topRight() + QPoint(Gap, 0);
        if (const QScreen* screen = other->screen()) {
            const QRect room = screen->availableGeometry();
            // Pushes the window back inside the screen, over Other if need be: with the right edge
            // at 1279 and a width of 620, x is at most 659. The left and top edges are applied
            // last, so a window larger than the screen keeps its upper left corner visible.
            place.setX(std::max(room.left(), std::min(place.x(), room.right() - width())));
            place.setY(std::max(room.top(), std::min(place.y(), room.bottom() - height())));
        }
        // Moved before it is shown, so that it first appears in its place.
        move(place);
        show();
    });
}

void TBenchWindow::Refresh()
{
    for (uint32_t index = 0; index < BenchBoardCount; ++index) {
        // One copy for the whole row, so the cells of a row agree with each other.
        const TBenchBoardInfo board = Bench.Board(index);
        const int row = static_cast<int>(index);
        QStringList faults;
        for (const std::string& fault : board.Faults)
            faults << QString::fromStdString(fault);
        // In the order of TColumn. A place without a board leaves its details blank, but its
        // faults are listed all the same. The size shown is FifoBytes, while the input field takes
        // OwnFifoBytes.
        const QString texts[colCount] = {
            QString::number(index),
            board.Attached ? QStringLiteral("yes") : QStringLiteral("-"),
            board.Attached ? Hex(board.ProductId) : QString(),
            board.Attached && board.Reference ? QStringLiteral("tag") : QString(),
            board.Attached ? QString::number(board.FifoBytes) : QString(),
            faults.join(QStringLiteral("; ")),
        };
        for (int column = 0; column < colCount; ++column) {
            QTableWidgetItem* item = Table->item(row, column);
            // Most ticks change nothing, and setting the same text again would have the table
            // signal and repaint for no reason.
            if (item->text() != texts[column])
                item->setText(texts[column]);
        }
    }
    const auto cable = Bench.Cable();
    CableLabel->setText(cable ? QStringLiteral("Cable: %1 to %2").arg(cable->first).arg(
                                    cable->second)
                              : QStringLiteral("Cable: none"));
    // Keeps the fault list in step with the table after every button and every tick.
    ShowFaultsOfIndex();
}

void TBenchWindow::ShowFaultsOfIndex()
{
    const TBenchBoardInfo board = Bench.Board(static_cast<uint32_t>(IndexBox->value()));
    QStringList faults;
    for (const std::string& fault : board.Faults)
        faults << QString::fromStdString(fault);
    // Equal counts come first, so the loop below never asks the list for a row it lacks. The loop
    // stops at the first difference, and order matters: the same faults in another order count as
    // a change.
    bool same = FaultList->count() == faults.size();
    for (int row = 0; same && row < faults.size(); ++row)
        same = FaultList->item(row)->text() == faults[row];
    if (same)
        return;  // the refresh timer must not take away the fault a person has chosen
    // Clearing drops the selection with the items, so after a real change the person has to choose
    // again before Remove works.
    FaultList->clear();
    FaultList->addItems(faults);
}

void TBenchWindow::ShowBoardInFields(int Row)
{
    // The row is -1 when the table has no current cell.
    if (Row < 0 || Row >= static_cast<int>(BenchBoardCount))
        return;
    // When this changes the number, valueChanged also brings up the fault list of the new board.
    IndexBox->setValue(Row);
    const TBenchBoardInfo board = Bench.Board(static_cast<uint32_t>(Row));
    // For an empty place only the index changes. The other fields keep their text, so a board
    // described there can be plugged in at the place just chosen.
    if (!board.Attached)
        return;
    PidEdit->setText(Hex(board.ProductId));
    ReferenceBox->setChecked(board.Reference);
    // The board's own size, never a fifo fault's (Apply would make the fault permanent), and
    // nothing when the product ID implies it, so that Apply with a new product ID gives the
    // size that one implies.
    if (board.OwnFifoBytes == ImpliedFifoBytes(board.ProductId))
        FifoEdit->clear();
    else
        FifoEdit->setText(QString::number(board.OwnFifoBytes));
}

// A failure has already been reported when this returns false, so callers just return. What begins
// the message, as in "The product ID is not a number: xyz".
bool TBenchWindow::ReadNumber(QLineEdit& Edit, const char* What, uint32_t& Value)
{
    if (ParseWhole(Edit.text(), Value))
        return true;
    Report(false, std::string(What) + " is not a number: " + Edit.text().toStdString(), {});
    return false;
}

// Shows Error or Done, never both; callers build Done beforehand even though a failure discards
// it. The Refresh at the end makes the table show the result together with the message, also after
// a failure.
void TBenchWindow::Report(bool Ok, const std::string& Error, const QString& Done)
{
    MessageLabel->setText(Ok ? Done : QString::fromStdString(Error));
    Refresh();
}

void TBenchWindow::PlugBoard()
{
    const auto index = static_cast<uint32_t>(IndexBox->value());
    // Both numbers are read before the bench is called, so a typing mistake in either leaves the
    // bench unchanged.
    uint32_t pid = 0, fifo = 0;
    if (!ReadNumber(*PidEdit, "The product ID", pid))
        return;
    // Stays without a value when the field is blank, which the bench can tell apart from a typed
    // 0.
    std::optional<uint32_t> fifoBytes;
    if (!FifoEdit->text().trimmed().isEmpty()) {
        if (!ReadNumber(*FifoEdit, "The FIFO size", fifo))
            return;
        fifoBytes = fifo;
    }
    std::string error;
    const bool ok = Bench.Plug(index, pid, ReferenceBox->isChecked(), fifoBytes, error);
    Report(ok, error, QStringLiteral("Plugged a board in at %1.").arg(index));
}

void TBenchWindow::UnplugBoard()
{
    const auto index = static_cast<uint32_t>(IndexBox->value());
    std::string error;
    const bool ok = Bench.Unplug(index, error);
    Report(ok, error, QStringLiteral("Unplugged the board at %1.").arg(index));
}

void TBenchWindow::ApplyToBoard()
{
    const auto index = static_cast<uint32_t>(IndexBox->value());
    uint32_t pid = 0, fifo = 0;
    if (!ReadNumber(*PidEdit, "The product ID", pid))
        return;
    // SetFifoBytes takes a plain number, so unlike in PlugBoard a blank field has to be worked out
    // here. It follows the product ID just typed and not the one the board has now.
    if (FifoEdit->text().trimmed().isEmpty())
        fifo = ImpliedFifoBytes(pid);
    else if (!ReadNumber(*FifoEdit, "The FIFO size", fifo))
        return;
    std::string error;
    // The first refusal skips the remaining calls, so error holds the reason of that step. Steps
    // before it stay in force, and the redraw in Report shows them.
    const bool ok = Bench.SetProductId(index, pid, error) &&
                    Bench.SetReference(index, ReferenceBox->isChecked(), error) &&
                    Bench.SetFifoBytes(index, fifo, error);
    Report(ok, error, QStringLiteral("Changed the board at %1.").arg(index));
}

void TBenchWindow::ConnectCable()
{
    std::string error;
    // Whether the two indexes make a cable is left to the bench; its reason is shown when it
    // refuses.
    const bool ok = Bench.SetCable(static_cast<uint32_t>(CableA->value()),
                                   static_cast<uint32_t>(CableB->value()), error);
    Report(ok, error, QStringLiteral("Laid the cable."));
}

void TBenchWindow::RemoveCable()
{
    Bench.RemoveCable();
    Report(true, {}, QStringLiteral("Removed the cable."));
}

void TBenchWindow::AddFault()
{
    const auto index = static_cast<uint32_t>(IndexBox->value());
    const std::vector<std::string> words = FaultWords(FaultEdit->text());
    std::string error;
    // The empty test comes first so that the bench is never handed a fault without words; the
    // message for that case is set below. The field keeps its text, which makes it easy to set the
    // same fault on another board.
    const bool ok = !words.empty() && Bench.SetFault(index, words, error);
    if (words.empty())
        error = "Type a fault: KIND ARGS...";
    Report(ok, error, QStringLiteral("Set the fault on the board at %1.").arg(index));
}

void TBenchWindow::RemoveFault()
{
    const auto index = static_cast<uint32_t>(IndexBox->value());
    const QListWidgetItem* chosen = FaultList->currentItem();
    // A list can have a current item that is not selected, so both are tested: nothing is removed
    // unless the person sees it highlighted.
    if (!chosen || !chosen->isSelected()) {
        Report(false, "Choose the fault to remove in the list.", {});
        return;
    }
    const QString text = chosen->text();
    std::vector<std::string> faults = Bench.Board(index).Faults;
    const auto row = static_cast<size_t>(FaultList->row(chosen));
    // The list can lag behind the bench by a timer tick, so the row has to exist and still hold
    // the same text. If "hang" was chosen in row 1 and the bench now has one fault, row 1 is out
    // of range and nothing is changed.
    if (row >= faults.size() || faults[row] != text.toStdString()) {
        Report(false, "The faults of this board have changed; choose again.", {});
        return;
    }
    faults.erase(faults.begin() + static_cast<std::ptrdiff_t>(row));
    // The bench removes faults only all at once: clear them and set the others again, in their
    // order. Their call counts (status, unplug-after) restart from now.
    std::string error;
    bool ok = Bench.ClearFaults(index, error);
    // Each fault's text is split into words again, just as AddFault does with typed text, so the
    // text the bench lists has to be in the form SetFault reads. After a refusal the remaining
    // calls are skipped and error keeps its reason.
    for (const std::string& fault : faults)
        ok = ok && Bench.SetFault(index, FaultWords(QString::fromStdString(fault)), error);
    Report(ok, error,
           QStringLiteral("Removed the fault \"%1\" of the board at %2.").arg(text).arg(index));
}

void TBenchWindow::ClearBoardFaults()
{
    const auto index = static_cast<uint32_t>(IndexBox->value());
    std::string error;
    // The form with an index can be refused and gives a reason, unlike the one without, which
    // ClearAllFaults uses for all boards.
    const bool ok = Bench.ClearFaults(index, error);
    Report(ok, error, QStringLiteral("Cleared the faults of the board at %1.").arg(index));
}

void TBenchWindow::ClearAllFaults()
{
    // No result to check, so success is reported in any case, also when no fault was set.
    Bench.ClearFaults();
    Report(true, {}, QStringLiteral("Cleared every fault."));
}
