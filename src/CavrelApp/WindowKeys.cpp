#include "WindowKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <utility>

namespace cavrel {

namespace {

// Enough to step back over the few widgets that can go away together (a banner's button, the
// field of a screen replaced with it).
constexpr qsizetype remembered = 16;

} // namespace

WindowKeys::WindowKeys(QWidget& window, std::function<QWidget*()> home)
    : QObject(&window), m_window(window), m_home(std::move(home)) {
    // The application's events: a button is polished, and keys are delivered, to the widget
    // itself, not through its window.
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The window itself holds the keys only for want of a widget the user chose.
        if (now && now != &m_window && inWindow(now)) {
            noteHolder(now);
        }
    });
}

void WindowKeys::keepInWindow(QWidget* widget) {
    widget->window()->setFocus(Qt::OtherFocusReason);
}

void WindowKeys::reserve(QKeyCombination keys) {
    m_reserved.append(keys);
}

bool WindowKeys::inWindow(const QObject* object) const {
    return object->isWidgetType() && static_cast<const QWidget*>(object)->window() == &m_window;
}

void WindowKeys::noteHolder(QWidget* holder) {
    m_holders.removeIf([holder](const QPointer<QWidget>& held) { return !held || held == holder; });
    m_holders.append(holder);
    if (m_holders.size() > remembered) {
        m_holders.removeFirst();
    }
}

bool WindowKeys::returnKeysFrom(QWidget* holder) {
    if (holder == nullptr || (holder->isVisible() && holder->isEnabled())) {
        return false;
    }
    const auto canHold = [holder, this](QWidget* widget) {
        return widget && widget != holder && widget->isVisible() && widget->isEnabled() &&
               inWindow(widget);
    };
    for (auto it = m_holders.crbegin(); it != m_holders.crend(); ++it) {
        if (canHold(*it)) {
            (*it)->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    if (QWidget* home = m_home ? m_home() : nullptr; canHold(home)) {
        home->setFocus(Qt::OtherFocusReason);
        return true;
    }
    keepInWindow(&m_window);
    return true;
}

bool WindowKeys::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Polish:
        if (auto* button = qobject_cast<QAbstractButton*>(watched); button && inWindow(button)) {
            button->setFocusPolicy(Qt::FocusPolicy(button->focusPolicy() & ~Qt::ClickFocus));
        }
        break;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        if (!inWindow(watched)) {
            break;
        }
        const auto* key = static_cast<const QKeyEvent*>(event);
        const QKeyCombination pressed(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key()));
        // Left unclaimed, the override lets the window's shortcut run; a press that still
        // arrives (no shortcut took it) reaches no widget, and no program.
        if (m_reserved.contains(pressed)) {
            if (!m_keptReleases.contains(key->key())) {
                m_keptReleases.append(key->key());
            }
            return true;
        }
        // Pressed again, the key was let go of somewhere: the release that comes now belongs
        // to this press (a program asking for releases heard "n" without its release).
        if (event->type() == QEvent::KeyPress) {
            m_keptReleases.removeOne(key->key());
        }
        break;
    }
    case QEvent::KeyRelease: {
        // The key's release is kept from the widgets too, also when the modifiers were let go
        // of first (a program asking for releases heard "n" alone).
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (!key->isAutoRepeat() && inWindow(watched) && m_keptReleases.removeOne(key->key())) {
            return true;
        }
        break;
    }
    case QEvent::WindowDeactivate:
        // The releases go where the keys go: to the window of ours that takes them (the one
        // the reserved key opened), or to another application, where this window never hears
        // of them.
        if (watched == &m_window && !m_keptReleases.isEmpty()) {
            QWidget* next = QApplication::activeWindow();
            auto* heir = next && next != &m_window
                             ? next->findChild<WindowKeys*>(QString(), Qt::FindDirectChildrenOnly)
                             : nullptr;
            for (int key : std::exchange(m_keptReleases, {})) {
                if (heir && !heir->m_keptReleases.contains(key)) {
                    heir->m_keptReleases.append(key);
                }
            }
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace cavrel
