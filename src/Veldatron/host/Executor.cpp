/*
 * Cancellation and running race on the state that a TaskHandle and its ScheduledTask share. Each
 * side moves it out of pending with one compare-exchange, so exactly one of them wins and a task
 * never both runs and counts as cancelled.
 */
#include "Executor.h"

namespace veldatron {

bool TaskHandle::cancel() noexcept {
    if (!m_control) {
        return false;
    }
    std::uint8_t expected = pending;
    // Fails for a task that is running, finished or already cancelled.
    if (!m_control->state.compare_exchange_strong(expected, cancelled,
                                                  std::memory_order_acq_rel)) {
        return false;
    }
    // Reached only by the exchange's winner, so the cancel action runs at most once.
    if (m_control->onCancel) {
        m_control->onCancel();
    }
    return true;
}

bool TaskHandle::isPending() const noexcept {
    return m_control && m_control->state.load(std::memory_order_acquire) == pending;
}

ScheduledTask::ScheduledTask(std::function<void()> task, Kind kind)
    : m_control(kind == Kind::cancellable ? std::make_shared<TaskHandle::Control>() : nullptr),
      m_task(std::move(task)) {}

void ScheduledTask::setCancelAction(std::function<void()> action) {
    if (m_control) {
        m_control->onCancel = std::move(action);
    }
}

bool ScheduledTask::isCancelled() const noexcept {
    return m_control && m_control->state.load(std::memory_order_acquire) == TaskHandle::cancelled;
}

void ScheduledTask::run() {
    if (m_control) {
        std::uint8_t expected = TaskHandle::pending;
        if (!m_control->state.compare_exchange_strong(expected, TaskHandle::running,
                                                      std::memory_order_acq_rel)) {
            return; // cancelled
        }
    }
    // Marks the task finished even when the task throws.
    struct Finish {
        TaskHandle::Control* control;
        ~Finish() {
            if (control) {
                control->state.store(TaskHandle::finished, std::memory_order_release);
            }
        }
    } finish{m_control.get()};
    // A plain task has no control, so it always runs.
    if (m_task) {
        m_task();
    }
}

} // namespace veldatron
