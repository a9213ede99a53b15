// Typing into an agent tab's terminal on a real X server, the way a user does: key presses go
// to the X server (XTest, through xdotool), reach the window with the input focus and pass
// through the platform's key events, the view's key handling and the pseudo-terminal to the
// shell's line editor and to a full-screen editor. What they did is read back from files the
// programs write.

#include "ContentUnavailableView.h"
#include "HubStatusBanner.h"
#include "TabChip.h"
#include "UserOnX11.h"
#include "WindowManagerOnX11.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QPointer>
#include <QScrollArea>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>

#include <cerrno>
#include <csignal>
#include <functional>

using cavrel::NavItem;
using cavrel::test::closeAsTheWindowManagerDoes;
using cavrel::test::terminalText;
using cavrel::test::waitUntil;

namespace {

using TypingOnX11 = cavrel::test::UserOnX11;

// What a user types right after clicking an agent button, after coming back to Agents from a
// hub screen, or after clicking the row of Agents shown, goes to the tab's shell: not to the
// button (where a space or Return would open another tab) nor to the sidebar (where a letter
// would jump to another screen).
TEST_F(TypingOnX11, KeysTypedAfterTheClicksThatShowATerminalReachItsShell) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
    ASSERT_NO_FATAL_FAILURE(startApplication("/bin/sh"));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QPushButton* agent = window->toolbar()->buttons().value(0);
    ASSERT_TRUE(agent && agent->isEnabled());

    // Clicked and typed at once: the keys wait on the X server while the tab opens.
    click(agent, agent->rect().center());
    type(QStringLiteral("echo ok > f.txt"));
    keys({"Return"});
    EXPECT_TRUE(waitForFile(QStringLiteral("f.txt"), "ok\n"));
    EXPECT_EQ(appState->terminalSessions().tabs().size(), 1);

    clickSidebar(NavItem::rules);
    ASSERT_TRUE(waitUntil([&] { return window->selection() == NavItem::rules; }));
    clickSidebar(NavItem::terminals);
    type(QStringLiteral("echo back > g.txt"));
    keys({"Return"});
    EXPECT_TRUE(waitForFile(QStringLiteral("g.txt"), "back\n"));
    EXPECT_EQ(window->selection(), NavItem::terminals);
    EXPECT_EQ(appState->terminalSessions().tabs().size(), 1);
    EXPECT_EQ(QApplication::focusWidget(), shownTerminal());

    clickSidebar(NavItem::terminals);
    type(QStringLiteral("echo again > s.txt"));
    keys({"Return"});
    EXPECT_TRUE(waitForFile(QStringLiteral("s.txt"), "again\n"));
    EXPECT_EQ(window->selection(), NavItem::terminals);
    EXPECT_EQ(QApplication::focusWidget(), shownTerminal());
}

// Closing a tab in the background, or a click on the tab strip, leaves the keys with the
// shown tab's shell.
TEST_F(TypingOnX11, KeysTypedAfterClosingAnotherTabReachTheShownShell) {
    ASSERT_NO_FATAL_FAILURE(openFocusedTab("/bin/sh"));
    QPushButton* codex = window->toolbar()->buttons().value(1);
    click(codex, codex->rect().center());
    ASSERT_TRUE(waitUntil([&] {
        return shownTerminal() && shownTerminal() != &terminal() &&
               QApplication::focusWidget() == shownTerminal();
    }));

    cavrel::TabChip* background = window->terminalTabs()->chips().value(0);
    click(background->closeButton(), background->closeButton()->rect().center());
    ASSERT_TRUE(waitUntil([&] { return appState->terminalSessions().tabs().size() == 1; }));
    type(QStringLiteral("echo typed-after-close > h.txt"));
    keys({"Return"});
    EXPECT_TRUE(waitForFile(QStringLiteral("h.txt"), "typed-after-close\n"));

    QScrollArea* strip = window->terminalTabs()->strip();
    click(strip->viewport(), QPoint(2, 2));
    type(QStringLiteral("echo after-the-strip > i.txt"));
    keys({"Return"});
    EXPECT_TRUE(waitForFile(QStringLiteral("i.txt"), "after-the-strip\n"));
    EXPECT_EQ(QApplication::focusWidget(), shownTerminal());
}

// Two windows show the same tabs; the second is on a hub screen while the first, where the user
// typed last, is closed. Back on Agents in the second window, by a click or a double click, the
// terminal it was handed takes the keys, whichever window closes, however many tabs there are
// and whatever windows came and went before in the session.
TEST_F(TypingOnX11, KeysTypedOnAgentsAfterTheOtherWindowClosedReachTheHandedOverShell) {
    ASSERT_NO_FATAL_FAILURE(openFocusedTab("/bin/sh"));
    QPointer<cavrel::ContentView> older = window.release();
    older->setAttribute(Qt::WA_DeleteOnClose);
    const auto shownIn = [](cavrel::ContentView* w) -> veldatron::LocalProcessTerminalView* {
        cavrel::TerminalTabView* tab = w->terminalTabs()->shownTab();
        return tab ? qobject_cast<veldatron::LocalProcessTerminalView*>(tab->terminalView())
                   : nullptr;
    };
    const auto clickScreen = [](cavrel::ContentView* w, NavItem item, int clicks = 1) {
        QListWidget* list = w->sidebar()->list();
        click(list->viewport(), list->visualItemRect(w->sidebar()->navItem(item)).center(), clicks);
        return waitUntil([&] { return w->selection() == item; });
    };
    const auto activate = [](cavrel::ContentView* w) {
        w->activateWindow();
        return QTest::qWaitForWindowActive(w);
    };

    struct Case {
        const char* name;
        bool newerWindowCloses;
        int tabs;
        NavItem hubScreen;
        int clicksOnAgents;
    };
    const Case cases[] = {
        {"the newer window closes, one tab", true, 1, NavItem::rules, 1},
        {"the older window closes, three tabs", false, 3, NavItem::rules, 1},
        {"the newer window closes again, five tabs", true, 5, NavItem::memory, 1},
        {"the older window closes again, five tabs", false, 5, NavItem::sessions, 1},
        {"the newer window closes, a double click on Agents", true, 5, NavItem::rules, 2},
        {"the older window closes, a double click on Agents", false, 6, NavItem::skills, 2},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        // Side by side, as the user arranged them: without a window manager nothing moves or
        // raises them.
        older->move(0, 0);
        older->resize(940, 700);
        ASSERT_TRUE(activate(older));
        ASSERT_TRUE(clickScreen(older, NavItem::terminals));
        while (appState->terminalSessions().tabs().size() < c.tabs) {
            const qsizetype before = appState->terminalSessions().tabs().size();
            QPushButton* agent = older->toolbar()->buttons().value(1);
            click(agent, agent->rect().center());
            ASSERT_TRUE(waitUntil(
                [&] { return appState->terminalSessions().tabs().size() == before + 1; }));
        }
        QPointer<cavrel::ContentView> newer = older->openNewWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(newer.data()));
        newer->move(960, 0);
        QPointer<cavrel::ContentView> closing = c.newerWindowCloses ? newer : older;
        QPointer<cavrel::ContentView> staying = c.newerWindowCloses ? older : newer;

        ASSERT_TRUE(activate(staying));
        ASSERT_TRUE(clickScreen(staying, c.hubScreen));
        // The user types in the other window's terminal, which that window takes on the click.
        ASSERT_TRUE(activate(closing));
        ASSERT_TRUE(clickScreen(closing, NavItem::terminals));
        ASSERT_TRUE(waitUntil([&] { return shownIn(closing) != nullptr; }));
        QPointer<veldatron::LocalProcessTerminalView> handed = shownIn(closing);
        click(handed, handed->rect().center());
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == handed.data(); }));
        type(QStringLiteral("echo before-%1-$((6*7))").arg(round));
        keys({"Return"});
        ASSERT_TRUE(waitUntil([&] {
            return terminalText(*handed).contains(QStringLiteral("\nbefore-%1-42\n").arg(round));
        })) << terminalText(*handed).toStdString();

        ASSERT_NO_FATAL_FAILURE(closeAsTheWindowManagerDoes(closing));
        ASSERT_TRUE(waitUntil([&] { return closing.isNull(); }));
        ASSERT_TRUE(handed) << "the closed window hands its terminals over";
        EXPECT_EQ(handed->window(), staying.data());

        // A click on Agents in the remaining window, and the keys typed next reach the shell.
        ASSERT_TRUE(clickScreen(staying, NavItem::terminals, c.clicksOnAgents));
        ASSERT_TRUE(waitUntil([&] { return staying->isActiveWindow(); }));
        EXPECT_EQ(shownIn(staying), handed.data());
        type(QStringLiteral("echo back-on-agents-%1").arg(round));
        keys({"Return"});
        EXPECT_TRUE(waitUntil([&] {
            return terminalText(*handed).contains(
                QStringLiteral("\nback-on-agents-%1\n").arg(round));
        })) << terminalText(*handed).toStdString();
        EXPECT_EQ(QApplication::focusWidget(), handed.data());
        older = staying;
    }
    window.reset(older.data());
}

// Retry only starts the hub again: what the user types after clicking it reaches the shown
// tab's shell, not the first agent button (where a blank opened one more tab and the rest of
// the line ran in its shell).
TEST_F(TypingOnX11, KeysTypedAfterRetryReachTheShownShell) {
    // A hub that exits when idle, as a real one can crash.
    environment.set("FAKE_CAVREL_IDLE_EXIT_S", "2");
    ASSERT_NO_FATAL_FAILURE(openFocusedTab("/bin/sh"));
    environment.set("FAKE_CAVREL_IDLE_EXIT_S", "120");
    const quint16 port = appState->hubManager().status().baseURL.port();
    ASSERT_TRUE(waitUntil([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return !socket.waitForConnected(500);
    })) << "the hub never exited";
    // As a screen's request that finds the hub gone does.
    appState->hubManager().checkAfterUnansweredRequest();
    cavrel::HubStatusBanner* banner = window->banner();
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }));
    ASSERT_EQ(QApplication::focusWidget(), &terminal());

    QPushButton* retry = banner->retryButton();
    click(retry, retry->rect().center());
    type(QStringLiteral("echo after-retry-click-$((3+3)) > r.txt"));
    keys({"Return"});
    EXPECT_TRUE(waitForFile(QStringLiteral("r.txt"), "after-retry-click-6\n"));
    EXPECT_EQ(appState->terminalSessions().tabs().size(), 1);
    EXPECT_EQ(QApplication::focusWidget(), &terminal());
    EXPECT_TRUE(waitUntil([&] {
        return appState->hubManager().status().kind ==
               cavrel::CavrelHubManager::Status::Kind::running;
    }));
}

// While Agents shows, what the user types after a click anywhere on the sidebar reaches the
// shown tab's shell: not the sidebar's list, where a letter jumped to another screen.
TEST_F(TypingOnX11, KeysTypedAfterClicksOnTheSidebarReachTheShownShell) {
    ASSERT_NO_FATAL_FAILURE(openFocusedTab("/bin/sh"));
    cavrel::SidebarView* sidebar = window->sidebar();
    QListWidget* list = sidebar->list();
    const auto clickRow = [&](QListWidgetItem* item) {
        click(list->viewport(), list->visualItemRect(item).center());
    };
    // The folder dialog is modal: it is answered from inside its own loop.
    QTimer escape;
    escape.setInterval(100);
    QObject::connect(&escape, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog && dialog->isVisible() && dialog->isActiveWindow()) {
            escape.stop();
            keys({"Escape"});
        }
    });

    struct Case {
        const char* name;
        std::function<void()> click;
    };
    const Case cases[] = {
        {"the project's row", [&] { clickRow(sidebar->projectItems().value(0)); }},
        {"the Hub header",
         [&] { clickRow(list->item(list->row(sidebar->navItem(NavItem::terminals)) - 1)); }},
        {"the empty sidebar below the rows",
         [&] { click(list->viewport(), QPoint(10, list->viewport()->height() - 5)); }},
        {"\"Open Folder…\" cancelled with Escape",
         [&] {
             escape.start();
             clickRow(sidebar->openFolderItem());
             ASSERT_TRUE(waitUntil([&] { return !escape.isActive(); })) << "no folder dialog";
             ASSERT_TRUE(waitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
             // The window manager's part, with none running: the window under the dialog is
             // active again, and its keys go where it left them.
             window->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        ASSERT_NO_FATAL_FAILURE(c.click());
        type(QStringLiteral("echo after-sidebar-click-%1-$((1+1)) > s%1.txt").arg(round));
        keys({"Return"});
        EXPECT_TRUE(waitForFile(QStringLiteral("s%1.txt").arg(round),
                                QStringLiteral("after-sidebar-click-%1-2\n").arg(round).toUtf8()));
        EXPECT_EQ(window->selection(), NavItem::terminals);
        EXPECT_EQ(QApplication::focusWidget(), &terminal());
    }
}

// Ctrl+Shift+N opens a new window from inside a terminal, whose program never sees it; Ctrl+N
// stays the program's.
// The application's windows on the screen.
QList<cavrel::ContentView*> windows() {
    QList<cavrel::ContentView*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* content = qobject_cast<cavrel::ContentView*>(widget);
            content && content->isVisible()) {
            found.append(content);
        }
    }
    return found;
}

TEST_F(TypingOnX11, CtrlShiftNOpensANewWindowAndNeverReachesTheProgram) {
    ASSERT_NO_FATAL_FAILURE(openFocusedTab("/bin/sh"));
    ASSERT_EQ(windows().size(), 1);

    type(QStringLiteral("echo a"));
    keys({"ctrl+shift+n"});
    ASSERT_TRUE(waitUntil([&] { return windows().size() == 2; })) << screen().toStdString();
    type(QStringLiteral("b > n.txt"));
    keys({"Return"});
    EXPECT_TRUE(waitForFile(QStringLiteral("n.txt"), "ab\n"));

    // Ctrl+N is the program's: the shell reads it as a character of the line.
    type(QStringLiteral("printf 'c"));
    keys({"ctrl+n"});
    type(QStringLiteral("d' | od -An -c | tr -d ' ' > o.txt"));
    keys({"Return"});
    EXPECT_TRUE(waitForFile(QStringLiteral("o.txt"), "c016d\n"));
    EXPECT_EQ(windows().size(), 2);

    // A program that asks for every key and its release hears the modifiers go down and up,
    // and nothing of N between them.
    type(QStringLiteral("stty -icanon -echo; printf '\\033[>11u'; cat > k.txt"));
    keys({"Return"});
    using Flags = veldatron::KittyKeyboardFlags;
    ASSERT_TRUE(waitUntil([&] {
        return terminal().terminal().keyboardEnhancementFlags() ==
               (Flags::disambiguate | Flags::reportEvents | Flags::reportAllKeys);
    })) << screen().toStdString();
    keys({"ctrl+shift+n", "z"});
    QByteArray heard;
    // Up to the release of "z", the last key.
    EXPECT_TRUE(waitUntil([&] {
        QFile file(QDir(project).filePath(QStringLiteral("k.txt")));
        heard = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return heard.contains("\x1b[122;1:3u");
    })) << heard.toStdString();
    EXPECT_TRUE(heard.contains("\x1b[57442;5u")) << "Control went down";
    EXPECT_FALSE(heard.contains("\x1b[110;")) << heard.toStdString();
    EXPECT_TRUE(waitUntil([&] { return windows().size() == 3; }));
    for (cavrel::ContentView* other : windows()) {
        if (other != window.get()) {
            delete other;
        }
    }
}

// Opening a folder never freezes the window: with a git that hangs first in PATH (as on a hung
// network mount), Ctrl+Shift+N opens a second window while git runs. git is killed at the
// limit, and the folder opens without a remote.
TEST_F(TypingOnX11, CtrlShiftNOpensANewWindowWhileGitReadsAFoldersRemote) {
    const QString bin = home.filePath(QStringLiteral("bin"));
    const QString pidFile = home.filePath(QStringLiteral("git.pid"));
    ASSERT_TRUE(QDir().mkpath(bin));
    QFile git(bin + QStringLiteral("/git"));
    ASSERT_TRUE(git.open(QIODevice::WriteOnly));
    git.write("#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 30\n");
    git.close();
    git.setPermissions(git.permissions() | QFile::ExeOwner);
    environment.set("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
    ASSERT_NO_FATAL_FAILURE(startApplicationWithoutProject("/bin/sh"));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const cavrel::ProjectStore& store = appState->projectStore();

    // As the sidebar does when a folder is chosen.
    appState->projectStore().openProject(project);
    QFile pid(pidFile);
    ASSERT_TRUE(waitUntil([&] { return pid.size() > 0; })) << "git never started";
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const pid_t gitProcess = pid.readAll().trimmed().toInt();
    ASSERT_GT(gitProcess, 0);

    // The settings of the application as main() builds it may hold projects of earlier tests.
    const auto opened = [&] {
        return store.activeProject() && store.activeProject()->path == project;
    };
    keys({"ctrl+shift+n"});
    ASSERT_TRUE(waitUntil([&] { return windows().size() == 2 || opened(); }));
    EXPECT_EQ(windows().size(), 2);
    EXPECT_FALSE(opened()) << "the window waited for git";
    EXPECT_EQ(::kill(gitProcess, 0), 0) << "git still runs";

    ASSERT_TRUE(waitUntil(opened));
    EXPECT_FALSE(store.activeProject()->gitRemoteURL);
    EXPECT_TRUE(waitUntil([&] { return ::kill(gitProcess, 0) == -1 && errno == ESRCH; }))
        << "git is killed and reaped";
    for (cavrel::ContentView* other : windows()) {
        if (other != window.get()) {
            delete other;
        }
    }
}

TEST_F(TypingOnX11, TheShellsLineEditorGetsEveryEditingKey) {
    ASSERT_NO_FATAL_FAILURE(openFocusedTab("/bin/bash"));

    // "cho bar qux", the last word rubbed out and the space after "bar" deleted; an "e" at the
    // line's start and a redirection at its end; "foo " after the first word.
    type(QStringLiteral("cho bar qux"));
    keys({"ctrl+w", "BackSpace", "Home"});
    type(QStringLiteral("e"));
    keys({"End"});
    type(QStringLiteral(" > out.txt"));
    keys({"ctrl+a", "Right", "Right", "Right", "Right", "Right"});
    type(QStringLiteral("foo "));
    keys({"ctrl+e"});
    ASSERT_TRUE(waitForScreen(QStringLiteral("agents$ echo foo bar > out.txt")));
    keys({"Return"});
    ASSERT_TRUE(waitForFile(QStringLiteral("out.txt"), "foo bar\n"));

    // The line again from the history, edited at its end and in its middle.
    keys({"Up", "ctrl+e"});
    type(QStringLiteral("2"));
    keys(QStringList(10, QStringLiteral("Left"))); // to just before "> out.txt2"
    type(QStringLiteral("baz "));
    ASSERT_TRUE(waitForScreen(QStringLiteral("agents$ echo foo bar baz > out.txt2")));
    keys({"Return"});
    EXPECT_TRUE(waitForFile(QStringLiteral("out.txt2"), "foo bar baz\n"));
}

TEST_F(TypingOnX11, AProgramThatAsksForUnambiguousKeysGetsThem) {
    ASSERT_NO_FATAL_FAILURE(openFocusedTab("/bin/sh"));
    // One line read with the kitty keyboard protocol's first enhancement on, then off again.
    type(QStringLiteral("printf '\\033[>1u'; head -n 1 > keys.txt; printf '\\033[<u'"));
    keys({"Return"});
    ASSERT_TRUE(waitUntil([&] {
        return terminal().terminal().keyboardEnhancementFlags() ==
               veldatron::KittyKeyboardFlags::disambiguate;
    })) << screen().toStdString();
    // Caps Lock is on only for the second Ctrl+a: the X server's lock state reaches the
    // program as a modifier.
    keys({"a", "ctrl+a", "Caps_Lock", "ctrl+a", "Caps_Lock", "Escape", "Up", "Return"});
    EXPECT_TRUE(waitForFile(QStringLiteral("keys.txt"), "a\x1b[97;5u\x1b[97;69u\x1b[27u\x1b[A\n"));
    EXPECT_TRUE(
        waitUntil([&] { return terminal().terminal().keyboardEnhancementFlags().isEmpty(); }));
}

TEST_F(TypingOnX11, AFullScreenEditorIsOpenedEditedAndQuitByKeysAlone) {
    ASSERT_NO_FATAL_FAILURE(openFocusedTab("/bin/sh"));
    veldatron::Terminal& emulator = terminal().terminal();

    ASSERT_NO_FATAL_FAILURE(openEditor(QStringLiteral("note.txt")));
    ASSERT_TRUE(waitForScreen(QStringLiteral("\"note.txt\"")));

    // Two lines typed, a mistyped character taken back.
    keys({"i"});
    ASSERT_TRUE(waitForScreen(QStringLiteral("-- INSERT --")));
    type(QStringLiteral("hello vimx"));
    keys({"BackSpace", "Return"});
    type(QStringLiteral("second"));
    keys({"Escape"});
    ASSERT_TRUE(waitForScreen(QStringLiteral("-- INSERT --"), false));

    // Back up a line (the cursor keys in the editor's application mode), to its start.
    keys({"Up", "Home", "i"});
    ASSERT_TRUE(waitForScreen(QStringLiteral("-- INSERT --")));
    type(QStringLiteral("say "));
    keys({"Escape"});
    ASSERT_TRUE(waitForScreen(QStringLiteral("-- INSERT --"), false));
    ASSERT_TRUE(waitForScreen(QStringLiteral("say hello vim")));

    type(QStringLiteral(":wq"));
    keys({"Return"});
    ASSERT_TRUE(waitUntil([&] { return !emulator.isCurrentBufferAlternate(); }))
        << screen().toStdString();
    EXPECT_TRUE(waitForFile(QStringLiteral("note.txt"), "say hello vim\nsecond\n"));
    EXPECT_TRUE(waitForScreen(QStringLiteral("note.txt")));
}

} // namespace
