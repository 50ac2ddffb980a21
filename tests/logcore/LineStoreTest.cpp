#include "logcore/LineStore.h"
#include "ui/LogView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {
using Lines = std::vector<std::string>;

Lines All(const TLineStore& Store)
{
    Lines lines;
    for (int64_t i = 0; i < Store.LineCount(); ++i)
        lines.emplace_back(Store.Line(i));
    return lines;
}

// Numbered lines "L0", "L1", ... so that a line in the wrong place shows.
Lines Numbered(int From, int Count)
{
    Lines lines;
    for (int i = From; i < From + Count; ++i) {
        std::string line = "L";
        line += std::to_string(i);
        lines.push_back(line);
    }
    return lines;
}

void AppendAll(TLineStore& Store, const Lines& NewLines)
{
    Store.Append(std::vector<std::string_view>(NewLines.begin(), NewLines.end()));
}

// The texts added to a detail log as the log keeps them: the line model of both logs.
struct TModelCase {
    const char* Name;
    std::vector<std::string> Texts;  // added in turn with AddText
    std::vector<int> Indices;         // what each call returned
    Lines Expected;
};

TEST(LineStoreTest, TextsFollowTheLineModel)
{
    const std::vector<TModelCase> cases = {
        {"first lines are 0 and 1", {"a", "b"}, {0, 1}, {"a", "b"}},
        {"the empty text adds one empty line", {"", "x"}, {0, 1}, {"", "x"}},
        {"a leading CR LF gives an empty line first", {"head", "\r\nTest 1"}, {0, 1},
         {"head", "", "Test 1"}},
        {"two CR LF pairs in the middle add three lines", {"a\r\nb\r\nc", "d"}, {0, 3},
         {"a", "b", "c", "d"}},
        {"a trailing CR LF adds an empty last line", {"a\r\n", "b"}, {0, 2}, {"a", "", "b"}},
        {"a frame item: heading, a line per word and the empty line after them",
         {"    StreamFrame read 6 from board\r\n\r\ngot 0001 expected 0002, --- fail\r\n\r\n"},
         {0},
         {"    StreamFrame read 6 from board", "", "got 0001 expected 0002, --- fail", "", ""}},
        {"tabs and lone CR or LF stay inside their line (a CR reads back as LF)",
         {"\ta\rb\nc"}, {0}, {"\ta\nb\nc"}},
        {"UTF-8 stays as written", {"3\xD9\xAB" "5kB"}, {0}, {"3\xD9\xAB" "5kB"}},
        {"bytes that are not UTF-8 are read as Latin-1", {"caf\xE9"}, {0}, {"caf\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogView view;
        std::vector<int> indices;
        for (const auto& text : c.Texts)
            indices.push_back(view.AddText(text));
        EXPECT_EQ(indices, c.Indices);
        EXPECT_EQ(view.Lines(), c.Expected);
        EXPECT_EQ(view.LineCount(), static_cast<int>(c.Expected.size()));
    }
}

TEST(LineStoreTest, AnEmptyLogHoldsNoLineAndOneEmptyTextMakesOne)
{
    TLogView view;
    EXPECT_EQ(view.LineCount(), 0);
    EXPECT_EQ(view.Lines(), Lines{});
    EXPECT_FALSE(view.AppendToLine(0, "PASS"));
    view.AddTexts({""});
    EXPECT_EQ(view.Lines(), Lines{""});
}

// An edit of the store: what it does to 10,000 numbered lines (three chunks of 4,096 lines
// and part of a fourth), and what the store must hold afterwards.
struct TEditCase {
    const char* Name;
    std::function<void(TLineStore&)> Edit;
    std::function<Lines()> Expected;
};

TEST(LineStoreTest, EditsChangeOnlyTheirLines)
{
    const int total = 10000;
    const int boundary = static_cast<int>(TLineStore::ChunkLines);  // first line of chunk 2
    auto base = [=] { return Numbered(0, total); };
    const std::vector<TEditCase> cases = {
        {"an edit inside a line",
         [](TLineStore& s) { s.Replace(5, 1, {"L5 edited"}); },
         [=] {
             Lines l = base();
             l[5] = "L5 edited";
             return l;
         }},
        {"a line split in two",
         [](TLineStore& s) { s.Replace(7, 1, {"L", "7"}); },
         [=] {
             Lines l = base();
             l[7] = "7";
             l.insert(l.begin() + 7, "L");
             return l;
         }},
        {"a join of two lines across a chunk boundary",
         [=](TLineStore& s) {
             const std::string joined =
                 std::string(s.Line(boundary - 1)) + std::string(s.Line(boundary));
             s.Replace(boundary - 1, 2, {joined});
         },
         [=] {
             Lines l = base();
             l[boundary - 1] += l[boundary];
             l.erase(l.begin() + boundary);
             return l;
         }},
        {"marking a line in place leaves the others where they are",
         [](TLineStore& s) { s.Replace(9000, 1, {"L9000PASS"}); },
         [=] {
             Lines l = base();
             l[9000] = "L9000PASS";
             return l;
         }},
        {"a paste of more lines than a chunk holds, in the middle",
         [=](TLineStore& s) {
             const Lines pasted = Numbered(100000, 5000);
             s.Replace(3, 0, std::vector<std::string_view>(pasted.begin(), pasted.end()));
         },
         [=] {
             Lines l = base();
             const Lines pasted = Numbered(100000, 5000);
             l.insert(l.begin() + 3, pasted.begin(), pasted.end());
             return l;
         }},
        {"deleting everything but one line",
         [=](TLineStore& s) { s.Replace(0, total, {""}); },
         [] { return Lines{""}; }},
        {"appending after an edit in an earlier chunk",
         [](TLineStore& s) {
             s.Replace(1, 1, {"a", "b"});
             s.Append({"tail"});
         },
         [=] {
             Lines l = base();
             l[1] = "b";
             l.insert(l.begin() + 1, "a");
             l.push_back("tail");
             return l;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLineStore store;
        AppendAll(store, base());
        ASSERT_EQ(store.ChunkCount(), 3u);
        c.Edit(store);
        const Lines expected = c.Expected();
        ASSERT_EQ(store.LineCount(), static_cast<int64_t>(expected.size()));
        EXPECT_EQ(All(store), expected);
    }
}

TEST(LineStoreTest, AnAppendThatCrossesAChunkKeepsEveryLine)
{
    TLineStore store;
    AppendAll(store, Numbered(0, static_cast<int>(TLineStore::ChunkLines) - 2));
    EXPECT_EQ(store.ChunkCount(), 1u);
    AppendAll(store, Numbered(static_cast<int>(TLineStore::ChunkLines) - 2, 5));
    EXPECT_EQ(store.ChunkCount(), 2u);
    EXPECT_EQ(All(store), Numbered(0, static_cast<int>(TLineStore::ChunkLines) + 3));
    // A chunk also closes on its bytes: long lines start a new one sooner.
    TLineStore wide;
    const std::string line(TLineStore::ChunkBytes / 2, 'x');
    wide.Append({line, line, line});
    EXPECT_EQ(wide.ChunkCount(), 2u);
    EXPECT_EQ(wide.Line(2), line);
}

// Lines added past the bound in steps of a given size: under a bound of at least eight chunks
// the oldest leave a whole chunk at a time (an addition never rewrites a chunk) and the store
// keeps between MaxLines - ChunkLines and MaxLines lines; under a smaller bound (a station's
// DetailLogLineBound of a few thousand) it keeps at least seven eighths of it, and a bound
// smaller than an eighth of a chunk exactly. The newest lines stay in order.
struct TBoundCase {
    const char* Name;
    int64_t Bound;
    int Step;  // lines per addition
    int Total;
};

TEST(LineStoreTest, TheBoundDropsWholeChunksOfTheOldestLines)
{
    const int chunk = static_cast<int>(TLineStore::ChunkLines);
    const std::vector<TBoundCase> cases = {
        {"ten chunks, one line at a time", 10 * chunk, 1, 25 * chunk},
        {"ten chunks, frame items of 258 lines", 10 * chunk, 258, 30 * chunk},
        {"a bound of exactly eight chunks", 8 * chunk, 7, 20 * chunk},
        {"a bound of 10,000 lines, frame items", 10000, 258, 40000},
        {"a bound of exactly two chunks", 2 * chunk, 7, 5 * chunk},
        {"a bound smaller than a chunk", 3, 1, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLineStore store(c.Bound);
        const bool wholeChunks = c.Bound >= 8 * chunk;
        const int64_t lowest = c.Bound - std::min<int64_t>(chunk, c.Bound / 8);
        int added = 0;
        while (added < c.Total) {
            const Lines step = Numbered(added, std::min(c.Step, c.Total - added));
            const int64_t dropped =
                store.Append(std::vector<std::string_view>(step.begin(), step.end()));
            added += static_cast<int>(step.size());
            ASSERT_LE(store.LineCount(), c.Bound);
            if (added >= c.Bound) {
                ASSERT_GE(store.LineCount(), lowest);
            }
            if (wholeChunks && dropped > 0) {
                ASSERT_EQ(dropped % chunk, 0) << "only whole chunks leave";
            }
            ASSERT_EQ(store.DroppedLines() + store.LineCount(), added);
        }
        EXPECT_EQ(All(store), Numbered(static_cast<int>(store.DroppedLines()),
                                       static_cast<int>(store.LineCount())));
    }
}

TEST(LineStoreTest, ALowerBoundAndEditsAfterDrops)
{
    TLineStore store;
    AppendAll(store, Numbered(0, 25000));
    EXPECT_EQ(store.SetMaxLines(3), 24997);  // within the last chunk: cut to the bound exactly
    EXPECT_EQ(All(store), (Lines{"L24997", "L24998", "L24999"}));
    // Edits after drops still find their lines.
    store.Replace(1, 1, {"x", "y"});
    EXPECT_EQ(All(store), (Lines{"x", "y", "L24999"}));  // the bound drops the oldest again
}

// A view past its bound: the numbers AddText gave stay with their lines, so a mark after
// the drop hits the line it was meant for, and one on a dropped line does nothing.
struct TMarkCase {
    const char* Name;
    int64_t Bound;
    int Between;  // lines added between the early line and the heading, and after the heading
};

TEST(LineStoreTest, MarksPastTheBoundHitTheirLineOrNothing)
{
    const int chunk = static_cast<int>(TLineStore::ChunkLines);
    const std::vector<TMarkCase> cases = {
        {"a bound smaller than a chunk", 5, 3},
        {"a bound of several chunks", 3 * chunk, 2 * chunk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogView view(nullptr, c.Bound);
        Lines all;
        auto add = [&](const Lines& Texts) {
            const int64_t first = view.AddText(Texts.front());
            EXPECT_EQ(first, static_cast<int64_t>(all.size()));
            all.push_back(Texts.front());
            if (Texts.size() > 1) {
                view.AddTexts(std::vector<std::string_view>(Texts.begin() + 1, Texts.end()));
                all.insert(all.end(), Texts.begin() + 1, Texts.end());
            }
            return first;
        };
        const int64_t early = add({"Slow DIO: "});
        add(Numbered(0, c.Between));
        const int64_t heading = add({"Fast DIO: "});
        add(Numbered(c.Between, c.Between));
        ASSERT_GT(view.FirstLine(), early);
        ASSERT_LE(view.FirstLine(), heading);
        EXPECT_EQ(view.FirstLine() + view.LineCount(), static_cast<int64_t>(all.size()));

        EXPECT_FALSE(view.AppendToLine(early, "FAIL"));
        EXPECT_TRUE(view.AppendToLine(heading, "PASS"));
        all[static_cast<size_t>(heading)] += "PASS";
        EXPECT_EQ(view.Lines(), Lines(all.begin() + view.FirstLine(), all.end()));
    }
}

}  // namespace
