/*
 * Tests BufferLine, a row of terminal cells with a generation counter, semantic prompt marks,
 * images and a reusable cell block. The helpers build rows from text, read them back through
 * debugDescription, and list mark columns. Table-driven cases pin exact behaviour: out-of-range
 * indices, trimmed length, content detection, generation increments, insert and delete within a
 * right margin, copies that carry marks, and in-place recycling through copyReusing, reuseAsCopyOf
 * and reuseAsBlank. RowModel closes the file with a seeded random walk that applies each operation
 * to a row and to a plain vector, then compares every read.
 */
#include "BufferFixture.h"
#include "BufferLine.h"
#include "CircularBufferLineList.h"
#include "DiagnosticsCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

using Color = Attribute::Color;

// A visible fill cell: it shows as '.' in the debug text and differs from CharData::Null, so tests
// can tell fill-created cells from blank or written ones.
const CharData fillCell = CharData(Attribute(Color::ansi256(4), Color::defaultColor), '.', 1);

// A minimal image with a fixed pixel size. It gives attach and images something to hold; only its
// column is stored.
struct FakeImage final : TerminalImage {
    int pixelWidth() const override { return 10; }
    int pixelHeight() const override { return 20; }
    int col() const override { return m_col; }
    void setCol(int col) override { m_col = col; }
    int m_col = 0;
};

// A row holding `text` (one cell per character), as wide as the text unless `cols` says more.
BufferLinePtr row(std::string_view text, int cols = -1) {
    // A negative cols sizes the row to the text's scalar count, so row("ABC") has 3 cells and
    // row("ABC", 80) has 80 with the text in columns 0 to 2.
    BufferLinePtr line = BufferLine::create(cols < 0 ? int(scalars(text).size()) : cols);
    writeText(*line, 0, text);
    return line;
}

// The debug description is the textual form every expectation compares against, for example
// "AB0123GH".
std::string text(const BufferLine& line) {
    return line.debugDescription();
}

// Columns come out in the row's own mark order, which is sorted by column (see
// OneMarkPerKindSortedByColumn).
std::vector<int64_t> markColumns(const BufferLine& line) {
    std::vector<int64_t> columns;
    for (const SemanticMark& mark : line.semanticMarks()) {
        columns.push_back(mark.column);
    }
    return columns;
}

} // namespace

// Terminals on different threads make rows at the same time; caches key on the serial.
TEST(BufferLine, SerialsAreUniqueAcrossThreads) {
    // Four threads each make 10000 rows. Each lambda writes only to its own vector, so the test
    // needs no locking of its own.
    constexpr int perThread = 10000;
    std::vector<std::vector<uint64_t>> serials(4);
    std::vector<std::thread> threads;
    for (auto& mine : serials) {
        threads.emplace_back([&mine] {
            for (int i = 0; i < perThread; ++i) {
                mine.push_back(BufferLine::create(1)->serial());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<uint64_t> all;
    for (const auto& mine : serials) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    // After sorting, any duplicate serial sits next to its twin, so adjacent_find returning end
    // means every serial is unique.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // The size check confirms that no serial was lost while merging the per-thread vectors.
    EXPECT_EQ(all.size(), size_t(4 * perThread));
}

TEST(BufferLine, NewRowIsBlankAndUnchanged) {
    // A fresh row has generation 0 and recycleGeneration 0, every cell is Null, and the fill
    // character is Null.
    BufferLinePtr line = BufferLine::create(80);
    EXPECT_EQ(line->count(), 80);
    EXPECT_EQ(line->generation(), 0u);
    EXPECT_EQ(line->recycleGeneration(), 0u);
    for (const CharData& cell : line->cells()) {
        ASSERT_EQ(cell, CharData::Null);
    }
    EXPECT_EQ(line->fillCharacter(), CharData::Null);

    // The third argument marks the row as wrapped, and every cell, the last one included, starts
    // as the given fill.
    BufferLinePtr other = BufferLine::create(80, fillCell, true);
    EXPECT_NE(line->serial(), other->serial());
    EXPECT_EQ((*other)[79], fillCell);
    EXPECT_EQ(other->fillCharacter(), fillCell);
    EXPECT_TRUE(other->isWrapped());
}

TEST(BufferLine, OutOfRangeIndicesUseTheNearestCell) {
    // Three out-of-range accesses follow, yet the captured list is expected to hold only the one
    // message below.
    DiagnosticsCapture diagnostics;
    BufferLinePtr line = row("ABC", 80);
    const CharData x(Attribute(), 'X', 1);

    // Writing at index 80 of an 80-cell row lands on cell 79, the nearest valid cell.
    line->set(80, x);
    EXPECT_EQ((*line)[79], x);
    EXPECT_EQ((*line)[200], x) << "reads past the end give the last cell";
    // A negative index reads cell 0.
    EXPECT_EQ((*line)[-1], (*line)[0]);
    EXPECT_EQ(diagnostics.captured(),
              (std::vector<std::string>{"BufferLine: You passed an index out of range, adjusting "
                                        "to prevent crash, but you should debug"}));

    // A row without cells (the terminal's cached blank line starts so) reads blank and ignores
    // writes.
    BufferLinePtr empty = BufferLine::create(0);
    // On a zero-width row, writes do nothing, reads give Null, getWidth reports 1 and the trimmed
    // length is 0.
    empty->set(0, x);
    EXPECT_EQ((*empty)[0], CharData::Null);
    EXPECT_EQ(empty->getWidth(3), 1);
    EXPECT_EQ(empty->getTrimmedLength(), 0);
}

TEST(BufferLine, TrimmedLengthCountsTheLastCharactersWidth) {
    // The trimmed length is the column after the last non-empty cell, counting that cell's width.
    BufferLinePtr line = BufferLine::create(20);
    EXPECT_EQ(line->getTrimmedLength(), 0);
    // "世" is wide, so at column 10 it covers columns 10 and 11 and the trimmed length is 12.
    writeText(*line, 10, "世");
    EXPECT_EQ(line->getTrimmedLength(), 12);
    // A write before the last character leaves the trimmed length unchanged.
    writeText(*line, 2, "a");
    EXPECT_EQ(line->getTrimmedLength(), 12);
}

TEST(BufferLine, HasContentLooksAtCodeAndAttributeOnly) {
    // A cell counts as content when its code is non-zero or its attribute differs from the
    // default. Nothing else in the cell matters.
    BufferLinePtr line = BufferLine::create(4);
    EXPECT_FALSE(line->hasAnyContent());
    // A zero code with a default attribute stays empty, whatever the other constructor arguments
    // carry.
    line->set(1, CharData(Attribute(), 0, 2, TinyAtom{5}, 6));
    EXPECT_FALSE(line->hasContent(1)) << "width, payload and content code do not count";
    // Inverted default colours make the attribute non-default, so this cell counts as content.
    line->set(2, CharData(Attribute(Color::defaultColor, Color::defaultInvertedColor), 0, 1));
    EXPECT_TRUE(line->hasContent(2));
    EXPECT_TRUE(line->hasAnyContent());
    Attribute underlined;
    underlined.setUnderlineColor(Color::defaultColor);
    line->set(3, CharData(underlined, 0, 1));
    EXPECT_TRUE(line->hasContent(3)) << "an underline colour, even the default one, is content";
}

// Every operation raises `generation` by an exact amount: renderers and layout caches rely on
// "changed means different", and the counts below are the contract.
TEST(BufferLine, GenerationIncrements) {
    // Each case names an operation and the exact generation delta it must cause on a fresh 10-cell
    // row "ABCDEFGHIJ". When withMarks is set, the row also carries marks at columns 3 and 8. The
    // table shows that setters count even when the value is unchanged, that a range wholly past
    // the end counts 0, and that work on marks counts once more.
    const CharData x(Attribute(), 'x', 1);
    struct Case {
        const char* name;
        bool withMarks;
        std::function<void(BufferLine&)> op;
        uint64_t increment;
    };
    const Case cases[] = {
        {"store a cell", false, [&](BufferLine& l) { l.set(2, x); }, 1},
        {"isWrapped unchanged", false, [](BufferLine& l) { l.setIsWrapped(l.isWrapped()); }, 1},
        {"bidiState", false, [](BufferLine& l) { l.setBidiState(l.bidiState()); }, 1},
        {"renderMode", false,
         [](BufferLine& l) { l.setRenderMode(BufferLine::RenderLineMode::doubleWidth); }, 1},
        {"replaceCells", false, [&](BufferLine& l) { l.replaceCells(1, 4, x); }, 1},
        {"replaceCells clipped", false, [&](BufferLine& l) { l.replaceCells(9, 20, x); }, 1},
        {"replaceCells past the end", false, [&](BufferLine& l) { l.replaceCells(10, 20, x); }, 0},
        {"fill", false, [&](BufferLine& l) { l.fill(x); }, 1},
        {"fill range", false, [&](BufferLine& l) { l.fill(x, 2, 3); }, 1},
        {"insertCells", false, [&](BufferLine& l) { l.insertCells(2, 3, 5, x); }, 1},
        {"insertCells, marks", true, [&](BufferLine& l) { l.insertCells(2, 3, 5, x); }, 2},
        {"insertCells 0, marks", true, [&](BufferLine& l) { l.insertCells(2, 0, 5, x); }, 1},
        {"deleteCells", false, [&](BufferLine& l) { l.deleteCells(2, 3, 5, x); }, 1},
        {"deleteCells, marks", true, [&](BufferLine& l) { l.deleteCells(2, 3, 5, x); }, 2},
        {"attach", false, [](BufferLine& l) { l.attach(std::make_shared<FakeImage>()); }, 1},
        {"resize same", true, [&](BufferLine& l) { l.resize(10, x); }, 0},
        {"resize wider, marks", true, [&](BufferLine& l) { l.resize(12, x); }, 1},
        {"resize narrower", false, [&](BufferLine& l) { l.resize(5, x); }, 1},
        {"resize narrower, marks", true, [&](BufferLine& l) { l.resize(5, x); }, 2},
        {"marksShift", true, [](BufferLine& l) { l.marksShift(0, 2, 9); }, 1},
        {"marksShift by 0", true, [](BufferLine& l) { l.marksShift(0, 0, 9); }, 0},
        {"marksShift, no marks", false, [](BufferLine& l) { l.marksShift(0, 2, 9); }, 0},
        {"marksClampTo", true, [](BufferLine& l) { l.marksClampTo(5); }, 1},
        {"marksClampTo, no marks", false, [](BufferLine& l) { l.marksClampTo(5); }, 0},
        {"setSemanticMark", false,
         [](BufferLine& l) { l.setSemanticMark(SemanticPromptKind::initial, 1, 1); }, 3},
        {"destroySemanticState", true, [](BufferLine& l) { l.destroySemanticState(); }, 1},
        {"destroySemanticState, group", true,
         [](BufferLine& l) {
             // The group is set first so that destroySemanticState has a group to drop. The
             // expected 2 covers both calls together.
             l.setSemanticHardContinuationGroup(7);
             l.destroySemanticState();
         },
         2},
        {"clear", false, [](BufferLine& l) { l.clear(Attribute()); }, 2},
        {"copyFrom(line)", false, [](BufferLine& l) { l.copyFrom(*row("0123456789")); }, 4},
        {"copyFrom(line), new group", false,
         [](BufferLine& l) {
             // A source with a hard continuation group costs one bump more than the plain
             // whole-row copy (5 against 4).
             BufferLinePtr source = row("0123456789");
             source->setSemanticHardContinuationGroup(3);
             l.copyFrom(*source);
         },
         5},
        {"copyFrom range", false, [](BufferLine& l) { l.copyFrom(*row("0123"), 0, 2, 4); }, 2},
        {"copyFrom within the row", false, [](BufferLine& l) { l.copyFrom(l, 0, 2, 4); }, 2},
    };
    // Each case gets a fresh row, so deltas never add up across cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferLinePtr line = row("ABCDEFGHIJ");
        if (c.withMarks) {
            line->setSemanticMark(SemanticPromptKind::initial, 3, 1);
            line->setSemanticMark(SemanticPromptKind::right, 8, 1);
        }
        // The baseline is taken after the marks are set, because setting marks bumps the
        // generation itself.
        const uint64_t before = line->generation();
        c.op(*line);
        EXPECT_EQ(line->generation() - before, c.increment);
    }
}

// A range copy from another row changes the source too (it gives away its marks in that range), so
// the source's generation rises by 1.
TEST(BufferLine, CopyFromAnotherRowChangesTheSourceGeneration) {
    BufferLinePtr source = row("0123");
    BufferLinePtr destination = row("ABCDEFGH");
    const uint64_t before = source->generation();
    // This copies 4 cells from source column 0 to destination column 2: "AB" + "0123" + "GH".
    destination->copyFrom(*source, 0, 2, 4);
    EXPECT_EQ(source->generation() - before, 1u);
    EXPECT_EQ(text(*destination), "AB0123GH");
}

TEST(BufferLine, ResizeKeepsCellsAndClampsMarks) {
    // The mark at column 8 does not fit a 5-cell row and is clamped to column 4, the new last
    // column.
    BufferLinePtr line = row("ABCDEFGHIJ");
    line->setSemanticMark(SemanticPromptKind::initial, 8, 1);
    line->resize(5, fillCell);
    EXPECT_EQ(text(*line), "ABCDE");
    EXPECT_EQ(markColumns(*line), (std::vector<int64_t>{4}));

    // Widening again reuses the block but never shows the cells that were cut off.
    line->resize(10, fillCell);
    // The widened cells take the fill, and the capacity stays 10, the block created at the start.
    EXPECT_EQ(text(*line), "ABCDE.....");
    EXPECT_EQ(line->capacity(), 10);

    // Shrinking to zero drops all marks, and a negative width is treated as zero.
    line->resize(0, fillCell);
    EXPECT_EQ(line->count(), 0);
    EXPECT_TRUE(line->semanticMarks().empty());
    line->resize(-4, fillCell);
    EXPECT_EQ(line->count(), 0);
}

TEST(BufferLine, InsertAndDeleteCellsWithinTheRightMargin) {
    // Each case inserts or deletes n cells at pos within columns pos to rightMargin inclusive;
    // cells right of the margin never move. For example, insert(2, 3, 5) on "ABCDEFGH" turns
    // region "CDEF" into "___C", giving "AB___CGH". The last case shows a margin past the row
    // acting as column 7: deleting at 6 gives "ABCDEFH_".
    const CharData blank = CharData(Attribute(), '_', 1);
    struct Case {
        const char* name;
        bool insert;
        int pos, n, rightMargin;
        const char* expected;
    };
    const Case cases[] = {
        {"insert", true, 2, 3, 5, "AB___CGH"},
        {"delete", false, 2, 3, 5, "ABF___GH"},
        {"insert covering the region", true, 2, 4, 5, "AB____GH"},
        {"delete covering the region", false, 2, 9, 5, "AB____GH"},
        {"insert to the row's end", true, 6, 1, 7, "ABCDEF_G"},
        // Guards: a region outside the row moves nothing.
        {"insert past the margin", true, 6, 1, 5, "ABCDEFGH"},
        {"delete at a negative column", false, -1, 1, 5, "ABCDEFGH"},
        {"insert a negative count", true, 2, -3, 5, "ABCDEFGH"},
        {"delete, margin past the row", false, 6, 1, 40, "ABCDEFH_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferLinePtr line = row("ABCDEFGH");
        if (c.insert) {
            line->insertCells(c.pos, c.n, c.rightMargin, blank);
        } else {
            line->deleteCells(c.pos, c.n, c.rightMargin, blank);
        }
        EXPECT_EQ(text(*line), c.expected);
    }
}

TEST(BufferLine, MarksFollowInsertedAndDeletedCells) {
    BufferLinePtr line = row("ABCDEFGHIJKLMN");
    // Marks at 4 and 12 on a 14-cell row. Shifting from column 2 by -5 with margin 9 would send 4
    // to -1, but it is clamped to column 2. The mark at 12 lies past the margin and stays.
    line->setSemanticMark(SemanticPromptKind::initial, 4, 1);
    line->setSemanticMark(SemanticPromptKind::right, 12, 1);
    line->marksShift(2, -5, 9);
    EXPECT_EQ(markColumns(*line), (std::vector<int64_t>{2, 12}));

    // Inserting 3 cells at column 0 moves the mark from 2 to 5. Inserting 30 would send it to 35,
    // but it is clamped to margin 9.
    line->insertCells(0, 3, 9, CharData::Null);
    EXPECT_EQ(markColumns(*line), (std::vector<int64_t>{5, 12}));
    line->insertCells(0, 30, 9, CharData::Null);
    EXPECT_EQ(markColumns(*line), (std::vector<int64_t>{9, 12})) << "clamped to the margin";
    // Deleting 2 cells at column 4 with margin 13 pulls both marks back by 2: 9 becomes 7 and 12
    // becomes 10.
    line->deleteCells(4, 2, 13, CharData::Null);
    EXPECT_EQ(markColumns(*line), (std::vector<int64_t>{7, 10}));
    // A shift whose start (11) is past its margin (10) moves nothing.
    line->marksShift(11, 3, 10);
    EXPECT_EQ(markColumns(*line), (std::vector<int64_t>{7, 10})) << "from past the margin";
}

TEST(BufferLine, OneMarkPerKindSortedByColumn) {
    // Setting a mark of a kind the row already has replaces it, so the second initial mark (column
    // 2) wins. The list stays sorted by column.
    BufferLinePtr line = BufferLine::create(20);
    line->setSemanticMark(SemanticPromptKind::initial, 9, 1);
    line->setSemanticMark(SemanticPromptKind::secondary, 4, 1);
    line->setSemanticMark(SemanticPromptKind::initial, 2, 2);
    ASSERT_EQ(line->semanticMarks().size(), 2u);
    EXPECT_EQ(line->semanticMarks()[0], SemanticMark(SemanticPromptKind::initial, 2, 2));
    EXPECT_EQ(line->semanticMarks()[1], SemanticMark(SemanticPromptKind::secondary, 4, 1));
}

TEST(BufferLine, ClearMakesTheObjectAnotherLine) {
    // Clear is expected to drop the image, raise the generation by 2 and the recycleGeneration by
    // 1, keep isWrapped and the marks, and turn every cell into code 0, width 1 with the given
    // attribute.
    BufferLinePtr line = row("ABC", 10);
    line->attach(std::make_shared<FakeImage>());
    line->setIsWrapped(true);
    line->setSemanticMark(SemanticPromptKind::initial, 1, 1);
    const uint64_t before = line->generation();
    const Attribute background(Color::defaultColor, Color::ansi256(1));

    line->clear(background);
    EXPECT_FALSE(line->images().has_value());
    EXPECT_EQ(line->generation() - before, 2u);
    EXPECT_EQ(line->recycleGeneration(), 1u);
    EXPECT_TRUE(line->isWrapped());
    EXPECT_EQ(line->semanticMarks().size(), 1u) << "marks are the recycler's to drop";
    for (const CharData& cell : line->cells()) {
        ASSERT_EQ(cell, CharData(background, 0, 1));
    }
}

TEST(BufferLine, TranslateToString) {
    // The 10-cell row reads: 'a', 'b', empty, '世' plus its second half, 'x', empty, the 0xD800
    // cell, empty, empty. Empty cells come out as U+0000, and the 0xD800 cell comes out as a
    // space.
    BufferLinePtr line = BufferLine::create(10);
    writeText(*line, 0, "ab");
    writeText(*line, 3, "世x");
    line->set(7, CharData(Attribute(), 0xD800, 1));
    struct Case {
        const char* name;
        bool trimRight;
        int start, end;
        bool skipWide;
        std::u32string expected;
    };
    // The cases cover the following. The end is exclusive, and -1 means the row's end. Trimming
    // stops after column 7, giving 8 characters. skipWide drops the U+0000 behind the wide
    // character. A start beyond the trimmed length yields nothing. An end past the row is clipped
    // to 10, leaving columns 8 and 9.
    const Case cases[] = {
        {"whole row", false, 0, -1, false, std::u32string(U"ab\0世\0x\0 \0\0", 10)},
        {"trimmed", true, 0, -1, false, std::u32string(U"ab\0世\0x\0 ", 8)},
        {"without wide halves", true, 0, -1, true, std::u32string(U"ab\0世x\0 ", 7)},
        {"range", false, 1, 4, false, std::u32string(U"b\0世", 3)},
        {"empty range", false, 5, 5, false, U""},
        {"trim before the start", true, 9, -1, false, U""},
        {"end past the row", false, 8, 40, false, std::u32string(U"\0\0", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(line->translateToString(c.trimRight, c.start, c.end, c.skipWide), c.expected);
    }
    auto provider = [](const CharData& cell) {
        return cell.code() == 'a' ? std::u32string(U"e\u0301") : std::u32string(1, U'-');
    };
    EXPECT_EQ(line->translateToString(true, 0, 3, false, provider), U"e\u0301--");
}

TEST(BufferLine, CopyWithinARowMovesCellsAsABlock) {
    // A copy within one row behaves as if the source range were read before any write. Overlapping
    // moves in either direction therefore keep the original cells; for example, 0 to 2 with length
    // 5 gives "AB" + "ABCDE" + "H".
    struct Case {
        int srcCol, dstCol, len;
        const char* expected;
    };
    // A negative source column shifts both ends forward and shortens the copy. So -2 to 0 with
    // length 4 becomes 0 to 2 with length 2, giving "ABABEFGH".
    const Case cases[] = {
        {0, 2, 5, "ABABCDEH"},
        {2, 0, 5, "CDEFGFGH"},
        {3, 3, 2, "ABCDEFGH"},
        // Clipped to the row: the copy stops at its end.
        {4, 6, 10, "ABCDEFEF"},
        {-2, 0, 4, "ABABEFGH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.srcCol) + " -> " + std::to_string(c.dstCol));
        BufferLinePtr line = row("ABCDEFGH");
        line->copyFrom(*line, c.srcCol, c.dstCol, c.len);
        EXPECT_EQ(text(*line), c.expected);
    }
}

TEST(BufferLine, CopyCarriesTheMarksOfTheRange) {
    BufferLinePtr source = row("ABCDEFGH");
    // Source columns 0 to 3 go to destination columns 3 to 6. The source's initial mark at 1 would
    // land at 4, but the destination already has an initial mark at 0, so the copied one is
    // dropped. The destination's secondary mark at 5 is overwritten and removed.
    source->setSemanticMark(SemanticPromptKind::initial, 1, 4);
    source->setSemanticMark(SemanticPromptKind::right, 6, 4);
    BufferLinePtr destination = row("abcdefgh");
    destination->setSemanticMark(SemanticPromptKind::secondary, 5, 2);
    destination->setSemanticMark(SemanticPromptKind::initial, 0, 2);

    destination->copyFrom(*source, 0, 3, 4);
    EXPECT_EQ(text(*destination), "abcABCDh");
    // The destination's secondary mark lay in the overwritten range; its own initial mark stays
    // and the copied one of that kind is dropped.
    ASSERT_EQ(destination->semanticMarks().size(), 1u);
    EXPECT_EQ(destination->semanticMarks()[0], SemanticMark(SemanticPromptKind::initial, 0, 2));
    ASSERT_EQ(source->semanticMarks().size(), 1u) << "the source loses the marks it gave";
    EXPECT_EQ(source->semanticMarks()[0].kind(), SemanticPromptKind::right);

    // Copying source columns 4 to 7 to column 0 moves the remaining right mark from 6 to 2 and
    // keeps its last argument.
    BufferLinePtr fresh = row("12345678");
    fresh->copyFrom(*source, 4, 0, 4);
    EXPECT_EQ(fresh->semanticMarks(),
              (std::vector<SemanticMark>{SemanticMark(SemanticPromptKind::right, 2, 4)}));
}

TEST(BufferLine, WholeRowCopyMovesTheHardContinuationGroup) {
    // A copy covering the whole 4-cell row moves the hard continuation group, and the source is
    // left with none.
    BufferLinePtr source = row("ABCD");
    source->setSemanticHardContinuationGroup(9);
    BufferLinePtr destination = row("abcd");
    destination->copyFrom(*source, 0, 0, 4);
    EXPECT_EQ(destination->semanticHardContinuationGroup(), 9u);
    EXPECT_EQ(source->semanticHardContinuationGroup(), std::nullopt);

    // A partial copy leaves the destination's group as it was.
    BufferLinePtr partial = row("wxyz");
    destination->copyFrom(*partial, 1, 1, 3);
    EXPECT_EQ(destination->semanticHardContinuationGroup(), 9u) << "only whole rows move it";
}

TEST(BufferLine, CopyOfAWholeLineReusesTheBlockAndKeepsItsOwnLook) {
    // The whole-row copyFrom takes the source's cells, count, wrap flag, bidi state and marks. The
    // target keeps its own render mode, images, fill character and larger block (capacity 10,
    // count 3).
    BufferLinePtr target = BufferLine::create(10, fillCell);
    target->setRenderMode(BufferLine::RenderLineMode::doubledTop);
    target->attach(std::make_shared<FakeImage>());
    BufferLinePtr source = row("abc");
    source->setIsWrapped(true);
    source->setSemanticMark(SemanticPromptKind::initial, 1, 2);
    BidiPresentationState rtl;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    source->setBidiState(rtl);

    target->copyFrom(*source);
    EXPECT_EQ(text(*target), "abc");
    EXPECT_EQ(target->capacity(), 10);
    EXPECT_TRUE(target->isWrapped());
    EXPECT_EQ(target->bidiState(), rtl);
    EXPECT_EQ(target->semanticMarks(), source->semanticMarks());
    EXPECT_EQ(target->renderMode(), BufferLine::RenderLineMode::doubledTop);
    EXPECT_TRUE(target->images().has_value());
    EXPECT_EQ(target->fillCharacter(), fillCell);

    // A block too small for the source grows to the source's width.
    BufferLinePtr small = BufferLine::create(2);
    small->copyFrom(*row("0123456"));
    EXPECT_EQ(small->capacity(), 7);
    EXPECT_EQ(text(*small), "0123456");
}

TEST(BufferLine, CopyReusingTakesOverASpareNobodyElseHolds) {
    // The template's marks, fill, wrap flag and bumped generation (7) show what a copy inherits:
    // everything except the generation.
    BufferLinePtr templ = BufferLine::create(8, fillCell, true);
    templ->setSemanticMark(SemanticPromptKind::continuation, 3, 5);
    templ->bumpGeneration(7);

    // The spare is cleared before reuse and has a group of 4; the copy must not keep that group.
    BufferLinePtr spare = row("old text and more");
    spare->setSemanticHardContinuationGroup(4);
    spare->clear(Attribute());
    BufferLine* const spareObject = spare.get();
    const uint64_t oldSerial = spare->serial();

    // The spare is moved in so that its pointer is its only owner; then the same object comes back
    // with a new serial.
    BufferLinePtr copy = BufferLine::copyReusing(*templ, std::move(spare));
    EXPECT_EQ(copy.get(), spareObject);
    EXPECT_NE(copy->serial(), oldSerial) << "caches must not take it for the old line";
    // Exactly what a fresh copy is.
    BufferLinePtr fresh = BufferLine::create(*templ);
    EXPECT_EQ(copy->getData(), fresh->getData());
    EXPECT_EQ(copy->count(), 8);
    EXPECT_EQ(copy->generation(), 0u);
    EXPECT_EQ(copy->recycleGeneration(), 0u);
    EXPECT_TRUE(copy->isWrapped());
    EXPECT_EQ(copy->semanticMarks(), templ->semanticMarks());
    EXPECT_EQ(copy->semanticHardContinuationGroup(), std::nullopt);
    EXPECT_EQ(copy->fillCharacter(), fillCell);

    // A row somebody else still holds (a renderer cache, the prompt tracker) is left alone.
    BufferLinePtr held = row("held");
    BufferLinePtr holder = held;
    BufferLinePtr another = BufferLine::copyReusing(*templ, held);
    EXPECT_NE(another.get(), held.get());
    EXPECT_EQ(text(*holder), "held");
}

// A row reset in place as a copy (a region's scroll, an inserted line) is what a fresh copy is,
// whether the source holds cells of its own or only reads as its tail (the blank row).
TEST(BufferLine, ReuseAsCopyOfGivesWhatAFreshCopyGives) {
    // Each source is copied into a row that had marks, a group, a render mode and images and was
    // then cleared. Clear keeps marks, as ClearMakesTheObjectAnotherLine shows. The result must
    // match create(*from) field by field, serial aside.
    struct Case {
        const char* name;
        std::function<BufferLinePtr()> source;
    };
    const Case cases[] = {
        {"a blank row", [] { return BufferLine::create(8, fillCell, true); }},
        {"a blank row wider than the block",
         [] { return BufferLine::create(40, fillCell); }},
        {"a blank row with marks",
         [] {
             BufferLinePtr line = BufferLine::create(8, fillCell);
             line->setSemanticMark(SemanticPromptKind::continuation, 3, 5);
             line->setSemanticHardContinuationGroup(5);
             return line;
         }},
        {"a row with text", [] { return row("text"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferLinePtr from = c.source();
        BufferLinePtr target = row("old text and more");
        target->setSemanticMark(SemanticPromptKind::initial, 1, 2);
        target->setSemanticHardContinuationGroup(2);
        target->setRenderMode(BufferLine::RenderLineMode::doubleWidth);
        target->setImages(BufferLine::Images{});
        target->clear(Attribute());
        const uint64_t oldSerial = target->serial();

        // The ASSERT stops the case if the row refuses reuse, because the comparisons below would
        // then be meaningless.
        ASSERT_TRUE(target->reuseAsCopyOf(*from));
        BufferLinePtr fresh = BufferLine::create(*from);
        EXPECT_NE(target->serial(), oldSerial);
        EXPECT_EQ(target->count(), fresh->count());
        EXPECT_EQ(target->getData(), fresh->getData());
        EXPECT_EQ(target->fillCharacter(), fresh->fillCharacter());
        EXPECT_EQ(target->isWrapped(), fresh->isWrapped());
        EXPECT_EQ(target->bidiState(), fresh->bidiState());
        EXPECT_EQ(target->renderMode(), fresh->renderMode());
        EXPECT_EQ(target->semanticMarks(), fresh->semanticMarks());
        EXPECT_EQ(target->semanticHardContinuationGroup(), fresh->semanticHardContinuationGroup());
        EXPECT_EQ(target->hasImages(), fresh->hasImages());
        EXPECT_EQ(target->generation(), 0u);
        EXPECT_EQ(target->recycleGeneration(), 0u);
    }
    // A row someone else holds, or the source itself, is not reset.
    BufferLinePtr blank = BufferLine::create(8, fillCell);
    BufferLinePtr held = row("held");
    BufferLinePtr holder = held;
    EXPECT_FALSE(held->reuseAsCopyOf(*blank));
    EXPECT_EQ(text(*held), "held");
    EXPECT_FALSE(blank->reuseAsCopyOf(*blank));
}

// A row reset in place as a blank row without one to copy (a region run's line feed) is what a
// copy of that blank row is, whatever the row held and however wide its block.
TEST(BufferLine, ReuseAsBlankGivesWhatReusingAsACopyOfABlankRowGives) {
    // reuseAsBlank(cols, fill, wrapped, state) must leave a row exactly as reuseAsCopyOf would
    // with a blank row created from the same four arguments. Calling the factory twice gives two
    // identical, independently owned targets.
    struct Case {
        const char* name;
        std::function<BufferLinePtr()> target;
        int cols;
        bool isWrapped;
    };
    const auto marked = [] {
        BufferLinePtr line = row("old text and more");
        line->setSemanticMark(SemanticPromptKind::initial, 1, 2);
        line->setSemanticHardContinuationGroup(2);
        line->setRenderMode(BufferLine::RenderLineMode::doubleWidth);
        line->attach(std::make_shared<FakeImage>());
        line->setIsWrapped(true);
        return line;
    };
    const Case cases[] = {
        {"a row with text, marks, an image, a render mode", marked, 20, false},
        {"a row narrower than the blank row", [] { return row("abc"); }, 40, false},
        {"a blank row, wrapped", [] { return BufferLine::create(8, fillCell); }, 8, true},
    };
    BidiPresentationState state;
    state.fallbackDirection = BidiDirection::rightToLeft;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferLinePtr reused = c.target();
        BufferLinePtr copied = c.target();
        const uint64_t oldSerial = reused->serial();
        // The second row is reset through the path under comparison, so any field the two paths
        // treat differently shows up below.
        ASSERT_TRUE(reused->reuseAsBlank(c.cols, fillCell, c.isWrapped, state));
        ASSERT_TRUE(
            copied->reuseAsCopyOf(*BufferLine::create(c.cols, fillCell, c.isWrapped, state)));
        // The new serial must be greater than the old one, not just different.
        EXPECT_GT(reused->serial(), oldSerial);
        EXPECT_EQ(reused->count(), copied->count());
        EXPECT_EQ(reused->getData(), copied->getData());
        EXPECT_EQ(reused->fillCharacter(), copied->fillCharacter());
        EXPECT_EQ(reused->isWrapped(), copied->isWrapped());
        EXPECT_EQ(reused->bidiState(), copied->bidiState());
        EXPECT_EQ(reused->renderMode(), copied->renderMode());
        EXPECT_EQ(reused->semanticMarks(), copied->semanticMarks());
        EXPECT_EQ(reused->semanticHardContinuationGroup(), copied->semanticHardContinuationGroup());
        EXPECT_EQ(reused->images().has_value(), copied->images().has_value());
        EXPECT_EQ(reused->generation(), copied->generation());
        EXPECT_EQ(reused->recycleGeneration(), copied->recycleGeneration());
    }
    // A second holder makes reuseAsBlank refuse and leave the cells untouched.
    BufferLinePtr held = row("held");
    BufferLinePtr holder = held;
    EXPECT_FALSE(held->reuseAsBlank(8, fillCell, false, state));
    EXPECT_EQ(text(*held), "held");
}

TEST(BufferLine, FillRangesAreClippedToTheRow) {
    // fill takes a start and a count, both clipped to the row: start 6 with count 10 fills only
    // columns 6 and 7.
    BufferLinePtr line = row("ABCDEFGH");
    line->fill(fillCell, 6, 10);
    EXPECT_EQ(text(*line), "ABCDEF..");
    // Start -3 with count 4 covers columns -3 to 0, so only column 0 is filled.
    line->fill(fillCell, -3, 4);
    EXPECT_EQ(text(*line), ".BCDEF..");
    // A start past the end, or a negative count, fills nothing.
    line->fill(fillCell, 20, 4);
    line->fill(fillCell, 2, -4);
    EXPECT_EQ(text(*line), ".BCDEF..");
}

namespace {

// A row against a plain vector of cells: every operation applied to both, then every read of the
// row compared with the vector. The row keeps the end of its cells as an unwritten tail until
// something reads or writes there; no sequence of operations may let that show.
struct RowModel {
    // The expected cells, one per column, with no unwritten tail.
    std::vector<CharData> cells;

    // The column after the last cell with a non-zero code, plus that cell's extra width; for
    // example, a width-2 cell at column 5 gives 7.
    int trimmedLength() const {
        for (int i = int(cells.size()) - 1; i >= 0; --i) {
            if (cells[size_t(i)].code() != 0) {
                return i + cells[size_t(i)].width();
            }
        }
        return 0;
    }
    // Of the first `end` cells only.
    int trimmedLength(int end) const {
        for (int i = std::min(end, int(cells.size())) - 1; i >= 0; --i) {
            if (cells[size_t(i)].code() != 0) {
                return std::min(i + cells[size_t(i)].width(), end);
            }
        }
        return 0;
    }
    // This mirrors the content rule tested above: a non-zero code or a non-default attribute,
    // looking only at the first end cells.
    bool hasAnyContent(int end) const {
        return std::any_of(
            cells.begin(), cells.begin() + std::min(end, int(cells.size())),
            [](const CharData& c) { return c.code() != 0 || c.attribute() != Attribute(); });
    }
};

// The row is read cell by cell, then through every trimmed-length and content query for each
// prefix width. Some steps also read it through cells().
void expectSame(const BufferLine& line, const RowModel& model, bool readBlock) {
    ASSERT_EQ(line.count(), int(model.cells.size()));
    for (int i = 0; i < line.count(); ++i) {
        ASSERT_EQ(line[i], model.cells[size_t(i)]) << "cell " << i;
    }
    EXPECT_EQ(line.getTrimmedLength(), model.trimmedLength());
    EXPECT_EQ(line.hasAnyContent(), model.hasAnyContent(line.count()));
    // What a screen narrower than the row reads of it.
    for (int end = 0; end <= line.count(); ++end) {
        ASSERT_EQ(line.getTrimmedLength(end), model.trimmedLength(end)) << "end " << end;
        ASSERT_EQ(line.hasAnyContent(end), model.hasAnyContent(end)) << "end " << end;
    }
    if (readBlock) {
        const auto cells = line.cells();
        ASSERT_TRUE(std::equal(cells.begin(), cells.end(), model.cells.begin(), model.cells.end()));
    }
}

} // namespace

TEST(BufferLine, TheUnwrittenTailIsNeverVisible) {
    // A fixed seed makes every failure repeat with the same rounds and steps.
    std::mt19937 random(5);
    const auto cellFor = [&](int kind) {
        const Attribute attribute(Color::ansi256(uint8_t(kind % 3)), Color::defaultColor);
        return kind == 0 ? CharData::Null : CharData(attribute, 'a' + kind % 26, 1);
    };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Widths from 0 to 23, so zero-width rows are exercised too.
        const int width = int(random() % 24);
        const CharData fill = cellFor(int(random() % 4));
        BufferLinePtr line = BufferLine::create(width, fill);
        BufferLinePtr other = BufferLine::create(int(random() % 24), cellFor(int(random() % 4)));
        RowModel model{std::vector<CharData>(size_t(width), fill)};
        // The other row's model starts as its fill, read back through cell 0.
        RowModel otherModel{std::vector<CharData>(size_t(other->count()), (*other)[0])};
        if (other->count() == 0) {
            otherModel.cells.clear();
        }
        for (int step = 0; step < 30; ++step) {
            SCOPED_TRACE(step);
            const int count = line->count();
            // a and b range from -3 to 26, so starts, ends and counts reach below zero and past
            // the widest row.
            const int a = int(random() % 30) - 3;
            const int b = int(random() % 30) - 3;
            const CharData cell = cellFor(int(random() % 30));
            switch (random() % 10) {
            case 0:
                // Only in-range writes are applied, so the model never has to mirror index
                // clamping.
                if (count > 0 && a >= 0 && a < count) {
                    line->set(a, cell);
                    model.cells[size_t(a)] = cell;
                }
                break;
            case 1: {
                // replaceCells takes a start and an exclusive end, clipped to 0 and count.
                line->replaceCells(a, b, cell);
                for (int i = std::max(a, 0); i < std::min(b, count); ++i) {
                    model.cells[size_t(i)] = cell;
                }
                break;
            }
            case 2:
                line->fill(cell);
                std::fill(model.cells.begin(), model.cells.end(), cell);
                break;
            case 3: {
                // Here b is a count, not an end: the model clamps start to the row and the end to
                // between start and count.
                line->fill(cell, a, b);
                const int start = std::clamp(a, 0, count);
                const int end = std::clamp(a + std::max(b, 0), start, count);
                std::fill(model.cells.begin() + start, model.cells.begin() + end, cell);
                break;
            }
            case 4: {
                // New widths range from 0 to 25, and added cells take the step's cell as fill.
                const int cols = std::abs(a) % 26;
                line->resize(cols, cell);
                model.cells.resize(size_t(cols), cell);
                break;
            }
            case 5:
            case 6: {
                const bool insert = random() % 2 == 0;
                const int n = std::abs(b) % 8;
                // On an empty row the margin is -1, and every start then fails the model's guard
                // below.
                const int margin = std::min(int(random() % 26), count - 1);
                if (insert) {
                    line->insertCells(a, n, margin, cell);
                } else {
                    line->deleteCells(a, n, margin, cell);
                }
                if (a >= 0 && a <= margin) {
                    std::vector<CharData>& c = model.cells;
                    // region is the number of columns from a through the margin, and k, the number
                    // of cells that actually move, never exceeds it. For example, a=2, margin=5,
                    // n=3 gives region 4 and k 3.
                    const int region = margin + 1 - a;
                    const int k = std::min(n, region);
                    if (insert) {
                        // Insert shifts the first region-k cells right by k, losing the last k,
                        // then fills the first k with the cell.
                        std::copy_backward(c.begin() + a, c.begin() + margin + 1 - k,
                                           c.begin() + margin + 1);
                        std::fill(c.begin() + a, c.begin() + a + k, cell);
                    } else {
                        // Delete shifts the cells after the first k left by k, then fills the last
                        // k columns before the margin.
                        std::copy(c.begin() + a + k, c.begin() + margin + 1, c.begin() + a);
                        std::fill(c.begin() + margin + 1 - k, c.begin() + margin + 1, cell);
                    }
                }
                break;
            }
            case 7: {
                // A copy between rows or within one, ranges clipped to both.
                const bool self = random() % 2 == 0;
                BufferLine& source = self ? *line : *other;
                // The source's cells are copied before copyFrom runs, so a self-copy in the model
                // reads the pre-copy values, matching CopyWithinARowMovesCellsAsABlock.
                std::vector<CharData> from = self ? model.cells : otherModel.cells;
                int srcCol = a;
                int dstCol = b;
                int len = int(random() % 12);
                line->copyFrom(source, srcCol, dstCol, len);
                // A negative source column moves both starts forward and shortens the copy. For
                // example, src -2, dst 0, len 4 becomes src 0, dst 2, len 2.
                if (srcCol < 0) {
                    len += srcCol;
                    dstCol -= srcCol;
                    srcCol = 0;
                }
                if (dstCol < 0) {
                    len += dstCol;
                    srcCol -= dstCol;
                    dstCol = 0;
                }
                // The length is then limited by what remains in the source and in the destination,
                // and never goes below zero.
                len = std::max(0, std::min({len, int(from.size()) - srcCol, count - dstCol}));
                for (int i = 0; i < len; ++i) {
                    model.cells[size_t(dstCol + i)] = from[size_t(srcCol + i)];
                }
                break;
            }
            case 8:
                line->clear(cell.attribute());
                // Clear gives every cell code 0 and width 1 with the given attribute.
                std::fill(model.cells.begin(), model.cells.end(), CharData(cell.attribute(), 0, 1));
                break;
            default: {
                // A whole-row copy, then a recycle through a ring of one row.
                BufferLinePtr copy = BufferLine::create(*line);
                RowModel copyModel = model;
                expectSame(*copy, copyModel, false);
                CircularBufferLineList ring(1);
                ring.push(copy);
                ring.recycle(cell.attribute());
                std::fill(copyModel.cells.begin(), copyModel.cells.end(),
                          CharData(cell.attribute(), 0, 1));
                expectSame(*copy, copyModel, random() % 2 == 0);
                break;
            }
            }
            // The row is compared after every step. Its block is read through cells() only every
            // fifth step, so most steps check the row without that read.
            expectSame(*line, model, step % 5 == 4);
        }
    }
}
