#pragma once

#include "TabChip.h"
#include "TerminalTabView.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;
class QStackedLayout;

namespace cavrel {

class ContentUnavailableView;

class TabTerminals;
class TerminalSessionManager;

class TerminalViewFactory;

// The agent tab area of a window: the strip of tab chips (shown while there are tabs) and,
// below it, the terminal of the active tab or "No agent running". A tab's terminal (a shell with
// the agent command typed into it) is made once, by the window that first shows the tab, which
// is when the tab opens, and lives while the tab is open: selecting a chip shows that tab's own
// terminal again, with its screen and running program, rather than a new shell. The terminals
// are shared by every window (TabTerminals): a window shows a tab's terminal while it holds it,
// and otherwise says that the tab is shown in another window, with a button that brings it
// here. Opening or selecting a tab in a window, or focusing the window while it shows the tab,
// brings it there too. Lives as long as its window.
class TerminalTabsContainerView : public QWidget {
    Q_OBJECT

public:
    TerminalTabsContainerView(TerminalSessionManager& terminalSessions,
                              TerminalViewFactory& factory,
                              std::function<QString()> cavrelBinaryPath, QWidget* parent = nullptr);
    ~TerminalTabsContainerView() override;

    QList<TabChip*> chips() const;
    // The strip of chips: a scroll area around the row of chips.
    QScrollArea* strip() const { return m_strip; }
    TerminalTabView* shownTab() const;
    // The tab's terminal while this window holds it.
    TerminalTabView* tabView(const QUuid& tabID) const;
    ContentUnavailableView* emptyState() const { return m_empty; }
    // What shows in place of the active tab's terminal while another window holds it.
    ContentUnavailableView* elsewhereState() const { return m_elsewhere; }

    // Shows the tab's terminal in this window, taking it from the window that held it.
    void bringHere(const QUuid& tabID);

    // Gives the shown tab's terminal the keyboard focus, as a user expects of a terminal they
    // have just opened, selected or come back to; nothing while the tab area is disabled under
    // a hub screen. The window calls it when it shows the Agents screen again.
    void focusTerminal();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Brings the active tab here when this window is the one the user works in and shows the
    // tab area.
    void bringActiveTabHereIfFocused();
    void sync();
    void syncChips();
    void syncTerminal();
    // Shows "No agent running" or "Shown in another window"; keys that the terminal shown until
    // now held stay in the window.
    void showPlaceholder(ContentUnavailableView* placeholder);
    // Fits the strip's height to the chips, and to the scroll bar while it shows, and scrolls
    // the active chip into view.
    void fitStrip();

    TerminalSessionManager& m_terminalSessions;
    QPointer<TabTerminals> m_terminals;
    TerminalViewFactory& m_factory;
    std::function<QString()> m_cavrelBinaryPath;
    QScrollArea* m_strip;
    QWidget* m_chipRow;
    QWidget* m_divider;
    QStackedLayout* m_activeArea;
    QList<QPointer<TabChip>> m_chips;
    ContentUnavailableView* m_empty;
    ContentUnavailableView* m_elsewhere;
    bool m_syncing = false;
};

} // namespace cavrel
