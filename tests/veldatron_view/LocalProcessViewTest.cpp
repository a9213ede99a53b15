// The view bound to a child process, with real programs on real pseudo-terminals, on the GUI
// thread's executor. Waits are on conditions, with generous limits.

#include "LocalProcessTerminalView.h"
#include "LocalProcessTerminalViewDelegate.h"
#include "PointerEvents.h"
#include "PseudoTerminalHelpers.h"
#include "UnicodeUtil.h"
#include "UrlRecorder.h"
#include "ViewFixture.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

constexpr int patience = 20000; // ms

// A deterministic environment: no user configuration reaches the child.
const QStringList childEnvironment{"PATH=/usr/bin:/bin", "TERM=xterm-256color", "PS1=$ ",
                                   "LANG=C.UTF-8"};

class RecordingProcessHost : public LocalProcessTerminalViewDelegate {
public:
    std::vector<std::string> calls;
    std::optional<int32_t> exitCode;
    int terminations = 0;

    void sizeChanged(LocalProcessTerminalView&, int newCols, int newRows) override {
        calls.push_back("sizeChanged " + std::to_string(newCols) + "x" + std::to_string(newRows));
    }
    void setTerminalTitle(LocalProcessTerminalView&, const QString& title) override {
        calls.push_back("title " + title.toStdString());
    }
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<QString>&) override {}
    void processTerminated(TerminalView&, std::optional<int32_t> code) override {
        exitCode = code;
        ++terminations;
    }
};

// A row of the buffer (scrollback included) up to its last non-empty cell, as UTF-8.
std::string rowText(TerminalView& view, int row) {
    Terminal& terminal = view.terminal();
    std::string out;
    for (char32_t c : terminal.translateBufferLineToString(terminal.buffer(), row, 0, -1)) {
        UnicodeUtil::appendUtf8(out, c);
    }
    return out;
}

// The screen's text, rows joined by newlines.
std::string screenText(TerminalView& view) {
    std::string out;
    for (int row = 0; row < view.terminal().buffer().lines().count(); ++row) {
        out += rowText(view, row) + '\n';
    }
    return out;
}

bool screenShows(TerminalView& view, const std::string& text) {
    return QTest::qWaitFor([&] { return screenText(view).find(text) != std::string::npos; },
                           patience);
}

class LocalProcessViewTest : public ::testing::Test {
protected:
    // The host's answers about what links open come at once: these tests are about where the
    // files are (LinksUnderThePointer tests the answers that come later).
    LocalProcessViewTest()
        : m_view(std::make_unique<LocalProcessTerminalView>(
              nullptr, pinnedFont(), TerminalView::defaultStartupOptions(),
              TerminalViewScheduling{nullptr, {}, {}, LinkTargets::Looking::atOnce})) {
        m_view->setProcessDelegate(&host);
    }

    LocalProcessTerminalView& view() { return *m_view; }
    // The size of a view that holds that many cells, its scroll bar beside them.
    QSizeF viewSize(int cols, int rows) {
        const QSizeF cell = view().cellDimension();
        const double bar = 1000 - view().getEffectiveWidth(QSizeF(1000, 0));
        return QSizeF(bar + cols * cell.width() + 0.5, rows * cell.height() + 0.5);
    }
    void start(const QStringList& args, const QString& program = QStringLiteral("/bin/sh")) {
        const pid_t before = view().process().shellPid();
        view().startProcess(program, args, childEnvironment);
        // Not `running()`: a short child may already have ended when the start returns.
        ASSERT_GT(view().process().shellPid(), 0);
        ASSERT_NE(view().process().shellPid(), before);
    }

    // Types a command at the shell's next prompt ("$ "), on a row below the one the last command
    // was typed on: a prompt still showing from before would have the command typed ahead, and
    // the shell would print its prompt after that, on the row of the command's output.
    void typeAtPrompt(const std::string& command) {
        Buffer& buffer = view().terminal().buffer();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const int row = buffer.yBase() + buffer.y();
                return row > m_typedRow && rowText(view(), row) == "$ " && buffer.x() == 2;
            },
            patience))
            << screenText(view());
        m_typedRow = buffer.yBase() + buffer.y();
        view().send(QString::fromStdString(command + "\n"));
    }

    RecordingProcessHost host;
    std::unique_ptr<LocalProcessTerminalView> m_view;
    int m_typedRow = -1;
};

TEST_F(LocalProcessViewTest, OutputReachesTheScreenAndTypedTextTheChild) {
    start({"-c", "printf 'ready\\033[31m red\\033[m\\n'; read -r line; echo \"got:$line\""});
    ASSERT_TRUE(screenShows(view(), "ready red"));
    Buffer& buffer = view().terminal().buffer();
    EXPECT_EQ(buffer.lines()[0][6].attribute().fg(), Attribute::Color::ansi256(1));
    view().send(QStringLiteral("caf\u00e9\n"));
    EXPECT_TRUE(screenShows(view(), "got:caf\u00e9"));
}

TEST_F(LocalProcessViewTest, TheChildsEndIsReportedOnceWithTheRawStatus) {
    start({"-c", "exit 1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.terminations > 0; }, patience));
    EXPECT_EQ(host.exitCode, 256) << "the wait status, not the exit code";
    QTest::qWait(50);
    EXPECT_EQ(host.terminations, 1);
    EXPECT_FALSE(view().process().running());
    // Input after the end is dropped, and a new start is accepted.
    view().send(QStringLiteral("ignored\n"));
    start({"-c", "echo again"});
    EXPECT_TRUE(screenShows(view(), "again"));
}

TEST_F(LocalProcessViewTest, ASecondStartWhileTheChildRunsStartsNothing) {
    start({"-i"});
    const pid_t first = view().process().shellPid();
    view().startProcess("/bin/sh", {"-c", "echo second"}, childEnvironment);
    EXPECT_EQ(view().process().shellPid(), first);
}

TEST_F(LocalProcessViewTest, TheChildLearnsTheViewsSize) {
    const QSizeF cell = view().cellDimension();
    ASSERT_TRUE(view().processSizeChange(viewSize(60, 20)));
    EXPECT_TRUE(host.calls.empty()) << "no child yet: nobody to tell";
    start({"-c", "stty size; read -r x; stty size; read -r x"});
    ASSERT_TRUE(screenShows(view(), "20 60"));

    ASSERT_TRUE(view().processSizeChange(viewSize(70, 12)));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"sizeChanged 70x12"}));
    view().send(QStringLiteral("\n"));
    EXPECT_TRUE(screenShows(view(), "12 70"));

    const winsize size = view().getWindowSize();
    EXPECT_EQ(size.ws_col, 70);
    EXPECT_EQ(size.ws_row, 12);
    EXPECT_EQ(size.ws_xpixel, int(70 * cell.width() * view().backingScaleFactor()));
}

TEST_F(LocalProcessViewTest, PixelSizesBeyondTheRecordAreHeldAt65535) {
    view().resizeTerminal(20000, 10);
    const winsize size = view().getWindowSize();
    EXPECT_EQ(size.ws_col, 20000);
    EXPECT_EQ(size.ws_xpixel, 65535);
    EXPECT_LT(size.ws_ypixel, 65535);
}

TEST_F(LocalProcessViewTest, DestroyingTheViewHangsUpAndReapsItsShell) {
    start({"-i"});
    ASSERT_TRUE(screenShows(view(), "$ "));
    const pid_t pid = view().process().shellPid();
    ASSERT_GT(pid, 0);
    m_view.reset();
    // A zombie still answers kill(pid, 0): the shell is gone only once it was reaped.
    EXPECT_TRUE(
        QTest::qWaitFor([pid] { return ::kill(pid, 0) == -1 && errno == ESRCH; }, patience));
    EXPECT_EQ(host.terminations, 0) << "a view that goes reports nothing";
}

// A picture a program shows through placeholder cells reaches the screen once the view's worker
// thread has decoded it and handed it to the GUI thread's executor.
TEST_F(LocalProcessViewTest, APlaceholderPictureReachesTheScreenOnceDecoded) {
    view().resize(400, 200);
    view().show();
    // 2 x 2 red pixels as image 7, a virtual placement of 2 x 1 cells, and its two placeholder
    // cells in the colour that names the image.
    start({"-c", "printf '\\033_Ga=t,f=32,s=2,v=2,i=7,q=2;/wAA//8AAP//AAD//wAA/w==\\033\\\\'; "
                 "printf '\\033_Ga=p,U=1,i=7,c=2,r=1,q=2\\033\\\\'; "
                 "printf '\\033[38;5;7m\\364\\216\\273\\256\\314\\205\\314\\205"
                 "\\364\\216\\273\\256\\314\\205\\314\\215\\033[m shown\\n'; read -r x"});
    ASSERT_TRUE(screenShows(view(), "shown"));
    // The middle of the two cells, where the square picture is centred.
    const QSizeF cell = view().cellDimension();
    const QPoint middle(int(cell.width()), int(cell.height() / 2));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return view().grab().toImage().pixelColor(middle) == QColor(Qt::red); }, patience));
}

TEST_F(LocalProcessViewTest, ProgramsMayWriteTheClipboardWithText) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    const std::string text = "from the program \xe2\x9c\x93";
    view().clipboardCopy(view(),
                         std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(clipboard->text(), QString::fromUtf8(text));
    const uint8_t invalid[] = {'x', 0xFF, 'y'};
    view().clipboardCopy(view(), invalid);
    EXPECT_EQ(clipboard->text(), QString::fromUtf8(text)) << "not UTF-8: left alone";

    const auto read = view().clipboardRead(static_cast<TerminalView&>(view()));
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(read->begin(), read->end()), text);
    // Through the terminal, the read is refused until the host allows it.
    EXPECT_EQ(view().TerminalView::clipboardRead(view().terminal()), std::nullopt);
}

// A pager redraws itself when the window narrows; the alternate screen keeps the cells beyond the
// new width, which the view does not show. A copy of everything holds what shows: the long line
// (wrapped by the pager now) has its word once, not a second time from the cells cut off.
TEST_F(LocalProcessViewTest, ACopyInAPagerAfterTheWindowNarrowsHoldsWhatShows) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("long.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("first line\n" + QByteArray(110, 'b') + " GHOST cccc\nlast line\n");
    file.close();
    ASSERT_TRUE(view().processSizeChange(viewSize(148, 8)));
    start({"-c", "exec less '" + path + "'"});
    ASSERT_TRUE(screenShows(view(), "GHOST cccc")) << screenText(view());

    ASSERT_TRUE(view().processSizeChange(viewSize(94, 8)));
    // The word moves to the row the line wraps onto.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rowText(view(), 2).starts_with(std::string(16, 'b') + " GHOST"); }, patience))
        << screenText(view());
    view().selectAll();
    const std::string copied = view().getSelection().value_or(QString()).toStdString();
    ASSERT_NE(copied.find(" GHOST cccc"), std::string::npos) << copied;
    EXPECT_EQ(copied.find("GHOST"), copied.rfind("GHOST")) << copied;
}

// The test's working directory and home folder for a while, and the file URLs opened meanwhile.
class LinkSurroundings {
public:
    LinkSurroundings(const QString& workingDirectory, const QString& home)
        : m_directory(QDir::currentPath()), m_home(qgetenv("HOME")) {
        QDir::setCurrent(workingDirectory);
        qputenv("HOME", home.toLocal8Bit());
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    }
    ~LinkSurroundings() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        qputenv("HOME", m_home);
        QDir::setCurrent(m_directory);
    }
    // The URL that a Ctrl+click on the link after `label` opened, the label and its link printed
    // at the start of a row (once `ready` holds too); none when it opened nothing.
    std::optional<QUrl> openAfter(TerminalView& view, const std::string& label,
                                  const std::function<bool()>& ready = nullptr) {
        return openAt(view, label, int(label.size()) + 1, ready);
    }
    // The same for a Ctrl+click in column `col` of the row that starts with `start`.
    std::optional<QUrl> openAt(TerminalView& view, const std::string& start, int col,
                               const std::function<bool()>& ready = nullptr) {
        const std::string& label = start;
        std::optional<int> row;
        const bool shown = QTest::qWaitFor(
            [&] { return (row = screenRowStarting(view, label)).has_value(); }, patience);
        if (!shown || (ready && !QTest::qWaitFor(ready, patience))) {
            ADD_FAILURE() << "no row starts with " << label << ", or it was never ready:\n"
                          << screenText(view);
            return std::nullopt;
        }
        recorder.opened.clear();
        click(view, cell(view, col, *row), Qt::LeftButton, Qt::ControlModifier);
        if (recorder.opened.empty()) {
            return std::nullopt;
        }
        return recorder.opened.back();
    }

    UrlRecorder recorder;

private:
    static std::optional<int> screenRowStarting(TerminalView& view, const std::string& text) {
        Buffer& buffer = view.terminal().buffer();
        for (int row = 0; row < view.terminal().rows(); ++row) {
            // Not the rest of a command line that wrapped there.
            if (rowText(view, buffer.yDisp() + row).starts_with(text) &&
                !buffer.lines()[buffer.yDisp() + row].isWrapped()) {
                return row;
            }
        }
        return std::nullopt;
    }

    QString m_directory;
    QByteArray m_home;
};

// A folder holding an empty "tb.py".
struct FolderWithFile {
    FolderWithFile() {
        QFile file(folder.filePath(QStringLiteral("tb.py")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }
    std::string path() const { return folder.path().toStdString(); }
    QUrl file() const { return QUrl::fromLocalFile(folder.filePath(QStringLiteral("tb.py"))); }

    QTemporaryDir folder;
};

// A relative path on the screen names a file where the program in the terminal is, never in the
// application's own working directory (which holds a file of the same name here): where the
// program last said it is, else where the foreground job is, else where the shell is.
TEST_F(LocalProcessViewTest, ARelativePathInALinkOpensTheFileWhereTheProgramIs) {
    const FolderWithFile application, shell, job, pipeline, reported, home;
    LinkSurroundings links(application.folder.path(), home.folder.path());
    // An interactive shell runs each job in a process group of its own, in the foreground.
    start({"-i"});
    const auto foregroundGroup = [&] { return ::tcgetpgrp(view().process().childfd()); };
    // Each label printed by printf from its arguments, so that the command line does not show it.
    const auto run = [&](const std::string& command) { typeAtPrompt(command); };

    run("cd '" + shell.path() + "'; printf '%s %s\\n' shell: ./tb.py");
    EXPECT_EQ(links.openAfter(view(), "shell:"), shell.file());

    // Each job runs until Ctrl+C, in the foreground (a group that is not the shell's).
    const auto inForeground = [&](bool leaderEnded) {
        return [&, leaderEnded] {
            const pid_t group = foregroundGroup();
            return group != view().process().shellPid() &&
                   (!leaderEnded || !PseudoTerminalHelpers::processDirectory(group));
        };
    };
    run("(cd '" + job.path() + "' && printf '%s %s\\n' job: ./tb.py && exec sleep 60)");
    EXPECT_EQ(links.openAfter(view(), "job:", inForeground(false)), job.file());
    view().send(QStringLiteral("\x03")); // Ctrl+C

    // The group's first process has ended; one that lives on names the directory.
    run("true | (cd '" + pipeline.path() +
        "' && printf '%s %s\\n' pipe: ./tb.py && exec sleep 60)");
    EXPECT_EQ(links.openAfter(view(), "pipe:", inForeground(true)), pipeline.file());
    view().send(QStringLiteral("\x03")); // Ctrl+C

    run("printf '\\033]7;file://elsewhere.invalid%s\\007%s %s\\n' '" + reported.path() +
        "' remote: ./tb.py");
    EXPECT_EQ(links.openAfter(view(), "remote:"), shell.file())
        << "a directory on another host names no file here";
    run("printf '\\033]7;file://localhost%s\\007%s %s\\n' '" + reported.path() +
        "' osc: ./tb.py:12");
    EXPECT_EQ(links.openAfter(view(), "osc:"), reported.file());

    run("printf '%s %s\\n' home: \\~/tb.py absolute: '" + application.path() + "/tb.py'");
    EXPECT_EQ(links.openAfter(view(), "home:"), home.file());
    EXPECT_EQ(links.openAfter(view(), "absolute:"), application.file());
}

// grep -rn names each match "path:line:text", and the link runs on over the text: a Ctrl+click
// on it opens the file the path names, in the folder grep ran in.
TEST_F(LocalProcessViewTest, AGrepMatchOpensTheFileItNames) {
    const FolderWithFile application, home;
    QTemporaryDir project;
    ASSERT_TRUE(QDir(project.path()).mkpath(QStringLiteral("sub/deep")));
    const QString notes = project.filePath(QStringLiteral("sub/deep/notes.txt"));
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("zq7 here\n");
    file.close();
    LinkSurroundings links(application.folder.path(), home.folder.path());
    start({"-c", "cd '" + project.path() + "' && grep -rn zq7 . && exec sleep 60"});
    // The click is on the matched text, after the line number.
    EXPECT_EQ(links.openAfter(view(), "./sub/deep/notes.txt:1:"), QUrl::fromLocalFile(notes));
}

// A row that reaches near the right edge looks continued by the next one, which may only be the
// next line: a path printed after a long line was glued to its last word, and a Ctrl+click on it
// opened nothing. A link across such rows stands where its joined text opens something (a URL,
// or a path the program broke with a newline, its tail indented); otherwise the row's own text is
// the link, and it is what the hover underlines.
TEST_F(LocalProcessViewTest, ALinkJoinedOverTwoLinesStandsOnlyWhereItOpens) {
    const FolderWithFile application, home;
    QTemporaryDir project;
    const QDir dir(project.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("sub/deep")) && dir.mkpath(QStringLiteral("g")));
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(QStringLiteral("sub/deep/notes.txt"), "zq7 here\n");
    // Its grep line ends in column 133: "g/a_long.txt:1:" and 119 characters.
    std::string longMatch = "WORD";
    for (int i = 0; i < 18; ++i) {
        longMatch += " lorem";
    }
    write(QStringLiteral("g/a_long.txt"), QByteArray::fromStdString(longMatch + " ending\n"));
    write(QStringLiteral("g/b_short.txt"), "WORD\n");
    const std::string url = "https://example.com/" + std::string(120, 'p') + "q/rest.html";
    const QUrl notes = QUrl::fromLocalFile(dir.filePath(QStringLiteral("sub/deep/notes.txt")));
    LinkSurroundings links(application.folder.path(), home.folder.path());
    ASSERT_TRUE(view().processSizeChange(viewSize(148, 30)));
    start({"-c", "cd '" + project.path() + "' && printf '%s\\n' " + QString(140, QLatin1Char('x')) +
                     " ./sub/deep/notes.txt:1:zq7"
                     " && grep -n WORD g/a_long.txt g/b_short.txt"
                     " && printf '%s\\n' see\\ " +
                     QString::fromStdString(url.substr(0, 140)) + " '  " +
                     QString::fromStdString(url.substr(140)) + "' " +
                     QString(132, QLatin1Char('y')) + "\\ ./sub/de '  ep/notes.txt' " +
                     QString(140, QLatin1Char('z')) + " ./sub/none.txt:1:q && exec sleep 60"});
    struct Case {
        const char* name;
        std::string rowStart;
        int col;
        std::optional<QUrl> opened;
        // The link's columns on the row clicked, when it holds that row only.
        std::optional<ColumnRange> rowOnly;
    };
    const Case cases[] = {
        {"a path after a long line", "./sub/deep/notes.txt:1:zq7", 3, notes, ColumnRange{0, 26}},
        {"a grep match after a long one", "g/b_short.txt:1:WORD", 2,
         QUrl::fromLocalFile(dir.filePath(QStringLiteral("g/b_short.txt"))), ColumnRange{0, 20}},
        {"a broken URL, its first row", "see https://", 10, QUrl(QString::fromStdString(url)), {}},
        {"a broken URL, its second row", "  q/rest.html", 5, QUrl(QString::fromStdString(url)), {}},
        {"a broken path, its first row", "yyyy", 137, notes, {}},
        {"a broken path, its second row", "  ep/notes.txt", 4, notes, {}},
        {"neither the join nor the row opens", "./sub/none.txt:1:q", 3, std::nullopt, {}},
    };
    ASSERT_TRUE(screenShows(view(), "./sub/none.txt:1:q")) << screenText(view());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(links.openAt(view(), c.rowStart, c.col), c.opened) << screenText(view());
        if (c.rowOnly) {
            const std::optional<std::vector<LinkMatch::RowRange>>& range =
                view().linkHighlightRange();
            EXPECT_EQ(range ? range->size() : 0u, 1u);
            if (range && range->size() == 1u) {
                EXPECT_TRUE(rowText(view(), range->front().row).starts_with(c.rowStart));
                EXPECT_EQ(range->front().range, *c.rowOnly);
            }
        }
    }
}

// A detected path may run on over the words after it (blanks and punctuation that paths may hold):
// the link that opens is the shortest path it starts with, before a blank or trailing
// punctuation, that names a file or folder, however many words follow. The hover underlines just
// that path, and the cells after it hold links of their own, from the next word on: each path of
// a command line opens from its own cells, and one that names nothing opens nothing.
TEST_F(LocalProcessViewTest, APathFollowedByWordsOpensThePathItStartsWith) {
    const FolderWithFile application, home;
    QTemporaryDir project;
    const QDir dir(project.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("sub")) && dir.mkpath(QStringLiteral("bin")) &&
                dir.mkpath(QStringLiteral("src")));
    for (const char* name : {"top.txt", "sub/bad.c", "bin/tool", "src/main.c", "src/util.c"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name;
    }
    const std::string folder = project.path().toStdString();
    const auto file = [&](const char* name) {
        return std::optional(QUrl::fromLocalFile(dir.filePath(QString::fromUtf8(name))));
    };
    // The tool's path followed by that many words, after a label.
    const auto toolWith = [&](int words) {
        std::string line = "w" + std::to_string(words) + ": " + folder + "/bin/tool";
        for (int word = 0; word < words; ++word) {
            line += " -" + std::string(1, char('a' + word));
        }
        return line;
    };
    const std::string make = "cd " + folder + " && make && make install && make check";
    const std::string two = "two: " + folder + "/top.txt " + folder + "/sub/bad.c";
    const std::string lines[] = {folder + "/bin/tool -il",
                                 folder + "/top.txt -il",
                                 "cd " + folder + "/sub && make",
                                 "./sub/bad.c; next",
                                 "see ./top.txt.",
                                 "./sub/none.c -x",
                                 toolWith(0),
                                 toolWith(7),
                                 toolWith(8),
                                 toolWith(20),
                                 make,
                                 "pair: ./top.txt sub/bad.c",
                                 "cc -o tool src/main.c src/util.c",
                                 "three: ./top.txt ./gone/ sub/bad.c",
                                 two};
    QString printed;
    for (const std::string& line : lines) {
        printed += " '" + QString::fromStdString(line) + "'";
    }
    LinkSurroundings links(application.folder.path(), home.folder.path());
    ASSERT_TRUE(view().processSizeChange(viewSize(int(toolWith(20).size()) + 10, 30)));
    start({"-c", QString::fromStdString("cd '" + folder + "' && printf '%s\\n'") + printed +
                     " && exec sleep 60"});
    const int length = int(folder.size());
    struct Case {
        const char* name;
        std::string rowStart;
        int col;
        std::optional<QUrl> opened;
        // The columns underlined on the row (the path alone).
        std::optional<ColumnRange> underlined;
    };
    const auto tool = [&](int words) {
        const int start = int(toolWith(words).find(folder));
        return Case{"a path followed by words", toolWith(words), start + 2, file("bin/tool"),
                    ColumnRange{start, start + length + 9}};
    };
    const Case cases[] = {
        {"a command line as ps shows it", folder + "/bin/tool -il", 3, file("bin/tool"),
         ColumnRange{0, length + 9}},
        {"its options", folder + "/bin/tool -il", length + 11, std::nullopt, std::nullopt},
        {"a file's command line", folder + "/top.txt -il", 3, file("top.txt"),
         ColumnRange{0, length + 8}},
        {"a folder before &&", "cd " + folder, 5, file("sub"), ColumnRange{3, length + 7}},
        {"a file before a semicolon", "./sub/bad.c;", 3, file("sub/bad.c"), ColumnRange{0, 11}},
        {"a file ending a sentence", "see ./top.txt.", 6, file("top.txt"), ColumnRange{4, 13}},
        {"no path that names anything", "./sub/none.c -x", 3, std::nullopt, std::nullopt},
        tool(0),
        tool(7),
        tool(8),
        tool(20),
        {"a folder before three commands", make, 5, std::optional(QUrl::fromLocalFile(dir.path())),
         ColumnRange{3, 3 + length}},
        {"the first of two paths", "pair: ", 8, file("top.txt"), ColumnRange{6, 15}},
        {"the second of two paths", "pair: ", 18, file("sub/bad.c"), ColumnRange{16, 25}},
        {"a compiler's first source", "cc -o", 12, file("src/main.c"), ColumnRange{11, 21}},
        {"a compiler's second source", "cc -o", 25, file("src/util.c"), ColumnRange{22, 32}},
        {"the first of three paths", "three: ", 9, file("top.txt"), ColumnRange{7, 16}},
        {"a path that names nothing among them", "three: ", 20, std::nullopt, std::nullopt},
        {"the third of three paths", "three: ", 28, file("sub/bad.c"), ColumnRange{25, 34}},
        {"the first of two absolute paths", "two: ", 6, file("top.txt"),
         ColumnRange{5, 5 + length + 8}},
        {"the second of two absolute paths", "two: ", int(two.size()) - 3, file("sub/bad.c"),
         ColumnRange{5 + length + 9, int(two.size())}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.rowStart);
        EXPECT_EQ(links.openAt(view(), c.rowStart, c.col), c.opened) << screenText(view());
        if (c.underlined) {
            const std::optional<std::vector<LinkMatch::RowRange>>& range =
                view().linkHighlightRange();
            EXPECT_EQ(range ? range->size() : 0u, 1u);
            if (range && range->size() == 1u) {
                EXPECT_EQ(range->front().range, *c.underlined);
            }
        }
    }
}

// A program that reports its directory (OSC 7) and exits leaves it behind: the shell it returns to
// is elsewhere, and relative links are its. A directory the shell reports itself serves while the
// shell has the terminal.
TEST_F(LocalProcessViewTest, ADirectoryReportedByAProgramThatLeftTheForegroundIsNotUsed) {
    const FolderWithFile application, home, shop;
    const QDir sub(shop.folder.filePath(QStringLiteral("sub")));
    ASSERT_TRUE(QDir(shop.folder.path()).mkpath(QStringLiteral("sub")));
    QFile inSub(sub.filePath(QStringLiteral("tb.py")));
    ASSERT_TRUE(inSub.open(QIODevice::WriteOnly));
    const QUrl subFile = QUrl::fromLocalFile(sub.filePath(QStringLiteral("tb.py")));
    LinkSurroundings links(application.folder.path(), home.folder.path());
    // An interactive shell runs each job in a process group of its own, in the foreground.
    start({"-i"});
    const auto run = [&](const std::string& command) { typeAtPrompt(command); };
    const auto reported = [&](const QDir& dir) {
        return QTest::qWaitFor(
            [&] {
                const std::optional<std::string>& directory =
                    view().terminal().hostCurrentDirectory();
                return directory && directory->ends_with(dir.path().toStdString());
            },
            patience);
    };
    const QString release = shop.folder.filePath(QStringLiteral("release"));
    ASSERT_EQ(::mkfifo(release.toLocal8Bit().constData(), 0600), 0);
    run("cd '" + shop.path() + "'");
    // The job reports its directory and waits, in the foreground, until it is released.
    run("sh -c 'printf \"\\033]7;file://localhost%s/sub\\007\" \"$PWD\"; read x < release'");
    ASSERT_TRUE(reported(sub));
    QFile fifo(release);
    ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
    fifo.write("\n");
    fifo.close();
    run("printf '%s %s\\n' after: ./tb.py");
    EXPECT_EQ(links.openAfter(view(), "after:"), shop.file());

    run("printf '\\033]7;file://localhost%s/sub\\007' \"$PWD\"; printf '%s %s\\n' own: ./tb.py");
    EXPECT_EQ(links.openAfter(view(), "own:"), subFile);
}

// Where no directory of the program can be read, a relative path opens nothing; a view that never
// ran a program finds it in the application's directory.
TEST_F(LocalProcessViewTest, ARelativePathOpensNothingWhereTheProgramCannotBeFound) {
    const FolderWithFile application, home;
    LinkSurroundings links(application.folder.path(), home.folder.path());
    view().feed("never: ./tb.py\r\n");
    EXPECT_EQ(links.openAfter(view(), "never:"), application.file());

    start({"-c", "printf '%s %s\\n' ended: ./tb.py"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.terminations > 0; }, patience));
    EXPECT_EQ(links.openAfter(view(), "ended:"), std::nullopt);
}

} // namespace
