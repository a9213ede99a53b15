/*
 * Builds one session row: an arrow with the title and summary line in a header, over a content
 * area that setState fills with a loading indicator, a failure message or the transcript. The row
 * never changes its own expansion: arrow and header clicks only call onToggle with the opposite of
 * the current state, and the owner answers with setState. Each setState that changes what is shown
 * clears the content area and builds its widgets anew.
 */
#include "SessionRow.h"
#include "ElidedLabel.h"
#include "SessionDateFormat.h"
#include "UiStyle.h"
#include "WrappingLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace cavrel {

SessionRow::SessionRow(const SessionSummary& session, std::function<void(bool)> onToggle,
                       QWidget* parent)
    : QWidget(parent), m_sessionID(session.id), m_onToggle(std::move(onToggle)) {
    setObjectName(QStringLiteral("sessionRow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    m_arrow = new QToolButton(this);
    m_arrow->setObjectName(QStringLiteral("disclosure"));
    m_arrow->setAutoRaise(true);
    m_arrow->setArrowType(Qt::RightArrow);
    m_arrow->setIconSize(QSize(10, 10));
    header->addWidget(m_arrow, 0, Qt::AlignTop);
    auto* label = new QVBoxLayout;
    label->setSpacing(2);
    m_title = new WrappingLabel(
        tr("%1 — %2").arg(session.tool, formatSessionDate(session.startedAt)), this);
    m_title->setObjectName(QStringLiteral("sessionTitle"));
    m_title->setFont(headlineFont());
    label->addWidget(m_title);
    // A session without a summary shows "—" instead of an empty line.
    m_summary = new ElidedLabel(session.summary.value_or(QStringLiteral("—")), this);
    m_summary->setObjectName(QStringLiteral("sessionSummary"));
    setSecondary(m_summary);
    label->addWidget(m_summary);
    header->addLayout(label, 1);
    layout->addLayout(header);

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("sessionContent"));
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(22, 8, 0, 8);
    m_contentLayout->setSpacing(12);
    // Hidden until setState expands the row, so a new row starts collapsed to match m_expanded.
    m_content->hide();
    layout->addWidget(m_content);

    connect(m_arrow, &QToolButton::clicked, this, [this] { m_onToggle(!m_expanded); });
}

QString SessionRow::title() const {
    return m_title->text();
}

QString SessionRow::summaryLine() const {
    return m_summary->text();
}

// The content's y is in the row's coordinates: with the content at y 40, a press at y 20 toggles
// and one at y 60 goes on to QWidget.
void SessionRow::mousePressEvent(QMouseEvent* event) {
    // The whole header toggles, as the arrow does; clicks in the transcript do not.
    if (event->button() == Qt::LeftButton &&
        (!m_content->isVisible() || event->position().y() < m_content->y())) {
        m_onToggle(!m_expanded);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SessionRow::clearContent() {
    // Takes items until the layout is empty; each widget is hidden at once so it leaves the screen
    // now and is deleted later, while the layout item itself is deleted here.
    while (QLayoutItem* item = m_contentLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

void SessionRow::setState(bool expanded, const SessionDetail* detail,
                          const std::optional<QString>& failure) {
    // A failure only counts while expanded without a transcript: given both a detail and a
    // failure, the transcript wins.
    const bool showTranscript = expanded && detail;
    const std::optional<QString> shownFailure =
        expanded && !detail ? failure : std::optional<QString>();
    // Skipping the rebuild keeps the loading bar or failure label from being recreated on each
    // call, since SessionsView calls this for every row on each render. A shown transcript is
    // always rebuilt: the row cannot tell whether the detail behind the pointer changed.
    if (expanded == m_expanded && showTranscript == m_showsTranscript && !showTranscript &&
        shownFailure == m_failure) {
        return;
    }
    m_expanded = expanded;
    m_showsTranscript = showTranscript;
    m_failure = shownFailure;
    m_arrow->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    clearContent();
    m_content->setVisible(expanded);
    if (!expanded) {
        return;
    }
    // The failure is checked before the missing detail, so it replaces the loading indicator.
    if (m_failure) {
        auto* failed =
            new WrappingLabel(tr("Could not load transcript: %1").arg(*m_failure), m_content);
        failed->setObjectName(QStringLiteral("transcriptFailed"));
        setSecondary(failed);
        m_contentLayout->addWidget(failed);
        return;
    }
    if (!detail) {
        auto* loading = new QWidget(m_content);
        loading->setObjectName(QStringLiteral("transcriptLoading"));
        auto* row = new QHBoxLayout(loading);
        row->setContentsMargins(0, 0, 0, 0);
        auto* busy = new QProgressBar(loading);
        // A 0 to 0 range makes the bar an indeterminate busy indicator.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedWidth(80);
        row->addWidget(busy);
        QLabel* text = plainLabel(tr("Loading transcript…"), loading);
        setSecondary(text);
        row->addWidget(text);
        row->addStretch(1);
        m_contentLayout->addWidget(loading);
        return;
    }
    // An absent or empty summary adds no label; the messages follow either way.
    if (detail->summary && !detail->summary->isEmpty()) {
        // Wrapped also inside a long word (a path, a URL): the transcript never widens the list.
        auto* summary = new WrappingLabel(*detail->summary, m_content);
        summary->setObjectName(QStringLiteral("transcriptSummary"));
        m_contentLayout->addWidget(summary);
    }
    for (const SessionMessage& message : detail->messages) {
        auto* block = new QWidget(m_content);
        block->setObjectName(QStringLiteral("transcriptMessage"));
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto* role = new WrappingLabel(message.role.toUpper(), block);
        role->setObjectName(QStringLiteral("messageRole"));
        role->setFont(captionFont());
        setSecondary(role);
        column->addWidget(role);
        auto* content = new WrappingLabel(message.content, block);
        content->setObjectName(QStringLiteral("messageContent"));
        content->setFont(monospaceFont());
        column->addWidget(content);
        m_contentLayout->addWidget(block);
    }
}

} // namespace cavrel
