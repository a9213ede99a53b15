// Where the keys go after clicks in a window: typed keys reach the widget that held them before
// the click, never a button that was clicked (where Space or Return would press it again) nor
// the sidebar's list (where a letter would jump to another screen). Keys are sent to the window,
// as the keyboard's are, not to a chosen widget.

#include "AppTestSupport.h"
#include "ContentUnavailableView.h"
#include "HubStatusBanner.h"
#include "LocalProcessTerminalView.h"
#include "MemoryView.h"
#include "SidebarView.h"
#include "ElidedLabel.h"
#include "TabChip.h"
#include "TerminalTabsContainerView.h"
#include "ToolbarButtonsView.h"
#include "WindowKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace cavrel;
using cavrel::test::HubWindowFixture;
using cavrel::test::waitUntil;
using Kind = CavrelHubManager::Status::Kind;

namespace {

const char* focusName() {
    QWidget* focused = QApplication::focusWidget();
    return focused ? focused->metaObject()->className() : "nothing";
}

class WindowKeysTest : public ::testing::Test {
protected:
    ContentView& activeWindow() {
        ContentView& window = m_fixture.window();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return window;
    }
    QWidget* shownTerminal() {
        TerminalTabView* shown = m_fixture.window().terminalTabs()->shownTab();
        return shown ? shown->terminalView() : nullptr;
    }
    // A key from the keyboard: the window sends it to the widget that holds the keys.
    void type(Qt::Key key) { QTest::keyClick(m_fixture.window().windowHandle(), key); }
    void type(const QString& text) {
        for (const QChar c : text) {
            QTest::keyClick(m_fixture.window().windowHandle(), c.toLatin1());
        }
    }
    void clickRow(QListWidgetItem* item, int clicks = 1) {
        QListWidget* list = m_fixture.window().sidebar()->list();
        const QPoint at = list->visualItemRect(item).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        if (clicks == 2) {
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        }
    }

    HubWindowFixture m_fixture;
};

// Retry only starts the hub again: the banner hides at once, and the keys stay with the shown
// terminal, clicked or pressed from the keyboard, not handed on to the first agent button, where
// a Space would open another tab.
TEST_F(WindowKeysTest, AfterRetryTheKeysAreWhereTheyWereBefore) {
    m_fixture.useClosedPort();
    m_fixture.openProject("/work/shop", std::nullopt);
    ContentView& window = activeWindow();
    HubStatusBanner* banner = window.banner();
    window.toolbar()->buttons().value(0)->click();
    ASSERT_EQ(m_fixture.appState().terminalSessions().tabs().size(), 1);

    struct Case {
        const char* name;
        std::function<void()> retry;
    };
    QPushButton* retry = banner->retryButton();
    const Case cases[] = {
        {"a click on Retry", [&] { QTest::mouseClick(retry, Qt::LeftButton); }},
        {"Retry pressed with the keys on it",
         [&] {
             retry->setFocus(Qt::TabFocusReason);
             type(Qt::Key_Space);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }));
        shownTerminal()->setFocus(Qt::OtherFocusReason);
        c.retry();
        EXPECT_TRUE(banner->isHidden()) << "Retry started the hub again";
        EXPECT_EQ(QApplication::focusWidget(), shownTerminal())
            << "the keys are on " << focusName();
        type(Qt::Key_Space);
        type(Qt::Key_Return);
        EXPECT_EQ(m_fixture.appState().terminalSessions().tabs().size(), 1) << "a key opened a tab";
    }
}

// While Agents shows, a click anywhere on the sidebar leaves the keys with the shown terminal;
// the letters and arrows typed next never change the screen.
TEST_F(WindowKeysTest, OnAgentsClicksOnTheSidebarLeaveTheKeysWithTheShownTerminal) {
    m_fixture.openProject("/work/cart", std::nullopt);
    m_fixture.openProject("/work/shop", std::nullopt);
    m_fixture.setPickedFolder(std::nullopt);
    ContentView& window = activeWindow();
    window.toolbar()->buttons().value(0)->click();
    SidebarView* sidebar = window.sidebar();
    QListWidget* list = sidebar->list();

    struct Case {
        const char* name;
        std::function<void()> click;
    };
    const Case cases[] = {
        {"the active project's row", [&] { clickRow(sidebar->projectItems().value(0)); }},
        {"the active project's row again", [&] { clickRow(sidebar->projectItems().value(0)); }},
        {"another project's row", [&] { clickRow(sidebar->projectItems().value(1)); }},
        {"the Hub header",
         [&] { clickRow(list->item(list->row(sidebar->navItem(NavItem::terminals)) - 1)); }},
        {"the empty sidebar below the rows",
         [&] {
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                               QPoint(10, list->viewport()->height() - 5));
         }},
        {"\"Open Folder…\", cancelled", [&] { clickRow(sidebar->openFolderItem()); }},
        {"the Agents row", [&] { clickRow(sidebar->navItem(NavItem::terminals)); }},
        {"a double click on the Agents row",
         [&] { clickRow(sidebar->navItem(NavItem::terminals), 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<QWidget> terminal = shownTerminal();
        ASSERT_TRUE(terminal);
        terminal->setFocus(Qt::OtherFocusReason);
        c.click();
        EXPECT_EQ(QApplication::focusWidget(), terminal.data())
            << "the keys are on " << focusName();
        // "make test", Up and Down: in the list, "m" chose Memory and Down Sessions.
        type(QStringLiteral("make test"));
        type(Qt::Key_Up);
        type(Qt::Key_Down);
        EXPECT_EQ(window.selection(), NavItem::terminals);
        EXPECT_EQ(shownTerminal(), terminal.data());
    }
    EXPECT_EQ(m_fixture.appState().terminalSessions().tabs().size(), 1);
}

// On a hub screen, a click on the row of the screen shown changes nothing: the draft stays and
// the keys typed next go on into it.
TEST_F(WindowKeysTest, OnAHubScreenAClickOnItsOwnRowKeepsTheDraftAndTheKeys) {
    m_fixture.openProject("/work/shop", test::shopURL);
    ContentView& window = m_fixture.startedWindow();
    activeWindow();
    window.setSelection(NavItem::memory);
    QPointer<MemoryView> memory = qobject_cast<MemoryView*>(window.hubScreen());
    ASSERT_TRUE(memory);
    ASSERT_TRUE(waitUntil([&] { return !memory->isLoading(); }));
    QLineEdit* title = memory->titleField();
    QTest::mouseClick(title, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), title);
    type(QStringLiteral("Deploy"));

    struct Case {
        const char* name;
        int clicks;
        QString typed;
    };
    const Case cases[] = {
        {"a click", 1, " draft"},
        {"a double click", 2, "rs"},
    };
    QString draft = QStringLiteral("Deploy");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clickRow(window.sidebar()->navItem(NavItem::memory), c.clicks);
        type(c.typed);
        draft += c.typed;
        EXPECT_EQ(window.selection(), NavItem::memory);
        ASSERT_EQ(window.hubScreen(), memory.data()) << "the screen was built again";
        EXPECT_EQ(title->text(), draft);
        EXPECT_EQ(QApplication::focusWidget(), title) << "the keys are on " << focusName();
    }
}

// When the tab area stops showing the terminal that held the keys, because another window
// takes it or because the tab closes and the tab left active shows in another window, the keys
// stay in the window: never on "Show Here", where a Space or Return meant for the shell would
// bring the tab over.
TEST(WindowKeysTabArea, NoButtonTakesTheKeysWhenTheAreaStopsShowingATerminal) {
    struct Case {
        const char* name;
        // Makes the tab area of `here`, whose terminal of tab `shown` has the keys, show that
        // the active tab is in `there`.
        std::function<void(ContentView& here, ContentView& there, const QUuid& shown)> change;
    };
    const Case cases[] = {
        {"another window takes the tab",
         [](ContentView&, ContentView& there, const QUuid& shown) {
             there.terminalTabs()->bringHere(shown);
         }},
        {"another window selects the tab it shows",
         [](ContentView&, ContentView& there, const QUuid&) {
             QTest::mouseClick(there.terminalTabs()->chips().value(0)->titleLabel(),
                               Qt::LeftButton);
         }},
        {"the tab closes, and the one left active shows in another window",
         [](ContentView& here, ContentView&, const QUuid&) {
             here.terminalTabs()->chips().value(1)->closeButton()->click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HubWindowFixture fixture;
        fixture.openProject("/work/shop", std::nullopt);
        ContentView& here = fixture.window();
        TerminalSessionManager& tabs = fixture.appState().terminalSessions();
        std::unique_ptr<ContentView> there(here.openNewWindow());
        there->setAttribute(Qt::WA_DeleteOnClose, false);
        // A tab is opened, and shown, in the other window; then the one shown here.
        there->toolbar()->buttons().value(1)->click();
        here.toolbar()->buttons().value(0)->click();
        ASSERT_EQ(tabs.tabs().size(), 2);
        const QUuid shown = tabs.tabs().last().id;
        ASSERT_EQ(tabs.activeTabID(), shown);
        here.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&here));
        ASSERT_TRUE(here.terminalTabs()->shownTab());
        QWidget* terminal = here.terminalTabs()->shownTab()->terminalView();
        terminal->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), terminal);

        c.change(here, *there, shown);
        ContentUnavailableView* elsewhere = here.terminalTabs()->elsewhereState();
        ASSERT_TRUE(elsewhere->isVisible());
        QWidget* holder = here.focusWidget();
        EXPECT_FALSE(qobject_cast<QAbstractButton*>(holder))
            << "the keys are on " << (holder ? holder->metaObject()->className() : "nothing");
        EXPECT_EQ(holder, &here) << "the window itself holds them";
        // Typed next, they press nothing.
        QTest::keyClick(here.windowHandle(), Qt::Key_Space);
        QTest::keyClick(here.windowHandle(), Qt::Key_Return);
        EXPECT_TRUE(elsewhere->isVisible()) << "a key brought the tab here";
        EXPECT_FALSE(here.terminalTabs()->shownTab());
    }
}

// A widget that takes the keys and notes each press and release it hears.
class KeyLog : public QWidget {
public:
    explicit KeyLog(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    QStringList heard;

protected:
    void keyPressEvent(QKeyEvent* event) override { note("press", *event); }
    void keyReleaseEvent(QKeyEvent* event) override { note("release", *event); }

private:
    void note(const char* what, const QKeyEvent& event) {
        // The modifiers' own presses and releases are no part of what is looked at.
        if (event.key() == Qt::Key_Shift || event.key() == Qt::Key_Control) {
            return;
        }
        heard.append(what + QStringLiteral(" ") + QKeySequence(event.key()).toString());
    }
};

// A window whose keys are in a KeyLog, with Ctrl+Shift+N reserved.
struct KeyWindow {
    KeyWindow() {
        keys->reserve(newWindowKeys);
        window.resize(300, 200);
        window.show();
        field->setFocus(Qt::OtherFocusReason);
    }
    bool activate() {
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }

    static constexpr QKeyCombination newWindowKeys{Qt::ControlModifier | Qt::ShiftModifier,
                                                   Qt::Key_N};
    QWidget window;
    KeyLog* field = new KeyLog(&window);
    WindowKeys* keys = new WindowKeys(window, [this] { return field; });
};

// The release of a reserved key is kept from the widgets until it comes: in the window where
// the key was pressed or in the window of ours that took the keys meanwhile. It is kept only
// until the key is pressed again, or the keys leave for another application: a program that asks
// for releases must never hear a press of N without its release.
TEST(WindowKeysReleases, AKeptReleaseLastsUntilTheKeysNextPressOrTheKeysLeaving) {
    const auto press = [](KeyWindow& in) {
        QTest::keyPress(in.window.windowHandle(), Qt::Key_N,
                        Qt::ControlModifier | Qt::ShiftModifier);
    };
    // The modifiers are let go of first.
    const auto release = [](KeyWindow& in) {
        QTest::keyRelease(in.window.windowHandle(), Qt::Key_N);
    };
    const auto type = [](KeyWindow& in) { QTest::keyClick(in.window.windowHandle(), Qt::Key_N); };
    struct Case {
        const char* name;
        // After Ctrl+Shift+N is pressed in the first window.
        std::function<void(KeyWindow& first, KeyWindow& second, QWidget& otherApplication)> then;
        QStringList firstHeard;
        QStringList secondHeard;
    };
    const Case cases[] = {
        {"released in the window",
         [&](KeyWindow& first, KeyWindow&, QWidget&) { release(first); },
         {},
         {}},
        {"released in the window that took the keys",
         [&](KeyWindow&, KeyWindow& second, QWidget&) {
             ASSERT_TRUE(second.activate());
             release(second);
         },
         {},
         {}},
        {"its release lost, N typed in the window",
         [&](KeyWindow& first, KeyWindow&, QWidget&) { type(first); },
         {"press N", "release N"},
         {}},
        {"its release lost, N typed in the window that took the keys",
         [&](KeyWindow&, KeyWindow& second, QWidget&) {
             ASSERT_TRUE(second.activate());
             type(second);
         },
         {},
         {"press N", "release N"}},
        {"released in another application, N typed in the window that took the keys",
         [&](KeyWindow&, KeyWindow& second, QWidget& otherApplication) {
             otherApplication.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&otherApplication));
             ASSERT_TRUE(second.activate());
             type(second);
         },
         {},
         {"press N", "release N"}},
        {"the keys gone to another application and back",
         [&](KeyWindow& first, KeyWindow&, QWidget& otherApplication) {
             otherApplication.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&otherApplication));
             ASSERT_TRUE(first.activate());
             release(first);
         },
         {"release N"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyWindow first;
        KeyWindow second;
        // Stands in for another application: a window without our keys.
        QWidget otherApplication;
        otherApplication.show();
        ASSERT_TRUE(first.activate());
        press(first);
        c.then(first, second, otherApplication);
        EXPECT_EQ(first.field->heard, c.firstHeard);
        EXPECT_EQ(second.field->heard, c.secondHeard);
    }
}

// Letters typed with the keys in the sidebar's list (reached with Tab) never change the screen;
// the arrows still move between screens.
TEST_F(WindowKeysTest, ALetterTypedInTheSidebarNeverChangesTheScreen) {
    ContentView& window = activeWindow();
    QListWidget* list = window.sidebar()->list();
    list->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), list);
    type(QStringLiteral("msr"));
    EXPECT_EQ(window.selection(), NavItem::terminals);
    list->setFocus(Qt::TabFocusReason);
    type(Qt::Key_Down);
    EXPECT_EQ(window.selection(), NavItem::sessions);
}

// Ctrl+Shift+N opens a window wherever the keys are, and a terminal's program never sees it;
// Ctrl+N opens one outside a terminal and is the program's inside.
TEST(WindowKeysNewWindow, CtrlShiftNEverywhereCtrlNOutsideATerminal) {
    HubWindowFixture fixture;
    const QString project = fixture.useRealShells("keys$ ");
    ASSERT_FALSE(project.isEmpty());
    fixture.openProject(project, test::shopURL);
    ContentView& window = fixture.startedWindow();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.toolbar()->buttons().value(0)->click();
    auto* shell = qobject_cast<veldatron::LocalProcessTerminalView*>(
        window.terminalTabs()->shownTab()->terminalView());
    ASSERT_TRUE(shell);
    ASSERT_TRUE(waitUntil([&] { return test::terminalText(*shell).count("keys$ ") >= 2; }))
        << test::terminalText(*shell).toStdString();
    window.setSelection(NavItem::memory);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<MemoryView*>(window.hubScreen()); }));
    QLineEdit* title = qobject_cast<MemoryView*>(window.hubScreen())->titleField();
    window.setSelection(NavItem::terminals);

    const auto windows = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            count += qobject_cast<ContentView*>(widget) && widget->isVisible() ? 1 : 0;
        }
        return count;
    };
    // To the window with the keys: a new window takes them, and the shown terminal with them.
    const auto keys = [&](const QString& text) {
        for (const QChar c : text) {
            QTest::keyClick(QGuiApplication::focusWindow(), c.toLatin1());
        }
    };
    struct Case {
        const char* name;
        NavItem screen;
        Qt::KeyboardModifiers modifiers;
        bool opensWindow;
        // What the shell prints for "printf '<before>" the keys "<after>' | od -c".
        QString printed;
    };
    const Case cases[] = {
        {"Ctrl+Shift+N in a terminal", NavItem::terminals, Qt::ControlModifier | Qt::ShiftModifier,
         true, "ab"},
        {"Ctrl+N in a terminal", NavItem::terminals, Qt::ControlModifier, false, "a016b"},
        {"Ctrl+Shift+N in a field",
         NavItem::memory,
         Qt::ControlModifier | Qt::ShiftModifier,
         true,
         {}},
        {"Ctrl+N in a field", NavItem::memory, Qt::ControlModifier, true, {}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        window.setSelection(c.screen);
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        if (c.screen == NavItem::memory) {
            title = qobject_cast<MemoryView*>(window.hubScreen())->titleField();
            title->setFocus(Qt::OtherFocusReason);
        }
        const int before = windows();
        const QString out = QStringLiteral("out%1.txt").arg(round);
        if (!c.printed.isEmpty()) {
            keys(QStringLiteral("printf 'a"));
        }
        QTest::keyClick(window.windowHandle(), Qt::Key_N, c.modifiers);
        EXPECT_EQ(windows(), before + (c.opensWindow ? 1 : 0));
        if (c.printed.isEmpty()) {
            EXPECT_EQ(title->text(), "") << "the field got the keys";
            continue;
        }
        keys(QStringLiteral("b' | od -An -c | tr -d ' ' > %1").arg(out));
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
        EXPECT_TRUE(waitUntil([&] {
            QFile written(QDir(project).filePath(out));
            return written.open(QIODevice::ReadOnly) && written.readAll() == c.printed + "\n";
        })) << test::terminalText(*shell).toStdString();
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != &window && qobject_cast<ContentView*>(widget)) {
            delete widget;
        }
    }
}

} // namespace
