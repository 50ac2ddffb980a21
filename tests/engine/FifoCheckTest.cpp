// The FIFO size check on the bench: its number format, its lines under a comma locale, and
// its bounded waits when a board's transfers never return.
#include "engine/FifoCheck.h"

#include "EngineFixture.h"

#include "board/PerfCounter.h"

#include <QLocale>

TEST(FifoNumberFormat, GeneralFormatOfTheLocale)
{
    struct TRow {
        double Value;
        QLocale Locale;
        std::string Text;
    };
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const std::vector<TRow> rows = {
        {3.5, english, "3.5"},
        {7.5, english, "7.5"},
        {8.0, english, "8"},
        {128.0, english, "128"},
        {-11.5, english, "-11.5"},
        {0.0, english, "0"},
        {3.5, german, "3,5"},
        {-11.5, german, "-11,5"},
        {128.0, german, "128"},
        {1234567.25, english, "1234567.25"},  // no group separators
        {1234567.25, german, "1234567,25"},
        {1.0 / 3.0, english, "0.333333333333333"},  // 15 significant digits
        {-1.0 / 1024.0, english, "-0.0009765625"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FormatGeneral(row.Value, row.Locale), row.Text)
            << row.Value << " in " << row.Locale.name().toStdString();
}

// Lines are compared under a known locale, whatever the machine's is. The bench's counter
// runs fast, so that the path is full before the check's first look: a busy machine that
// keeps the writer from running for a millisecond while the path fills would otherwise end
// the stall wait early.
class TFifoCheckTest : public TEngineTest {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SetCounterSpeed(1000);
        TEngineTest::SetUp();
    }
    void TearDown() override
    {
        SetCounterSpeed(1);
        QLocale::setDefault(QLocale::system());
        TEngineTest::TearDown();
    }
};

// A board under test whose real FIFO is 7680 bytes, checked under a locale that writes a
// decimal comma.
TEST_F(TFifoCheckTest, MismatchLinesUnderACommaLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::string error;
    ASSERT_TRUE(Bench->SetFifoBytes(1, 7680, error)) << error;

    CheckFifoSizes(0, 1);

    EXPECT_EQ(NewResultLines(),
              (std::vector<std::string>{
                  "Checking FIFO sizes...", "Warning:", "FIFO size mismatch detected!",
                  "Reference board FIFO: 8kB", "Bytes assumed held in other EP buffers: 3,5kB",
                  "Board under test FIFO: 7,5kB measured, expected 8kB from PID.",
                  "Board under test may need to be re-Tolvarined!"}));
    EXPECT_EQ(GivenUpWorkerCount(), 0);
}

// A transfer that never returns: the window thread waits 5 s for it, says so in one line,
// leaves it running and still reports the sizes; the operator's unplug releases it.
struct TFifoHangCase {
    const char* Name;
    uint32_t HungBoard;
    double TransferTimeout;  // real seconds; 0: a stalled transfer waits until it is closed
    std::vector<std::string> Lines;
    std::vector<std::string> LinesAfterUnplug;
};

class TFifoHangTest : public TFifoCheckTest, public ::testing::WithParamInterface<TFifoHangCase> {};

TEST_P(TFifoHangTest, BoundedWaitThenRelease)
{
    const auto& c = GetParam();
    std::string error;
    ASSERT_TRUE(Bench->SetTimeout(c.TransferTimeout, error)) << error;
    Fault(c.HungBoard, {"hang"});

    QElapsedTimer timer;
    timer.start();
    CheckFifoSizes(0, 1);
    const auto elapsed = timer.elapsed();

    EXPECT_GE(elapsed, 5000);
    EXPECT_LT(elapsed, 7000);
    EXPECT_EQ(NewResultLines(), c.Lines);
    EXPECT_EQ(GivenUpWorkerCount(), 1);

    ResultStart = MainForm->ResultMemo->LineCount();
    Unplug(c.HungBoard);
    ASSERT_TRUE(WaitUntil([] { return GivenUpWorkerCount() == 0; }, 5000));
    EXPECT_EQ(NewResultLines(), c.LinesAfterUnplug);
}

INSTANTIATE_TEST_SUITE_P(
    FifoCheck, TFifoHangTest,
    ::testing::Values(
        // The drain hangs; closing the writer's stream ends the stalled write, which reports
        // it. The bytes written were counted before, so the sizes still match.
        TFifoHangCase{"HungReader",
                      0,
                      0,
                      {"Checking FIFO sizes...",
                       "FIFO check: gave up waiting for the read from REFERENCE board after 5 "
                       "seconds.",
                       "FIFO sizes match.",
                       // queued by the writer, so shown after the lines of the window thread
                       "Error 995 writing frame to board under test."},
                      {}},
        // The first write hangs, so nothing was written: -11.5.
        TFifoHangCase{"HungWriter",
                      1,
                      0.02,  // the drain's empty reads give up quickly
                      {"Checking FIFO sizes...",
                       "FIFO check: gave up waiting for the write thread on board under test "
                       "after 5 seconds.",
                       "Warning:", "FIFO size mismatch detected!", "Reference board FIFO: 8kB",
                       "Bytes assumed held in other EP buffers: 3.5kB",
                       "Board under test FIFO: -11.5kB measured, expected 8kB from PID.",
                       "Board under test may need to be re-Tolvarined!"},
                      {"Error 1617 writing frame to board under test."}}),
    [](const auto& Info) { return std::string(Info.param.Name); });
