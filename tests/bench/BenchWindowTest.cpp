// The bench window as a person uses it: its fields and buttons change the simulated bench, and
// its table shows what the bench holds, whoever changed it.
#include "bench/BenchWindow.h"
#include "bench/SimBench.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Each test works the widgets and checks the bench behind them, or changes the bench and checks
// the widgets. Every test gets a new bench and a new window, so no board, cable or fault carries
// over.
class BenchWindowTest : public ::testing::Test {
protected:
    // The row is the board's index. The columns used here are 1 attached, 2 product ID, 3
    // reference tag, 4 FIFO bytes and 5 faults. The cell must have an item, since item() gives
    // null for one without and the result is used directly.
    std::string Cell(int Row, int Column) const
    {
        return Window.Table->item(Row, Column)->text().toStdString();
    }

    // Bench has to be declared before Window: members are built in this order and destroyed in
    // reverse, so the bench exists for as long as the window that was given it.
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
    // A copy taken at this moment; it does not follow later changes, which is why it is fetched
    // again after ApplyButton.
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
    EXPECT_EQ(board.FifoBytes, 4096u);  // an empty FIFO field leaves the size alone
    EXPECT_EQ(Cell(4, 3), "tag");

    Window.UnplugButton->click();
    EXPECT_FALSE(Bench.Board(4).Attached);
    // The row stays in the table after unplugging, with a dash for the board and an empty product
    // ID.
    EXPECT_EQ(Cell(4, 1), "-");
    EXPECT_EQ(Cell(4, 2), "");
}

TEST_F(BenchWindowTest, RefusesWhatTheBenchRefuses)
{
    Window.IndexBox->setValue(2);
    // G is not a hexadecimal digit, so the text as a whole is refused rather than read as 0x80,
    // and nothing is plugged.
    Window.PidEdit->setText(QStringLiteral("0x80G"));
    Window.PlugButton->click();
    EXPECT_FALSE(Bench.Board(2).Attached);
    EXPECT_EQ(Window.MessageLabel->text().toStdString(), "The product ID is not a number: 0x80G");

    Window.UnplugButton->click();
    EXPECT_EQ(Window.MessageLabel->text().toStdString(), "no board at index 2");

    // The same index at both ends is refused, and no cable is laid.
    Window.CableA->setValue(3);
    Window.CableB->setValue(3);
    Window.CableButton->click();
    EXPECT_FALSE(Bench.Cable().has_value());
    EXPECT_EQ(Window.MessageLabel->text().toStdString(), "a cable joins two different boards");
}

TEST_F(BenchWindowTest, LaysAndRemovesTheCable)
{
    // No board is plugged at 0 or 5 in this test: a cable can be laid between empty indexes.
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
    // The extra spaces are deliberate: the fault is kept as "stuck-low 0x100", with the ends
    // trimmed and the gap reduced to one space.
    Window.FaultEdit->setText(QStringLiteral("  stuck-low   0x100 "));
    Window.AddFaultButton->click();
    Window.FaultEdit->setText(QStringLiteral("hang"));
    Window.AddFaultButton->click();
    Window.FaultEdit->setText(QStringLiteral("no-such-fault"));
    Window.AddFaultButton->click();
    // The unknown third fault was not added, and the two before it are kept in the order they were
    // given.
    EXPECT_EQ(Bench.Board(1).Faults, (std::vector<std::string>{"stuck-low 0x100", "hang"}));
    EXPECT_EQ(Cell(1, 5), "stuck-low 0x100; hang");
    EXPECT_FALSE(Window.MessageLabel->text().isEmpty());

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

TEST_F(BenchWindowTest, TableFollowsChangesMadeElsewhere)
{
    std::string error;
    // Plugged on the bench itself, behind the window's back. No FIFO size is given, and the table
    // then shows 8192 for this product ID.
    ASSERT_TRUE(Bench.Plug(31, 0x800E, true, std::nullopt, error)) << error;
    // Called directly because the test runs no event loop in which a timer could fire.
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
