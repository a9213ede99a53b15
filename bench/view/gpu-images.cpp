// bench-gpu-images: frames of a 120 x 40 terminal view whose terminal stores ever more tiny kitty
// images (2 x 2 pixels, each with a placement for placeholder cells), of which each frame shows
// the 500 newest through placeholder cells, drawn by the raster view and by the GPU renderer
// (OpenGL into an offscreen framebuffer, waiting for the GPU). Each frame stores 500 new images,
// writes their cells, draws, lets the pictures it asked for be decoded and draws again. What a
// frame costs should follow what it shows (500 pictures), not what the store holds.
//
//   xvfb-run -a bench-gpu-images [images]
//
// Prints, for each renderer (run in a process of its own, so that its peak memory is its own),
// the milliseconds of the first and of the last five frames and of all, and the peak resident
// memory. Needs a GL 3.3 core context (Mesa's software renderer under Xvfb will do).

#include "BenchView.h"
#include "ChildRun.h"
#include "ExecutorClock.h"
#include "GlFrameBackend.h"
#include "GlGpuDevice.h"
#include "HeavyScreens.h"
#include "ManualExecutor.h"
#include "MetalTerminalRenderer.h"
#include "TerminalView.h"
#include "ViewRendererHost.h"

#include <QApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_3_3_Core>
#include <QPainter>


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace veldatron;
using namespace bench_screens;
using veldatron::testing::ExecutorClock;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int perFrame = 500;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Lets every picture the frame asked for be decoded and handed back.
void finishDecodes(TerminalView& view) {
    while (view.kittyPictures().pendingCount() > 0) {
        view.kittyPictures().waitUntilIdle(std::chrono::hours(1));
        QCoreApplication::sendPostedEvents();
    }
}

// Runs `frames` frames, each drawn by `draw` (twice: before and after the decodes), and returns
// the milliseconds of each.
std::vector<double> runFrames(TerminalView& view, int images, const std::function<void()>& draw) {
    std::vector<double> times;
    for (int first = 1; first + perFrame - 1 <= images; first += perFrame) {
        const std::string input = veldatron::testing::tinyImagesScreen(uint32_t(first), perFrame);
        view.feed(QString::fromUtf8(input.data(), qsizetype(input.size())));
        const auto start = Clock::now();
        draw();
        finishDecodes(view);
        draw();
        times.push_back(msSince(start));
    }
    return times;
}

std::vector<double> rasterFrames(int images) {
    const auto view = makeView();
    fitToCells(*view);
    QImage image(view->size(), QImage::Format_RGB32);
    return runFrames(*view, images, [&] {
        QPainter painter(&image);
        view->drawTerminalContents(QRectF(view->rect()), painter,
                                   view->terminal().buffer().yDisp());
    });
}

std::vector<double> gpuFrames(int images) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&surface)) {
        std::fprintf(stderr, "bench-gpu-images: no GL 3.3 core context (run under xvfb-run)\n");
        std::exit(1);
    }
    const auto view = makeView();
    fitToCells(*view);
    ViewRendererHost host(*view);
    host.size = QSizeF(view->size());
    ManualExecutor executor;
    ExecutorClock clock{executor};
    DispatchMetalRecoveryScheduler scheduler{executor};
    auto renderer = MetalTerminalRenderer::create(host, context, clock, scheduler);
    QOpenGLFramebufferObject fbo(view->size());
    GlFrameBackend::Target target;
    target.framebuffer = [&] { return fbo.handle(); };
    target.makeCurrent = [&] { return context.makeCurrent(&surface); };
    GlFrameBackend backend(*renderer->glDevice(), *renderer->pipelines(), renderer->sampler(),
                           target);
    QOpenGLFunctions_3_3_Core& functions = renderer->glDevice()->functions();
    auto times = runFrames(*view, images, [&] {
        // The rows whose pictures were decoded are built again, as the view marks them.
        const int yDisp = view->terminal().buffer().yDisp();
        host.dirtyRange = std::pair(yDisp, yDisp + view->terminal().rows() - 1);
        renderer->draw(backend);
        functions.glFinish();
        while (renderer->frameCoordinator().activeFrame()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    });
    backend.releaseGlObjects();
    return times;
}

// Runs one renderer in a child process of its own.
void measure(const char* name, bool gpu, int images, int argc, char** argv) {
    struct Figures {
        double first = 0;
        double last = 0;
        double all = 0;
    };
    const auto run = runInChild<Figures>([&] {
        QApplication app(argc, argv);
        const std::vector<double> times = gpu ? gpuFrames(images) : rasterFrames(images);
        const size_t count = times.size();
        return Figures{mean(times, 0, 5), mean(times, count - std::min<size_t>(5, count), count),
                       mean(times, 0, count)};
    });
    if (!run) {
        std::printf("  %-8s failed\n", name);
        return;
    }
    std::printf("  %-8s %10.2f ms %10.2f ms %10.2f ms %10.0f MB\n", name, run->figures.first,
                run->figures.last, run->figures.all, run->peakMb);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const int images = argc > 1 ? std::max(perFrame, std::atoi(argv[1])) : 10000;
    std::printf("bench-gpu-images: %d images of 2 x 2 pixels, %d new and shown per frame, %d "
                "frames\n",
                images, perFrame, images / perFrame);
    std::printf("  %-8s %13s %13s %13s %13s\n", "renderer", "first 5", "last 5", "all", "peak");
    measure("raster", false, images, argc, argv);
    measure("GPU", true, images, argc, argv);
    return 0;
}
