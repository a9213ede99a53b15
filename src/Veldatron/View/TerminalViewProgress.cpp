// Progress reports (OSC 9;4) shown as a bar along the top edge, and their 15-second staleness.

#include "TerminalProgressBarView.h"
#include "TerminalView.h"

#include <QScrollBar>

namespace veldatron {

void TerminalView::setupProgressBar() {
    m_progressBarView = new TerminalProgressBarView(this, *m_executor, m_uptimeNs);
    // Over the scroll bar, which it spans too.
    m_progressBarView->raise();
    layoutProgressBar();
}

void TerminalView::layoutProgressBar() {
    if (m_progressBarView != nullptr) {
        m_progressBarView->setGeometry(0, 0, width(), 2);
    }
}

void TerminalView::progressReport(Terminal&, const ProgressReport& report) {
    if (m_executor->isCurrent()) {
        handleProgressReport(report);
        return;
    }
    m_executor->post([self = QPointer(this), report] {
        if (self) {
            self->handleProgressReport(report);
        }
    });
}

void TerminalView::handleProgressReport(const ProgressReport& report) {
    std::optional<uint8_t> shown;
    switch (report.state) {
    case ProgressReportState::remove:
        clearProgressReport();
        return;
    case ProgressReportState::set:
        shown = report.progress.value_or(0);
        m_lastProgressValue = shown;
        break;
    case ProgressReportState::error:
        // Without a percentage of its own, the last one; without that, the segment slides.
        shown = report.progress ? report.progress : m_lastProgressValue;
        if (shown) {
            m_lastProgressValue = shown;
        }
        break;
    case ProgressReportState::indeterminate:
        break;
    case ProgressReportState::pause:
        shown = report.progress ? *report.progress : m_lastProgressValue.value_or(100);
        m_lastProgressValue = shown;
        break;
    }
    m_progressBarView->apply(report.state, shown);
    resetProgressReportTimer();
}

void TerminalView::resetProgressReportTimer() {
    const auto timeout = std::chrono::nanoseconds(progressReportTimeout);
    m_progressReportDeadlineNs = m_uptimeNs() + uint64_t(timeout.count());
    // A program may report a thousand times a second: the waiting timer finds the new deadline.
    if (!m_progressReportTimer.isPending()) {
        startProgressReportTimer(timeout);
    }
}

void TerminalView::startProgressReportTimer(std::chrono::nanoseconds delay) {
    m_progressReportTimer = m_executor->postAfter(delay, [self = QPointer(this)] {
        if (!self) {
            return;
        }
        const uint64_t now = self->m_uptimeNs();
        if (now < self->m_progressReportDeadlineNs) {
            self->startProgressReportTimer(
                std::chrono::nanoseconds(self->m_progressReportDeadlineNs - now));
        } else {
            self->clearProgressReport();
        }
    });
}

void TerminalView::clearProgressReport() {
    m_progressReportTimer.cancel();
    m_lastProgressValue.reset();
    m_progressBarView->apply(ProgressReportState::remove, std::nullopt);
}

} // namespace veldatron
