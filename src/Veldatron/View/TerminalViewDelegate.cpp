/*
 * Default host responses: a system beep for the bell, links opened through the view, and OSC 52
 * and OSC 1337 requests ignored.
 */
#include "TerminalViewDelegate.h"
#include "TerminalView.h"

#include <QApplication>

namespace veldatron {

void TerminalViewDelegate::bell(TerminalView&) {
    QApplication::beep();
}

void TerminalViewDelegate::requestOpenLink(TerminalView& source, const QString& link,
                                           const std::map<QString, QString>&) {
    // Calls the virtual linkLookup, so overriding only that changes what opens; hyperlink
    // parameters go unused.
    source.openLink(link, linkLookup(source));
}

LinkLookup TerminalViewDelegate::linkLookup(TerminalView&) {
    return TerminalView::defaultLinkLookup();
}

void TerminalViewDelegate::clipboardCopy(TerminalView&, std::span<const uint8_t>) {}

std::optional<std::vector<uint8_t>> TerminalViewDelegate::clipboardRead(TerminalView&) {
    return std::nullopt;
}

void TerminalViewDelegate::iTermContent(TerminalView&, std::span<const uint8_t>) {}

} // namespace veldatron
