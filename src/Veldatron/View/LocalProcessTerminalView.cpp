/*
 * Ties a terminal view to a child program on a pseudo-terminal. The view makes itself its
 * terminal's delegate and owns a LocalProcess that delivers queued on the view's executor. Output
 * arrives in dataReceived and is fed to the terminal, and bytes the view sends go to the process.
 * Size changes become the pseudo-terminal's window size, built by getWindowSize, before the
 * optional process delegate is told. Title, directory and termination reports are also passed to
 * that delegate, which may be null. Clipboard requests use the system clipboard. Links are
 * resolved in a directory that linkDirectory picks from the program's report, the foreground
 * process, or the shell.
 */
#include "LocalProcessTerminalView.h"
#include "LocalProcessTerminalViewDelegate.h"
#include "PseudoTerminalHelpers.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringDecoder>
#include <QUrl>

#include <cmath>
#include <string>
#include <vector>

#include <unistd.h>

namespace veldatron {

namespace {

// Each QString is converted with toStdString, which encodes it as UTF-8, and order is kept; an
// empty list gives an empty vector.
std::vector<std::string> toStrings(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(size_t(list.size()));
    for (const QString& item : list) {
        out.push_back(item.toStdString());
    }
    return out;
}

// A window-size field: truncated, and held to what the 16-bit record can carry.
unsigned short windowSizeField(double value) {
    // Writing !(value > 0) also catches NaN, so NaN, zero and negative values all give 0.
    if (!(value > 0)) {
        return 0;
    }
    // Values are truncated, not rounded: 80.9 gives 80, and 70000 is held to 65535.
    return value >= 65535 ? 65535 : static_cast<unsigned short>(value);
}

// The local path of a directory a program reported as a URL: only a file URL naming this host
// (or none), whose files a path on the screen can be found under. A shell on another machine
// reports its own host name.
std::optional<QString> localDirectory(const std::string& reported) {
    const QUrl url(QString::fromStdString(reported));
    if (!url.isValid() || url.scheme() != QLatin1String("file")) {
        return std::nullopt;
    }
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
        // The buffer is zeroed and gethostname is given one byte less than its size, so the name
        // stays terminated even when it is cut short.
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0 ||
            host.compare(QString::fromLocal8Bit(name), Qt::CaseInsensitive) != 0) {
            return std::nullopt;
        }
    }
    // Fully decoding turns "%20" into a space, so "/a%20b" becomes "/a b". A URL with no path
    // gives an empty string, which the absolute-path check below refuses.
    const QString path = url.path(QUrl::FullyDecoded);
    if (!QDir::isAbsolutePath(path)) {
        return std::nullopt;
    }
    return path;
}

// Paths read from the system are decoded with the local 8-bit encoding, while OSC 7 paths go
// through QUrl decoding.
std::optional<QString> fromLocal(const std::optional<std::string>& path) {
    return path ? std::optional(QString::fromLocal8Bit(*path)) : std::nullopt;
}

} // namespace

LocalProcessTerminalView::LocalProcessTerminalView(QWidget* parent)
    : LocalProcessTerminalView(parent, std::nullopt, defaultStartupOptions()) {}

LocalProcessTerminalView::LocalProcessTerminalView(QWidget* parent,
                                                   const std::optional<QFont>& font,
                                                   const TerminalOptions& options,
                                                   Scheduling scheduling)
    : TerminalView(parent, font, options, std::move(scheduling)) {
    // The delegate is set before the process exists, so the first size or data report already
    // reaches this object's overrides.
    setTerminalDelegate(this);
    // Queued delivery means the process's callbacks run later on the view's executor rather than
    // inside the call that produced them.
    m_process = std::make_unique<LocalProcess>(this, executor(), LocalProcess::Delivery::queued);
}

LocalProcessTerminalView::~LocalProcessTerminalView() {
    // The process goes first, while the view it delivers to is still whole.
    m_process.reset();
    // The terminal's delegate pointer is cleared so it no longer names this object while the view
    // is torn down.
    setTerminalDelegate(nullptr);
}

void LocalProcessTerminalView::startProcess(const QString& executable, const QStringList& args,
                                            const std::optional<QStringList>& environment,
                                            const std::optional<QString>& execName,
                                            const std::optional<QString>& currentDirectory) {
    // A second start while a child runs is ignored, with no error and no report.
    if (m_process->running()) {
        return;
    }
    // Each optional stays none when absent, so LocalProcess applies its own default for
    // environment, name and directory.
    m_process->startProcess(executable.toStdString(), toStrings(args),
                            environment ? std::optional(toStrings(*environment)) : std::nullopt,
                            execName ? std::optional(execName->toStdString()) : std::nullopt,
                            currentDirectory ? std::optional(currentDirectory->toStdString())
                                             : std::nullopt);
}

void LocalProcessTerminalView::terminate() {
    m_process->terminate();
}

void LocalProcessTerminalView::setHostLogging(const std::optional<QString>& directory) {
    m_process->setHostLogging(directory ? std::optional(directory->toStdString()) : std::nullopt);
}

// Worked example: 80 columns, 24 rows, a cell of 8.4×17 and a scale of 2 give an x size of
// trunc(2×672) = 1344 and a y size of trunc(2×408) = 816.
winsize LocalProcessTerminalView::getWindowSize() {
    const double scale = backingScaleFactor();
    const QSizeF cell = cellDimension();
    const Terminal& term = terminal();
    winsize size{};
    size.ws_row = windowSizeField(term.rows());
    size.ws_col = windowSizeField(term.cols());
    size.ws_xpixel = windowSizeField(std::trunc(scale * (cell.width() * term.cols())));
    size.ws_ypixel = windowSizeField(std::trunc(scale * (cell.height() * term.rows())));
    return size;
}

// ---- The view's host ------------------------------------------------------------------------

void LocalProcessTerminalView::sizeChanged(TerminalView&, int newCols, int newRows) {
    // With no child there is no file descriptor to size, and the process delegate is not told of
    // the change either.
    if (!m_process->running()) {
        return;
    }
    // The child's window size is updated before the delegate hears of the change.
    PseudoTerminalHelpers::setWinSize(m_process->childfd(), getWindowSize());
    if (m_processDelegate != nullptr) {
        m_processDelegate->sizeChanged(*this, newCols, newRows);
    }
}

void LocalProcessTerminalView::setTerminalTitle(TerminalView&, const QString& title) {
    if (m_processDelegate != nullptr) {
        m_processDelegate->setTerminalTitle(*this, title);
    }
}

void LocalProcessTerminalView::hostCurrentDirectoryUpdate(TerminalView& source,
                                                          const std::optional<QString>& directory) {
    // This records the foreground group that the process reports for the output now being
    // delivered. linkDirectory trusts the reported directory only while that same group still
    // holds the terminal.
    m_reportedDirectoryGroup = m_process->deliveringForegroundGroup();
    if (m_processDelegate != nullptr) {
        m_processDelegate->hostCurrentDirectoryUpdate(source, directory);
    }
}

// The view's bytes, both typed text and terminal replies, go unchanged to the child.
void LocalProcessTerminalView::send(TerminalView&, std::span<const uint8_t> data) {
    m_process->send(data);
}

void LocalProcessTerminalView::scrolled(TerminalView&, double) {}

void LocalProcessTerminalView::clipboardCopy(TerminalView&, std::span<const uint8_t> content) {
    // A stateless decoder decodes each copy on its own. Any invalid UTF-8 sets hasError, so a copy
    // is all-or-nothing.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(content.data(), qsizetype(content.size())));
    if (decoder.hasError()) {
        return; // not UTF-8: the clipboard keeps what it has
    }
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

std::optional<std::vector<uint8_t>> LocalProcessTerminalView::clipboardRead(TerminalView&) {
    // Only the text form is offered, as UTF-8. With no text on the clipboard the program gets no
    // data rather than an empty reply.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasText()) {
        return std::nullopt;
    }
    const QByteArray utf8 = data->text().toUtf8();
    return std::vector<uint8_t>(utf8.begin(), utf8.end());
}

void LocalProcessTerminalView::rangeChanged(TerminalView&, int, int) {}

LinkLookup LocalProcessTerminalView::linkLookup(TerminalView&) {
    if (m_process->shellPid() == 0) {
        // No program has run here to name a directory.
        return defaultLinkLookup();
    }
    // The directory is worked out once, when the lookup is made, and captured by value. A later
    // change of directory needs a new lookup.
    return [directory = linkDirectory()](const QString& link, LinkResolution resolution) {
        return linkTargetIn(link, directory, resolution);
    };
}

std::optional<QString> LocalProcessTerminalView::linkDirectory() const {
    // A child that has ended may have given its number to another process.
    const bool running = m_process->running();
    // With -1, tcgetpgrp is never called on a descriptor that may now belong to a different
    // terminal.
    const int master = running ? m_process->childfd() : -1;
    if (const std::optional<std::string>& reported = terminal().hostCurrentDirectory()) {
        // Example: the shell in group 100 reports /a, then vim in group 200 takes the foreground.
        // tcgetpgrp returns 200, which is not 100, so /a is skipped and vim's own directory is
        // read instead.
        const bool reporterInFront =
            m_reportedDirectoryGroup < 0 ||
            (master >= 0 && ::tcgetpgrp(master) == m_reportedDirectoryGroup);
        if (reporterInFront) {
            if (std::optional<QString> directory = localDirectory(*reported)) {
                return directory;
            }
        }
    }
    // Once the child is gone, no process's directory can be read, so only a usable report could
    // have answered.
    if (!running) {
        return std::nullopt;
    }
    if (master >= 0) {
        if (std::optional<QString> directory =
                fromLocal(PseudoTerminalHelpers::foregroundDirectory(master))) {
            return directory;
        }
    }
    // This is the last resort: the shell's own working directory, which may be none if it cannot
    // be read.
    return fromLocal(PseudoTerminalHelpers::processDirectory(m_process->shellPid()));
}

// ---- The process's host ---------------------------------------------------------------------

void LocalProcessTerminalView::processTerminated(LocalProcess&, std::optional<int32_t> exitCode) {
    // The exit code is passed on as given, including none when no code is known.
    if (m_processDelegate != nullptr) {
        m_processDelegate->processTerminated(*this, exitCode);
    }
}

void LocalProcessTerminalView::dataReceived(std::span<const uint8_t> slice) {
    // Feeding happens on the view's executor because delivery is queued, so the terminal is
    // changed only there.
    feed(slice);
}

} // namespace veldatron
