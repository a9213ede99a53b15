#include "QtExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

namespace veldatron {

QtExecutor::QtExecutor(QObject* context) : m_context(context) {}

QtExecutor& QtExecutor::main() {
    // The context is a child of the application: it ends with it, and tasks posted after that
    // are dropped instead of reaching a dead event loop.
    static QtExecutor* executor = [] {
        auto* context = new QObject(QCoreApplication::instance());
        context->setObjectName(QStringLiteral("veldatronMainExecutor"));
        return new QtExecutor(context);
    }();
    return *executor;
}

void QtExecutor::post(Task task) {
    QObject* context = m_context.data();
    if (context == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

TaskHandle QtExecutor::postAfter(Duration delay, Task task) {
    ScheduledTask scheduled(std::move(task), ScheduledTask::Kind::cancellable);
    TaskHandle handle = scheduled.handle();
    QObject* context = m_context.data();
    if (context == nullptr) {
        handle.cancel();
        return handle;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    const int timeout = int(std::clamp<std::chrono::milliseconds::rep>(ms, 0, INT32_MAX));
    // The task's timer, touched on the context's thread only. A cancelled task stops its timer
    // at once: a program that renews a 15-second time-out with every report would otherwise
    // leave one waiting timer per report (100,000 of them froze the window for half a minute).
    auto timer = std::make_shared<QPointer<QTimer>>();
    const auto stop = [timer] {
        if (QTimer* t = timer->data()) {
            delete t;
        }
    };
    scheduled.setCancelAction([context = QPointer<QObject>(context), stop] {
        QObject* target = context.data();
        if (target == nullptr) {
            return;
        }
        if (target->thread() == QThread::currentThread()) {
            stop();
        } else {
            QMetaObject::invokeMethod(target, stop, Qt::QueuedConnection);
        }
    });
    auto start = [context, timeout, timer, scheduled = std::move(scheduled)]() mutable {
        if (scheduled.isCancelled()) {
            return;
        }
        auto* t = new QTimer(context);
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        *timer = t;
        QObject::connect(t, &QTimer::timeout, t, [t, scheduled = std::move(scheduled)]() mutable {
            t->deleteLater();
            scheduled.run();
        });
        t->start(timeout);
    };
    // A timer belongs to the thread that starts it: start it on the context's thread.
    if (isCurrent()) {
        start();
    } else {
        QMetaObject::invokeMethod(context, std::move(start), Qt::QueuedConnection);
    }
    return handle;
}

bool QtExecutor::isCurrent() const {
    const QObject* context = m_context.data();
    return context != nullptr && context->thread() == QThread::currentThread();
}

} // namespace veldatron
