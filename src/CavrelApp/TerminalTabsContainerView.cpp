#include "TerminalTabsContainerView.h"
#include "ContentUnavailableView.h"
#include "LastPathComponent.h"
#include "TabChip.h"
#include "TabStripLayout.h"
#include "TabTerminals.h"
#include "TerminalSessionManager.h"
#include "TerminalTabView.h"
#include "UiStyle.h"
#include "WindowKeys.h"

#include <QCoreApplication>
#include <QFrame>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace cavrel {

namespace {

// The tab strip's scroll area. It scrolls sideways only, and under an ordinary vertical wheel
// too, as tab bars do on Linux: without it a mouse with no tilt wheel moved an overflowing
// strip only by its thin scroll bar.
class TabStripArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent* event) override {
        // The horizontal bar takes a vertical turn as it would on a vertical bar: down moves
        // the strip to the right.
        QCoreApplication::sendEvent(horizontalScrollBar(), event);
    }
};

} // namespace

TerminalTabsContainerView::TerminalTabsContainerView(TerminalSessionManager& terminalSessions,
                                                     TerminalViewFactory& factory,
                                                     std::function<QString()> cavrelBinaryPath,
                                                     QWidget* parent)
    : QWidget(parent), m_terminalSessions(terminalSessions),
      m_terminals(&TabTerminals::of(terminalSessions)), m_factory(factory),
      m_cavrelBinaryPath(std::move(cavrelBinaryPath)) {
    setObjectName(QStringLiteral("terminalTabs"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The chips share the strip's width; when even their narrowest forms do not fit, the strip
    // scrolls sideways rather than hide chips or widen the window.
    m_strip = new TabStripArea(this);
    m_strip->setObjectName(QStringLiteral("tabStrip"));
    m_strip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setWidgetResizable(true);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A click on a chip's close button, on the strip or on its scroll bar falls through to the
    // strip, which would take the keyboard focus from the shown terminal: what the user types
    // next must still reach the shell.
    m_strip->setFocusPolicy(Qt::NoFocus);
    m_chipRow = new QWidget(m_strip);
    auto* chipLayout = new TabStripLayout(m_chipRow);
    chipLayout->setContentsMargins(6, 6, 6, 6);
    chipLayout->setSpacing(4);
    m_strip->setWidget(m_chipRow);
    // A window made narrower can push the active chip out of view.
    connect(m_strip->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            &TerminalTabsContainerView::fitStrip);
    layout->addWidget(m_strip);
    m_divider = horizontalDivider(this);
    layout->addWidget(m_divider);

    // One page per tab's terminal, and the empty state. Only the page shown is laid out: a tab
    // in the background takes the area's size, and its program the new window size, when it is
    // shown again.
    auto* activeArea = new QWidget(this);
    m_activeArea = new QStackedLayout(activeArea);
    m_activeArea->setContentsMargins(0, 0, 0, 0);
    m_empty = new ContentUnavailableView(tr("No agent running"), QStringLiteral("terminal"),
                                         tr("Pick a project, then click an agent button above."),
                                         activeArea);
    m_activeArea->addWidget(m_empty);
    m_elsewhere = new ContentUnavailableView(
        tr("Shown in another window"), QStringLiteral("terminal"),
        tr("This tab's terminal is open in another window."), activeArea);
    m_elsewhere->setObjectName(QStringLiteral("shownElsewhere"));
    connect(m_elsewhere->addButton(tr("Show Here")), &QPushButton::clicked, this, [this] {
        if (const std::optional<QUuid>& active = m_terminalSessions.activeTabID()) {
            bringHere(*active);
        }
    });
    m_activeArea->addWidget(m_elsewhere);
    layout->addWidget(activeArea, 1);

    connect(&m_terminalSessions, &TerminalSessionManager::tabsChanged, this,
            &TerminalTabsContainerView::sync);
    connect(&m_terminalSessions, &TerminalSessionManager::activeTabIDChanged, this,
            &TerminalTabsContainerView::sync);
    m_terminals->attach(this);
    connect(m_terminals, &TabTerminals::holdersChanged, this, &TerminalTabsContainerView::sync);
    sync();
}

TerminalTabsContainerView::~TerminalTabsContainerView() {
    // Before the window's widgets go: the terminals it holds move on to another window, or
    // end with the last one.
    if (m_terminals) {
        disconnect(m_terminals, nullptr, this, nullptr);
        m_terminals->detach(this);
    }
}

QList<TabChip*> TerminalTabsContainerView::chips() const {
    QList<TabChip*> chips;
    for (const QPointer<TabChip>& chip : m_chips) {
        chips.append(chip);
    }
    return chips;
}

void TerminalTabsContainerView::sync() {
    // Making a terminal announces it to every window, this one included, which is already
    // showing it.
    if (m_syncing) {
        return;
    }
    const QScopedValueRollback syncing(m_syncing, true);
    const bool hasTabs = !m_terminalSessions.tabs().isEmpty();
    m_strip->setVisible(hasTabs);
    m_divider->setVisible(hasTabs);
    syncChips();
    syncTerminal();
}

void TerminalTabsContainerView::syncChips() {
    const QList<TerminalSessionManager::Tab>& tabs = m_terminalSessions.tabs();
    const std::optional<QUuid>& activeID = m_terminalSessions.activeTabID();
    auto* stripLayout = static_cast<TabStripLayout*>(m_chipRow->layout());

    // Chips of closed tabs go later, not now: the click on a chip's close button is still
    // being delivered when the tab list changes.
    QList<QPointer<TabChip>> kept;
    for (const QPointer<TabChip>& chip : std::as_const(m_chips)) {
        const bool open = std::any_of(tabs.begin(), tabs.end(),
                                      [&chip](const auto& tab) { return tab.id == chip->tabID(); });
        if (open) {
            kept.append(chip);
        } else {
            stripLayout->removeWidget(chip);
            chip->hide();
            chip->deleteLater();
        }
    }
    m_chips.clear();
    for (const TerminalSessionManager::Tab& tab : tabs) {
        auto existing = std::find_if(kept.begin(), kept.end(),
                                     [&tab](const auto& chip) { return chip->tabID() == tab.id; });
        TabChip* chip = nullptr;
        if (existing != kept.end()) {
            chip = *existing;
        } else {
            const QUuid id = tab.id;
            // The tool and the start of the folder stay in view: the title is "<tool> — <folder>".
            const qsizetype folderStart =
                tab.title.size() - lastPathComponent(tab.projectPath).size();
            chip = new TabChip(
                id, tab.title, folderStart + TabChip::folderStartKept,
                [this, id] {
                    m_terminalSessions.setActiveTabID(id);
                    // Selected here, the tab shows here, also when another window showed it.
                    bringHere(id);
                    // Also when the tab was the active one already and kept its terminal.
                    focusTerminal();
                },
                [this, id] { m_terminalSessions.closeTab(id); }, m_chipRow);
        }
        chip->setActive(activeID == tab.id);
        m_chips.append(chip);
    }
    // In the order of the tab list.
    for (qsizetype i = 0; i < m_chips.size(); ++i) {
        stripLayout->removeWidget(m_chips[i]);
        stripLayout->insertWidget(static_cast<int>(i), m_chips[i]);
    }
    // The strip fits its height and the active chip scrolls into view once the chips are laid
    // out.
    QMetaObject::invokeMethod(this, &TerminalTabsContainerView::fitStrip, Qt::QueuedConnection);
}

TerminalTabView* TerminalTabsContainerView::shownTab() const {
    return qobject_cast<TerminalTabView*>(m_activeArea->currentWidget());
}

TerminalTabView* TerminalTabsContainerView::tabView(const QUuid& tabID) const {
    if (!m_terminals || m_terminals->holder(tabID) != this) {
        return nullptr;
    }
    return m_terminals->terminal(tabID);
}

void TerminalTabsContainerView::bringHere(const QUuid& tabID) {
    if (m_terminals) {
        m_terminals->bringTo(tabID, this);
    }
}

bool TerminalTabsContainerView::event(QEvent* event) {
    // Window activation reaches the visible widgets of the window that became active; the tab
    // area is enabled when the Agents screen shows again.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::EnabledChange) {
        bringActiveTabHereIfFocused();
    }
    return QWidget::event(event);
}

void TerminalTabsContainerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The Agents screen shown again in the window the user works in.
    bringActiveTabHereIfFocused();
}

void TerminalTabsContainerView::bringActiveTabHereIfFocused() {
    // The window the user focuses shows the tab's terminal: the keys they type there must reach
    // it, not a note that it is elsewhere. A window showing a hub screen takes nothing.
    if (!isActiveWindow() || !isVisible() || !isEnabled()) {
        return;
    }
    if (const std::optional<QUuid>& active = m_terminalSessions.activeTabID()) {
        bringHere(*active);
    }
}

void TerminalTabsContainerView::fitStrip() {
    QCoreApplication::sendPostedEvents(m_chipRow, QEvent::LayoutRequest);
    // As tall as the chips, and the scroll bar while it shows, so that it never covers them.
    const QScrollBar* bar = m_strip->horizontalScrollBar();
    m_strip->setFixedHeight(m_chipRow->sizeHint().height() +
                            (bar->maximum() > 0 ? bar->sizeHint().height() : 0));
    for (const QPointer<TabChip>& chip : std::as_const(m_chips)) {
        if (chip && chip->isActive()) {
            m_strip->ensureWidgetVisible(chip, 0, 0);
        }
    }
}

void TerminalTabsContainerView::syncTerminal() {
    const QList<TerminalSessionManager::Tab>& tabs = m_terminalSessions.tabs();
    const std::optional<QUuid>& activeID = m_terminalSessions.activeTabID();
    const QPointer<QWidget> shownBefore = m_activeArea->currentWidget();

    // One page per terminal this window holds, shown or not: a window that closes hands them
    // over from its pages, and a terminal another window took leaves them.
    for (int i = m_activeArea->count() - 1; i >= 0; --i) {
        auto* view = qobject_cast<TerminalTabView*>(m_activeArea->widget(i));
        if (view && !tabView(view->tabID())) {
            m_activeArea->removeWidget(view);
        }
    }
    for (const TerminalSessionManager::Tab& tab : tabs) {
        TerminalTabView* view = tabView(tab.id);
        if (view && m_activeArea->indexOf(view) < 0) {
            m_activeArea->addWidget(view);
        }
    }

    const auto active = std::find_if(tabs.begin(), tabs.end(), [&activeID](const auto& tab) {
        return activeID && tab.id == *activeID;
    });
    if (active == tabs.end() || !m_terminals) {
        showPlaceholder(m_empty);
        return;
    }
    if (!m_terminals->terminal(active->id)) {
        // The first window to show the tab makes its terminal; the one the tab was opened in
        // then takes it.
        auto* view = new TerminalTabView(
            active->id, active->tool, active->projectPath, m_cavrelBinaryPath(),
            [](std::optional<int>) {}, m_factory, m_activeArea->parentWidget());
        m_activeArea->addWidget(view);
        m_terminals->add(view, this);
    }
    TerminalTabView* view = tabView(active->id);
    if (!view) {
        showPlaceholder(m_elsewhere);
        return;
    }
    m_activeArea->setCurrentWidget(view);
    if (view != shownBefore) {
        // The tab shown takes the keys: typing right after a click on an agent button or a
        // chip goes to its shell, not to the button (where a space or Return would open yet
        // another tab).
        focusTerminal();
    }
}

void TerminalTabsContainerView::showPlaceholder(ContentUnavailableView* placeholder) {
    QWidget* holder = window()->focusWidget();
    if (m_activeArea->currentWidget() != placeholder &&
        (holder == nullptr || m_activeArea->parentWidget()->isAncestorOf(holder))) {
        // The keys were in the terminal shown until now, or went with it. Left to the stacked
        // layout, they would go to the placeholder's button: a Space or Return meant for the
        // shell pressed "Show Here".
        WindowKeys::keepInWindow(this);
    }
    m_activeArea->setCurrentWidget(placeholder);
}

void TerminalTabsContainerView::focusTerminal() {
    if (TerminalTabView* shown = shownTab()) {
        shown->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace cavrel
