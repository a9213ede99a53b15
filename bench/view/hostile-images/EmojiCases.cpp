// Emoji sequences never seen before: each is a cluster of its own in the terminal, drawn as one
// picture when the emoji font joins it and as its parts when it does not. The view draws a frame
// after every 64 KiB read, as a window showing the output would; the cost is in those frames.

#include "HostileImages.h"

#include "../BenchView.h"

#include "UnicodeUtil.h"

#include <QImage>
#include <QPainter>

#include <array>
#include <string>
#include <string_view>

namespace {

using namespace veldatron;

constexpr size_t pieceBytes = 64 << 10;

// 68 emoji of the faces, animals and food blocks.
constexpr std::array<char32_t, 68> parts = [] {
    std::array<char32_t, 68> out{};
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = i < 40 ? char32_t(0x1F600 + i) : i < 60 ? char32_t(0x1F400 + i - 40)
                                                         : char32_t(0x1F345 + i - 60);
    }
    return out;
}();

// Distinct sequences of two to five of those emoji joined by U+200D (the digits of a counter in
// base 68, its number of digits cycling), eight to a line.
std::string distinctSequences(size_t bytes) {
    std::string text;
    text.reserve(bytes + 64);
    for (uint64_t n = 0; text.size() < bytes; ++n) {
        const int length = 2 + int(n % 4);
        uint64_t digits = n / 4 + 1;
        for (int i = 0; i < length; ++i) {
            if (i > 0) {
                UnicodeUtil::appendUtf8(text, U'\u200D');
            }
            UnicodeUtil::appendUtf8(text, parts[digits % parts.size()]);
            digits /= parts.size();
        }
        text += n % 8 == 7 ? "\r\n" : " ";
    }
    return text;
}

// A view of the benchmarks' size with 10,000 lines of scrollback, fed 64 KiB at a time, the
// whole screen drawn after each piece.
void drawEachRead(std::string_view input) {
    TerminalOptions options = bench_screens::viewOptions();
    options.scrollback = 10000;
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(15);
    TerminalView view(nullptr, font, options);
    bench_screens::fitToCells(view);
    QImage image(view.size(), QImage::Format_RGB32);
    for (size_t at = 0; at < input.size(); at += pieceBytes) {
        const std::string_view piece = input.substr(at, pieceBytes);
        view.feed(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
        QPainter painter(&image);
        view.drawTerminalContents(QRectF(view.rect()), painter, view.terminal().buffer().yDisp());
    }
}

} // namespace

std::vector<HostileCase> emojiHostileCases() {
    return {{"distinct-emoji-sequences", distinctSequences, drawEachRead}};
}
