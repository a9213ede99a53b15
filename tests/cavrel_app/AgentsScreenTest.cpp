#include "AppTestSupport.h"
#include "ContentUnavailableView.h"
#include "ElidedLabel.h"
#include "LoginShell.h"
#include "TabChip.h"
#include "TabStripLayout.h"
#include "TerminalTabView.h"
#include "TerminalTabsContainerView.h"
#include "ToolbarButtonsView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <set>

using namespace cavrel;
using cavrel::test::HubWindowFixture;
using cavrel::test::RecordingTerminalViewFactory;
using cavrel::test::waitUntil;

namespace {

TEST(LoginShell, TheUsersShellFirstThenThePasswordEntryThenZshThenSh) {
    struct Case {
        const char* name;
        std::optional<QString> variable;
        std::optional<QString> passwordEntry;
        std::set<QString> executables;
        QString expected;
    };
    const Case cases[] = {
        {"$SHELL names an executable",
         "/usr/bin/fish",
         "/bin/bash",
         {"/usr/bin/fish"},
         "/usr/bin/fish"},
        {"a relative $SHELL is not used", "bash", "/bin/bash", {"bash", "/bin/bash"}, "/bin/bash"},
        {"a $SHELL that is not executable", "/opt/gone/zsh", "/bin/dash", {}, "/bin/dash"},
        {"no $SHELL", std::nullopt, "/bin/bash", {}, "/bin/bash"},
        {"no shell known: zsh when installed",
         std::nullopt,
         std::nullopt,
         {"/bin/zsh"},
         "/bin/zsh"},
        {"an empty password entry and no zsh", QString(""), QString(""), {}, "/bin/sh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            loginShellPath(c.variable, c.passwordEntry,
                           [&c](const QString& path) { return c.executables.count(path) > 0; }),
            c.expected);
    }
    EXPECT_EQ(loginShellArguments(), QStringList{"-il"});

    test::ScopedEnvironment environment;
    environment.set("SHELL", "/bin/sh");
    EXPECT_EQ(loginShellPath(), "/bin/sh");
}

TEST(AgentCommandLine, PlainPathsAsTheyAreOthersQuoted) {
    struct Case {
        QString path;
        QString expected;
    };
    const Case cases[] = {
        {"/usr/local/bin/cavrel", "/usr/local/bin/cavrel codex\n"},
        {"/opt/cavrel-1.2/bin/cavrel_x@y%z+w=v:u,t",
         "/opt/cavrel-1.2/bin/cavrel_x@y%z+w=v:u,t codex\n"},
        {"cavrel", "cavrel codex\n"},
        {"", " codex\n"},
        {"/Applications/My Tools.app/cavrel", "'/Applications/My Tools.app/cavrel' codex\n"},
        {"/opt/it's/cavrel", "'/opt/it'\\''s/cavrel' codex\n"},
        {"/tmp/$(touch x)/cavrel", "'/tmp/$(touch x)/cavrel' codex\n"},
        {"/tmp/a;b`c`/cavrel", "'/tmp/a;b`c`/cavrel' codex\n"},
        {"/opt/caf\u00e9/cavrel", "'/opt/caf\u00e9/cavrel' codex\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(agentCommandLine(c.path, "codex"), c.expected);
    }
}

TEST(TabStripLayout, ChipsShareTheWidthFairlyAboveTheirMinimums) {
    struct Case {
        const char* name;
        QList<int> natural;
        QList<int> minimum;
        int available;
        QList<int> expected;
    };
    const Case cases[] = {
        {"room for all: natural widths", {100, 300, 50}, {40, 60, 50}, 500, {100, 300, 50}},
        {"the widest gives way first", {100, 300, 50}, {40, 60, 50}, 350, {100, 200, 50}},
        {"long ones share what is left evenly", {80, 500, 400}, {40, 60, 60}, 480, {80, 200, 200}},
        {"a pixel left over goes to the first cut chip",
         {80, 500, 400},
         {40, 60, 60},
         481,
         {80, 201, 200}},
        {"a minimum above the others' share holds",
         {300, 300, 300},
         {40, 250, 40},
         450,
         {100, 250, 100}},
        {"no room even for the minimums", {300, 300}, {120, 150}, 100, {120, 150}},
        {"a minimum above the natural width is the natural", {50, 300}, {80, 100}, 200, {50, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TabStripLayout::shareWidths(c.natural, c.minimum, c.available), c.expected);
    }
}

class AgentsScreenTest : public ::testing::Test {
protected:
    ContentView& window() { return m_fixture.window(); }
    RecordingTerminalViewFactory& terminals() { return m_fixture.terminals(); }
    TerminalSessionManager& tabs() { return m_fixture.appState().terminalSessions(); }
    QList<QPushButton*> buttons() { return window().toolbar()->buttons(); }

    QStringList chipTitles() {
        QStringList titles;
        for (TabChip* chip : window().terminalTabs()->chips()) {
            titles.append(chip->title());
        }
        return titles;
    }
    int activeChip() {
        const QList<TabChip*> chips = window().terminalTabs()->chips();
        for (qsizetype i = 0; i < chips.size(); ++i) {
            if (chips[i]->isActive()) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    TabChip* chip(int index) { return window().terminalTabs()->chips().value(index); }
    void select(int index) { QTest::mouseClick(chip(index)->titleLabel(), Qt::LeftButton); }
    void close(int index) { chip(index)->closeButton()->click(); }
    QWidget* shownTerminal() {
        TerminalTabView* shown = window().terminalTabs()->shownTab();
        return shown ? shown->terminalView() : nullptr;
    }

    HubWindowFixture m_fixture;
};

TEST_F(AgentsScreenTest, ToolbarButtonsOpenTabsInTheActiveProject) {
    QStringList labels;
    for (QPushButton* button : buttons()) {
        labels.append(button->text());
        EXPECT_FALSE(button->isEnabled()) << "no project";
    }
    EXPECT_EQ(labels, (QStringList{"Claude", "Codex", "Cursor", "OpenCode", "Antigravity"}));
    ContentUnavailableView* empty = window().terminalTabs()->emptyState();
    EXPECT_TRUE(empty->isVisibleTo(window().terminalTabs()));
    EXPECT_EQ(empty->title(), "No agent running");
    EXPECT_EQ(empty->description(), "Pick a project, then click an agent button above.");
    EXPECT_EQ(empty->symbol(), "terminal");
    EXPECT_TRUE(window().terminalTabs()->strip()->isHidden());

    test::ScopedEnvironment environment;
    environment.set("SHELL", "/bin/sh");
    m_fixture.openProject("/work/shop", std::nullopt); // tabs need no remote
    const QStringList tools{"claude", "codex", "cursor", "opencode", "agy"};
    for (qsizetype i = 0; i < buttons().size(); ++i) {
        SCOPED_TRACE(tools[i].toStdString());
        ASSERT_TRUE(buttons()[i]->isEnabled());
        m_fixture.setCavrelBinaryPath(i == 0 ? "/opt/my tools/cavrel" : "/opt/cavrel/bin/cavrel");
        QTest::mouseClick(buttons()[i], Qt::LeftButton);
        ASSERT_EQ(terminals().launches().size(), i + 1);
        const TerminalLaunch& launch = terminals().launches().last().launch;
        EXPECT_EQ(launch.executable, "/bin/sh");
        EXPECT_EQ(launch.args, QStringList{"-il"});
        EXPECT_EQ(launch.currentDirectory, "/work/shop");
        EXPECT_FALSE(launch.environment) << "the terminal's own default environment";
        EXPECT_FALSE(launch.execName);
        EXPECT_EQ(launch.initialText, i == 0 ? "'/opt/my tools/cavrel' claude\n"
                                             : "/opt/cavrel/bin/cavrel " + tools[i] + "\n");
        EXPECT_EQ(tabs().tabs().last().tool, tools[i]);
    }
    EXPECT_EQ(terminals().liveViews(), 5) << "each open tab keeps its terminal";
    EXPECT_FALSE(window().terminalTabs()->strip()->isHidden());
    EXPECT_TRUE(empty->isHidden());
}

TEST_F(AgentsScreenTest, TheStripSelectsAndClosesTabs) {
    m_fixture.openProject("/work/shop", std::nullopt);
    buttons()[0]->click();
    buttons()[0]->click();
    EXPECT_EQ(chipTitles(), (QStringList{"claude — shop", "claude — shop"}));
    EXPECT_EQ(activeChip(), 1);
    ASSERT_EQ(terminals().launches().size(), 2);
    QPointer<QWidget> first = terminals().launches()[0].view;
    QPointer<QWidget> second = terminals().launches()[1].view;
    ASSERT_TRUE(first) << "the tab in the background keeps its terminal";
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(shownTerminal(), second.data());

    // Tapping the active chip changes nothing.
    select(1);
    EXPECT_EQ(terminals().launches().size(), 2);
    EXPECT_EQ(shownTerminal(), second.data());

    // Selecting another tab shows its own terminal again: nothing starts or is typed anew.
    buttons()[1]->click(); // tabs: claude, claude, codex (active)
    select(0);
    EXPECT_EQ(activeChip(), 0);
    EXPECT_EQ(shownTerminal(), first.data());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(terminals().launches().size(), 3) << "each command is typed once, at the opening";
    EXPECT_EQ(terminals().liveViews(), 3);

    // Closing a tab that is not active ends its terminal only.
    close(1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(chipTitles(), (QStringList{"claude — shop", "codex — shop"}));
    EXPECT_EQ(shownTerminal(), first.data());
    EXPECT_TRUE(second.isNull()) << "the closed tab's terminal is destroyed";
    EXPECT_EQ(terminals().liveViews(), 2);

    // With A, B, C and B active, closing B makes C active, not A, with C's own terminal.
    buttons()[2]->click(); // claude, codex, cursor (active)
    QPointer<QWidget> codex = terminals().launches()[2].view;
    QPointer<QWidget> cursor = terminals().launches()[3].view;
    select(1);
    EXPECT_EQ(shownTerminal(), codex.data());
    close(1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(chipTitles(), (QStringList{"claude — shop", "cursor — shop"}));
    EXPECT_EQ(activeChip(), 1);
    EXPECT_EQ(shownTerminal(), cursor.data());
    EXPECT_TRUE(codex.isNull());
    EXPECT_EQ(terminals().launches().size(), 4);
    EXPECT_EQ(terminals().liveViews(), 2);

    // Closing the last tabs removes the strip and shows the empty state.
    close(1);
    close(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(chipTitles().isEmpty());
    EXPECT_TRUE(window().terminalTabs()->strip()->isHidden());
    EXPECT_EQ(shownTerminal(), nullptr);
    EXPECT_EQ(terminals().liveViews(), 0);
    EXPECT_FALSE(window().terminalTabs()->emptyState()->isHidden());
}

TEST_F(AgentsScreenTest, ChipTitlesArePlainText) {
    m_fixture.openProject("/work/R&D <b>x", std::nullopt);
    buttons()[0]->click();
    ASSERT_EQ(chipTitles(), QStringList{"claude — R&D <b>x"});
    EXPECT_TRUE(waitUntil([&] { return chip(0)->titleLabel()->shownText() == chipTitles()[0]; }))
        << "as typed, not markup: " << chip(0)->titleLabel()->shownText().toStdString();
    EXPECT_EQ(terminals().launches().last().launch.currentDirectory, "/work/R&D <b>x");
}

// Five tabs in one project and two in a folder with a 100-character name. However wide the
// window, each chip shows its tool and the start of its folder, cuts its title only in the
// middle and holds it whole as its tooltip; a chip is cut only while no other chip is wider.
// Where even that does not fit, the strip scrolls with the active chip in view.
TEST_F(AgentsScreenTest, ChipsShareTheStripFairlyAndScrollWhenEvenThatDoesNotFit) {
    const QString longFolder = "q4-planning-" + QString(77, u'x') + "-final-copy";
    ASSERT_EQ(longFolder.size(), 100);
    m_fixture.openProject("/work/shop", std::nullopt);
    for (QPushButton* button : buttons()) {
        button->click();
    }
    m_fixture.openProject("/work/" + longFolder, std::nullopt);
    buttons()[0]->click();
    buttons()[1]->click();
    ASSERT_EQ(window().terminalTabs()->chips().size(), 7);

    QWidget* strip = window().terminalTabs()->strip();
    auto* scrolling = qobject_cast<QScrollArea*>(strip);
    QWidget* inView = scrolling ? scrolling->viewport() : strip;
    const auto scrolls = [&] {
        return scrolling && scrolling->horizontalScrollBar()->isVisibleTo(scrolling) &&
               scrolling->widget()->width() > inView->width();
    };
    const auto problems = [&] {
        QStringList found;
        const QList<TabChip*> chips = window().terminalTabs()->chips();
        for (qsizetype i = 0; i < chips.size(); ++i) {
            const TabChip* chip = chips[i];
            const TerminalSessionManager::Tab& tab = tabs().tabs()[i];
            const ElidedLabel* title = chip->titleLabel();
            const QString shown = title->shownText();
            const QString whole = chip->title();
            const qsizetype cut = shown.indexOf(u'…');
            if (cut >= 0 && !(whole.startsWith(shown.left(cut)) &&
                              whole.endsWith(shown.mid(cut + 1)) && shown.size() <= whole.size())) {
                found.append(whole + " shows " + shown);
            }
            if (cut < 0 && shown != whole) {
                found.append(whole + " shows " + shown);
            }
            const QString kept = tab.tool + " — " + QFileInfo(tab.projectPath).fileName().left(3);
            if (!shown.startsWith(kept)) {
                found.append(shown + " hides the start of " + kept);
            }
            if (QFontMetricsF(title->font(), title).horizontalAdvance(shown) >
                title->contentsRect().width()) {
                found.append(whole + " is wider than its place");
            }
            if (title->toolTip() != whole) {
                found.append(whole + " has the tooltip " + title->toolTip());
            }
            if (!chip->isVisibleTo(window().terminalTabs())) {
                found.append(whole + " is hidden");
            }
            // Fair: a chip is cut only while no other chip is wider (unless the strip scrolls,
            // with every chip at its narrowest).
            for (const TabChip* other : chips) {
                if (cut >= 0 && !scrolls() && other->width() > chip->width() + 1) {
                    found.append(other->title() + " is wider than the cut " + whole);
                }
            }
        }
        return found;
    };
    const auto whole = [&] {
        int count = 0;
        for (TabChip* chip : window().terminalTabs()->chips()) {
            count += chip->titleLabel()->shownText() == chip->title();
        }
        return count;
    };
    const auto activeInView = [&] {
        const TabChip* active = window().terminalTabs()->chips().value(activeChip());
        const QRect at(active->mapTo(inView, QPoint(0, 0)), active->size());
        return inView->rect().contains(at);
    };

    struct Case {
        const char* name;
        QSize window;
        int wholeTitles;
        bool scrolls;
    };
    const Case cases[] = {
        {"a wide window shows every title whole", {3200, 800}, 7, false},
        {"the default size cuts the two long titles only", {1280, 800}, 5, false},
        {"the smallest window scrolls", {900, 600}, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window().resize(c.window);
        EXPECT_TRUE(waitUntil([&] {
            return problems().isEmpty() && (c.wholeTitles < 0 || whole() == c.wholeTitles) &&
                   scrolls() == c.scrolls && activeInView();
        })) << problems().join("\n").toStdString()
            << "\n(" << whole() << " whole, " << (scrolls() ? "scrolls" : "does not scroll")
            << ", active chip " << (activeInView() ? "in view" : "out of view") << ")";
    }

    // Selecting a chip scrolled out of view brings it back.
    if (scrolling) {
        scrolling->horizontalScrollBar()->setValue(scrolling->horizontalScrollBar()->maximum());
    }
    select(0);
    EXPECT_TRUE(waitUntil(activeInView));
}

TEST_F(AgentsScreenTest, TheShownTerminalTakesTheKeyboardFocus) {
    m_fixture.openProject("/work/shop", std::nullopt);
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    const auto focused = [] { return QApplication::focusWidget(); };

    // Opened from a button, which a click would otherwise leave with the focus.
    QTest::mouseClick(buttons()[0], Qt::LeftButton);
    EXPECT_EQ(focused(), shownTerminal()) << "the first tab";
    QTest::mouseClick(buttons()[1], Qt::LeftButton);
    EXPECT_EQ(focused(), shownTerminal()) << "a second tab";

    select(0);
    EXPECT_EQ(focused(), shownTerminal()) << "a selected tab";
    QPointer<QWidget> selected = shownTerminal();
    window().sidebar()->list()->setFocus();
    select(0);
    EXPECT_EQ(shownTerminal(), selected.data()) << "the active tab keeps its terminal";
    EXPECT_EQ(focused(), shownTerminal()) << "the active tab's chip";

    // Back from a hub screen: the same terminal, with the focus again.
    window().setSelection(NavItem::rules);
    EXPECT_NE(focused(), shownTerminal()) << "hidden under the hub screen";
    window().sidebar()->list()->setFocus();
    window().setSelection(NavItem::terminals);
    EXPECT_EQ(shownTerminal(), selected.data());
    EXPECT_EQ(focused(), shownTerminal()) << "back on Agents";

    close(activeChip());
    ASSERT_NE(shownTerminal(), nullptr);
    EXPECT_EQ(focused(), shownTerminal()) << "the tab that takes a closed one's place";
}

// A press on the Agents row gives the keys to the shown terminal also when it does not change
// the screen: a click on the row of Agents already shown, the second press of a double click.
// The press gives the sidebar list the keys first, where a letter would jump to another screen
// ("s" to Sessions).
TEST_F(AgentsScreenTest, APressOnTheAgentsRowGivesTheShownTerminalTheKeys) {
    m_fixture.openProject("/work/shop", std::nullopt);
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    buttons()[0]->click();
    QListWidget* list = window().sidebar()->list();
    const QPoint agentsRow =
        list->visualItemRect(window().sidebar()->navItem(NavItem::terminals)).center();

    struct Case {
        const char* name;
        NavItem from;
        bool doubleClick;
    };
    const Case cases[] = {
        {"a click from a hub screen", NavItem::rules, false},
        {"a click on the row of Agents shown", NavItem::terminals, false},
        {"a double click from a hub screen", NavItem::rules, true},
        {"a double click on the row of Agents shown", NavItem::terminals, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window().setSelection(c.from);
        ASSERT_EQ(window().selection(), c.from);
        if (c.from == NavItem::terminals) {
            shownTerminal()->setFocus(Qt::OtherFocusReason);
        } else {
            list->setFocus(Qt::MouseFocusReason);
        }

        // As the platform delivers them: a double click is a press and a release, then the
        // double click event in place of the second press, and its release.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, agentsRow);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, agentsRow);
        if (c.doubleClick) {
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, agentsRow);
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, agentsRow);
        }
        EXPECT_EQ(window().selection(), NavItem::terminals);
        ASSERT_TRUE(shownTerminal());
        EXPECT_EQ(QApplication::focusWidget(), shownTerminal())
            << "the focus is on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
        // The key goes where the window sends it, as a key from the keyboard does.
        QTest::keyClick(window().windowHandle(), Qt::Key_S, {}, 's');
        EXPECT_EQ(window().selection(), NavItem::terminals) << "a typed letter changed screens";
    }
}

// What is typed after a click on the tab strip goes to the shown terminal: the strip and its
// parts never take the keyboard focus, not the close button of a chip in the background, not
// the strip's empty space, not its scroll bar.
TEST_F(AgentsScreenTest, ClicksOnTheStripLeaveTheKeysWithTheShownTerminal) {
    m_fixture.openProject("/work/shop", std::nullopt);
    window().resize(900, 600);
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    // More chips than the narrowest window has room for: the strip scrolls.
    for (int i = 0; i < 10; ++i) {
        buttons()[i % 5]->click();
    }
    QScrollArea* strip = window().terminalTabs()->strip();
    QScrollBar* bar = strip->horizontalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible() && bar->maximum() > 0; }));

    struct Case {
        const char* name;
        std::function<void()> click;
    };
    const Case cases[] = {
        // Next to the active chip, the last one, which the strip keeps in view.
        {"the close button of a chip in the background",
         [&] { QTest::mouseClick(chip(activeChip() - 1)->closeButton(), Qt::LeftButton); }},
        {"the strip's empty space",
         [&] {
             QTest::mouseClick(strip->widget(), Qt::LeftButton, {},
                               strip->widget()->mapFrom(strip->viewport(), QPoint(2, 2)));
         }},
        {"the strip's scroll bar",
         [&] { QTest::mouseClick(bar, Qt::LeftButton, {}, bar->rect().center()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitUntil([&] {
            return chip(activeChip() - 1)->closeButton()->visibleRegion().boundingRect() ==
                   chip(activeChip() - 1)->closeButton()->rect();
        })) << "in view";
        QPointer<QWidget> shown = shownTerminal();
        ASSERT_TRUE(shown);
        shown->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), shown.data());
        c.click();
        EXPECT_EQ(shownTerminal(), shown.data());
        EXPECT_EQ(QApplication::focusWidget(), shown.data())
            << "the focus went to "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
    }
    EXPECT_EQ(tabs().tabs().size(), 9);
}

// An ordinary vertical wheel over an overflowing strip scrolls it sideways, down to the right,
// as tab bars do on Linux; a tilted wheel scrolls it as it tilts.
TEST_F(AgentsScreenTest, TheWheelScrollsAnOverflowingStripSideways) {
    m_fixture.openProject("/work/shop", std::nullopt);
    window().resize(900, 600);
    for (int i = 0; i < 10; ++i) {
        buttons()[i % 5]->click();
    }
    QScrollArea* strip = window().terminalTabs()->strip();
    QScrollBar* bar = strip->horizontalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible() && bar->maximum() > 0; }));

    struct Case {
        const char* name;
        QPoint angle;
        int direction; // of the scroll bar's value: -1 to the left, 1 to the right
    };
    const Case cases[] = {
        {"the wheel turned up", {0, 120}, -1},
        {"the wheel turned down", {0, -120}, 1},
        {"a fine wheel's part of a notch up", {0, 40}, -1},
        {"tilted left", {120, 0}, -1},
        {"tilted right", {-120, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar->setValue(bar->maximum() / 2);
        const int before = bar->value();
        const QPointF at(strip->viewport()->rect().center());
        QWheelEvent wheel(at, strip->viewport()->mapToGlobal(at), {}, c.angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(strip->viewport(), &wheel);
        EXPECT_TRUE(wheel.isAccepted());
        EXPECT_GT(c.direction * (bar->value() - before), 0)
            << "from " << before << " to " << bar->value();
    }
}

// A tab's terminal and shell exist once, whatever the number of windows. The window where the
// tab was last opened, selected or brought shows it; another window showing the tab says so
// and can bring it over. Closing one of two windows ends no tab.
TEST_F(AgentsScreenTest, ATabRunsOnceWhateverTheNumberOfWindows) {
    m_fixture.openProject("/work/shop", std::nullopt);
    buttons()[0]->click();
    ASSERT_EQ(terminals().launches().size(), 1);
    QPointer<QWidget> claude = terminals().launches()[0].view;
    std::unique_ptr<ContentView> second(window().openNewWindow());
    second->setAttribute(Qt::WA_DeleteOnClose, false);
    TerminalTabsContainerView* here = window().terminalTabs();
    TerminalTabsContainerView* there = second->terminalTabs();
    const auto shownIn = [](TerminalTabsContainerView* area) -> QWidget* {
        return area->shownTab() ? area->shownTab()->terminalView() : nullptr;
    };
    const auto saysElsewhere = [](TerminalTabsContainerView* area) {
        return area->elsewhereState()->isVisibleTo(area) && area->shownTab() == nullptr;
    };
    EXPECT_EQ(terminals().launches().size(), 1) << "the second window starts no shell";
    EXPECT_EQ(shownIn(here), claude.data());
    EXPECT_TRUE(saysElsewhere(there));
    EXPECT_EQ(there->elsewhereState()->title(), "Shown in another window");
    EXPECT_EQ(there->elsewhereState()->description(),
              "This tab's terminal is open in another window.");
    ASSERT_TRUE(there->elsewhereState()->button());
    EXPECT_EQ(there->elsewhereState()->button()->text(), "Show Here");

    // Brought to the second window: the same terminal, shown there.
    there->elsewhereState()->button()->click();
    EXPECT_EQ(shownIn(there), claude.data());
    EXPECT_EQ(claude->window(), second.get());
    EXPECT_TRUE(saysElsewhere(here));

    // Focusing a window brings the tab it shows there, as selecting its chip does; a window
    // showing a hub screen takes nothing until it shows the Agents screen again.
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    EXPECT_EQ(shownIn(here), claude.data()) << "the first window focused";
    EXPECT_TRUE(saysElsewhere(there));
    second->setSelection(NavItem::rules);
    second->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(second.get()));
    EXPECT_EQ(shownIn(here), claude.data()) << "the second window focused on a hub screen";
    second->setSelection(NavItem::terminals);
    EXPECT_EQ(shownIn(there), claude.data()) << "the second window back on Agents";
    EXPECT_TRUE(saysElsewhere(here));
    EXPECT_EQ(terminals().launches().size(), 1);

    // A tab opened from a window's toolbar shows in that window, even the first window's.
    buttons()[1]->click();
    ASSERT_EQ(terminals().launches().size(), 2);
    QPointer<QWidget> codex = terminals().launches()[1].view;
    EXPECT_EQ(shownIn(here), codex.data());
    EXPECT_TRUE(saysElsewhere(there));
    // A chip selected in a window brings its tab there.
    QTest::mouseClick(there->chips().value(1)->titleLabel(), Qt::LeftButton);
    EXPECT_EQ(shownIn(there), codex.data());
    EXPECT_TRUE(saysElsewhere(here));
    select(0);
    EXPECT_EQ(shownIn(here), claude.data());
    EXPECT_TRUE(saysElsewhere(there));
    EXPECT_EQ(terminals().launches().size(), 2);

    // Closing the second window, which holds codex's terminal, ends no tab.
    second.reset();
    ASSERT_TRUE(codex) << "a window that closes hands its terminals over";
    ASSERT_TRUE(claude);
    EXPECT_EQ(codex->window(), &window());
    select(1);
    EXPECT_EQ(shownTerminal(), codex.data());
    EXPECT_EQ(terminals().liveViews(), 2);
    EXPECT_EQ(terminals().launches().size(), 2);

    // A tab closed in either window is gone in both.
    std::unique_ptr<ContentView> third(window().openNewWindow());
    third->setAttribute(Qt::WA_DeleteOnClose, false);
    third->terminalTabs()->chips().value(1)->closeButton()->click();
    EXPECT_TRUE(codex.isNull());
    EXPECT_EQ(terminals().liveViews(), 1);
}

// A window on a hub screen is handed the terminals of a window that closes; back on Agents, the
// shown one takes the keys, whether the window was activated before the other window went,
// after it, or only by the click on Agents.
TEST_F(AgentsScreenTest, ATerminalHandedToAWindowOnAHubScreenTakesTheKeysBackOnAgents) {
    enum class Activation { beforeHandOver, afterHandOver, byTheClickOnAgents };
    struct Case {
        const char* name;
        Activation activation;
        int tabs;
    };
    const Case cases[] = {
        {"activated before the closed window goes", Activation::beforeHandOver, 1},
        {"activated after the hand-over", Activation::afterHandOver, 3},
        {"activated by the click on Agents", Activation::byTheClickOnAgents, 1},
        {"activated by the click on Agents, several tabs", Activation::byTheClickOnAgents, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HubWindowFixture fixture;
        fixture.openProject("/work/shop", std::nullopt);
        auto closing = std::make_unique<ContentView>(fixture.appState(), fixture.services());
        closing->show();
        for (int i = 0; i < c.tabs; ++i) {
            closing->toolbar()->buttons()[i % 5]->click();
        }
        std::unique_ptr<ContentView> staying(closing->openNewWindow());
        staying->setAttribute(Qt::WA_DeleteOnClose, false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(staying.get()));
        const auto activate = [](ContentView& w) {
            w.activateWindow();
            return QTest::qWaitForWindowActive(&w);
        };
        QListWidget* list = staying->sidebar()->list();
        const auto clickScreen = [&](NavItem item) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(staying->sidebar()->navItem(item)).center());
        };
        ASSERT_TRUE(activate(*staying));
        clickScreen(NavItem::rules);
        ASSERT_EQ(staying->selection(), NavItem::rules);

        // The user types in the other window's terminal, then closes that window, which goes
        // once its close is handled.
        ASSERT_TRUE(activate(*closing));
        ASSERT_TRUE(closing->terminalTabs()->shownTab());
        const QPointer<QWidget> handed = closing->terminalTabs()->shownTab()->terminalView();
        QTest::mouseClick(handed, Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), handed.data());
        closing->close();
        if (c.activation == Activation::beforeHandOver) {
            ASSERT_TRUE(activate(*staying));
        }
        closing.reset();
        ASSERT_TRUE(handed);
        ASSERT_EQ(handed->window(), staying.get());
        if (c.activation == Activation::afterHandOver) {
            ASSERT_TRUE(activate(*staying));
        }

        clickScreen(NavItem::terminals);
        ASSERT_EQ(staying->selection(), NavItem::terminals);
        ASSERT_TRUE(activate(*staying));
        ASSERT_TRUE(staying->terminalTabs()->shownTab());
        EXPECT_EQ(staying->terminalTabs()->shownTab()->terminalView(), handed.data());
        EXPECT_EQ(staying->focusWidget(), handed.data()) << "where the window sends the keys";
        EXPECT_EQ(QApplication::focusWidget(), handed.data());
    }
}

} // namespace

// With the application's own terminal views: a tab's shell lives exactly as long as its tab.
TEST(AgentTerminals, ATabKeepsItsShellScreenAndProgramUntilItIsClosed) {
    HubWindowFixture fixture;
    const QString project = fixture.useRealShells("tabs$ ");
    ASSERT_FALSE(project.isEmpty());
    fixture.openProject(project, std::nullopt);
    ContentView& window = fixture.window();
    const QList<QPushButton*> buttons = window.toolbar()->buttons();

    using View = veldatron::LocalProcessTerminalView;
    const auto shownShell = [&]() -> View* {
        TerminalTabView* shown = window.terminalTabs()->shownTab();
        return shown ? qobject_cast<View*>(shown->terminalView()) : nullptr;
    };
    const auto prompted = [](View* view) {
        return waitUntil([view] {
            return view->process().running() && test::terminalText(*view).count("tabs$ ") >= 2;
        });
    };
    const auto reaped = [](pid_t pid) {
        // A zombie still answers kill(pid, 0).
        return waitUntil([pid] { return ::kill(pid, 0) == -1 && errno == ESRCH; });
    };
    const QString claude = "/opt/cavrel/bin/cavrel claude\n";

    buttons[0]->click();
    QPointer<View> first = shownShell();
    ASSERT_TRUE(first);
    ASSERT_TRUE(prompted(first)) << test::terminalText(*first).toStdString();
    const pid_t firstShell = first->process().shellPid();
    // A line of output, then a program that runs until its input ends.
    first->send(QStringLiteral("echo kept-$((6*7)); cat\n"));
    ASSERT_TRUE(waitUntil([&] { return test::terminalText(*first).contains("\nkept-42\n"); }))
        << test::terminalText(*first).toStdString();

    buttons[1]->click();
    QPointer<View> second = shownShell();
    ASSERT_TRUE(second);
    ASSERT_NE(second.data(), first.data());
    ASSERT_TRUE(prompted(second)) << test::terminalText(*second).toStdString();
    const pid_t secondShell = second->process().shellPid();
    EXPECT_NE(secondShell, firstShell);
    ASSERT_TRUE(first) << "the tab in the background keeps its terminal";
    EXPECT_TRUE(first->process().running()) << "and its shell";

    // Back on the first tab: its own terminal, shell, screen and running program.
    QTest::mouseClick(window.terminalTabs()->chips().value(0)->titleLabel(), Qt::LeftButton);
    ASSERT_EQ(shownShell(), first.data());
    EXPECT_EQ(first->process().shellPid(), firstShell);
    EXPECT_EQ(test::terminalText(*first).count(claude), 1) << "the agent command is typed once";
    first->send(QStringLiteral("still here\n"));
    EXPECT_TRUE(waitUntil([&] {
        return test::terminalText(*first).contains("\nstill here\nstill here\n");
    })) << "cat echoes what it read: "
        << test::terminalText(*first).toStdString();

    // Closing the tab in the background ends its shell and nothing else.
    window.terminalTabs()->chips().value(1)->closeButton()->click();
    EXPECT_TRUE(reaped(secondShell)) << "the closed tab's shell";
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->process().running());

    // Closing the window, which quits the application, hangs up the shell of every tab.
    buttons[2]->click();
    QPointer<View> third = shownShell();
    ASSERT_TRUE(third);
    ASSERT_TRUE(prompted(third));
    const pid_t thirdShell = third->process().shellPid();
    fixture.closeWindow();
    EXPECT_TRUE(reaped(firstShell)) << "the shell of the tab in the background";
    EXPECT_TRUE(reaped(thirdShell)) << "the shell of the shown tab";
}
