#include "plan/TestPlan.h"

#include "log/Logs.h"
#include "plan/Detection.h"

#include <QListWidget>

std::array<TTestSetup, 4> TestTable = {{
    {0, 1, 0, 0},
    {0, 0, 0, 1},
    {0, 1, 0, 0},
    {0, 0, 0, 1},
}};
bool TestPlanLogged = false;

std::string ClockSourceText(uint32_t Mhz)
{
    if (Mhz == 0)
        return {};
    return " (" + std::to_string(Mhz) + "MHz clock source)";
}

void AssignTestBoards()
{
    for (uint32_t i = 0; i < TestTable.size(); ++i) {
        auto& test = TestTable[i];
        const bool referenceSends = (i & 2) != 0;
        test.ReaderDevice = referenceSends ? UutIndex : RefIndex.load();
        test.WriterDevice = referenceSends ? RefIndex.load() : UutIndex;
    }
}

void LogTestPlan()
{
    TestPlanLogged = true;
    AssignTestBoards();
    for (uint32_t i = 0; i < TestTable.size(); ++i) {
        const auto& test = TestTable[i];
        const bool referenceSends = (i & 2) != 0;
        AddResultLine("Test " + std::to_string(i) +
                      (referenceSends ? " => Reference board" : " => Test board") +
                      ClockSourceText(test.WriterMHz) +
                      (referenceSends ? " writing to test board" : " writing to reference board") +
                      ClockSourceText(test.ReaderMHz) + ".");
    }
    AddResultLine("Streaming Size: " + std::to_string(StreamWords) + " words");
}

void ApplyRate(uint32_t Position)
{
    for (auto& test : TestTable) {
        if (test.ReaderMHz != 0)
            test.ReaderMHz = Position;
        if (test.WriterMHz != 0)
            test.WriterMHz = Position;
    }
}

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
