// LinksUnderThePointer under the pointer: highlight, click, the Ctrl preview and OSC 8 payloads.

#include "PointerEvents.h"
#include "UrlRecorder.h"
#include "ViewFixture.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

using Mode = TerminalView::LinkHighlightMode;
using Params = std::map<QString, QString>;
constexpr auto ctrl = Qt::ControlModifier;

// A host that records the links the user opened instead of opening them, and the texts it was
// asked what they open (a URL with a scheme opens; `files` name the files that exist).
class LinkHost : public RecordingHost {
public:
    std::vector<std::pair<QString, Params>> opened;
    std::vector<QString> asked;
    std::vector<QString> files;
    void requestOpenLink(TerminalView&, const QString& link, const Params& params) override {
        opened.emplace_back(link, params);
    }
    LinkLookup linkLookup(TerminalView&) override {
        return [this](const QString& link, LinkResolution resolution) {
            asked.push_back(link);
            EXPECT_EQ(resolution, LinkResolution::hover);
            if (std::find(files.begin(), files.end(), link) != files.end()) {
                return std::optional(LinkTarget{QUrl::fromLocalFile(link), link.size()});
            }
            const QUrl url(link, QUrl::StrictMode);
            return url.scheme().startsWith(QLatin1String("http"))
                       ? std::optional(LinkTarget{url, link.size()})
                       : std::nullopt;
        };
    }
};

class LinksUnderThePointer : public ::testing::Test {
protected:
    LinksUnderThePointer() {
        f.view().setTerminalDelegate(&host);
        // Row 0: a detected URL at columns 4-23; row 1: an OSC 8 link on "here" (columns 5-8).
        f.feed("see http://example.com/page now\r\n"
               "link \x1b]8;id=1:x=2;file:///tmp/a;b\x1b\\here\x1b]8;;\x1b\\ end");
    }
    ~LinksUnderThePointer() override { f.view().setTerminalDelegate(nullptr); }

    void ctrlKey(bool down) {
        QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Control,
                        down ? ctrl : Qt::NoModifier);
        QCoreApplication::sendEvent(&f.view(), &event);
    }
    TerminalView& view() { return f.view(); }

    ViewFixture f;
    LinkHost host;
};

TEST(LinkPayload, SplitsIntoTheUrlAndItsParameters) {
    struct Case {
        const char* payload;
        std::optional<std::pair<QString, Params>> parts;
    };
    const Case cases[] = {
        {"id=1:x=2;file:///tmp/a", std::pair(QStringLiteral("file:///tmp/a"),
                                             Params{{QStringLiteral("id"), QStringLiteral("1")},
                                                    {QStringLiteral("x"), QStringLiteral("2")}})},
        {";u", std::pair(QStringLiteral("u"), Params{})},
        {"a=b=c;u", std::pair(QStringLiteral("u"), Params{})},
        {"k=v;u;w",
         std::pair(QStringLiteral("u;w"), Params{{QStringLiteral("k"), QStringLiteral("v")}})},
        {"k=1:k=2;u",
         std::pair(QStringLiteral("u"), Params{{QStringLiteral("k"), QStringLiteral("2")}})},
        {"no separator", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(TerminalView::urlAndParamsFrom(QString::fromUtf8(c.payload)), c.parts);
    }
}

TEST_F(LinksUnderThePointer, ByDefaultLinksAreUnderlinedAndOpenedOnlyWithCtrl) {
    move(view(), cell(view(), 8, 0));
    EXPECT_FALSE(view().linkHighlightRange());
    click(view(), cell(view(), 8, 0));
    EXPECT_TRUE(host.opened.empty());

    ctrlKey(true);
    EXPECT_TRUE(view().hasMouseTracking());
    move(view(), cell(view(), 8, 0), Qt::NoButton, ctrl);
    ASSERT_TRUE(view().linkHighlightRange());
    EXPECT_EQ(*view().linkHighlightRange(),
              (std::vector<LinkMatch::RowRange>{{0, ColumnRange{4, 27}}}));
    f.clock.advance(1s);
    click(view(), cell(view(), 8, 0), Qt::LeftButton, ctrl);
    ASSERT_EQ(host.opened.size(), 1u);
    EXPECT_EQ(host.opened[0].first, QStringLiteral("http://example.com/page"));

    // The highlighted cells are drawn as a link.
    const ViewLineInfo info = view().buildAttributedString(0, f.terminal().buffer().lines()[0], 80);
    const auto& runs = info.segments.at(0).attributedString.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].start, 4);
    EXPECT_TRUE(runs[1].attributes->underlineStyle);
    EXPECT_FALSE(runs[0].attributes->underlineStyle);

    ctrlKey(false);
    EXPECT_FALSE(view().linkHighlightRange()) << "releasing Ctrl ends the highlight";
    EXPECT_FALSE(view().hasMouseTracking());
}

TEST_F(LinksUnderThePointer, InModeAlwaysOnlyExplicitLinksOpen) {
    view().setLinkHighlightMode(Mode::always);
    click(view(), cell(view(), 8, 0));
    EXPECT_TRUE(host.opened.empty()) << "a detected link";
    f.clock.advance(1s);
    click(view(), cell(view(), 6, 1));
    ASSERT_EQ(host.opened.size(), 1u);
    EXPECT_EQ(host.opened[0].first, QStringLiteral("file:///tmp/a;b"));
    EXPECT_EQ(host.opened[0].second, (Params{{QStringLiteral("id"), QStringLiteral("1")},
                                             {QStringLiteral("x"), QStringLiteral("2")}}));

    // A click that ends a drag opens nothing.
    f.clock.advance(1s);
    press(view(), cell(view(), 5, 1));
    drag(view(), cell(view(), 7, 1));
    release(view(), cell(view(), 7, 1));
    EXPECT_EQ(host.opened.size(), 1u);
}

// With mouse reporting on, a Ctrl+click on a link opens it; the program sees a plain press, and
// no release. Reported with Control, the press made vim jump to a tag. Beside a link, the click
// is the program's, Control and all.
TEST_F(LinksUnderThePointer, ACtrlClickOnALinkOpensItAndReportsAPlainPress) {
    struct Case {
        const char* name;
        int col;
        int row;
        // Pressed without moving there first, or after the pointer moved there with Ctrl held.
        bool hoveredFirst;
        std::string sent;
        QString opened;
    };
    const Case cases[] = {
        {"an OSC 8 link", 6, 1, true, "\x1b[<0;7;2M", QStringLiteral("file:///tmp/a;b")},
        {"a detected URL", 8, 0, false, "\x1b[<0;9;1M", QStringLiteral("http://example.com/page")},
        {"beside a link", 2, 1, true, "\x1b[<16;3;2M\x1b[<16;3;2m", QString()},
    };
    f.feed("\x1b[?1000h\x1b[?1006h");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.clock.advance(1s);
        ctrlKey(true);
        if (c.hoveredFirst) {
            move(view(), cell(view(), c.col, c.row), Qt::NoButton, ctrl);
        }
        host.clearSent();
        host.opened.clear();
        click(view(), cell(view(), c.col, c.row), Qt::LeftButton, ctrl);
        ctrlKey(false);
        EXPECT_EQ(host.sent, c.sent);
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(host.opened.empty());
        } else {
            ASSERT_EQ(host.opened.size(), 1u);
            EXPECT_EQ(host.opened[0].first, c.opened);
        }
    }
}

// The lookup under the pointer reads the rows around it, so a URL at the end of a line of 100 KB
// without a line end is found as any other (reading the whole line, it ran out of time first).
TEST_F(LinksUnderThePointer, ACtrlClickOpensAUrlAtTheEndOfALongLine) {
    f.feed("\r\n" + std::string((100 << 10) + 7, 'x') + " https://example.org/end");
    const Buffer& buffer = f.terminal().buffer();
    const QPointF onUrl = cell(view(), buffer.x() - 2, buffer.y());
    ctrlKey(true);
    move(view(), onUrl, Qt::NoButton, ctrl);
    ASSERT_TRUE(view().linkHighlightRange());
    f.clock.advance(1s);
    click(view(), onUrl, Qt::LeftButton, ctrl);
    ASSERT_EQ(host.opened.size(), 1u);
    EXPECT_EQ(host.opened[0].first, QStringLiteral("https://example.org/end"));
}

// A row whose text reaches the last column above a path looks continued by it: the link across
// the two rows opens nothing, so the path's row holds the link on its own, underlined and opened
// as such. Whether a joined link opens is asked of the host (it may read the file system) once
// while the pointer stays on it, again once the pointer comes back from elsewhere, and never for
// a link within one row.
TEST_F(LinksUnderThePointer, ALinkJoinedOverRowsTheProgramEndedStandsOnlyWhereItOpens) {
    f.feed("\r\n" + std::string(80, 'x') + "\r\n./a/notes.txt:1:z\r\nplain words");
    const std::vector<LinkMatch::RowRange> pathRow{{3, ColumnRange{0, 17}}};
    view().setLinkHighlightMode(Mode::hover);
    move(view(), cell(view(), 2, 3));
    EXPECT_EQ(view().linkHighlightRange(), pathRow);
    const QString joined = QString(80, QLatin1Char('x')) + QStringLiteral("./a/notes.txt:1:z");
    EXPECT_EQ(host.asked, (std::vector<QString>{joined}));
    move(view(), cell(view(), 9, 3));
    move(view(), cell(view(), 30, 2));
    EXPECT_EQ(view().linkHighlightRange(), std::nullopt) << "the long row holds no link";
    move(view(), cell(view(), 8, 0));
    move(view(), cell(view(), 2, 3));
    f.clock.advance(1s);
    click(view(), cell(view(), 5, 3));
    ASSERT_EQ(host.opened.size(), 1u);
    EXPECT_EQ(host.opened[0].first, QStringLiteral("./a/notes.txt:1:z"));
    EXPECT_EQ(host.asked.size(), 1u) << "asked once while the screen is the same";

    // Where the joined text opens, the link runs over both rows.
    host.files = {joined};
    f.feed("!");
    move(view(), cell(view(), 2, 4));
    move(view(), cell(view(), 2, 3));
    EXPECT_EQ(host.asked.size(), 2u) << "asked again after output";
    EXPECT_EQ(view().linkHighlightRange(),
              (std::vector<LinkMatch::RowRange>{{2, ColumnRange{0, 80}}, {3, ColumnRange{0, 17}}}));
}

// Whether a link opens is asked of the host (it may look for files, on a disk that can hang) once
// per link text while the screen shows the same text, however often the pointer crosses it.
TEST_F(LinksUnderThePointer, TheHostIsAskedAboutALinkOnceWhileTheScreenStaysTheSame) {
    f.feed("\r\n" + std::string(80, 'x') + "\r\n./a/notes.txt:1:z\r\nplain words");
    ctrlKey(true);
    for (int crossing = 0; crossing < 30; ++crossing) {
        move(view(), cell(view(), 2, 3), Qt::NoButton, ctrl);
        EXPECT_TRUE(view().linkHighlightRange());
        move(view(), cell(view(), 2, 4), Qt::NoButton, ctrl);
        EXPECT_FALSE(view().linkHighlightRange());
    }
    EXPECT_EQ(host.asked.size(), 1u);
    f.feed("\x1b[H");
    move(view(), cell(view(), 2, 3), Qt::NoButton, ctrl);
    EXPECT_EQ(host.asked.size(), 2u) << "output may have changed what the text names";
}

// A link that ends a row near the right edge is not continued by the next row, which is a line of
// its own (a paragraph's first word, a log line's timestamp, the next grep match, the shell's
// prompt after a command printed a URL last), unless the program broke the link there: its text
// reaches the last column, or the next row, indented, holds nothing but the link's tail. A
// Ctrl+click opens what the hover underlines.
TEST_F(LinksUnderThePointer, ALinkEndingNearTheEdgeContinuesOnlyWhereTheProgramBrokeIt) {
    // The text padded on the left so that it ends in column `lastCol`.
    const auto endingAt = [](const std::string& text, int lastCol) {
        return std::string(size_t(lastCol + 1) - text.size(), ' ') + text + "\r\n";
    };
    f.feed(
        "\r\n" + endingAt("see https://example.com/docs", 70) +
        "sub/deep/notes.txt:1:zq7 next after url\r\n" +
        endingAt("see https://example.com/docs/v2/options", 77) +
        "Next paragraph starts here.\r\n" + endingAt("12:00 fetched https://example.com/x/y", 72) +
        "2026-12-16T10:00:01Z info next\r\n" + endingAt("see https://example.com/pppp", 79) +
        "q/rest.html for details\r\n" + endingAt("see https://example.com/docs/abc", 70) +
        "    def/rest.html\r\n" +
        endingAt("see https://api.example.com/v1/items?page=5&per=50", 75) + "user@host:~/proj$ ");
    host.files = {QStringLiteral("sub/deep/notes.txt:1:zq7")};
    const QString broken = QStringLiteral("https://example.com/ppppq/rest.html");
    const QString tail = QStringLiteral("https://example.com/docs/abcdef/rest.html");
    struct Case {
        const char* name;
        int col;
        int row;
        QString opened;
    };
    const Case cases[] = {
        {"a URL ending a row", 65, 2, QStringLiteral("https://example.com/docs")},
        {"the grep match below it", 3, 3, QStringLiteral("sub/deep/notes.txt:1:zq7")},
        {"a URL ending a paragraph's row", 60, 4,
         QStringLiteral("https://example.com/docs/v2/options")},
        {"the next paragraph", 1, 5, QString()},
        {"a URL ending a log line", 65, 6, QStringLiteral("https://example.com/x/y")},
        {"the next log line", 3, 7, QString()},
        {"a URL broken at the edge, above", 70, 8, broken},
        {"a URL broken at the edge, below", 3, 9, broken},
        {"its tail on a row of its own, above", 60, 10, tail},
        {"its tail on a row of its own, below", 6, 11, tail},
        {"a URL printed last", 60, 12,
         QStringLiteral("https://api.example.com/v1/items?page=5&per=50")},
        {"the shell's prompt below it", 2, 13, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.clock.advance(1s);
        ctrlKey(true);
        move(view(), cell(view(), c.col, c.row), Qt::NoButton, ctrl);
        host.opened.clear();
        click(view(), cell(view(), c.col, c.row), Qt::LeftButton, ctrl);
        ctrlKey(false);
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(host.opened.empty());
        } else {
            ASSERT_EQ(host.opened.size(), 1u);
            EXPECT_EQ(host.opened[0].first, c.opened);
        }
    }
}

// Another host looks elsewhere: what the last one answered is forgotten.
TEST_F(LinksUnderThePointer, ANewHostIsAskedAgain) {
    f.feed("\r\n./bin/tool -il");
    view().setLinkHighlightMode(Mode::hover);
    move(view(), cell(view(), 3, 2));
    move(view(), cell(view(), 3, 0));
    move(view(), cell(view(), 3, 2));
    EXPECT_EQ(host.asked.size(), 1u);
    LinkHost other;
    view().setTerminalDelegate(&other);
    move(view(), cell(view(), 3, 0));
    move(view(), cell(view(), 3, 2));
    EXPECT_EQ(other.asked, (std::vector<QString>{QStringLiteral("./bin/tool -il")}));
    view().setTerminalDelegate(&host);
}

// A host whose answers about what links open wait, on the view's looking thread, until the test
// lets them go. (Were they asked on the test's thread, the wait would give up after ten seconds,
// so that the test fails rather than hangs.)
class HeldAnswers : public LinkHost {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int waiting = 0;
        int answered = 0;
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    LinkLookup linkLookup(TerminalView&) override {
        return [gate = gate, files = files](const QString& link, LinkResolution resolution) {
            {
                std::unique_lock lock(gate->mutex);
                ++gate->waiting;
                gate->changed.notify_all();
                gate->changed.wait_for(lock, 10s, [&] { return gate->open; });
                --gate->waiting;
            }
            const auto exists = [&](const QString& path) {
                return std::find(files.begin(), files.end(), path) != files.end();
            };
            std::optional<LinkTarget> target =
                TerminalView::defaultLinkTarget(link, resolution, exists);
            std::lock_guard lock(gate->mutex);
            ++gate->answered;
            gate->changed.notify_all();
            return target;
        };
    }
    void hold() {
        std::lock_guard lock(gate->mutex);
        gate->open = false;
    }
    void release() {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
    }
    // Whether a lookup waits at the gate (within ten seconds).
    bool lookupWaits() {
        std::unique_lock lock(gate->mutex);
        return gate->changed.wait_for(lock, 10s, [&] { return gate->waiting > 0; });
    }
};

class LinksAnsweredLater : public ::testing::Test {
protected:
    LinksAnsweredLater() {
        host.files = {QStringLiteral("./bin/tool")};
        view().setTerminalDelegate(&host);
        view().setLinkHighlightMode(Mode::hover);
        // Row 0: a command line whose path alone opens (columns 4-14 of 4-18).
        f->feed("run ./bin/tool -il");
    }
    ~LinksAnsweredLater() override {
        host.release();
        if (f) {
            view().setTerminalDelegate(nullptr);
        }
    }
    RecordingView& view() { return f->view(); }

    // Lets the held lookups answer, and runs what they hand to the view.
    void answer(HeldAnswers& held) {
        const size_t before = f->clock.queuedCount();
        held.release();
        for (const auto until = std::chrono::steady_clock::now() + 10s;
             f->clock.queuedCount() == before && std::chrono::steady_clock::now() < until;) {
            std::this_thread::yield();
        }
        f->clock.runReady();
        held.hold();
    }
    void answer() { answer(host); }

    HeldAnswers host;
    std::unique_ptr<ViewFixture> f = std::make_unique<ViewFixture>(
        TerminalView::defaultStartupOptions(), 14, KittyPictures::Decode{},
        LinkTargets::Looking::onItsOwnThread);
    const std::vector<LinkMatch::RowRange> asFound{{0, ColumnRange{4, 18}}};
    const std::vector<LinkMatch::RowRange> answered{{0, ColumnRange{4, 14}}};
};

TEST_F(LinksAnsweredLater, TheWindowGoesOnWhileTheHostLooks) {
    move(view(), cell(view(), 6, 0));
    EXPECT_EQ(view().linkHighlightRange(), asFound) << "the link as its row holds it";
    ASSERT_TRUE(host.lookupWaits());

    view().invalidated.clear();
    f->feed("\r\ndrawn");
    f->clock.advance(20ms);
    EXPECT_FALSE(view().invalidated.empty()) << "output is drawn";
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(&view(), &key);
    EXPECT_EQ(f->host.sent + host.sent, "x") << "keys reach the program";

    answer();
    EXPECT_EQ(view().linkHighlightRange(), answered) << "the hover shows the answer";
    EXPECT_EQ(host.gate->answered, 1);
}

TEST_F(LinksAnsweredLater, AClickOpensTheLinkWhenItsAnswerComes) {
    f->clock.advance(1s);
    click(view(), cell(view(), 6, 0));
    EXPECT_TRUE(host.opened.empty()) << "nothing is known yet";
    f->clock.advance(1900ms);
    answer();
    ASSERT_EQ(host.opened.size(), 1u);
    EXPECT_EQ(host.opened[0].first, QStringLiteral("./bin/tool"));
}

// With mouse reporting on, a Ctrl+click on a link whose answer is pending is the link's as any
// other: the program sees a plain press and no release, and the link opens when it is answered.
TEST_F(LinksAnsweredLater, ACtrlClickOnAPendingLinkReportsAPlainPress) {
    f->feed("\x1b[?1000h\x1b[?1006h");
    f->clock.advance(1s);
    host.clearSent();
    click(view(), cell(view(), 6, 0), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(host.sent, "\x1b[<0;7;1M");
    answer();
    ASSERT_EQ(host.opened.size(), 1u);
    EXPECT_EQ(host.opened[0].first, QStringLiteral("./bin/tool"));
}

TEST_F(LinksAnsweredLater, AClickWhoseAnswerComesAfterTwoSecondsOpensNothing) {
    f->clock.advance(1s);
    click(view(), cell(view(), 6, 0));
    f->clock.advance(2100ms);
    answer();
    EXPECT_TRUE(host.opened.empty());
    EXPECT_EQ(view().linkHighlightRange(), answered);
}

TEST_F(LinksAnsweredLater, ClosingTheViewDoesNotWaitForALookup) {
    move(view(), cell(view(), 6, 0));
    ASSERT_TRUE(host.lookupWaits());
    view().setTerminalDelegate(nullptr);
    f.reset();
    EXPECT_EQ(host.gate->answered, 0) << "the view closed while its lookup went on";
    // The lookup returns to a view that is gone.
    host.release();
    std::unique_lock lock(host.gate->mutex);
    EXPECT_TRUE(host.gate->changed.wait_for(lock, 10s, [&] { return host.gate->answered == 1; }));
}

// A host that leaves the opening of a link to the view, whose lookups wait at the gate.
class HeldOpens : public HeldAnswers {
public:
    void requestOpenLink(TerminalView& source, const QString& link, const Params& params) override {
        TerminalViewDelegate::requestOpenLink(source, link, params);
    }
};

// Opening a clicked link looks for its file off the window's thread as well: the window goes on
// while the file system hangs, the link opens once it answers, and not once the view has gone.
TEST_F(LinksAnsweredLater, OpeningALinkNeverWaitsForTheFileSystem) {
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    HeldOpens opens;
    opens.files = {QStringLiteral("/srv/bin/tool")};
    view().setTerminalDelegate(&opens);

    opens.requestOpenLink(view(), QStringLiteral("/srv/bin/tool"), {});
    ASSERT_TRUE(opens.lookupWaits()) << "the request returned while its lookup waits";
    EXPECT_TRUE(recorder.opened.empty());
    answer(opens);
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/srv/bin/tool"))});

    opens.requestOpenLink(view(), QStringLiteral("/srv/bin/tool"), {});
    ASSERT_TRUE(opens.lookupWaits());
    view().setTerminalDelegate(nullptr);
    f.reset();
    opens.release();
    {
        std::unique_lock lock(opens.gate->mutex);
        ASSERT_TRUE(opens.gate->changed.wait_for(lock, 10s,
                                                 [&] { return opens.gate->answered == 2; }));
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(recorder.opened.size(), 1) << "nothing opens for a view that has gone";
}

TEST_F(LinksUnderThePointer, CtrlPreviewsTheUrlOfTheLinkUnderThePointer) {
    ctrlKey(true);
    move(view(), cell(view(), 6, 1), Qt::NoButton, ctrl);
    ASSERT_NE(view().urlPreview(), nullptr);
    EXPECT_EQ(view().urlPreview()->text(), QStringLiteral("file:///tmp/a;b"));
    EXPECT_EQ(view().lastReportedLink(), QStringLiteral("file:///tmp/a;b"));
    move(view(), cell(view(), 1, 1), Qt::NoButton, ctrl);
    ASSERT_NE(view().urlPreview(), nullptr) << "the last URL stays";
    EXPECT_FALSE(view().lastReportedLink());
    ctrlKey(false);
    EXPECT_EQ(view().urlPreview(), nullptr);
}

TEST_F(LinksUnderThePointer, AlwaysWithModifierRedrawsEveryRowWhenCtrlGoes) {
    view().setLinkHighlightMode(Mode::alwaysWithModifier);
    ctrlKey(true);
    f.clock.advance(1s);
    ctrlKey(false);
    EXPECT_EQ(f.terminal().refreshStart(), 0);
    EXPECT_GE(f.terminal().refreshEnd(), f.terminal().rows() - 1);
}

TEST(LinkPayloadAtCell, TheRightHalfOfAWideCharacterBelongsToItsLink) {
    ViewFixture f;
    f.feed("\x1b]8;;https://example.org\x1b\\\u65e5\x1b]8;;\x1b\\");
    EXPECT_EQ(f.view().payloadString({1, 0}), QStringLiteral(";https://example.org"));
    EXPECT_EQ(f.view().payloadString({2, 0}), std::nullopt);
}

} // namespace
