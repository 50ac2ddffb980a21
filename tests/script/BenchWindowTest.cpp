// The bench window as a person uses it: its fields and buttons change the simulated bench, and
// its table shows what the bench holds, whoever changed it.
#include "script/BenchWindow.h"
#include "sim/SimBench.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
class BenchWindowTest : public ::testing::Test {
protected:
    std::string Cell(int Row, int Column) const
    {
        return Window.Table->item(Row, Column)->text().toStdString();
    }

    TSimBench Bench;
    TBenchWindow Window{Bench};
};

TEST_F(BenchWindowTest, PlugsChangesAndUnplugsABoard)
{
    Window.IndexBox->setValue(4);
    Window.PidEdit->setText(QStringLiteral("0x800D"));
    Window.ReferenceBox->setChecked(false);
    Window.FifoEdit->setText(QStringLiteral("4096"));
    Window.PlugButton->click();
    TBenchBoardInfo board = Bench.Board(4);
    EXPECT_TRUE(board.Attached);
    EXPECT_EQ(board.ProductId, 0x800Du);
    EXPECT_FALSE(board.Reference);
    EXPECT_EQ(board.FifoBytes, 4096u);
    EXPECT_EQ(Cell(4, 1), "yes");
    EXPECT_EQ(Cell(4, 2), "0x800D");
    EXPECT_EQ(Cell(4, 4), "4096");

    Window.PidEdit->setText(QStringLiteral("32783"));  // 0x800F in decimal
    Window.ReferenceBox->setChecked(true);
    Window.FifoEdit->clear();
    Window.ApplyButton->click();
    board = Bench.Board(4);
    EXPECT_EQ(board.ProductId, 0x800Fu);
    EXPECT_TRUE(board.Reference);
    EXPECT_EQ(board.FifoBytes, 8192u);  // an empty FIFO field: what the new product ID implies
    EXPECT_EQ(Cell(4, 3), "tag");
    EXPECT_EQ(Cell(4, 4), "8192");

    Window.UnplugButton->click();
    EXPECT_FALSE(Bench.Board(4).Attached);
    EXPECT_EQ(Cell(4, 1), "-");
    EXPECT_EQ(Cell(4, 2), "");
}

TEST_F(BenchWindowTest, RefusesWhatTheBenchRefuses)
{
    Window.IndexBox->setValue(2);
    Window.PidEdit->setText(QStringLiteral("0x80G"));
    Window.PlugButton->click();
    EXPECT_FALSE(Bench.Board(2).Attached);
    EXPECT_EQ(Window.MessageLabel->text().toStdString(), "The product ID is not a number: 0x80G");

    Window.UnplugButton->click();
    EXPECT_EQ(Window.MessageLabel->text().toStdString(), "no board at index 2");

    Window.CableA->setValue(3);
    Window.CableB->setValue(3);
    Window.CableButton->click();
    EXPECT_FALSE(Bench.Cable().has_value());
    EXPECT_EQ(Window.MessageLabel->text().toStdString(), "a cable joins two different boards");
}

TEST_F(BenchWindowTest, LaysAndRemovesTheCable)
{
    Window.CableA->setValue(0);
    Window.CableB->setValue(5);
    Window.CableButton->click();
    ASSERT_TRUE(Bench.Cable().has_value());
    EXPECT_EQ(*Bench.Cable(), std::make_pair(0u, 5u));
    EXPECT_EQ(Window.CableLabel->text().toStdString(), "Cable: 0 to 5");
    Window.NoCableButton->click();
    EXPECT_FALSE(Bench.Cable().has_value());
    EXPECT_EQ(Window.CableLabel->text().toStdString(), "Cable: none");
}

TEST_F(BenchWindowTest, TurnsFaultsOnAndOff)
{
    std::string error;
    ASSERT_TRUE(Bench.Plug(1, 0x800C, false, std::nullopt, error)) << error;
    ASSERT_TRUE(Bench.Plug(2, 0x800C, false, std::nullopt, error)) << error;
    Window.IndexBox->setValue(1);
    Window.FaultEdit->setText(QStringLiteral("  stuck-low   0x100 "));
    Window.AddFaultButton->click();
    Window.FaultEdit->setText(QStringLiteral("hang"));
    Window.AddFaultButton->click();
    Window.FaultEdit->setText(QStringLiteral("no-such-fault"));
    Window.AddFaultButton->click();
    EXPECT_EQ(Bench.Board(1).Faults, (std::vector<std::string>{"stuck-low 0x100", "hang"}));
    EXPECT_EQ(Cell(1, 5), "stuck-low 0x100; hang");
    EXPECT_EQ(Window.MessageLabel->text().toStdString(),
              "unknown fault kind \"no-such-fault\" (one of status unplug-after stuck-high "
              "stuck-low open stream-xor stream-stuck-high stream-stuck-low hang short-transfer "
              "over-report slow fifo late)");

    Window.IndexBox->setValue(2);
    Window.FaultEdit->setText(QStringLiteral("hang"));
    Window.AddFaultButton->click();
    Window.ClearFaultsButton->click();  // index 2 only
    EXPECT_TRUE(Bench.Board(2).Faults.empty());
    EXPECT_EQ(Bench.Board(1).Faults.size(), 2u);
    Window.ClearAllFaultsButton->click();
    EXPECT_TRUE(Bench.Board(1).Faults.empty());
    EXPECT_EQ(Cell(1, 5), "");
}

// One fault of several goes; the others stay in their order and keep acting on the board.
TEST_F(BenchWindowTest, RemovesOneChosenFault)
{
    std::string error;
    ASSERT_TRUE(Bench.Plug(1, 0x800C, false, std::nullopt, error)) << error;
    ASSERT_TRUE(Bench.Plug(2, 0x800C, false, std::nullopt, error)) << error;
    ASSERT_TRUE(Bench.SetFault(2, {"hang"}, error)) << error;
    Window.IndexBox->setValue(1);
    for (const char* fault : {"stuck-low 0x100", "status DIO_ReadAll 5", "slow 0.5"}) {
        Window.FaultEdit->setText(QString::fromLatin1(fault));
        Window.AddFaultButton->click();
    }
    ASSERT_EQ(Window.FaultList->count(), 3);

    Window.RemoveFaultButton->click();  // nothing chosen yet
    EXPECT_EQ(Window.MessageLabel->text().toStdString(), "Choose the fault to remove in the list.");
    EXPECT_EQ(Bench.Board(1).Faults.size(), 3u);

    Window.FaultList->setCurrentRow(1);
    Window.Refresh();  // the refresh timer leaves the choice alone
    ASSERT_EQ(Window.FaultList->currentRow(), 1);
    Window.RemoveFaultButton->click();
    EXPECT_EQ(Bench.Board(1).Faults, (std::vector<std::string>{"stuck-low 0x100", "slow 0.5"}));
    EXPECT_EQ(Cell(1, 5), "stuck-low 0x100; slow 0.5");
    EXPECT_EQ(Window.MessageLabel->text().toStdString(),
              "Removed the fault \"status DIO_ReadAll 5\" of the board at 1.");
    ASSERT_EQ(Window.FaultList->count(), 2);
    EXPECT_EQ(Window.FaultList->item(1)->text().toStdString(), "slow 0.5");
    // The status fault no longer fails the read; stuck-low still pulls line 8 down on the lone
    // board, whose other lines the pull-ups hold at 1.
    uint32_t data = 0;
    EXPECT_EQ(Bench.DIO_ReadAll(1, &data), 0u);
    EXPECT_EQ(data, 0xFFFFFEFFu);
    EXPECT_EQ(Bench.Board(2).Faults, std::vector<std::string>{"hang"});  // other boards keep theirs

    Window.IndexBox->setValue(2);  // the list follows the index
    ASSERT_EQ(Window.FaultList->count(), 1);
    EXPECT_EQ(Window.FaultList->item(0)->text().toStdString(), "hang");
}

// The FIFO field holds the board's own size, never a fifo fault's, and is empty when the product
// ID implies the size; Apply with an empty field gives the size the (new) product ID implies.
TEST_F(BenchWindowTest, ApplyNeverMakesAFifoFaultPermanent)
{
    std::string error;
    ASSERT_TRUE(Bench.Plug(3, 0x800C, false, 4096, error)) << error;
    ASSERT_TRUE(Bench.SetFault(3, {"fifo", "1024"}, error)) << error;
    ASSERT_TRUE(Bench.Plug(5, 0x800C, false, std::nullopt, error)) << error;
    Window.Refresh();
    EXPECT_EQ(Cell(3, 4), "1024");  // the table shows the size in effect

    Window.Table->setCurrentCell(3, 0);
    EXPECT_EQ(Window.FifoEdit->text().toStdString(), "4096");
    Window.ApplyButton->click();
    ASSERT_TRUE(Bench.ClearFaults(3, error)) << error;
    EXPECT_EQ(Bench.Board(3).FifoBytes, 4096u);

    Window.Table->setCurrentCell(5, 0);
    EXPECT_EQ(Window.FifoEdit->text().toStdString(), "");
    Window.PidEdit->setText(QStringLiteral("0x800F"));
    Window.ApplyButton->click();
    EXPECT_EQ(Bench.Board(5).ProductId, 0x800Fu);
    EXPECT_EQ(Bench.Board(5).FifoBytes, 8192u);
    Window.PidEdit->setText(QStringLiteral("0x800C"));
    Window.ApplyButton->click();
    EXPECT_EQ(Bench.Board(5).FifoBytes, 131072u);
}

TEST_F(BenchWindowTest, TableFollowsChangesMadeElsewhere)
{
    std::string error;
    ASSERT_TRUE(Bench.Plug(31, 0x800E, true, std::nullopt, error)) << error;
    Window.Refresh();  // what the refresh timer does
    EXPECT_EQ(Cell(31, 2), "0x800E");
    EXPECT_EQ(Cell(31, 3), "tag");
    EXPECT_EQ(Cell(31, 4), "8192");
    Window.Table->setCurrentCell(31, 0);  // choosing the row fills the fields
    EXPECT_EQ(Window.IndexBox->value(), 31);
    EXPECT_EQ(Window.PidEdit->text().toStdString(), "0x800E");
    EXPECT_TRUE(Window.ReferenceBox->isChecked());
}
}  // namespace
