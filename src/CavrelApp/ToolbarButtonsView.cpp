/*
 * Builds a row of push buttons from a tool list, each opening a terminal tab for its tool in the
 * active project's folder and reporting the new tab's ID through tabOpened. refresh runs at
 * construction and again on each activeProjectChanged, so the buttons' enabled state always
 * follows whether a project is active.
 */
#include "ToolbarButtonsView.h"
#include "ProjectStore.h"
#include "TerminalSessionManager.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace cavrel {

QList<ToolbarButtonsView::Tool> ToolbarButtonsView::defaultTools() {
    return {
        {QStringLiteral("Claude"), QStringLiteral("claude")},
        {QStringLiteral("Codex"), QStringLiteral("codex")},
        {QStringLiteral("Cursor"), QStringLiteral("cursor")},
        {QStringLiteral("OpenCode"), QStringLiteral("opencode")},
        {QStringLiteral("Antigravity"), QStringLiteral("agy")},
    };
}

ToolbarButtonsView::ToolbarButtonsView(ProjectStore& projectStore,
                                       TerminalSessionManager& terminalSessions, QList<Tool> tools,
                                       QWidget* parent)
    : QWidget(parent), m_projectStore(projectStore), m_terminalSessions(terminalSessions) {
    setObjectName(QStringLiteral("agentToolbar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    for (const Tool& tool : tools) {
        QString title = tool.label;
        // Qt reads a single "&" in a button title as a mnemonic marker, so doubling it shows a
        // label such as "A&B" with its ampersand rather than underlining "B".
        auto* button = new QPushButton(title.replace(u'&', QStringLiteral("&&")), this);
        button->setObjectName(tool.arg);
        layout->addWidget(button);
        m_buttons.append(button);
        // The arg is captured by value, and the active project is read again at click time, so a
        // click that arrives while no project is active opens nothing.
        connect(button, &QPushButton::clicked, this, [this, arg = tool.arg] {
            if (const std::optional<ProjectStore::Project>& project =
                    m_projectStore.activeProject()) {
                emit tabOpened(m_terminalSessions.openTab(arg, project->path).id);
            }
        });
    }
    connect(&m_projectStore, &ProjectStore::activeProjectChanged, this,
            &ToolbarButtonsView::refresh);
    refresh();
}

void ToolbarButtonsView::refresh() {
    const bool enabled = m_projectStore.activeProject().has_value();
    for (QPushButton* button : m_buttons) {
        button->setEnabled(enabled);
    }
}

} // namespace cavrel
