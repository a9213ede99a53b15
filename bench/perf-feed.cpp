// End-to-end throughput of the terminal core: parser, handlers and screen, as a display drives
// them, on one workload file (bench/core/workloads/gen-workloads writes the standard ones).
//
//   perf-feed FILE [--cols N] [--rows N] [--scrollback N] [--chunk BYTES]
//             [--min-seconds S] [--warmup-seconds S] [--warmup-passes N] [--passes N]
//             [--peer libvterm]
//
// The file is read whole into memory and fed to one terminal (the other options at their
// defaults) whose host discards replies and notifications; synchronized output never times out.
// After a warm-up (--warmup-passes whole passes, then --warmup-seconds of chunks), whole passes
// over the file are timed, each a loop of feed calls of --chunk bytes, the terminal never reset
// between passes, and after every call the dirty-row range is taken and cleared as a display
// would. `--warmup-seconds 0 --passes 1` times the first pass into a fresh terminal;
// `--warmup-passes 1 --warmup-seconds 0` times the same stream fed again (the steady state). Passes go on until one ends with at least --min-seconds
// elapsed, or, with --passes, exactly N are timed: a run that records a profile for the optimiser
// does the same work however busy the machine, so that two builds of one source are alike.
//
// --peer libvterm feeds libvterm's screen the same way instead (where the build found libvterm),
// for a figure of a peer taken in the same run: a display of it keeps its scrollback, so every
// line that leaves its screen is copied into a ring of --scrollback lines (its pages first
// touched as lines arrive, as ours takes its row memory), and the damage is flushed after every
// call. One line is printed:
//
//   impl=<ours-<hash> or libvterm-<version>> workload=<name> bytes=<size x passes> passes=<P> seconds=<s> MBps=<MB/s>
//   cols=<N> rows=<N> scrollback=<N> chunk=<N> sb_pushed=<lines into the scrollback per pass>
//
// Bad options, or a file that cannot be read or is empty: a message on stderr, exit status 2.

#include "Revision.h"
#include "Terminal.h"

#ifdef PERF_FEED_LIBVTERM
#include <vterm.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Discards everything: the figure is the terminal's own cost.
class DiscardingHost final : public veldatron::TerminalDelegate {
public:
    void send(veldatron::Terminal&, std::span<const uint8_t>) override {}
};

struct Settings {
    std::string file;
    long cols = 120;
    long rows = 40;
    long scrollback = 10000;
    long chunk = 65536;
    double minSeconds = 1.0;
    double warmupSeconds = 0.25;
    long warmupPasses = 0;
    long passes = 0; // 0: as many as --min-seconds takes
    std::string peer; // empty: ours
};

[[noreturn]] void usage(const char* message = nullptr) {
    if (message != nullptr) {
        std::fprintf(stderr, "perf-feed: %s\n", message);
    }
    std::fprintf(stderr, "usage: perf-feed FILE [--cols N] [--rows N] [--scrollback N] "
                         "[--chunk BYTES] [--min-seconds S] [--warmup-seconds S] [--warmup-passes N] "
                         "[--passes N] [--peer libvterm]\n");
    std::exit(2);
}

std::optional<long> parseCount(std::string_view text, long min, long max) {
    if (text.empty()) {
        return std::nullopt;
    }
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > (max - (c - '0')) / 10) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < min) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseSeconds(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !(value >= 0) || value > 3600) {
        return std::nullopt;
    }
    return value;
}

Settings parseArguments(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            if (!settings.file.empty()) {
                usage("more than one FILE");
            }
            settings.file = arg;
            continue;
        }
        if (i + 1 >= argc) {
            usage(("missing value for " + arg).c_str());
        }
        const std::string value = argv[++i];
        std::optional<long> count;
        std::optional<double> seconds;
        if (arg == "--cols" && (count = parseCount(value, 2, 10000))) {
            settings.cols = *count;
        } else if (arg == "--rows" && (count = parseCount(value, 1, 10000))) {
            settings.rows = *count;
        } else if (arg == "--scrollback" && (count = parseCount(value, 0, 10'000'000))) {
            settings.scrollback = *count;
        } else if (arg == "--chunk" && (count = parseCount(value, 1, 1L << 30))) {
            settings.chunk = *count;
        } else if (arg == "--min-seconds" && (seconds = parseSeconds(value))) {
            settings.minSeconds = *seconds;
        } else if (arg == "--warmup-seconds" && (seconds = parseSeconds(value))) {
            settings.warmupSeconds = *seconds;
        } else if (arg == "--warmup-passes" && (count = parseCount(value, 0, 1'000'000))) {
            settings.warmupPasses = *count;
        } else if (arg == "--passes" && (count = parseCount(value, 1, 1'000'000))) {
            settings.passes = *count;
        } else if (arg == "--peer" && value == "libvterm") {
#ifndef PERF_FEED_LIBVTERM
            usage("this build has no libvterm");
#endif
            settings.peer = value;
        } else {
            usage(("bad option " + arg + " " + value).c_str());
        }
    }
    if (settings.file.empty()) {
        usage();
    }
    return settings;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "perf-feed: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "perf-feed: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    if (data.empty()) {
        std::fprintf(stderr, "perf-feed: %s is empty\n", path.c_str());
        std::exit(2);
    }
    return data;
}

// Keeps the dirty-range reads from being optimised away.
volatile long g_sink;

// A terminal fed as a display drives it.
class Screen {
public:
    virtual ~Screen() = default;
    // Feeds one call's bytes and takes what a display would redraw.
    virtual void feed(std::string_view bytes) = 0;
    // Lines that have left the top of the normal screen into its scrollback so far.
    virtual int64_t scrollbackPushed() = 0;
    virtual std::string name() const = 0;
};

class OurScreen final : public Screen {
public:
    explicit OurScreen(const Settings& settings) : m_terminal(&m_host, options(settings)) {}

    void feed(std::string_view bytes) override {
        m_terminal.feed(bytes);
        // A display reads the rows to draw and marks them drawn.
        if (const auto range = m_terminal.getUpdateRange()) {
            g_sink = range->startY + range->endY;
        }
        m_terminal.clearUpdateRange();
    }
    int64_t scrollbackPushed() override {
        veldatron::Buffer& normal = m_terminal.normalBuffer();
        return normal.linesTop + normal.yBase();
    }
    std::string name() const override { return std::string("ours-") + PERF_FEED_REVISION; }

private:
    static veldatron::TerminalOptions options(const Settings& settings) {
        veldatron::TerminalOptions options;
        options.cols = int(settings.cols);
        options.rows = int(settings.rows);
        options.scrollback = int(settings.scrollback);
        return options;
    }

    DiscardingHost m_host;
    veldatron::Terminal m_terminal;
};

#ifdef PERF_FEED_LIBVTERM
class LibvtermScreen final : public Screen {
public:
    explicit LibvtermScreen(const Settings& settings)
        : m_cols(size_t(settings.cols)), m_scrollback(size_t(settings.scrollback)),
          // Left untouched until rows arrive, as ours takes its row memory as lines scroll: a
          // ring cleared here would spare the peer's first pass its page faults.
          m_ring(std::make_unique_for_overwrite<VTermScreenCell[]>(m_cols * m_scrollback)),
          m_vterm(vterm_new(int(settings.rows), int(settings.cols)), &vterm_free) {
        vterm_set_utf8(m_vterm.get(), 1);
        VTermScreen* screen = vterm_obtain_screen(m_vterm.get());
        m_callbacks.damage = [](VTermRect rect, void*) {
            g_sink = rect.start_row + rect.end_row;
            return 1;
        };
        m_callbacks.sb_pushline = [](int cols, const VTermScreenCell* cells, void* self) {
            static_cast<LibvtermScreen*>(self)->keep(cols, cells);
            return 1;
        };
        vterm_screen_set_callbacks(screen, &m_callbacks, this);
        // A display redraws what changed once per call, as ours is asked.
        vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
        vterm_screen_reset(screen, 1);
    }

    void feed(std::string_view bytes) override {
        vterm_input_write(m_vterm.get(), bytes.data(), bytes.size());
        vterm_screen_flush_damage(vterm_obtain_screen(m_vterm.get()));
    }
    int64_t scrollbackPushed() override { return m_pushed; }
    std::string name() const override {
        return "libvterm-" + std::to_string(VTERM_VERSION_MAJOR) + "." +
               std::to_string(VTERM_VERSION_MINOR);
    }

private:
    void keep(int cols, const VTermScreenCell* cells) {
        if (m_scrollback > 0) {
            const size_t n = std::min(size_t(cols), m_cols);
            std::copy_n(cells, n, &m_ring[size_t(m_pushed) % m_scrollback * m_cols]);
        }
        ++m_pushed;
    }

    size_t m_cols;
    size_t m_scrollback;
    std::unique_ptr<VTermScreenCell[]> m_ring;
    int64_t m_pushed = 0;
    VTermScreenCallbacks m_callbacks{};
    std::unique_ptr<VTerm, void (*)(VTerm*)> m_vterm;
};
#endif

std::unique_ptr<Screen> makeScreen(const Settings& settings) {
#ifdef PERF_FEED_LIBVTERM
    if (settings.peer == "libvterm") {
        return std::make_unique<LibvtermScreen>(settings);
    }
#endif
    return std::make_unique<OurScreen>(settings);
}

class Feeder {
public:
    Feeder(Screen& screen, std::string_view data, size_t chunk)
        : m_screen(screen), m_data(data), m_chunk(chunk) {}

    // Feeds one chunk from `offset`; returns the offset after it.
    size_t feedChunk(size_t offset) {
        const size_t n = std::min(m_chunk, m_data.size() - offset);
        m_screen.feed(m_data.substr(offset, n));
        return offset + n;
    }

    void pass() {
        for (size_t offset = 0; offset < m_data.size();) {
            offset = feedChunk(offset);
        }
    }

private:
    Screen& m_screen;
    std::string_view m_data;
    size_t m_chunk;
};

} // namespace

int main(int argc, char** argv) {
    const Settings settings = parseArguments(argc, argv);
    const std::string data = readFile(settings.file);

    const std::unique_ptr<Screen> screen = makeScreen(settings);
    Feeder feeder(*screen, data, size_t(settings.chunk));

    const auto secondsSince = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };

    for (long i = 0; i < settings.warmupPasses; ++i) {
        feeder.pass();
    }
    const auto warmupStart = Clock::now();
    for (size_t offset = 0; secondsSince(warmupStart) < settings.warmupSeconds;) {
        offset = feeder.feedChunk(offset);
        if (offset == data.size()) {
            offset = 0;
        }
    }

    const int64_t pushedBefore = screen->scrollbackPushed();
    long passes = 0;
    double seconds = 0;
    const auto start = Clock::now();
    do {
        feeder.pass();
        ++passes;
        seconds = secondsSince(start);
    } while (settings.passes > 0 ? passes < settings.passes : seconds < settings.minSeconds);
    const int64_t pushed = screen->scrollbackPushed() - pushedBefore;

    const double bytes = double(data.size()) * double(passes);
    const std::string workload = std::filesystem::path(settings.file).stem().string();
    std::printf("impl=%s workload=%s bytes=%.0f passes=%ld seconds=%.6f MBps=%.2f cols=%ld "
                "rows=%ld scrollback=%ld chunk=%ld sb_pushed=%lld\n",
                screen->name().c_str(), workload.c_str(), bytes, passes, seconds, bytes / seconds / 1e6,
                settings.cols, settings.rows, settings.scrollback, settings.chunk,
                static_cast<long long>((pushed + passes / 2) / passes));
    return 0;
}
