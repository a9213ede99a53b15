// What the view does for the program in its terminal and for its host: the bell, titles, focus
// and window-size reports, and opening links.

#include "DiagnosticsCapture.h"
#include "QtExecutor.h"
#include "UrlRecorder.h"
#include "ViewFixture.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

QWidget* visualBellFlash(TerminalView& view) {
    return view.findChild<QWidget*>(QStringLiteral("visualBell"));
}

TEST(Bell, EachStyleRingsItsWay) {
    struct Case {
        BellStyle style;
        bool sound;
        bool flash;
    };
    const Case cases[] = {
        {BellStyle::none, false, false},
        {BellStyle::sound, true, false},
        {BellStyle::visual, false, true},
        {BellStyle::soundAndVisual, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tagName(c.style).toStdString());
        ViewFixture f;
        f.view().setBellStyle(c.style);
        bool flashBeforeSound = false;
        f.host.onBell = [&] { flashBeforeSound = visualBellFlash(f.view()) != nullptr; };
        f.feed("\a");
        EXPECT_EQ(f.host.calls == std::vector<std::string>{"bell"}, c.sound);
        EXPECT_FALSE(flashBeforeSound) << "the sound comes first";
        QWidget* flash = visualBellFlash(f.view());
        EXPECT_EQ(flash != nullptr, c.flash);
        if (flash != nullptr) {
            EXPECT_EQ(flash->geometry(), f.view().rect()) << "over the whole view";
            // The flash lasts 0.2 s, then it is gone.
            EXPECT_TRUE(QTest::qWaitFor([&] { return visualBellFlash(f.view()) == nullptr; }));
        }
    }
}

TEST(Bell, BellsDuringAFlashRestartItAndSoundOnceAPeriod) {
    struct Case {
        BellStyle style;
        int sounds;
        bool flash;
    };
    const Case cases[] = {
        {BellStyle::sound, 1, false},
        {BellStyle::visual, 0, true},
        {BellStyle::soundAndVisual, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tagName(c.style).toStdString());
        ViewFixture f;
        f.view().setBellStyle(c.style);
        const auto sounds = [&] {
            return int(std::count(f.host.calls.begin(), f.host.calls.end(), "bell"));
        };
        f.feed(std::string(10000, '\a'));
        EXPECT_EQ(sounds(), c.sounds);
        EXPECT_EQ(f.view().findChildren<QWidget*>(QStringLiteral("visualBell")).size(),
                  c.flash ? 1 : 0);
        f.clock.advance(TerminalView::bellPeriod - 1ms);
        f.feed("\a");
        EXPECT_EQ(sounds(), c.sounds) << "within the period of the last sound";
        f.clock.advance(1ms);
        f.feed("\a");
        EXPECT_EQ(sounds(), c.sounds * 2) << "a period after it";
        EXPECT_EQ(f.view().findChildren<QWidget*>(QStringLiteral("visualBell")).size(),
                  c.flash ? 1 : 0);
    }
}

TEST(QtExecutor, ACancelledTaskStopsItsTimer) {
    QObject context;
    QtExecutor executor(&context);
    bool ran = false;
    TaskHandle handle;
    for (int i = 0; i < 10000; ++i) {
        handle.cancel();
        handle = executor.postAfter(std::chrono::seconds(15), [&] { ran = true; });
    }
    EXPECT_EQ(context.findChildren<QTimer*>().size(), 1);
    handle.cancel();
    EXPECT_TRUE(context.findChildren<QTimer*>().isEmpty());
    handle = executor.postAfter(std::chrono::milliseconds(1), [&] { ran = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }));
}

TEST(Bell, StylesByTagName) {
    EXPECT_EQ(bellStyleFromTagName("soundAndVisual"), BellStyle::soundAndVisual);
    EXPECT_EQ(bellStyleFromTagName("none"), BellStyle::none);
    EXPECT_EQ(bellStyleFromTagName("Sound"), std::nullopt) << "the display name is no tag";
    EXPECT_EQ(bellStyleFromTagName(""), std::nullopt);
    EXPECT_EQ(displayName(BellStyle::soundAndVisual), "Sound and Visual");
}

TEST(HostOperations, TitlesSetByTheProgramReachTheHost) {
    ViewFixture f;
    f.feed("\x1b]2;make test\x07\x1b]0;vim note.txt\x1b\\\x1b]1;icon only\x07");
    EXPECT_EQ(f.host.calls, (std::vector<std::string>{"title make test", "title vim note.txt"}))
        << "an icon title is not the window's";
}

TEST(HostOperations, FocusIsReportedWhenTheProgramAsks) {
    ViewFixture f;
    const auto focus = [&](QEvent::Type type, Qt::FocusReason reason) {
        f.host.clearSent();
        QFocusEvent event(type, reason);
        QCoreApplication::sendEvent(&f.view(), &event);
        return f.host.sent;
    };
    EXPECT_EQ(focus(QEvent::FocusIn, Qt::MouseFocusReason), "");
    EXPECT_TRUE(f.view().terminalHasFocus());
    f.feed("\x1b[?1004h");
    EXPECT_EQ(focus(QEvent::FocusOut, Qt::MouseFocusReason), "\x1b[O");
    EXPECT_FALSE(f.view().terminalHasFocus());
    EXPECT_EQ(focus(QEvent::FocusIn, Qt::TabFocusReason), "\x1b[I");
    // The window going to the back and coming forward is no focus change of the view.
    EXPECT_EQ(focus(QEvent::FocusOut, Qt::ActiveWindowFocusReason), "");
    EXPECT_EQ(focus(QEvent::FocusIn, Qt::ActiveWindowFocusReason), "");
    // With 8-bit controls the report starts with the one-byte CSI.
    f.feed("\x1b G");
    EXPECT_EQ(focus(QEvent::FocusOut, Qt::MouseFocusReason), "\x9bO");
}

// A window of its own, shown and made active: the view's window goes to the back.
struct OtherWindow {
    QWidget widget;
    bool activated = false;
    OtherWindow() {
        widget.resize(100, 100);
        widget.show();
        widget.activateWindow();
        activated = QTest::qWaitForWindowActive(&widget);
    }
};

// Another window made active takes the keys from the terminal as surely as another widget of its
// own window does: vim's FocusGained and tmux's focus-events hear of both, once each. A program
// that asks for reports while the window is in the back learns that at once.
TEST(HostOperations, FocusIsReportedWhenTheWindowIsLeftAndActivatedAgain) {
    FocusedView shown;
    ASSERT_TRUE(shown.activated);
    ViewFixture& f = shown.fixture;
    f.feed("\x1b[?1004h");
    f.host.clearSent();
    const OtherWindow other;
    ASSERT_TRUE(other.activated);
    EXPECT_EQ(f.host.sent, "\x1b[O");
    EXPECT_FALSE(f.view().terminalHasFocus());

    f.feed("\x1b[?1004l\x1b[?1004h");
    EXPECT_EQ(f.host.sent, "\x1b[O\x1b[O") << "reports turned on in the back";

    f.host.clearSent();
    shown.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown.window));
    EXPECT_EQ(f.host.sent, "\x1b[I");
    EXPECT_TRUE(f.view().terminalHasFocus());
}

// The window's activation is reported by itself, not only through the focus events that come
// with it: the view, a widget inside the window, hears of it as the window's activation or
// deactivation (ActivationChange reaches the window alone). Here its focus events are kept from
// it.
TEST(HostOperations, FocusIsReportedWhenOnlyTheWindowsActivationChanges) {
    struct FocusEventsKept : QObject {
        bool eventFilter(QObject*, QEvent* event) override {
            return event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut;
        }
    } focusEventsKept;
    FocusedView shown;
    ASSERT_TRUE(shown.activated);
    ViewFixture& f = shown.fixture;
    ASSERT_TRUE(f.view().terminalHasFocus());
    f.feed("\x1b[?1004h");
    f.view().installEventFilter(&focusEventsKept);
    f.host.clearSent();
    const OtherWindow other;
    ASSERT_TRUE(other.activated);
    EXPECT_EQ(f.host.sent, "\x1b[O");

    f.host.clearSent();
    shown.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown.window));
    EXPECT_EQ(f.host.sent, "\x1b[I");
}

TEST(WindowReports, ProgramsLearnTheSizeInCellsAndPixels) {
    ViewFixture f;
    const QSizeF cell = f.view().cellDimension();
    const std::string h = std::to_string(int(cell.height()));
    const std::string w = std::to_string(int(cell.width()));
    const std::string areaH = std::to_string(std::llround(cell.height() * 25));
    const std::string areaW = std::to_string(std::llround(cell.width() * 80));
    struct Case {
        const char* request;
        std::string reply;
    };
    const Case cases[] = {
        {"\x1b[18t", "\x1b[8;25;80t"},
        {"\x1b[14t", "\x1b[4;" + areaH + ";" + areaW + "t"},
        {"\x1b[16t", "\x1b[6;" + h + ";" + w + "t"},
        {"\x1b[8;10;20t", ""}, // a program cannot resize the window
        {"\x1b G\x1b[14t", "\x9b"
                           "4;" +
                               areaH + ";" + areaW + "t"},
        {"\x1b G\x1b[16t", "\x9b"
                           "6;" +
                               h + ";" + w + "t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request + 1);
        f.feed("\x1b F"); // 7-bit replies
        f.host.clearSent();
        f.feed(c.request);
        EXPECT_EQ(f.host.sent, c.reply);
    }
    EXPECT_EQ(f.terminal().cols(), 80);
}

TEST(WindowReports, ResizeRequestsAreLoggedWithoutFloodingOrWaiting) {
    DiagnosticsCapture capture;
    capture.freeze(true); // the whole flood arrives at one instant
    ViewFixture f;
    std::string flood;
    for (int i = 0; i < 100'000; ++i) {
        flood += "\x1b[4;1;1t";
    }
    f.feed(flood);
    // A burst of lines, the rest counted; written through the diagnostics' non-blocking writer,
    // never to a standard output that may be a pipe nobody drains.
    ASSERT_EQ(capture.captured().size(), size_t(DiagnosticSite::burst));
    EXPECT_EQ(capture.captured().front(), "Request to resize to 1x1");

    capture.advance(DiagnosticSite::interval);
    f.feed("\x1b[4;300;400t");
    EXPECT_EQ(capture.captured().size(), size_t(DiagnosticSite::burst) + 2);
    EXPECT_EQ(capture.captured().at(DiagnosticSite::burst),
              "Info: 99990 similar diagnostic lines suppressed");
    EXPECT_EQ(capture.captured().back(), "Request to resize to 400x300");
    EXPECT_EQ(f.terminal().cols(), 80) << "a program cannot resize the window";
}

TEST(Links, AHostWithoutItsOwnLinkHandlingOpensThemWithTheSystem) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("main.c"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    UrlRecorder recorder;
    for (const char* scheme : {"https", "file"}) {
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
    }
    ViewFixture f;
    f.host.requestOpenLink(f.view(), QStringLiteral("https://example.com/a?b=c"), {});
    f.host.requestOpenLink(f.view(), source + ":12:3", {});
    f.host.requestOpenLink(f.view(), dir.filePath(QStringLiteral("missing.c")), {});
    for (const char* scheme : {"https", "file"}) {
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    EXPECT_EQ(recorder.opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/a?b=c")),
                                            QUrl::fromLocalFile(source)}))
        << "text that names nothing opens nothing";
}

// The URL a link's text opens, if any.
std::optional<QUrl> urlOf(const std::optional<LinkTarget>& target) {
    return target ? std::optional(target->url) : std::nullopt;
}

TEST(Links, WhatALinksTextOpens) {
    const QString cwd = QDir::currentPath();
    const QString home = QDir::homePath();
    const auto exists = [&](const QString& path) {
        return path == cwd + "/src/main.c" || path == "src/main.c" || path == "main.c" ||
               path == home + "/notes.txt" || path == "/etc/hosts";
    };
    struct Case {
        const char* link;
        std::optional<QUrl> url;
    };
    const QUrl mainC = QUrl::fromLocalFile(cwd + "/src/main.c");
    const Case cases[] = {
        {"https://example.com/x", QUrl("https://example.com/x")},
        {"mailto:someone@example.com", QUrl("mailto:someone@example.com")},
        {"https://nothing.invalid/", QUrl("https://nothing.invalid/")},
        {"/etc/hosts", QUrl::fromLocalFile("/etc/hosts")},
        {"~/notes.txt", QUrl::fromLocalFile(home + "/notes.txt")},
        {"src/main.c:12", mainC},
        {"src/main.c:12:3", mainC},
        {"src/main.c:12:", mainC},
        {"main.c:7", QUrl::fromLocalFile(cwd + "/main.c")},
        {"no such thing", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(TerminalView::defaultLinkURL(QString::fromUtf8(c.link), exists), c.url);
    }
}

// With a directory given (the program's), a relative path is found there and nowhere else; with
// none it names no file. Absolute paths, "~" and URLs read as before.
TEST(Links, ARelativePathIsFoundInTheDirectoryGiven) {
    const QString home = QDir::homePath();
    const auto exists = [&](const QString& path) {
        return path == "/work/src/main.c" || path == "/work" || path == "main.c" ||
               path == home + "/notes.txt" || path == "/etc/hosts";
    };
    struct Case {
        const char* link;
        std::optional<QString> directory;
        std::optional<QUrl> url;
    };
    const QUrl mainC = QUrl::fromLocalFile("/work/src/main.c");
    const Case cases[] = {
        {"src/main.c:12:3", "/work", mainC},
        {"main.c", "/work", std::nullopt},
        {"main.c", std::nullopt, std::nullopt},
        {"", "/work", std::nullopt},
        {"/etc/hosts", std::nullopt, QUrl::fromLocalFile("/etc/hosts")},
        {"~/notes.txt", "/work", QUrl::fromLocalFile(home + "/notes.txt")},
        {"https://example.com/x", std::nullopt, QUrl("https://example.com/x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " in " + c.directory.value_or("none").toStdString());
        EXPECT_EQ(urlOf(TerminalView::linkTargetIn(QString::fromUtf8(c.link), c.directory,
                                                   LinkResolution::open, exists)),
                  c.url);
    }
}

// One question about a link's text looks for few paths, each a file-system call on a disk that can
// hang: sixty ":1" parts named sixty-one. A path followed by words is looked for before the longer
// texts that take the words in. While the pointer only passes over a link, no other user's home is
// looked up.
TEST(Links, AQuestionAboutALinksTextLooksForFewPaths) {
    std::vector<std::string> looked;
    const auto exists = [&](const QString& path) {
        looked.push_back(path.toStdString());
        return false;
    };
    QString lineNumbers = QStringLiteral("./a");
    for (int i = 0; i < 60; ++i) {
        lineNumbers += QStringLiteral(":1");
    }
    // A command line of twenty words: the text, then its shortest prefixes.
    QString command = QStringLiteral("bin/none");
    std::vector<std::string> commandPaths;
    for (int word = 0; word < 20; ++word) {
        commandPaths.push_back("/work/" + command.toStdString());
        command += QStringLiteral(" -") + QChar(u'a' + word);
    }
    commandPaths.insert(commandPaths.begin(), "/work/" + command.toStdString());
    commandPaths.resize(size_t(TerminalView::linkPathChecks));
    struct Case {
        QString link;
        LinkResolution resolution;
        std::vector<std::string> looked;
    };
    const Case cases[] = {
        {lineNumbers + ":x", LinkResolution::open,
         [&] {
             std::vector<std::string> longestFirst;
             for (int parts = 59; parts > 59 - TerminalView::linkPathChecks; --parts) {
                 longestFirst.push_back("/work/" + lineNumbers.left(3 + 2 * parts).toStdString());
             }
             return longestFirst;
         }()},
        {command, LinkResolution::hover, commandPaths},
        {QStringLiteral("~root/notes.txt"), LinkResolution::open, {"/root/notes.txt"}},
        {QStringLiteral("~root/notes.txt"), LinkResolution::hover, {}},
        {QStringLiteral("~root/notes.txt x"), LinkResolution::hover, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        looked.clear();
        EXPECT_EQ(TerminalView::linkTargetIn(c.link, QStringLiteral("/work"), c.resolution, exists),
                  std::nullopt);
        EXPECT_EQ(looked, c.looked);
    }
}

// grep -n prints "path:line:text" and compilers "path:line:col: message"; the link runs on over
// the text after the line number, and opens the file its longest such path names, looked for in
// the program's directory. A folder's real files, since a name may hold ":1:" itself.
TEST(Links, APathFollowedByALineNumberAndTextOpensItsFile) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir dir(folder.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("sub/deep")));
    for (const char* name : {"sub/deep/notes.txt", "sub/a.c", "sub/odd", "sub/odd:1:name.txt",
                             "sub/whole", "sub/whole:2:file"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name;
    }
    const auto file = [&](const char* name) {
        return std::optional<QUrl>(QUrl::fromLocalFile(dir.filePath(QString::fromUtf8(name))));
    };
    struct Case {
        const char* link;
        std::optional<QUrl> url;
    };
    const Case cases[] = {
        {"./sub/deep/notes.txt:1:zq7", file("sub/deep/notes.txt")},
        {"sub/a.c:3:5:warning", file("sub/a.c")},
        {"sub/odd:1:name.txt:4:hit", file("sub/odd:1:name.txt")},
        {"sub/odd:1:gone.txt:4:hit", file("sub/odd")},
        {"sub/none.c:3:text", std::nullopt},
        {"sub/a.c:x:text", std::nullopt},
        {"sub/whole:2:file", file("sub/whole:2:file")},
        {"sub/a.c:7", file("sub/a.c")},
        {"https://example.com/a.c:1:b", QUrl("https://example.com/a.c:1:b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(urlOf(TerminalView::linkTargetIn(QString::fromUtf8(c.link), folder.path())),
                  c.url);
    }
}

} // namespace
