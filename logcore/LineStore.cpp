#include "logcore/LineStore.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <iterator>

TLineStore::TLineStore(int64_t MaxLines) : Limit(std::max<int64_t>(1, MaxLines)) {}

std::string_view TLineStore::Line(int64_t Index) const
{
    if (Index < 0 || Index >= Count)
        return {};
    const TChunk& chunk = Chunks[ChunkOf(Index)];
    return chunk.Line(static_cast<uint32_t>(Index + Dropped - chunk.First));
}

size_t TLineStore::ChunkOf(int64_t Index) const
{
    Q_ASSERT(Index >= 0 && Index < Count);
    const int64_t absolute = Index + Dropped;
    const auto after = std::upper_bound(Chunks.begin(), Chunks.end(), absolute,
                                        [](int64_t A, const TChunk& C) { return A < C.First; });
    return static_cast<size_t>(after - Chunks.begin()) - 1;
}

void TLineStore::Close(TChunk& Chunk)
{
    // A chunk that is no longer appended to gives back what its growth reserved.
    Chunk.Bytes.shrink_to_fit();
    Chunk.Ends.shrink_to_fit();
}

void TLineStore::AppendLine(std::string_view Text)
{
    if (Chunks.empty() || Chunks.back().Full()) {
        if (!Chunks.empty())
            Close(Chunks.back());
        TChunk& chunk = Chunks.emplace_back();
        chunk.First = Dropped + Count;
        chunk.Ends.reserve(ChunkLines);
    }
    TChunk& chunk = Chunks.back();
    chunk.Bytes.append(Text);
    chunk.Ends.push_back(static_cast<uint32_t>(chunk.Bytes.size()));
    ++Count;
}

int64_t TLineStore::Append(const std::vector<std::string_view>& NewLines)
{
    for (const auto line : NewLines)
        AppendLine(line);
    return DropOldest();
}

int64_t TLineStore::Replace(int64_t First, int64_t N, const std::vector<std::string_view>& NewLines)
{
    First = std::clamp<int64_t>(First, 0, Count);
    N = std::clamp<int64_t>(N, 0, Count - First);
    if (First == Count)
        return Append(NewLines);

    // The chunks that hold the replaced lines (or, for an insertion, the line at First) are
    // rebuilt: their lines before the range, the new lines, their lines after the range.
    const size_t c1 = ChunkOf(First);
    const size_t c2 = N > 0 ? ChunkOf(First + N - 1) : c1;
    const TChunk& head = Chunks[c1];
    const TChunk& tail = Chunks[c2];
    const auto before = static_cast<uint32_t>(First + Dropped - head.First);
    // For an insertion the whole of the line at First comes after the new lines.
    const auto afterFrom =
        N > 0 ? static_cast<uint32_t>(First + N + Dropped - tail.First) : before;
    int64_t oldLines = 0;
    for (size_t c = c1; c <= c2; ++c)
        oldLines += Chunks[c].Lines();

    std::vector<TChunk> rebuilt;
    auto add = [&](std::string_view text) {
        if (rebuilt.empty() || rebuilt.back().Full()) {
            if (!rebuilt.empty())
                Close(rebuilt.back());
            rebuilt.emplace_back();
        }
        TChunk& chunk = rebuilt.back();
        chunk.Bytes.append(text);
        chunk.Ends.push_back(static_cast<uint32_t>(chunk.Bytes.size()));
    };
    for (uint32_t i = 0; i < before; ++i)
        add(head.Line(i));
    for (const auto line : NewLines)
        add(line);
    for (uint32_t i = afterFrom; i < tail.Lines(); ++i)
        add(tail.Line(i));

    int64_t first = head.First;
    int64_t newLines = 0;
    for (TChunk& chunk : rebuilt) {
        chunk.First = first;
        first += chunk.Lines();
        newLines += chunk.Lines();
    }
    if (c2 + 1 < Chunks.size() && !rebuilt.empty())
        Close(rebuilt.back());
    const int64_t delta = newLines - oldLines;
    auto at = Chunks.erase(Chunks.begin() + static_cast<std::ptrdiff_t>(c1),
                           Chunks.begin() + static_cast<std::ptrdiff_t>(c2 + 1));
    at = Chunks.insert(at, std::make_move_iterator(rebuilt.begin()),
                       std::make_move_iterator(rebuilt.end()));
    for (at += static_cast<std::ptrdiff_t>(rebuilt.size()); at != Chunks.end(); ++at)
        at->First += delta;
    Count += delta;
    return DropOldest();
}

void TLineStore::Clear()
{
    Chunks.clear();
    Dropped += Count;
    Count = 0;
}

int64_t TLineStore::SetMaxLines(int64_t MaxLines)
{
    Limit = std::max<int64_t>(1, MaxLines);
    return DropOldest();
}

int64_t TLineStore::DropOldest()
{
    if (Count <= Limit)
        return 0;
    // Whole chunks, the oldest first, until the lines are within the bound: the chunk being
    // appended to stays, and so does every chunk after the bound is met. A chunk leaves whole
    // only while it holds at most an eighth of the bound (or the bound is exceeded without
    // it), so a store past its bound keeps at least seven eighths of it; under a bound of a
    // few chunks the lines over it are cut from the front chunk instead, and it keeps exactly
    // its bound.
    int64_t dropped = 0;
    size_t whole = 0;
    while (whole + 1 < Chunks.size() && Count - dropped > Limit) {
        const int64_t lines = Chunks[whole].Lines();
        if (lines > Limit / 8 && Count - dropped - lines < Limit)
            break;
        dropped += lines;
        ++whole;
    }
    Chunks.erase(Chunks.begin(), Chunks.begin() + static_cast<std::ptrdiff_t>(whole));
    // Fewer lines over the bound than the front chunk holds: cut them from its front.
    const int64_t left = Count - dropped - Limit;
    if (left > 0) {
        TChunk& front = Chunks.front();
        const auto n = static_cast<uint32_t>(left);
        const uint32_t cut = front.Ends[n - 1];
        front.Bytes.erase(0, cut);
        front.Ends.erase(front.Ends.begin(), front.Ends.begin() + n);
        for (uint32_t& end : front.Ends)
            end -= cut;
        front.First += left;
        dropped += left;
    }
    Dropped += dropped;
    Count -= dropped;
    return dropped;
}

size_t TLineStore::MemoryBytes() const
{
    size_t bytes = Chunks.capacity() * sizeof(TChunk);
    for (const TChunk& chunk : Chunks)
        bytes += chunk.Bytes.capacity() + chunk.Ends.capacity() * sizeof(uint32_t);
    return bytes;
}
