// Agent tabs on a real X server, driven as a user drives them: clicks on the agent buttons and
// the chips and key presses go to the X server (XTest, through xdotool). Each tab keeps its own
// shell, screen and running program while another tab is shown.

#include "ElidedLabel.h"
#include "TabChip.h"
#include "UserOnX11.h"

#include <QPointer>
#include <QToolButton>

#include <cerrno>
#include <csignal>

using cavrel::TabChip;
using cavrel::test::terminalText;
using cavrel::test::waitUntil;

namespace {

using AgentTabsOnX11 = cavrel::test::UserOnX11;

bool reaped(pid_t pid) {
    // A zombie still answers kill(pid, 0).
    return waitUntil([pid] { return ::kill(pid, 0) == -1 && errno == ESRCH; });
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

} // namespace
