#include "TabChip.h"
#include "ElidedLabel.h"
#include "UiStyle.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QToolButton>

#include <cmath>

namespace cavrel {

namespace {

const QString ellipsis = QStringLiteral("…");

// `line` cut to `width` by taking characters out of its middle, never one of its first `keep`
// code units: head and tail grow by a character in turn while the whole still fits. Titles of
// one tool in folders named alike ("q4-planning-…-draft", "q4-planning-…-final") stay apart by
// their ends. Characters are grapheme clusters, so no accent or emoji is split.
QString elideMiddle(const QString& line, qsizetype keep, qreal width,
                    const QFontMetricsF& metrics) {
    if (metrics.horizontalAdvance(line) <= width) {
        return line;
    }
    QList<qsizetype> bounds{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary()) {
        bounds.append(at);
    }
    const qsizetype count = bounds.size() - 1;
    qsizetype head = 0;
    while (head < count && bounds[head] < keep) {
        ++head;
    }
    if (head >= count) {
        return line; // nothing may go: clipped at the edge instead
    }
    qsizetype tail = 0;
    const auto cut = [&](qsizetype h, qsizetype t) {
        return line.left(bounds[h]) + ellipsis + line.mid(bounds[count - t]);
    };
    const auto fits = [&](qsizetype h, qsizetype t) {
        return h + t < count && metrics.horizontalAdvance(cut(h, t)) <= width;
    };
    for (bool grew = true; grew;) {
        grew = false;
        if (fits(head, tail + 1)) {
            ++tail;
            grew = true;
        }
        if (fits(head + 1, tail)) {
            ++head;
            grew = true;
        }
    }
    return cut(head, tail);
}

// The chip's title: the highlight and the click area cover the padded title only, not the
// close button.
class ChipTitle : public ElidedLabel {
public:
    ChipTitle(const QString& text, qsizetype keptStart, std::function<void()> onClick,
              const bool& active, QWidget* parent)
        : ElidedLabel(text, parent), m_keptStart(keptStart), m_onClick(std::move(onClick)),
          m_active(active) {
        setContentsMargins(8, 4, 8, 4);
        // Its own width while the strip has room; squeezed and cut when it has not.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setToolTip(text);
    }

    QSize minimumSizeHint() const override {
        // Room for the kept start and "…".
        const QString line = text().left(text().indexOf(u'\n'));
        const QMargins margins = contentsMargins();
        const qreal kept =
            QFontMetricsF(font(), this).horizontalAdvance(line.left(m_keptStart) + ellipsis);
        return {qMin(sizeHint().width(), int(std::ceil(kept)) + margins.left() + margins.right()),
                sizeHint().height()};
    }

protected:
    QString elided(const QString& line, int width) const override {
        return elideMiddle(line, m_keptStart, width, QFontMetricsF(font(), this));
    }

    void paintEvent(QPaintEvent* event) override {
        if (m_active) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor fill = accentColor(this);
            fill.setAlphaF(0.2);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 6, 6);
            painter.fillPath(path, fill);
        }
        ElidedLabel::paintEvent(event);
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            m_onClick();
            event->accept();
            return;
        }
        ElidedLabel::mousePressEvent(event);
    }

private:
    qsizetype m_keptStart;
    std::function<void()> m_onClick;
    const bool& m_active;
};

} // namespace

TabChip::TabChip(const QUuid& tabID, const QString& title, qsizetype keptStart,
                 std::function<void()> onSelect, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_tabID(tabID) {
    setObjectName(QStringLiteral("tabChip"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_title = new ChipTitle(title, keptStart, std::move(onSelect), m_active, this);
    layout->addWidget(m_title);
    m_close = new QToolButton(this);
    m_close->setAutoRaise(true);
    m_close->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), this));
    m_close->setIconSize(QSize(12, 12));
    layout->addWidget(m_close);
    connect(m_close, &QToolButton::clicked, this, [onClose = std::move(onClose)] { onClose(); });
}

QString TabChip::title() const {
    return m_title->text();
}

void TabChip::setActive(bool active) {
    if (m_active != active) {
        m_active = active;
        m_title->update();
    }
}

} // namespace cavrel
