#pragma once
// A log kept without a view: the lines of one of the two logs in a compact line store,
// following the same line model and numbering as the window's views. The engine's tests
// register two, so that they see what a run writes without linking the views.
#include "logcore/LineStore.h"
#include "logcore/LogBox.h"

#include <cstdint>
#include <string>
#include <vector>

class TLineLog final : public TLogBox {
public:
    explicit TLineLog(int64_t MaxLines = TLineStore::DefaultMaxLines) : Store(MaxLines) {}

    int64_t AddText(std::string_view Text) override;
    void AddTexts(const std::vector<std::string_view>& Texts) override;
    bool AppendToLine(int64_t Line, std::string_view Suffix) override;
    void ClearLines() override { Store.Clear(); }

    int LineCount() const { return static_cast<int>(Store.LineCount()); }  // the lines kept
    std::vector<std::string> Lines() const;  // every line kept, as UTF-8

private:
    TLineStore Store;
};
