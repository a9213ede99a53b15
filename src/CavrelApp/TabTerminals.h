#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QUuid>

namespace cavrel {

class TerminalSessionManager;
class TerminalTabView;
class TerminalTabsContainerView;

// The terminals of the agent tabs, one per tab for the whole application: a tab's shell runs
// once, however many windows show the tab (a terminal per window ran every agent once per
// window). A terminal is shown by one window's tab area at a time, the one where the tab was
// last opened, selected or brought; another window that shows the tab says it is in another
// window. A terminal ends when its tab is closed, which hangs its shell up. A tab area that goes
// hands its terminals to another one; when the last one goes, the application is quitting and
// the terminals end with it.
//
// One per tab list, as its child, made by the first tab area that asks for it. The terminals
// themselves are widgets of the tab area that shows them, so they never outlive the windows.
// Main thread only.
class TabTerminals : public QObject {
    Q_OBJECT

public:
    // The tab list's terminals.
    static TabTerminals& of(TerminalSessionManager& terminalSessions);
    ~TabTerminals() override;

    // The tab's terminal, if it has one yet.
    TerminalTabView* terminal(const QUuid& tabID) const;
    // The tab area that shows the tab's terminal.
    TerminalTabsContainerView* holder(const QUuid& tabID) const;

    // Takes a tab's new terminal, made by `area`, which shows it.
    void add(TerminalTabView* terminal, TerminalTabsContainerView* area);
    // Has `area` show the tab's terminal from now on.
    void bringTo(const QUuid& tabID, TerminalTabsContainerView* area);

    // A tab area that may show terminals, from its construction to its destruction.
    void attach(TerminalTabsContainerView* area);
    void detach(TerminalTabsContainerView* area);

signals:
    // A terminal was made, moved to another tab area or ended.
    void holdersChanged();

private:
    explicit TabTerminals(TerminalSessionManager& terminalSessions);

    struct Entry {
        QPointer<TerminalTabView> terminal;
        QPointer<TerminalTabsContainerView> holder;
    };

    // Ends the terminals of tabs no longer open.
    void dropClosedTabs();

    TerminalSessionManager& m_terminalSessions;
    QMap<QUuid, Entry> m_entries;
    QList<QPointer<TerminalTabsContainerView>> m_areas;
};

} // namespace cavrel
