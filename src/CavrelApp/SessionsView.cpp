/*
 * Shows the hub's sessions for the active project in a HubListArea and keeps the expansion state
 * for its rows. runLoadTask fetches the list and rebuildRows turns it into SessionRows;
 * setExpanded and loadDetail fetch a transcript, and renderRows pushes the expanded ID, detail and
 * error to every row. Replies for an older project or an older detail request are dropped by
 * comparing counters captured with the request.
 */
#include "SessionsView.h"
#include "ContentUnavailableView.h"
#include "HubListArea.h"
#include "LoadingView.h"
#include "SessionRow.h"

#include <QVBoxLayout>

namespace cavrel {

namespace {

QString emptyDescription(const QString& folder) {
    return SessionsView::tr("No agent sessions have been recorded for \"%1\" yet. Run an agent "
                            "from the Agents tab to create one.")
        .arg(folder);
}

} // namespace

SessionsView::SessionsView(CavrelAPIClient apiClient, ProjectStore::Project project,
                           QWidget* parent)
    : HubScreen(std::move(apiClient), std::move(project), parent) {
    setObjectName(QStringLiteral("sessionsView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stateArea = new HubListArea(tr("Loading sessions…"), tr("No sessions yet"),
                                  QStringLiteral("clock.arrow.circlepath"),
                                  tr("Could not load sessions"), this);
    layout->addWidget(m_stateArea);

    // The first load starts at once, so a new screen shows the loading state.
    runLoadTask();
}

LoadingView* SessionsView::loadingView() const {
    return m_stateArea->loadingView();
}

ContentUnavailableView* SessionsView::emptyState() const {
    return m_stateArea->emptyState();
}

QList<SessionRow*> SessionsView::rows() const {
    QList<SessionRow*> rows;
    // Old rows are destroyed later by setRows, so pointers that already went null are skipped.
    for (const QPointer<SessionRow>& row : m_rows) {
        if (row) {
            rows.append(row);
        }
    }
    return rows;
}

void SessionsView::runLoadTask() {
    m_loadTask.cancel();
    m_isLoading = true;
    // Set before rendering, so an empty list names the current folder.
    m_stateArea->emptyState()->setDescription(emptyDescription(folderName()));
    renderState();
    // The expanded row and its transcript stay: returning to this project shows them again.
    const std::optional<QString>& remote = project().gitRemoteURL;
    // A project without an origin URL is never asked for: loading ends at once.
    if (!remote) {
        m_isLoading = false;
        renderState();
        return;
    }
    const quint64 generation = projectGeneration();
    m_loadTask = apiClient().listSessions(
        *remote, this, [this, generation](APIResult<QList<SessionSummary>> result) {
            if (generation != projectGeneration()) {
                return;
            }
            if (result) {
                m_loadError.reset();
                m_sessions = std::move(result).value();
                rebuildRows();
            } else {
                // A failure keeps the sessions and rows already shown; the failed placeholder
                // appears only when there are no rows.
                m_loadError = result.error().errorDescription();
                showError(*m_loadError);
            }
            m_isLoading = false;
            renderState();
        });
}

void SessionsView::reload() {
    runLoadTask();
    // Only a failed transcript is asked for again; one already shown is kept. renderRows then
    // shows the row loading again, since loadDetail cleared the error.
    if (m_expandedID && m_detailError) {
        loadDetail(*m_expandedID);
        renderRows();
    }
}

void SessionsView::renderState() {
    m_stateArea->showState(m_isLoading, m_loadError);
}

void SessionsView::rebuildRows() {
    QList<QWidget*> rows;
    m_rows.clear();
    for (const SessionSummary& session : std::as_const(m_sessions)) {
        const qint64 id = session.id;
        // The callback captures the session ID, not the row's index, so it stays right whatever
        // order the list comes in.
        auto* row = new SessionRow(
            session, [this, id](bool expand) { setExpanded(id, expand); }, m_stateArea->listPage());
        rows.append(row);
        m_rows.append(row);
    }
    m_stateArea->setRows(rows);
    renderRows();
}

void SessionsView::renderRows() {
    for (const QPointer<SessionRow>& row : std::as_const(m_rows)) {
        if (!row) {
            continue;
        }
        // An empty m_expandedID matches no row, so every row collapses.
        const bool expanded = m_expandedID == row->sessionID();
        row->setState(expanded, expanded && m_detail ? &*m_detail : nullptr,
                      expanded ? m_detailError : std::nullopt);
    }
}

void SessionsView::setExpanded(qint64 sessionID, bool expanded) {
    if (expanded) {
        // Expanding another row moves m_expandedID to it, so the previous one collapses on
        // renderRows; each expansion fetches the transcript again.
        m_expandedID = sessionID;
        loadDetail(sessionID);
    } else if (m_expandedID == sessionID) {
        // Collapsing neither cancels the request nor forgets the transcript.
        m_expandedID.reset();
    }
    renderRows();
}

void SessionsView::loadDetail(qint64 sessionID) {
    // Cleared first so the row shows its loading indicator until the reply comes.
    m_detail.reset();
    m_detailError.reset();
    const quint64 request = ++m_detailRequest;
    // Only the latest request for the row still expanded may fill it, or raise its error: a
    // late reply for another row would show under the wrong session.
    apiClient().getSession(sessionID, this,
                           [this, sessionID, request](APIResult<SessionDetail> result) {
                               // Expanding session 5 (request 1) and then session 7 (request 2)
                               // drops the reply to request 1; collapsing the row before any reply
                               // drops it too.
                               if (request != m_detailRequest || m_expandedID != sessionID) {
                                   return;
                               }
                               if (result) {
                                   m_detail = std::move(result).value();
                               } else {
                                   // Said under the row too: it waits for nothing any more.
                                   m_detailError = result.error().errorDescription();
                                   showError(*m_detailError);
                               }
                               renderRows();
                           });
}

} // namespace cavrel
