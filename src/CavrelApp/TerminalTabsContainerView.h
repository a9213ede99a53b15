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

class TerminalSessionManager;

class TerminalViewFactory;

// The agent tab area of a window: the strip of tab chips (shown while there are tabs) and,
// below it, the terminal of the active tab or "No agent running". Each tab gets its terminal
// (a shell with the agent command typed into it) the first time this window shows it, which
// is when the tab opens, and keeps it while the tab is open: selecting a chip shows that tab's
// own terminal again, with its screen and running program, rather than a new shell. Closing a
// tab destroys its terminal, which hangs its shell up; so does the end of the window, for every
// tab. Lives as long as its window.
class TerminalTabsContainerView : public QWidget {
    Q_OBJECT

public:
    TerminalTabsContainerView(TerminalSessionManager& terminalSessions,
                              TerminalViewFactory& factory,
                              std::function<QString()> cavrelBinaryPath, QWidget* parent = nullptr);

    QList<TabChip*> chips() const;
    // The strip of chips: a scroll area around the row of chips.
    QScrollArea* strip() const { return m_strip; }
    TerminalTabView* shownTab() const;
    // The terminal this window keeps for the tab, if it has made one.
    TerminalTabView* tabView(const QUuid& tabID) const;
    ContentUnavailableView* emptyState() const { return m_empty; }

    // Gives the shown tab's terminal the keyboard focus, as a user expects of a terminal they
    // have just opened, selected or come back to; nothing while the tab area is disabled under
    // a hub screen. The window calls it when it shows the Agents screen again.
    void focusTerminal();

private:
    void sync();
    void syncChips();
    void syncTerminal();
    // Fits the strip's height to the chips, and to the scroll bar while it shows, and scrolls
    // the active chip into view.
    void fitStrip();

    TerminalSessionManager& m_terminalSessions;
    TerminalViewFactory& m_factory;
    std::function<QString()> m_cavrelBinaryPath;
    QScrollArea* m_strip;
    QWidget* m_chipRow;
    QWidget* m_divider;
    QStackedLayout* m_activeArea;
    QList<QPointer<TabChip>> m_chips;
    QList<TerminalTabView*> m_tabViews;
    ContentUnavailableView* m_empty;
};

} // namespace cavrel
