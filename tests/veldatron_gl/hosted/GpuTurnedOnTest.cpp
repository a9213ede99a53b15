// Turning GPU drawing on in a window already shown changes only how the view draws: the native
// window stays the same one, with its keyboard focus and its state, however it was shown
// (without a window manager, a recreated window gets no keys at all). Keys are pressed on the X
// server, as a user's reach the window. Needs GL (Xvfb); skips without a display.

#include "HostedGpuFrames.h"
#include "TerminalViewDelegate.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

constexpr int patience = 20000; // ms

// Keeps what the view sends to its program: the keys typed into it.
class TypedKeys final : public TerminalViewDelegate {
public:
    void sizeChanged(TerminalView&, int, int) override {}
    void setTerminalTitle(TerminalView&, const QString&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<QString>&) override {}
    void send(TerminalView&, std::span<const uint8_t> data) override {
        sent.append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    void scrolled(TerminalView&, double) override {}
    void rangeChanged(TerminalView&, int, int) override {}

    std::string sent;
};

// Types text on the X server: it reaches whichever window has the input focus there.
void typeOnX(const QString& text) {
    QProcess process;
    process.start(QStringLiteral("xdotool"),
                  {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    ASSERT_TRUE(process.waitForFinished(60'000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// How the view comes into its window.
enum class Holding {
    madeInside,   // made as the window's child
    putInside,    // made alone, then put into the window before it is shown
    isTheWindow,  // shown as a window of its own
};

struct Showing {
    const char* name;
    Holding holding;
    std::function<void(QWidget&)> show;
    Qt::WindowState state;
};

TEST(GpuTurnedOn, AShownWindowKeepsItsIdentityFocusStateAndKeys) {
    REQUIRE_GPU_FRAMES();
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        << "xdotool presses the keys (scripts/setup installs it)";
    const auto show = [](QWidget& w) { w.show(); };
    const Showing showings[] = {
        {"show()", Holding::madeInside, show, Qt::WindowNoState},
        {"showNormal()", Holding::madeInside, [](QWidget& w) { w.showNormal(); },
         Qt::WindowNoState},
        {"showMaximized()", Holding::madeInside, [](QWidget& w) { w.showMaximized(); },
         Qt::WindowMaximized},
        {"put inside, show()", Holding::putInside, show, Qt::WindowNoState},
        {"the view alone, show()", Holding::isTheWindow, show, Qt::WindowNoState},
    };
    for (const Showing& showing : showings) {
        SCOPED_TRACE(showing.name);
        std::unique_ptr<QWidget> holder;
        TerminalView* view = nullptr;
        if (showing.holding == Holding::madeInside) {
            holder = std::make_unique<QWidget>();
            view = fillWindow(*holder, QSize(640, 400), 12);
        } else {
            auto alone = std::make_unique<TerminalView>(
                nullptr, QFont(QStringLiteral("DejaVu Sans Mono"), 12),
                TerminalView::defaultStartupOptions());
            alone->resize(640, 400);
            view = alone.get();
            holder = std::move(alone);
            if (showing.holding == Holding::putInside) {
                auto window = std::make_unique<QWidget>();
                window->resize(640, 400);
                view->setParent(window.get());
                holder.release();
                holder = std::move(window);
            }
        }
        QWidget& window = *holder;
        TypedKeys keys;
        view->setTerminalDelegate(&keys);
        showing.show(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        view->setFocus();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_TRUE(view->hasFocus());
        const WId identity = window.winId();
        const QWindow* handle = window.windowHandle();

        view->setUseMetal(true);
        ASSERT_TRUE(view->isUsingMetalRenderer());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return view->metalRendererStatus().state == MetalRendererStatus::State::healthy;
            },
            patience))
            << "frames are presented";

        EXPECT_EQ(window.winId(), identity) << "the native window was not made anew";
        EXPECT_EQ(window.windowHandle(), handle);
        EXPECT_EQ(window.windowState() & Qt::WindowMaximized, showing.state);
        EXPECT_TRUE(window.isActiveWindow());
        EXPECT_TRUE(view->hasFocus());
        EXPECT_EQ(QApplication::focusWidget(), view);
        ASSERT_NO_FATAL_FAILURE(typeOnX(QStringLiteral("ok")));
        EXPECT_TRUE(QTest::qWaitFor([&] { return keys.sent == "ok"; }, patience))
            << "typed keys reach the view; it got \"" << keys.sent << "\"";
        view->setTerminalDelegate(nullptr);
    }
}

} // namespace
