/*
 * Drives a ContentView window against the fake hub that HubWindowFixture sets up in process. The
 * tests cover the gate that shows either a placeholder or a hub screen, the status banner and its
 * Retry, window size and second windows, the lasting terminal tab area, and the sidebar's project
 * and screen rows. Each test builds its own fixture, so the home folder, configuration, fake hub
 * and application state are new each time. waitUntil runs the event loop until hub starts and
 * remote reads have answered. Fixture settings such as useClosedPort or setResolverTiming only
 * take effect when made before the window or application state exists.
 */
#include "AppTestSupport.h"
#include "ContentUnavailableView.h"
#include "HubListArea.h"
#include "HubStatusBanner.h"
#include "MemoryView.h"
#include "RulesView.h"
#include "SessionsView.h"
#include "SidebarView.h"
#include "SkillsView.h"
#include "TerminalTabsContainerView.h"
#include "ToolbarButtonsView.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace cavrel;
using cavrel::test::HubWindowFixture;
using cavrel::test::waitUntil;
using Kind = CavrelHubManager::Status::Kind;

namespace {

// The hub content cast to the placeholder type: null while a hub screen is shown, or nothing at
// all on the Agents screen. Callers that dereference it rely on a placeholder being expected at
// that point.
ContentUnavailableView* placeholder(const ContentView& window) {
    return qobject_cast<ContentUnavailableView*>(window.hubContent());
}

// Gives an empty string when no placeholder is shown, which the case tables use to mean that a hub
// screen should appear instead.
QString placeholderTitle(const ContentView& window) {
    const ContentUnavailableView* shown = placeholder(window);
    return shown ? shown->title() : QString();
}

// A client is needed for any screen. Without one the gate shows "No project selected" even when a
// project with a remote is open. With a client and a missing or empty remote, it shows a warning
// that names the folder.
TEST(ContentViewGate, PlaceholderOrScreenByClientProjectAndRemote) {
    struct Case {
        const char* name;
        bool hubRuns;
        std::optional<std::pair<QString, std::optional<QString>>> project;
        QString title; // empty: the Rules screen
        QString description;
    };
    const QString remote = "https://example.invalid/team/shop.git";
    // The folder's last path segment appears quoted. The case with a trailing slash expects the
    // same text, so "/work/shop/" is still named "shop".
    const QString noRemote = "\"shop\" has no git \"origin\" remote configured, so cavrel can't "
                             "identify it for the hub. Pick a folder that's a git repository "
                             "with a remote.";
    const Case cases[] = {
        {"no hub, no project", false, std::nullopt, "No project selected", ""},
        {"no hub, a project with a remote",
         false,
         {{"/work/shop", remote}},
         "No project selected",
         ""},
        {"a hub, no project", true, std::nullopt, "No project selected", ""},
        {"a project without a remote",
         true,
         {{"/work/shop", std::nullopt}},
         "No git remote for this project",
         noRemote},
        {"an empty remote counts as none",
         true,
         {{"/work/shop/", QString("")}},
         "No git remote for this project",
         noRemote},
        {"a hub and a project with a remote", true, {{"/work/shop", remote}}, "", ""},
    };
    // Every case gets a fresh fixture, because the closed port and the opened project must be
    // settled before the window starts the hub.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HubWindowFixture fixture;
        if (!c.hubRuns) {
            // Nothing answers on the configured port, so the start ends in failure and no API
            // client is published.
            fixture.useClosedPort();
        }
        if (c.project) {
            // Opens the project before any window exists. openProject waits until the store
            // reports it active, remote included.
            fixture.openProject(c.project->first, c.project->second);
        }
        // startedWindow returns only once the hub status is running or failed, so the gate has
        // reached its final state here.
        ContentView& window = fixture.startedWindow();
        window.setSelection(NavItem::rules);
        // The client exists exactly when the hub answered, and never in the closed-port cases.
        EXPECT_EQ(fixture.appState().apiClient().has_value(), c.hubRuns);
        // An empty title selects the screen branch: Rules must carry the project's remote and a
        // client aimed at the fake hub's base URL.
        if (c.title.isEmpty()) {
            auto* rules = qobject_cast<RulesView*>(window.hubScreen());
            ASSERT_NE(rules, nullptr);
            EXPECT_EQ(rules->project().gitRemoteURL, remote);
            EXPECT_EQ(rules->apiClient().baseURL(), fixture.hub().baseUrl());
            continue;
        }
        EXPECT_EQ(placeholderTitle(window), c.title);
        EXPECT_EQ(placeholder(window)->description(), c.description);
        // Plain placeholders use the "tray" symbol. Only the no-remote one, which carries a
        // description, uses the warning triangle.
        EXPECT_EQ(placeholder(window)->symbol(),
                  c.description.isEmpty() ? "tray" : "exclamationmark.triangle");
    }
}

// Showing the window starts the hub. Right after show the status is still starting with no client,
// so the gate shows the plain placeholder, not a spinner. The chosen screen appears once the
// client is published.
TEST(ContentViewGate, AScreenSelectedWhileTheHubStartsAppearsWhenTheClientIsPublished) {
    HubWindowFixture fixture;
    fixture.openProject("/work/shop", "https://example.invalid/shop.git");
    ContentView window(fixture.appState(), fixture.services());
    window.setSelection(NavItem::sessions);
    window.show();
    EXPECT_EQ(placeholderTitle(window), "No project selected") << "no progress indicator";
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SessionsView*>(window.hubScreen()); }));
}

// A screen lives through project changes that keep the gate on the same branch. A change of
// selection, or a pass through the placeholder, builds a new one.
TEST(ContentViewGate, ScreensAreBuiltAfreshOnSelectionAndGateChangesOnly) {
    HubWindowFixture fixture;
    fixture.openProject("/work/shop", "https://example.invalid/shop.git");
    ContentView& window = fixture.startedWindow();
    window.setSelection(NavItem::rules);
    // Held by QPointer so that later checks can see it destroyed without touching freed memory.
    QPointer<HubScreen> rules = window.hubScreen();
    ASSERT_TRUE(qobject_cast<RulesView*>(rules));
    // While a hub screen is shown, the agent toolbar is hidden and the terminal tabs are disabled.
    // They come back on the Agents screen.
    EXPECT_FALSE(window.toolbar()->isVisible());
    EXPECT_FALSE(window.terminalTabs()->isEnabled()) << "the hidden tab area takes no input";

    // Another project on the same branch of the gate: the same screen, given the project.
    fixture.openProject("/work/cart", "https://example.invalid/cart.git");
    EXPECT_EQ(window.hubScreen(), rules.data());
    EXPECT_EQ(rules->project().path, "/work/cart");

    // Rules, Skills, back to Rules: a new screen each time.
    window.setSelection(NavItem::skills);
    EXPECT_TRUE(qobject_cast<SkillsView*>(window.hubScreen()));
    window.setSelection(NavItem::rules);
    EXPECT_NE(window.hubScreen(), rules.data());
    // The old screen may be destroyed later, from the event loop, so the test waits for the
    // pointer to clear rather than checking at once.
    EXPECT_TRUE(waitUntil([&] { return rules.isNull(); })) << "the old screen is destroyed";
    // Tracks the new Rules screen so the test can later show that regaining a remote replaces it.
    rules = window.hubScreen();

    // Losing the remote, then gaining it again, goes through the placeholder to a new screen.
    fixture.openProject("/work/scratch", std::nullopt);
    EXPECT_EQ(placeholderTitle(window), "No git remote for this project");
    EXPECT_TRUE(placeholder(window)->description().startsWith("\"scratch\" has no git"));
    // The placeholder stays through a second project without a remote, but its description is
    // rebuilt for the new folder.
    fixture.openProject("/work/notes", std::nullopt);
    EXPECT_TRUE(placeholder(window)->description().startsWith("\"notes\" has no git"))
        << "the placeholder names the folder now active";
    fixture.openProject("/work/cart", "https://example.invalid/cart.git");
    EXPECT_TRUE(qobject_cast<RulesView*>(window.hubScreen()));
    EXPECT_NE(window.hubScreen(), rules.data());

    window.setSelection(NavItem::memory);
    EXPECT_TRUE(qobject_cast<MemoryView*>(window.hubScreen()));
    // On Agents there is no hub content at all, and the whole hub layer is hidden rather than
    // emptied.
    window.setSelection(NavItem::terminals);
    EXPECT_EQ(window.hubContent(), nullptr);
    EXPECT_TRUE(window.hubLayer()->isHidden());
    EXPECT_TRUE(window.toolbar()->isVisible());
    EXPECT_TRUE(window.terminalTabs()->isEnabled());
}

// useClosedPort makes the start fail. window() is used instead of startedWindow so the banner can
// be seen hidden while the start is still under way.
TEST(ContentViewBanner, ShowsTheFailureAndRetryStartsAgain) {
    HubWindowFixture fixture;
    fixture.useClosedPort();
    fixture.openProject("/work/shop", "https://example.invalid/shop.git");
    ContentView& window = fixture.window();
    window.setSelection(NavItem::rules);
    HubStatusBanner* banner = window.banner();
    EXPECT_TRUE(banner->isHidden()) << "no banner while starting";
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }));
    EXPECT_EQ(banner->text(),
              "cavrel hub failed to start: cavrel serve did not become healthy within 5 seconds");
    EXPECT_EQ(banner->retryButton()->text(), "Retry");
    EXPECT_EQ(placeholderTitle(window), "No project selected");

    // A hub answers now: Retry hides the banner at once and the gate opens once it runs.
    fake::FakeHub hub({"test-token"});
    fixture.releaseClosedPort();
    ASSERT_TRUE(hub.listen(fixture.configuredPort())) << hub.errorString().toStdString();
    // The click sets the status back to starting at once and hides the banner before the event
    // loop runs.
    QTest::mouseClick(banner->retryButton(), Qt::LeftButton);
    EXPECT_EQ(fixture.appState().hubManager().status().kind, Kind::starting);
    EXPECT_TRUE(banner->isHidden());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<RulesView*>(window.hubScreen()); }));
    EXPECT_TRUE(banner->isHidden());

    // It goes away again: the banner is back and the screen keeps the client it had.
    hub.close();
    QPointer<HubScreen> screen = window.hubScreen();
    QTest::mouseClick(banner->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }));
    EXPECT_EQ(window.hubScreen(), screen.data());
    EXPECT_TRUE(fixture.appState().apiClient());
}

// A hub that crashes, or exits when idle, after the window reached it: the request that finds
// it gone brings the banner and its Retry, which starts it again; the alert's title is whole.
TEST(ContentViewBanner, AHubThatStopsAnsweringShowsTheBannerAndRetryStartsItAgain) {
    // The hub is reached first, and Rules finishes loading, so that the later failure comes from a
    // running hub going away, not from a start.
    HubWindowFixture fixture;
    fixture.openProject("/work/shop", test::shopURL);
    ContentView& window = fixture.startedWindow();
    ASSERT_EQ(fixture.appState().hubManager().status().kind, Kind::running);
    window.setSelection(NavItem::rules);
    ASSERT_TRUE(waitUntil([&] {
        auto* rules = qobject_cast<RulesView*>(window.hubScreen());
        return rules && !rules->isLoading();
    }));
    HubStatusBanner* banner = window.banner();
    EXPECT_TRUE(banner->isHidden());

    // Switching to Sessions after the close makes that screen's first request meet a refused
    // connection, which raises both the banner and the screen's alert.
    fixture.hub().close();
    // As the application names itself, so that the window system shows "Error — Cavrel".
    const QString displayName = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Cavrel"));
    window.setSelection(NavItem::sessions);
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }));
    EXPECT_EQ(banner->text(), "cavrel hub stopped answering");
    EXPECT_TRUE(banner->retryButton()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return window.hubScreen()->errorAlert() != nullptr; }));
    QMessageBox* alert = window.hubScreen()->errorAlert();
    EXPECT_TRUE(alert->text().contains("refused", Qt::CaseInsensitive))
        << alert->text().toStdString();
    // The title bar holds the title whole beside the window manager's icon and buttons.
    ASSERT_TRUE(waitUntil([&] { return alert->isVisible(); }));
    const QFontMetrics titleFont(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    // The alert's frame must fit the title text, measured in the system title font, plus a fixed
    // allowance for the decorations.
    EXPECT_GE(alert->frameGeometry().width(),
              titleFont.horizontalAdvance(QString::fromUtf8("Error — Cavrel")) + 4 * 32)
        << "a window " << alert->frameGeometry().width() << " wide cuts its title";
    QGuiApplication::setApplicationDisplayName(displayName);
    // Dismisses the alert with its first button so that no modal box is left open.
    alert->buttons().value(0)->click();

    // The hub is back: Retry finds it, and the screens reach it again.
    ASSERT_TRUE(fixture.hub().listen(fixture.configuredPort()))
        << fixture.hub().errorString().toStdString();
    QTest::mouseClick(banner->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return fixture.appState().hubManager().status().kind == Kind::running; }));
    EXPECT_TRUE(banner->isHidden());
    window.setSelection(NavItem::memory);
    ASSERT_TRUE(waitUntil([&] {
        auto* memory = qobject_cast<MemoryView*>(window.hubScreen());
        return memory && !memory->isLoading();
    }));
    // A screen built after a successful Retry loads cleanly and raises no alert.
    EXPECT_EQ(window.hubScreen()->errorAlert(), nullptr);
}

// The hub screen shown when the hub stopped answering reads its entries again once Retry finds
// the hub back, without the user leaving it; until then it says it could not read them.
TEST(ContentViewBanner, TheShownScreenReadsItsEntriesAgainWhenTheHubIsBack) {
    // The screen must reload in place after Retry, not only after the user leaves it and comes
    // back.
    HubWindowFixture fixture;
    fixture.openProject("/work/shop", test::shopURL);
    ContentView& window = fixture.startedWindow();
    ASSERT_EQ(fixture.appState().hubManager().status().kind, Kind::running);
    // The record exists in the hub, but the hub closes before Rules is chosen. The first read
    // therefore fails and shows the failed state, not the empty list.
    fixture.hub().addRecord(fake::FakeHub::Kind::Rules, test::shopURL,
                            {{"scope", "project"},
                             {"title", "Always write tests"},
                             {"body", "b"},
                             {"updated_by", "x"}});
    fixture.hub().close();
    window.setSelection(NavItem::rules);
    QPointer<RulesView> rules = qobject_cast<RulesView*>(window.hubScreen());
    ASSERT_TRUE(rules);
    HubStatusBanner* banner = window.banner();
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible() && !rules->isLoading(); }));
    EXPECT_EQ(rules->stateArea()->currentWidget(), rules->stateArea()->failedState())
        << "not \"No rules yet\": nothing was read";
    ASSERT_TRUE(waitUntil([&] { return rules->errorAlert() != nullptr; }));
    // The alert is dismissed before Retry so that only the reload is under test.
    rules->errorAlert()->buttons().value(0)->click();

    ASSERT_TRUE(fixture.hub().listen(fixture.configuredPort()))
        << fixture.hub().errorString().toStdString();
    // Retry restarts the hub. The same Rules screen then reads its entries again and shows the
    // single record as one row.
    QTest::mouseClick(banner->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return rules && rules->entries().size() == 1; }));
    EXPECT_EQ(window.hubScreen(), rules.data()) << "the same screen";
    EXPECT_EQ(rules->entries()[0].title, "Always write tests");
    ASSERT_TRUE(waitUntil([&] { return !rules->isLoading(); }));
    EXPECT_EQ(rules->rows().size(), 1);

    // A new client while the hub kept answering (another window's start) reads nothing again.
    const qsizetype gets = test::recordedRequests(fixture.hub(), "GET", "/v1/rules").size();
    bool started = false;
    // A further start while the hub still answers publishes a client again. The shown screen must
    // not treat that as a recovery.
    fixture.appState().start([&started] { started = true; });
    ASSERT_TRUE(waitUntil([&] { return started; }));
    EXPECT_EQ(test::recordedRequests(fixture.hub(), "GET", "/v1/rules").size(), gets);
    EXPECT_FALSE(rules->isLoading());
}

// Uses a raw window so it can be deleted while the status is still starting.
TEST(ContentViewBanner, ClosingTheWindowCancelsItsStart) {
    HubWindowFixture fixture;
    fixture.useClosedPort();
    ContentView* window = new ContentView(fixture.appState(), fixture.services());
    window->show();
    ASSERT_EQ(fixture.appState().hubManager().status().kind, Kind::starting);
    // Deleting the window during its start ends that start. The failure message must then differ
    // from the health timeout, showing the start was cut short rather than timed out.
    delete window;
    ASSERT_TRUE(
        waitUntil([&] { return fixture.appState().hubManager().status().kind == Kind::failed; }));
    EXPECT_NE(fixture.appState().hubManager().status().message,
              "cavrel serve did not become healthy within 5 seconds");
}

// A new window opens on Agents with only that row selected, and its minimum size is checked.
TEST(ContentViewWindow, HasAMinimumSizeAndOpensOnAgents) {
    HubWindowFixture fixture;
    ContentView& window = fixture.window();
    EXPECT_EQ(window.minimumSize(), QSize(900, 600));
    EXPECT_EQ(window.selection(), NavItem::terminals);
    EXPECT_EQ(window.sidebar()->list()->selectedItems(),
              QList<QListWidgetItem*>{window.sidebar()->navItem(NavItem::terminals)});

    // A second window shares the projects and tabs and runs its own start.
    fixture.openProject("/work/shop", "https://example.invalid/shop.git");
    window.setSelection(NavItem::rules);
    // openNewWindow hands back a raw window. Delete-on-close is turned off so that only the
    // unique_ptr frees it.
    std::unique_ptr<ContentView> second(window.openNewWindow());
    second->setAttribute(Qt::WA_DeleteOnClose, false);
    // The second window opens on Agents even though the first shows Rules. It lists the same
    // single project.
    EXPECT_EQ(second->selection(), NavItem::terminals);
    EXPECT_EQ(second->sidebar()->projectItems().size(), 1);
}

// The first toolbar button opens one agent tab, which the recording factory logs along with its
// view.
TEST(ContentViewAgents, TheTabAreaSurvivesHubScreens) {
    HubWindowFixture fixture;
    fixture.openProject("/work/shop", "https://example.invalid/shop.git");
    ContentView& window = fixture.startedWindow();
    window.toolbar()->buttons().first()->click();
    ASSERT_EQ(fixture.terminals().launches().size(), 1);
    QPointer<QWidget> terminal = fixture.terminals().launches().first().view;

    window.setSelection(NavItem::rules);
    window.setSelection(NavItem::sessions);
    window.setSelection(NavItem::terminals);
    // After passing through two hub screens, the same view is visible again, and no further launch
    // was recorded.
    ASSERT_TRUE(waitUntil([&] { return terminal && terminal->isVisible(); }));
    EXPECT_EQ(fixture.terminals().launches().size(), 1) << "no new shell";
}

TEST(ContentViewSidebar, OpensFoldersAndRecentProjectsWithoutTouchingTheSelection) {
    HubWindowFixture fixture;
    ContentView& window = fixture.window();
    SidebarView* sidebar = window.sidebar();
    window.setSelection(NavItem::skills);
    EXPECT_TRUE(sidebar->projectItems().isEmpty()) << "only \"Open Folder…\"";
    EXPECT_EQ(sidebar->openFolderItem()->text(), "Open Folder…");

    // Clicks the centre of the item's rectangle on the list viewport, so the sidebar handles a
    // real mouse press rather than a programmatic selection.
    const auto click = [sidebar](QListWidgetItem* item) {
        const QRect rect = sidebar->list()->visualItemRect(item);
        QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {}, rect.center());
    };

    // A picker that returns nothing stands for a cancelled dialog, and no project becomes active.
    fixture.setPickedFolder(std::nullopt);
    click(sidebar->openFolderItem());
    EXPECT_FALSE(fixture.appState().projectStore().activeProject()) << "cancelled";

    // Folder names are shown as they are, markup and ampersands included.
    fixture.remotes()["/work/R&D <b>x"] = std::nullopt;
    fixture.remotes()["/work/shop"] = QString("https://example.invalid/shop.git");
    const auto opened = [&fixture](const QString& path) {
        return waitUntil([&] {
            const std::optional<ProjectStore::Project>& active =
                fixture.appState().projectStore().activeProject();
            return active && active->path == path;
        });
    };
    fixture.setPickedFolder("/work/R&D <b>x");
    click(sidebar->openFolderItem());
    ASSERT_TRUE(opened("/work/R&D <b>x"));
    fixture.setPickedFolder("/work/shop");
    click(sidebar->openFolderItem());
    ASSERT_TRUE(opened("/work/shop"));
    ASSERT_EQ(sidebar->projectItems().size(), 2);
    // Rows run newest first, and only the active project is drawn in the palette's highlight
    // colour.
    EXPECT_EQ(sidebar->projectItems()[0]->text(), "shop");
    EXPECT_EQ(sidebar->projectItems()[1]->text(), "R&D <b>x");
    const QColor accent = sidebar->palette().color(QPalette::Highlight);
    EXPECT_EQ(sidebar->projectItems()[0]->foreground().color(), accent);
    EXPECT_NE(sidebar->projectItems()[1]->foreground().color(), accent);

    // A recent row opens its folder again at once, and moves up; its remote is read anew.
    const int calls = fixture.resolverCalls();
    click(sidebar->projectItems()[1]);
    EXPECT_EQ(fixture.resolverCalls(), calls + 1);
    EXPECT_EQ(fixture.appState().projectStore().activeProject()->path, "/work/R&D <b>x");
    EXPECT_EQ(sidebar->projectItems()[0]->text(), "R&D <b>x");
    EXPECT_EQ(sidebar->projectItems()[0]->foreground().color(), accent);
    EXPECT_EQ(window.selection(), NavItem::skills) << "a project never changes the screen";

    // A screen row selects the screen; one stays selected whatever the click.
    click(sidebar->navItem(NavItem::memory));
    EXPECT_EQ(window.selection(), NavItem::memory);
    const QRect memory = sidebar->list()->visualItemRect(sidebar->navItem(NavItem::memory));
    // A Ctrl-click on the selected screen row would deselect it in a multi-selection list. Here
    // the row must stay selected.
    QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      memory.center());
    EXPECT_EQ(sidebar->list()->selectedItems(),
              QList<QListWidgetItem*>{sidebar->navItem(NavItem::memory)});
    // Clicking "shop", now the second row, makes it active, while the selection stays on Memory.
    click(sidebar->projectItems()[1]);
    EXPECT_EQ(sidebar->list()->selectedItems(),
              QList<QListWidgetItem*>{sidebar->navItem(NavItem::memory)});
    EXPECT_EQ(fixture.appState().projectStore().activeProject()->path, "/work/shop");
}

// The window answers while a folder's remote is read: timers fire and clicks are handled. A
// remote read in time opens the folder with it; git slower than the limit (a hung mount) opens
// it without one, as a folder without "origin".
TEST(ContentViewSidebar, TheWindowAnswersWhileAFoldersRemoteIsRead) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::chrono::milliseconds resolverDelay;
        std::chrono::milliseconds limit;
        std::optional<QString> opened; // the remote the folder opens with
        QString shown;                 // the placeholder on Rules; empty: the Rules screen
    };
    const Case cases[] = {
        {"git answers in time", 2s, 20s, test::shopURL, {}},
        {"git takes longer than the limit", 60s, 2s, std::nullopt,
         "No git remote for this project"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HubWindowFixture fixture;
        // Timing is set before startedWindow creates the application state, which reads it once.
        fixture.setResolverTiming(c.resolverDelay, c.limit);
        fixture.remotes()["/work/shop"] = test::shopURL;
        fixture.setPickedFolder("/work/shop");
        ContentView& window = fixture.startedWindow();
        ASSERT_TRUE(fixture.appState().apiClient());
        SidebarView* sidebar = window.sidebar();
        const auto click = [sidebar](QListWidgetItem* item) {
            const QRect rect = sidebar->list()->visualItemRect(item);
            QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {}, rect.center());
        };
        const ProjectStore& store = fixture.appState().projectStore();

        click(sidebar->openFolderItem());
        // A timer ticking every 10 ms must fire several times while the remote is read, which
        // shows the event loop is not blocked.
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(10);
        EXPECT_TRUE(waitUntil([&] { return ticks >= 3; })) << "a timer fires";
        click(sidebar->navItem(NavItem::rules));
        EXPECT_EQ(window.selection(), NavItem::rules) << "a click is handled";
        EXPECT_EQ(placeholderTitle(window), "No project selected");
        // No project is active while the read is pending, so Rules shows the plain placeholder.
        EXPECT_FALSE(store.activeProject()) << "while the remote is read";

        ASSERT_TRUE(waitUntil([&] { return store.activeProject().has_value(); }));
        // In the first case git answers within the limit and the folder opens with its remote. In
        // the second the limit passes first and the folder opens with no remote.
        EXPECT_EQ(store.activeProject(), (ProjectStore::Project{"/work/shop", c.opened}));
        EXPECT_EQ(placeholderTitle(window), c.shown);
        if (c.shown.isEmpty()) {
            EXPECT_TRUE(qobject_cast<RulesView*>(window.hubScreen()));
        }
    }
}

TEST(ContentViewSidebar, OnlyTheActiveProjectIsMarkedAfterTheListReorders) {
    HubWindowFixture fixture;
    // Opening cart and then shop puts shop first. The window is made after both, so it starts from
    // that order.
    fixture.openProject("/work/cart", std::nullopt);
    fixture.openProject("/work/shop", std::nullopt);
    ContentView& window = fixture.window();
    SidebarView* sidebar = window.sidebar();
    QListWidget* list = sidebar->list();
    list->setFocus();
    const QColor accent = sidebar->palette().color(QPalette::Highlight);
    const auto marked = [&] {
        QStringList found;
        for (QListWidgetItem* item : sidebar->projectItems()) {
            if (item->foreground().color() == accent) {
                found.append(item->text());
            }
        }
        return found;
    };

    // The list's current row is framed while it has the focus: it stays on the screen's row,
    // never on a project row that the reordering fills with another project.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(sidebar->projectItems()[1]).center());
    ASSERT_EQ(sidebar->projectItems()[0]->text(), "cart");
    EXPECT_EQ(marked(), QStringList{"cart"});
    EXPECT_EQ(list->currentItem(), sidebar->navItem(NavItem::terminals));

    // The keys move the frame among the screens only.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->currentItem(), sidebar->navItem(NavItem::terminals));
    EXPECT_EQ(list->selectedItems(), QList<QListWidgetItem*>{sidebar->navItem(NavItem::terminals)});
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentItem(), sidebar->navItem(NavItem::sessions));
    EXPECT_EQ(window.selection(), NavItem::sessions);
    EXPECT_EQ(marked(), QStringList{"cart"});
}

} // namespace
