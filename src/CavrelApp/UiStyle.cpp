/*
 * Supplies the screens' shared fonts, colours, labels, dividers and icons, derived from the
 * application's font, palette and widget style rather than fixed values, apart from the
 * destructive red. A widget passed in supplies its own palette and style; with none, the
 * application's are used. symbolPixmap builds on symbolIcon and redraws whatever image sizes the
 * icon offers as an exact square, and keepTitleWhole widens a message box through its grid layout.
 */
#include "UiStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QWidget>

namespace cavrel {

QFont headlineFont() {
    QFont font = QApplication::font();
    font.setBold(true);
    return font;
}

QFont captionFont() {
    QFont font = QApplication::font();
    // A font is sized either in points or in pixels, the other reading -1, so only the matching
    // branch scales: 12 px becomes qRound(10.2) = 10, and qMax keeps a tiny font at one pixel at
    // least. A font with neither size is returned unchanged.
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * 0.85);
    } else if (font.pixelSize() > 0) {
        font.setPixelSize(qMax(1, qRound(font.pixelSize() * 0.85)));
    }
    return font;
}

QFont monospaceFont() {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

// A widget's palette carries colours set on it, so the same role can differ between widgets.
QColor accentColor(const QWidget* widget) {
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    return palette.color(QPalette::Highlight);
}

QColor secondaryColor(const QWidget* widget) {
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    return palette.color(QPalette::PlaceholderText);
}

QColor destructiveColor() {
    return QColor(255, 59, 48);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Qt::AutoText would render text that looks like HTML as rich text; PlainText shows it
    // literally.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void setSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    // Both roles are set because labels draw with WindowText while editors and item views draw
    // with Text.
    palette.setColor(QPalette::WindowText, secondaryColor(widget));
    palette.setColor(QPalette::Text, secondaryColor(widget));
    widget->setPalette(palette);
}

void keepTitleWhole(QMessageBox* alert) {
    // Window managers draw an icon and up to three buttons beside the title, each commonly
    // 24 to 32 pixels wide.
    constexpr int titleBarControls = 4 * 32;
    const QString title = alert->windowTitle();
    const QString name = QGuiApplication::applicationDisplayName();
    // A title that already ends in the display name is not given it twice.
    const QString shown = title.endsWith(name) ? title : title + QStringLiteral(" — ") + name;
    const int width =
        QFontMetrics(QFontDatabase::systemFont(QFontDatabase::TitleFont)).horizontalAdvance(shown) +
        titleBarControls;
    // The box sizes itself to its layout's minimum width: a row that needs the width widens it.
    if (auto* grid = qobject_cast<QGridLayout*>(alert->layout())) {
        // The spacer spans every column in a new bottom row and has no height, so it sets a
        // minimum width without adding visible space.
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

QFrame* horizontalDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QIcon symbolIcon(const QString& name, const QWidget* widget) {
    struct Symbol {
        const char* name;
        const char* themeIcon; // empty: the standard icon is the better match
        QStyle::StandardPixmap fallback;
    };
    static const Symbol symbols[] = {
        {"exclamationmark.triangle.fill", "", QStyle::SP_MessageBoxWarning},
        {"exclamationmark.triangle", "", QStyle::SP_MessageBoxWarning},
        {"tray", "folder-open", QStyle::SP_DirOpenIcon},
        {"folder", "", QStyle::SP_DirIcon},
        {"terminal", "utilities-terminal", QStyle::SP_ComputerIcon},
        {"clock.arrow.circlepath", "document-open-recent", QStyle::SP_BrowserReload},
        {"list.bullet.clipboard", "view-list-details", QStyle::SP_FileDialogDetailedView},
        {"wrench.and.screwdriver", "preferences-system", QStyle::SP_FileDialogInfoView},
        {"brain", "dialog-information", QStyle::SP_MessageBoxInformation},
        {"xmark.circle.fill", "window-close", QStyle::SP_TitleBarCloseButton},
    };
    const QStyle* style = widget ? widget->style() : QApplication::style();
    for (const Symbol& symbol : symbols) {
        if (name == QLatin1String(symbol.name)) {
            const QIcon fallback = style->standardIcon(symbol.fallback, nullptr, widget);
            if (*symbol.themeIcon == '\0') {
                return fallback;
            }
            // fromTheme returns the style's icon when the theme has no icon of that name.
            return QIcon::fromTheme(QLatin1String(symbol.themeIcon), fallback);
        }
    }
    // An unknown name gives a null icon, which symbolPixmap passes on as a null pixmap.
    return {};
}

QPixmap symbolPixmap(const QString& name, int extent, const QWidget* widget) {
    const QIcon icon = symbolIcon(name, widget);
    const qreal ratio = widget ? widget->devicePixelRatioF() : qApp->devicePixelRatio();
    const QSize size(extent, extent);
    QPixmap pixmap = icon.pixmap(size, ratio);
    if (pixmap.isNull() || pixmap.deviceIndependentSize() == QSizeF(size)) {
        return pixmap;
    }
    // An icon never comes out larger than its largest image: the widget style's standard icons
    // stop at 16 or 32 pixels for some symbols. Scaled from the largest, every picture of one
    // kind has the same size.
    QSize largest;
    for (const QSize& available : icon.availableSizes()) {
        // Sizes are compared by area, so the image with the most pixels wins.
        if (available.width() * available.height() > largest.width() * largest.height()) {
            largest = available;
        }
    }
    // With no sizes listed, the undersized pixmap rendered above is what gets scaled.
    if (largest.isValid()) {
        pixmap = icon.pixmap(largest, 1.0);
    }
    // With extent 24 and ratio 2 the canvas is 48×48 device pixels; a 32×16 image fits to 24×12
    // logical pixels and is drawn at (0, 6), centred.
    QPixmap scaled(size * ratio);
    scaled.setDevicePixelRatio(ratio);
    scaled.fill(Qt::transparent);
    QPainter painter(&scaled);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF fitted = QSizeF(pixmap.size()).scaled(QSizeF(size), Qt::KeepAspectRatio);
    const QRectF target(QPointF((extent - fitted.width()) / 2, (extent - fitted.height()) / 2),
                        fitted);
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    return scaled;
}

} // namespace cavrel
