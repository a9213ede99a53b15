#pragma once

#include <QKeyCombination>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace cavrel {

// Keeps an application window's keys where the user typed them.
//
// A click presses a button without taking the keys: they stay with the field or terminal that
// held them, so a Space or Return typed next goes there, not to the button (which would press it
// again: "Retry" took the keys and left them to the first agent button, where a Space opened a
// tab). Tab still reaches every button.
//
// When the widget holding the keys is hidden or disabled (a banner's button hiding the banner,
// a screen replaced, a button that disables itself), the keys go back to the widget that held
// them before it, or else to the window's place for them (`home`, the shown terminal on Agents),
// or else to the window itself: never on to whatever widget the tab order puts next, a button
// the user never chose among them.
//
// Reserved keys are the window's wherever the keys are: no widget takes them as its own (a
// terminal would hand them to its program), so the window's shortcut on them always runs, and
// no widget sees their press or their release.
//
// Owned by its window, whose focusNextPrevChild() asks it to give the keys back.
class WindowKeys : public QObject {
    Q_OBJECT

public:
    WindowKeys(QWidget& window, std::function<QWidget*()> home);

    void reserve(QKeyCombination keys);

    // The widget holding the keys is hidden or disabled: gives the keys back. False when it is
    // not going away, and the window moves the keys on as usual (Tab, Shift+Tab).
    bool returnKeysFrom(QWidget* holder);

    // Gives the keys to the window of `widget` itself, where no widget acts on them, for when
    // what held them goes and nothing the user chose can take them. Left to Qt, they go to the
    // first widget that takes them: a page switch of a stacked layout gives them to the new
    // page's first button, and a window activated without a widget holding its keys gives them
    // to the first widget in its tab order.
    static void keepInWindow(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool inWindow(const QObject* object) const;
    void noteHolder(QWidget* holder);

    QWidget& m_window;
    std::function<QWidget*()> m_home;
    QList<QKeyCombination> m_reserved;
    // The widgets that held the keys, the latest last.
    QList<QPointer<QWidget>> m_holders;
    // The keys of reserved presses whose release has not come yet.
    QList<int> m_keptReleases;
};

} // namespace cavrel
