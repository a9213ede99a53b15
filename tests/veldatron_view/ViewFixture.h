#pragma once

// A TerminalView on a virtual clock, with the pinned test font, whose repaint requests and
// host calls are recorded:
//
//   ViewFixture f;                       // 80 x 25, nothing laid out
//   f.view().feed("\x1b[31mred");
//   f.clock.advance(17ms);               // the coalesced display pass runs
//   EXPECT_EQ(f.view().invalidated.size(), 1);

#include "KeyboardLayout.h"
#include "ManualExecutor.h"
#include "TerminalView.h"
#include "TerminalViewDelegate.h"

#include <QApplication>
#include <QFont>
#include <QLineEdit>
#include <QScrollBar>
#include <QString>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldatron::testing {

using namespace std::chrono_literals;

// The font every view test draws with: installed by scripts/setup (fonts-dejavu-core).
inline QFont pinnedFont(int pixelSize = 14) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::Monospace);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// A view whose repaint requests are kept instead of reaching Qt.
class RecordingView : public TerminalView {
public:
    using TerminalView::TerminalView;

    std::vector<QRectF> invalidated;
    bool metalView = false;
    // The device pixels per point of the window the view is taken to be in (0: its own).
    double windowScale = 0;
    // Also hand the rectangles to Qt, for tests that look at what reaches the screen.
    bool forwardToQt = false;
    // The X11 primary selection's text (the offscreen platform has none).
    std::optional<QString> primarySelection;
    // The keymap the keys are read on (the offscreen platform has none).
    std::shared_ptr<KeyboardLayout> keyboard;

    using TerminalView::metalDirtyRange;
    using TerminalView::takeMetalDirtyRange;

protected:
    void setNeedsDisplay(const QRectF& rect) override {
        invalidated.push_back(rect);
        if (forwardToQt) {
            TerminalView::setNeedsDisplay(rect);
        }
    }
    bool hasMetalView() const override { return metalView; }
    double windowBackingScale() const override {
        return windowScale > 0 ? windowScale : TerminalView::windowBackingScale();
    }
    std::optional<QString> primarySelectionText() const override { return primarySelection; }
    KeyboardLayout* keyboardLayout() const override { return keyboard.get(); }
};

// Everything the view tells its host.
class RecordingHost : public TerminalViewDelegate {
public:
    // Everything sent, and each send on its own.
    std::string sent;
    std::vector<std::string> sends;
    std::vector<std::string> calls;
    // Runs at every bell, for tests that look at the view then.
    std::function<void()> onBell;

    void clearSent() {
        sent.clear();
        sends.clear();
    }

    void sizeChanged(TerminalView&, int newCols, int newRows) override {
        calls.push_back("sizeChanged " + std::to_string(newCols) + "x" + std::to_string(newRows));
    }
    void setTerminalTitle(TerminalView&, const QString& title) override {
        calls.push_back("title " + title.toStdString());
    }
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<QString>& dir) override {
        calls.push_back("directory " + (dir ? dir->toStdString() : std::string("none")));
    }
    void send(TerminalView&, std::span<const uint8_t> data) override {
        sent.append(reinterpret_cast<const char*>(data.data()), data.size());
        sends.emplace_back(reinterpret_cast<const char*>(data.data()), data.size());
    }
    void bell(TerminalView&) override {
        calls.push_back("bell");
        if (onBell) {
            onBell();
        }
    }
    void scrolled(TerminalView&, double position) override {
        calls.push_back("scrolled " + std::to_string(position));
    }
    void rangeChanged(TerminalView&, int startY, int endY) override {
        calls.push_back("rangeChanged " + std::to_string(startY) + " " + std::to_string(endY));
    }
    std::optional<std::vector<uint8_t>> clipboardRead(TerminalView&) override {
        return std::vector<uint8_t>{'s', 'e', 'c', 'r', 'e', 't'};
    }
};

class ViewFixture {
public:
    // The clock starts one second in: a time stamp of 0 means "no input yet".
    static constexpr auto start = 1s;

    // `decode` none: the view's own decoding of placeholder pictures. The host's answers about
    // what links open come at once unless `linkLookups` puts them on a thread.
    explicit ViewFixture(TerminalOptions options = TerminalView::defaultStartupOptions(),
                         int fontPixelSize = 14, KittyPictures::Decode decode = {},
                         LinkTargets::Looking linkLookups = LinkTargets::Looking::atOnce)
        : m_view(nullptr, pinnedFont(fontPixelSize), options,
                 {&clock,
                  [this] {
                      return uint64_t(
                          std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now() + start)
                              .count());
                  },
                  std::move(decode), linkLookups}) {
        m_view.setTerminalDelegate(&host);
        // What construction scheduled (the colours' first redraw) is done with.
        clock.advance(1s);
        m_view.invalidated.clear();
        host.calls.clear();
    }

    RecordingView& view() { return m_view; }
    Terminal& terminal() { return m_view.terminal(); }
    void feed(std::string_view bytes) {
        m_view.feed(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }

    // Lets the view's background decodes of placeholder pictures end and hands their results to
    // the view, which asks to draw again the rows that wanted them; false after ten seconds.
    bool finishPictureDecodes() {
        if (!m_view.kittyPictures().waitUntilIdle(10s)) {
            return false;
        }
        clock.runReady();
        return true;
    }

    ManualExecutor clock;
    RecordingHost host;

private:
    RecordingView m_view;
};

// A view in a shown window beside a line edit, the window the active one and the view holding the
// keyboard focus: the platform's focus chain, window shortcuts and activation changes then reach
// it as they do in the application. `activated` tells whether the window became active.
class FocusedView {
public:
    FocusedView() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&fixture.view());
        layout->addWidget(new QLineEdit(&window));
        window.resize(400, 400);
        window.show();
        QApplication::setActiveWindow(&window);
        fixture.view().setFocus();
        activated = QTest::qWaitForWindowActive(&window);
    }
    ~FocusedView() { fixture.view().setParent(nullptr); }

    QWidget window;
    ViewFixture fixture;
    bool activated = false;
};

// A view of exactly `cols` x `rows` cells of the pinned font at 16 pixels, laid out for painting,
// taken to be in a window of `scale` device pixels per point (0: the screen's).
inline std::unique_ptr<ViewFixture> laidOutView(int cols, int rows, double scale = 0,
                                                KittyPictures::Decode decode = {}) {
    TerminalOptions options = TerminalView::defaultStartupOptions();
    options.cols = cols;
    options.rows = rows;
    auto fixture = std::make_unique<ViewFixture>(options, 16, std::move(decode));
    RecordingView& view = fixture->view();
    view.windowScale = scale;
    const QSizeF cell = view.cellDimension();
    view.resize(int(std::ceil(cols * cell.width())) + view.scroller()->width(),
                int(std::round(rows * cell.height())));
    return fixture;
}

} // namespace veldatron::testing
