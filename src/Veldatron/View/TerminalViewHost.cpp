// The bell, links opened with the system, and the view's plain options.

#include "TerminalView.h"
#include "TerminalViewDelegate.h"
#include "LinkTargets.h"

#include <QDesktopServices>
#include <QDir>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>

#include <cmath>

namespace veldatron {

namespace {

// The flash of the visual bell: the view's foreground colour over everything, its opacity rising
// to 0.35 and falling back to 0 in 0.2 s. It removes itself when done; rung again before that, it
// starts over.
class VisualBellFlash : public QWidget {
public:
    VisualBellFlash(QWidget* parent, const QColor& color, int durationMs)
        : QWidget(parent), m_color(color), m_animation(new QVariantAnimation(this)) {
        setObjectName(QStringLiteral("visualBell"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(parent->rect());
        m_animation->setObjectName(QStringLiteral("visualBellAnimation"));
        m_animation->setDuration(durationMs);
        m_animation->setKeyValueAt(0, 0.0);
        m_animation->setKeyValueAt(0.3, 0.35);
        m_animation->setKeyValueAt(1, 0.0);
        connect(m_animation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) {
                    m_opacity = value.toDouble();
                    update();
                });
        connect(m_animation, &QAbstractAnimation::finished, this, [this] {
            hide();
            deleteLater();
        });
        show();
        raise();
        m_animation->start();
    }

    // Whether the flash has not moved on since it started: the bells of one read all arrive
    // before it does, and one restart serves them.
    bool justStarted() const { return m_animation->currentTime() == 0; }

    void restart(const QColor& color) {
        m_color = color;
        setGeometry(parentWidget()->rect());
        raise();
        m_animation->setCurrentTime(0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(m_opacity);
        painter.fillRect(rect(), m_color);
    }

private:
    QColor m_color;
    QVariantAnimation* m_animation;
    double m_opacity = 0;
};

} // namespace

// ---- Bell -----------------------------------------------------------------------------------

void TerminalView::bell(Terminal&) {
    switch (m_bellStyle) {
    case BellStyle::none:
        return;
    case BellStyle::sound:
        soundBell();
        return;
    case BellStyle::visual:
        flashVisualBell();
        return;
    case BellStyle::soundAndVisual:
        soundBell();
        flashVisualBell();
        return;
    }
}

void TerminalView::soundBell() {
    // Bells closer together than a flash period make one sound: a program that prints a
    // million BEL bytes is not worth a million beeps.
    const uint64_t now = m_uptimeNs();
    const auto period = uint64_t(std::chrono::nanoseconds(bellPeriod).count());
    if (m_lastBellSoundNs && now >= *m_lastBellSoundNs && now - *m_lastBellSoundNs < period) {
        return;
    }
    m_lastBellSoundNs = now;
    if (m_terminalDelegate != nullptr) {
        m_terminalDelegate->bell(*this);
    }
}

void TerminalView::flashVisualBell() {
    auto* flash = static_cast<VisualBellFlash*>(m_visualBellFlash.data());
    if (flash != nullptr && !flash->isHidden() && flash->justStarted()) {
        return;
    }
    // The stored foreground, not the effective one: the flash is the same under reverse video.
    const QColor color = m_nativeFg.toQColor();
    if (flash != nullptr && !flash->isHidden()) {
        flash->restart(color);
        return;
    }
    m_visualBellFlash = new VisualBellFlash(this, color, int(bellPeriod.count()));
}

// ---- Links ----------------------------------------------------------------------------------

void TerminalView::openDefaultLink(const QString& link) {
    if (const std::optional<QUrl> url = defaultLinkURL(link)) {
        QDesktopServices::openUrl(*url);
    }
}

void TerminalView::openLink(const QString& link, LinkLookup lookup) {
    m_linkTargets.open(link, std::move(lookup), [](const std::optional<LinkTarget>& target) {
        if (target) {
            QDesktopServices::openUrl(target->url);
        }
    });
}

std::optional<LinkTarget>
TerminalView::defaultLinkTarget(const QString& link, LinkResolution resolution,
                                const std::function<bool(const QString&)>& fileExists) {
    const auto asGiven = [](const QString& path) -> std::optional<QString> { return path; };
    return LinkTargets::resolve(link, resolution, asGiven, fileExists);
}

LinkLookup TerminalView::defaultLinkLookup() {
    return [](const QString& link, LinkResolution resolution) {
        return defaultLinkTarget(link, resolution);
    };
}

std::optional<LinkTarget>
TerminalView::linkTargetIn(const QString& link, const std::optional<QString>& directory,
                           LinkResolution resolution,
                           const std::function<bool(const QString&)>& fileExists) {
    const auto place = [&](const QString& path) -> std::optional<QString> {
        if (QDir::isAbsolutePath(path)) {
            return path;
        }
        if (!directory || path.isEmpty()) {
            return std::nullopt;
        }
        return QDir(*directory).filePath(path);
    };
    return LinkTargets::resolve(link, resolution, place, fileExists);
}

std::optional<QUrl>
TerminalView::defaultLinkURL(const QString& link,
                             const std::function<bool(const QString&)>& exists) {
    const std::optional<LinkTarget> target = defaultLinkTarget(link, LinkResolution::open, exists);
    return target ? std::optional(target->url) : std::nullopt;
}

// ---- Options --------------------------------------------------------------------------------

void TerminalView::setCustomBlockGlyphs(bool on) {
    m_customBlockGlyphs = on;
    markWholeScreenDirty();
    queuePendingDisplay();
}

void TerminalView::setAntiAliasCustomBlockGlyphs(bool on) {
    m_antiAliasCustomBlockGlyphs = on;
    markWholeScreenDirty();
    queuePendingDisplay();
}

QRectF TerminalView::getOptimalFrameSize() const {
    const double scroller = m_scroller->isHidden() ? 0 : scrollerWidth();
    return {0, 0, m_cellDimension.width() * m_terminal->cols() + scroller,
            m_cellDimension.height() * m_terminal->rows()};
}

void TerminalView::resetFontSize() {
    setTerminalFont(defaultFont());
}

QRectF TerminalView::scaledImageRect(const QSizeF& image, const QSizeF& size) {
    const double W = size.width();
    const double H = size.height();
    const double iw = image.width();
    const double ih = image.height();
    if (!(iw > 0) || !(ih > 0) || !(W > 0) || !(H > 0)) {
        return QRectF(QPointF(0, 0), size);
    }
    // An image relatively taller than the size spans its width (and is cut at the top and
    // bottom); a wider one spans its height.
    if (ih / iw >= H / W) {
        const double height = W * ih / iw;
        return QRectF(0, (H - height) / 2, W, height);
    }
    const double width = H * iw / ih;
    return QRectF((W - width) / 2, 0, width, H);
}

QImage TerminalView::scale(const QImage& image, QSize size) {
    QImage result(size, QImage::Format_RGBA8888);
    result.fill(Qt::transparent);
    if (image.isNull() || size.isEmpty()) {
        return result;
    }
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(scaledImageRect(QSizeF(image.size()), QSizeF(size)), image);
    return result;
}

} // namespace veldatron
