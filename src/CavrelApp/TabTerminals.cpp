#include "TabTerminals.h"
#include "TerminalSessionManager.h"
#include "TerminalTabView.h"
#include "TerminalTabsContainerView.h"

#include <algorithm>

namespace cavrel {

TabTerminals& TabTerminals::of(TerminalSessionManager& terminalSessions) {
    auto* terminals =
        terminalSessions.findChild<TabTerminals*>(QString(), Qt::FindDirectChildrenOnly);
    return terminals ? *terminals : *new TabTerminals(terminalSessions);
}

TabTerminals::TabTerminals(TerminalSessionManager& terminalSessions)
    : QObject(&terminalSessions), m_terminalSessions(terminalSessions) {
    // Made before the first tab area hears of the tab list, so a closed tab's terminal is gone
    // before the areas look again.
    connect(&m_terminalSessions, &TerminalSessionManager::tabsChanged, this,
            &TabTerminals::dropClosedTabs);
}

// The terminals belong to the tab areas' widgets, which end them with the windows.
TabTerminals::~TabTerminals() = default;

TerminalTabView* TabTerminals::terminal(const QUuid& tabID) const {
    const auto found = m_entries.constFind(tabID);
    return found == m_entries.constEnd() ? nullptr : found->terminal.data();
}

TerminalTabsContainerView* TabTerminals::holder(const QUuid& tabID) const {
    const auto found = m_entries.constFind(tabID);
    return found == m_entries.constEnd() || !found->terminal ? nullptr : found->holder.data();
}

void TabTerminals::add(TerminalTabView* terminal, TerminalTabsContainerView* area) {
    m_entries.insert(terminal->tabID(), {terminal, area});
    emit holdersChanged();
}

void TabTerminals::bringTo(const QUuid& tabID, TerminalTabsContainerView* area) {
    const auto found = m_entries.find(tabID);
    if (found == m_entries.end() || !found->terminal || found->holder == area) {
        return;
    }
    found->holder = area;
    emit holdersChanged();
}

void TabTerminals::attach(TerminalTabsContainerView* area) {
    m_areas.append(area);
}

void TabTerminals::detach(TerminalTabsContainerView* area) {
    m_areas.removeIf([area](const auto& attached) { return !attached || attached == area; });
    bool changed = false;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->holder != area && it->holder) {
            ++it;
            continue;
        }
        changed = true;
        if (!m_areas.isEmpty()) {
            // The closing window's terminals go on in another window: closing one of two
            // windows ends no tab.
            it->holder = m_areas.first();
            ++it;
        } else {
            // The last window is going, and the application with it.
            delete it->terminal.data();
            it = m_entries.erase(it);
        }
    }
    if (changed) {
        emit holdersChanged();
    }
}

void TabTerminals::dropClosedTabs() {
    const QList<TerminalSessionManager::Tab>& tabs = m_terminalSessions.tabs();
    bool changed = false;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const QUuid id = it.key();
        if (std::any_of(tabs.begin(), tabs.end(),
                        [&id](const auto& tab) { return tab.id == id; })) {
            ++it;
            continue;
        }
        // Destroyed, not kept hidden: a closed tab's shell and agent must not run on unseen.
        delete it->terminal.data();
        it = m_entries.erase(it);
        changed = true;
    }
    if (changed) {
        emit holdersChanged();
    }
}

} // namespace cavrel
