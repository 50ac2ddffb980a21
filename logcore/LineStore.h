#pragma once
// The lines of a long log, kept compactly: UTF-8 bytes in chunks of a few thousand lines,
// each chunk one byte arena with the end offset of every line, so that an empty line costs
// four bytes and an edit rewrites one chunk, not the whole log. Past MaxLines the oldest
// lines are dropped a whole chunk at a time, so that an addition never rewrites a chunk: a
// store that reached a bound of eight chunks or more holds between MaxLines - ChunkLines and
// MaxLines lines (a smaller bound, where a chunk would be a large part of it, is kept exactly
// by cutting into the front chunk). Line indices count from the oldest line
// kept; DroppedLines() + an index counts from the first line the store was ever given.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TLineStore {
public:
    static constexpr int64_t DefaultMaxLines = 8'000'000;  // about two shifts of runs
    static constexpr uint32_t ChunkLines = 4096;
    static constexpr uint32_t ChunkBytes = 64 * 1024;

    explicit TLineStore(int64_t MaxLines = DefaultMaxLines);

    int64_t LineCount() const { return Count; }
    int64_t DroppedLines() const { return Dropped; }  // by the bound or Clear, since the start
    std::string_view Line(int64_t Index) const;  // valid until the next change

    // Appends each line as a new line at the end. Returns the number of oldest lines dropped
    // to stay within the bound (whole chunks of them).
    int64_t Append(const std::vector<std::string_view>& NewLines);
    // Replaces Count lines from First (Count 0 inserts) with NewLines; First may equal
    // LineCount(). An edit inside a line, a split and a join are all this. Returns the
    // number of oldest lines dropped.
    int64_t Replace(int64_t First, int64_t Count, const std::vector<std::string_view>& NewLines);
    void Clear();

    int64_t MaxLines() const { return Limit; }
    // Sets the bound (at least 1); returns the number of oldest lines dropped by it.
    int64_t SetMaxLines(int64_t MaxLines);

    // Bytes held by the chunks (their reserved capacity included).
    size_t MemoryBytes() const;
    size_t ChunkCount() const { return Chunks.size(); }

private:
    struct TChunk {
        int64_t First = 0;           // index of its first line since the store began
        std::string Bytes;           // the lines, back to back
        std::vector<uint32_t> Ends;  // end offset of each line in Bytes
        uint32_t Lines() const { return static_cast<uint32_t>(Ends.size()); }
        std::string_view Line(uint32_t I) const
        {
            const uint32_t begin = I == 0 ? 0 : Ends[I - 1];
            return std::string_view(Bytes).substr(begin, Ends[I] - begin);
        }
        bool Full() const { return Ends.size() >= ChunkLines || Bytes.size() >= ChunkBytes; }
    };

    size_t ChunkOf(int64_t Index) const;  // the chunk that holds line Index (< LineCount())
    void AppendLine(std::string_view Text);
    int64_t DropOldest();
    void Close(TChunk& Chunk);

    std::vector<TChunk> Chunks;
    int64_t Dropped = 0;  // lines dropped since the store began: index 0 is line Dropped
    int64_t Count = 0;
    int64_t Limit;
};
