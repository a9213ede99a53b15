// Agent tabs on a real X server, driven as a user drives them: clicks on the agent buttons and
// the chips and key presses go to the X server (XTest, through xdotool). Each tab keeps its own
// shell, screen and running program while another tab is shown, and runs once however many
// windows show it.

#include "ContentUnavailableView.h"
#include "ElidedLabel.h"
#include "TabChip.h"
#include "UserOnX11.h"

#include <QDir>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <cerrno>
#include <csignal>
#include <unistd.h>

using cavrel::TabChip;
using cavrel::TerminalTabView;
using cavrel::test::terminalText;
using cavrel::test::waitUntil;

namespace {

using AgentTabsOnX11 = cavrel::test::UserOnX11;

bool reaped(pid_t pid) {
    // A zombie still answers kill(pid, 0).
    return waitUntil([pid] { return ::kill(pid, 0) == -1 && errno == ESRCH; });
}

// The live child processes of this process (the application) that run `name`, from /proc.
QList<pid_t> childProcesses(const QByteArray& name) {
    QList<pid_t> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid …"; the name may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (open >= 0 && close > open && fields.size() > 1 &&
            line.mid(open + 1, close - open - 1) == name && fields[0] != "Z" &&
            fields[1].toInt() == ::getpid()) {
            found.append(pid);
        }
    }
    return found;
}

TEST_F(AgentTabsOnX11, ASwitchedAwayTabKeepsItsAgentUntilItIsClosed) {
    ASSERT_NO_FATAL_FAILURE(openFocusedTab("/bin/sh"));
    QPointer<veldatron::LocalProcessTerminalView> first = &terminal();
    const pid_t firstShell = first->process().shellPid();
    // Output on the screen, then a program that runs until its input ends, as an agent does.
    type(QStringLiteral("echo kept-$((6*7)); cat"));
    keys({"Return"});
    ASSERT_TRUE(waitForScreen(QStringLiteral("\nkept-42\n")));

    // A second tab from its button: it takes the screen and the keys.
    QPushButton* codex = window->toolbar()->buttons().value(1);
    click(codex, codex->rect().center());
    ASSERT_TRUE(waitUntil([&] { return shownTerminal() && shownTerminal() != first.data(); }));
    QPointer<veldatron::LocalProcessTerminalView> second = shownTerminal();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == second.data(); }));
    type(QStringLiteral("echo second-$((2*3))"));
    keys({"Return"});
    ASSERT_TRUE(waitForScreen(QStringLiteral("\nsecond-6\n")));
    const pid_t secondShell = second->process().shellPid();
    ASSERT_TRUE(first) << "the first tab keeps its terminal in the background";

    // Back to the first tab by its chip: the same shell, screen and program, with the keys.
    TabChip* firstChip = window->terminalTabs()->chips().value(0);
    click(firstChip->titleLabel(), firstChip->titleLabel()->rect().center());
    ASSERT_TRUE(waitUntil([&] { return shownTerminal() == first.data(); })) << "never came back";
    EXPECT_EQ(first->process().shellPid(), firstShell);
    EXPECT_TRUE(screen().contains(QStringLiteral("\nkept-42\n"))) << screen().toStdString();
    EXPECT_EQ(screen().count(agentCommand()), 1) << "the agent command is typed once";
    type(QStringLiteral("still here"));
    keys({"Return"});
    EXPECT_TRUE(waitForScreen(QStringLiteral("\nstill here\nstill here\n")))
        << "cat echoes the line it read";

    // Closing the second tab by its close button ends its shell; the first runs on.
    TabChip* secondChip = window->terminalTabs()->chips().value(1);
    click(secondChip->closeButton(), secondChip->closeButton()->rect().center());
    EXPECT_TRUE(reaped(secondShell)) << "the closed tab's shell";
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->process().running());

    // Closing the window, as its close button does, quits and hangs up the remaining shell.
    cavrel::ContentView* closing = window.release();
    closing->setAttribute(Qt::WA_DeleteOnClose);
    closing->close();
    EXPECT_TRUE(reaped(firstShell)) << "the shell of the last tab";
}

// A second window shows the tabs of the first: a tab's shell runs once, in whichever window the
// user last brought it to, and closing one of the windows ends no tab.
TEST_F(AgentTabsOnX11, WithTwoWindowsEachTabRunsOneShell) {
    ASSERT_NO_FATAL_FAILURE(openFocusedTab("/bin/sh"));
    QPointer<veldatron::LocalProcessTerminalView> claude = &terminal();
    const pid_t claudeShell = claude->process().shellPid();
    ASSERT_EQ(childProcesses("sh"), QList<pid_t>{claudeShell});

    // Shells start as their terminal is made, before the window is back in the event loop.
    QPointer<cavrel::ContentView> second = window->openNewWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.data()));
    EXPECT_EQ(childProcesses("sh"), QList<pid_t>{claudeShell}) << "the second window's shell";
    cavrel::TerminalTabsContainerView* there = second->terminalTabs();
    EXPECT_TRUE(there->elsewhereState()->isVisible());

    // "Show Here" brings the tab's terminal into the second window, where it takes the keys.
    second->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(second.data()));
    QPushButton* showHere = there->elsewhereState()->button();
    click(showHere, showHere->rect().center());
    ASSERT_TRUE(waitUntil([&] { return claude && claude->window() == second.data(); }));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == claude.data(); }));
    type(QStringLiteral("echo here-$((2*4))"));
    keys({"Return"});
    ASSERT_TRUE(waitUntil([&] { return terminalText(*claude).contains("\nhere-8\n"); }))
        << terminalText(*claude).toStdString();
    EXPECT_TRUE(window->terminalTabs()->elsewhereState()->isVisible());

    // A second tab, opened from the second window, runs its own one shell there.
    QPushButton* codex = second->toolbar()->buttons().value(1);
    click(codex, codex->rect().center());
    ASSERT_TRUE(waitUntil([&] { return childProcesses("sh").size() == 2; }));
    TerminalTabView* codexTab = there->shownTab();
    ASSERT_TRUE(codexTab);
    const QList<pid_t> shells = childProcesses("sh");
    EXPECT_TRUE(shells.contains(claudeShell));

    // Closing the second window, which shows both terminals, ends neither.
    second->close();
    ASSERT_TRUE(waitUntil([&] { return second.isNull(); }));
    ASSERT_TRUE(claude);
    EXPECT_EQ(childProcesses("sh"), shells);
    TabChip* claudeChip = window->terminalTabs()->chips().value(0);
    click(claudeChip->titleLabel(), claudeChip->titleLabel()->rect().center());
    ASSERT_TRUE(waitUntil([&] { return shownTerminal() == claude.data(); }));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == claude.data(); }));
    type(QStringLiteral("echo back-$((3*3))"));
    keys({"Return"});
    EXPECT_TRUE(waitForScreen(QStringLiteral("\nback-9\n")));
    EXPECT_EQ(claude->process().shellPid(), claudeShell);
}

// The wheel over the chips of an overflowing strip, as an ordinary mouse turns it: down moves
// the strip to the right, up back to the left.
TEST_F(AgentTabsOnX11, TheWheelOverTheChipsScrollsTheStripSideways) {
    ASSERT_NO_FATAL_FAILURE(openFocusedTab("/bin/sh"));
    window->resize(900, 600);
    for (int i = 1; i < 10; ++i) {
        QTest::mouseClick(window->toolbar()->buttons().value(i % 5), Qt::LeftButton);
    }
    QScrollBar* bar = window->terminalTabs()->strip()->horizontalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible() && bar->maximum() > 0; }));
    bar->setValue(0);
    TabChip* chip = window->terminalTabs()->chips().value(0);
    click(chip->titleLabel(), chip->titleLabel()->rect().center(), 1, 5);
    ASSERT_TRUE(waitUntil([&] { return bar->value() > 0; })) << "down: to the right";
    const int scrolled = bar->value();
    click(window->terminalTabs()->strip()->viewport(), QPoint(2, 2), 1, 4);
    EXPECT_TRUE(waitUntil([&] { return bar->value() < scrolled; })) << "up: to the left";
}

} // namespace
