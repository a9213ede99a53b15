// The bell, links opened with the system, and the view's plain options.

#include "TerminalView.h"
#include "TerminalViewDelegate.h"
#include "ImplicitLinkSearch.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>

#include <cmath>

#include <pwd.h>
#include <unistd.h>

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

// Another user's home folder; none for no such user.
std::optional<QString> homeOfUser(const QString& user) {
    const QByteArray name = user.toLocal8Bit();
    passwd entry{};
    passwd* found = nullptr;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return QString::fromLocal8Bit(found->pw_dir);
}

// Where a path followed by a line number may end, longest path first: each ":" followed by
// digits that end the text ("main.c:12", "main.c:12:3") or are followed by ":" and more, as grep -n
// prints "path:line:text" and compilers "path:line:col: message" (the pattern of detected links
// runs on over the colons, so the text after the path is part of the link).
std::vector<qsizetype> pathEndsBeforeLineNumber(const QString& text) {
    std::vector<qsizetype> ends;
    for (qsizetype colon = text.lastIndexOf(QLatin1Char(':')); colon > 0;
         colon = text.lastIndexOf(QLatin1Char(':'), colon - 1)) {
        qsizetype end = colon + 1;
        while (end < text.size() && text[end] >= QLatin1Char('0') &&
               text[end] <= QLatin1Char('9')) {
            ++end;
        }
        if (end > colon + 1 &&
            (end == text.size() || (text[end] == QLatin1Char(':') && end + 1 < text.size()))) {
            ends.push_back(colon);
        }
    }
    return ends;
}

QUrl fileURL(const QString& path) {
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
}

// What a link's text opens, as TerminalView::defaultLinkTarget says. `place` gives the path at
// which a path of the text is looked for (none: it names no file); `exists` answers for a path
// (none: the file system).
std::optional<LinkTarget>
resolveLink(const QString& link, LinkResolution resolution,
            const std::function<std::optional<QString>(const QString&)>& place,
            const std::function<bool(const QString&)>& exists) {
    // "~" and "~user" at the start of a path become the home folder; another user's is looked
    // up (once) only to open a link: none while the pointer passes over it.
    std::map<QString, std::optional<QString>> homes;
    const auto expanded = [&](const QString& path) -> std::optional<QString> {
        if (!path.startsWith(QLatin1Char('~'))) {
            return path;
        }
        const qsizetype slash = path.indexOf(QLatin1Char('/'));
        const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
        const QString rest = slash < 0 ? QString() : path.mid(slash);
        if (user.isEmpty()) {
            return QDir::homePath() + rest;
        }
        if (resolution == LinkResolution::hover) {
            return std::nullopt;
        }
        auto [home, added] = homes.try_emplace(user);
        if (added) {
            home->second = homeOfUser(user);
        }
        return home->second ? *home->second + rest : path;
    };
    int checksLeft = TerminalView::linkPathChecks;
    const auto existing = [&](const QString& text) -> std::optional<QString> {
        if (checksLeft == 0) {
            return std::nullopt;
        }
        const std::optional<QString> path = expanded(text);
        std::optional<QString> placed = path ? place(*path) : std::nullopt;
        if (!placed) {
            return std::nullopt;
        }
        --checksLeft;
        if (!(exists ? exists(*placed) : QFileInfo::exists(*placed))) {
            return std::nullopt;
        }
        return placed;
    };
    // The file a path with a line number names: the longest such path that names one.
    const auto withLineNumber = [&](const QString& text) -> std::optional<QString> {
        for (const qsizetype end : pathEndsBeforeLineNumber(text)) {
            if (std::optional<QString> file = existing(text.left(end))) {
                return file;
            }
        }
        return std::nullopt;
    };
    const qsizetype whole = link.size();
    const std::optional<QString> withLine = withLineNumber(link);
    // A file name with a line number parses as a URL too ("main.c:12" has the scheme "main.c"):
    // an existing file wins.
    if (!withLine) {
        const QUrl url(link, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) {
            return LinkTarget{url, whole};
        }
    }
    if (const std::optional<QString> file = existing(link)) {
        return LinkTarget{fileURL(*file), whole};
    }
    if (withLine) {
        return LinkTarget{fileURL(*withLine), whole};
    }
    // A path followed by other words: the link runs on over blanks and punctuation that paths
    // may hold ("dir/top.txt -il", "./a.c; next").
    const std::u16string_view text(reinterpret_cast<const char16_t*>(link.utf16()), size_t(whole));
    for (const size_t end : pathPrefixEnds(text)) {
        if (checksLeft == 0) {
            break;
        }
        const QString path = link.left(qsizetype(end));
        std::optional<QString> file = existing(path);
        if (!file) {
            file = withLineNumber(path);
        }
        if (file) {
            return LinkTarget{fileURL(*file), qsizetype(end)};
        }
    }
    return std::nullopt;
}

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

std::optional<LinkTarget>
TerminalView::defaultLinkTarget(const QString& link, LinkResolution resolution,
                                const std::function<bool(const QString&)>& fileExists) {
    const auto asGiven = [](const QString& path) -> std::optional<QString> { return path; };
    return resolveLink(link, resolution, asGiven, fileExists);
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
    return resolveLink(link, resolution, place, fileExists);
}

std::optional<QUrl> TerminalView::defaultLinkURL(const QString& link,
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
