// The view's edit and find commands: their keys, their validation, and the context menu that
// lists them. The keys are those of terminals on Linux, where Ctrl alone belongs to the program:
// Ctrl+Shift with C, V, A and F, and G and H for the next and previous match; Shift+Insert
// pastes the primary selection. A right click that the program does not take opens the menu;
// Shift keeps a right click from a program that takes the mouse, unless it captured Shift too.

#include "Diagnostics.h"
#include "TerminalView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QMenu>

#include <functional>
#include <string>

namespace veldatron {

void TerminalView::setupEditActions() {
    const auto key = [this](const char* name, const QString& text, const QKeySequence& keys,
                            std::function<void()> run) {
        auto* action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        connect(action, &QAction::triggered, this, std::move(run));
        addAction(action);
        return action;
    };
    // A command of the menu.
    const auto add = [&](const char* name, const QString& text, const QKeySequence& keys,
                         std::function<void()> run) {
        QAction* action = key(name, text, keys, std::move(run));
        m_commands.push_back(action);
        return action;
    };
    add("copyAction", QStringLiteral("Copy"), Qt::CTRL | Qt::SHIFT | Qt::Key_C, [this] { copy(); });
    add("pasteAction", QStringLiteral("Paste"), Qt::CTRL | Qt::SHIFT | Qt::Key_V,
        [this] { paste(); });
    // The key every terminal on Linux pastes the primary selection with, as the middle button
    // does; a key alone, without an item in the menu.
    key("pastePrimaryAction", QStringLiteral("Paste Selection"), Qt::SHIFT | Qt::Key_Insert,
        [this] { pastePrimarySelection(); });
    add("selectAllAction", QStringLiteral("Select All"), Qt::CTRL | Qt::SHIFT | Qt::Key_A,
        [this] { selectAll(); });
    // The find commands carry their number. The find bar is a child of the view: their keys
    // work from its field too.
    const auto addFind = [&](const char* name, const QString& text, const QKeySequence& keys,
                             int tag) {
        QAction* action = add(name, text, keys, [this, tag] { performFindPanelAction(tag); });
        action->setData(tag);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    };
    addFind("findAction", QStringLiteral("Find…"), Qt::CTRL | Qt::SHIFT | Qt::Key_F, 1);
    addFind("findNextAction", QStringLiteral("Find Next"), Qt::CTRL | Qt::SHIFT | Qt::Key_G, 2);
    addFind("findPreviousAction", QStringLiteral("Find Previous"), Qt::CTRL | Qt::SHIFT | Qt::Key_H,
            3);
    addFind("useSelectionForFindAction", QStringLiteral("Use Selection for Find"), {}, 7);
}

bool TerminalView::validateUserInterfaceItem(const QAction& item) const {
    const QString name = item.objectName();
    if (name == QLatin1String("copyAction")) {
        return selectionActive();
    }
    if (name == QLatin1String("pasteAction") || name == QLatin1String("selectAllAction")) {
        return true;
    }
    if (item.data().typeId() == QMetaType::Int) {
        switch (item.data().toInt()) {
        case 1:
        case 2:
        case 3:
            return true;
        case 7:
            return selectionActive();
        default:
            return false;
        }
    }
    static DiagnosticSite site;
    site.emit("Validating User Interface Item: " + name.toStdString());
    return false;
}

QMenu* TerminalView::contextMenu() const {
    return m_contextMenu && m_contextMenu->isVisible() ? m_contextMenu.data() : nullptr;
}

void TerminalView::showContextMenu(const QPoint& globalPosition) {
    if (m_contextMenu) {
        m_contextMenu->close();
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    bool findCommands = false;
    for (QAction* command : m_commands) {
        if (command->data().isValid() && !findCommands) {
            findCommands = true;
            menu->addSeparator();
        }
        // Each item shows its command's key and runs the command; the key itself stays the
        // view's alone (two actions on one key would take it from each other).
        QString text = command->text();
        if (!command->shortcut().isEmpty()) {
            text += QLatin1Char('\t') + command->shortcut().toString(QKeySequence::NativeText);
        }
        QAction* item = menu->addAction(text);
        item->setObjectName(command->objectName());
        item->setData(command->data());
        item->setEnabled(validateUserInterfaceItem(*item));
        connect(item, &QAction::triggered, command, &QAction::trigger);
    }
    m_contextMenu = menu;
    menu->popup(globalPosition);
}

void TerminalView::contextMenuEvent(QContextMenuEvent* event) {
    // Not the parent's either: the Menu key is a key for the program.
    event->accept();
}

} // namespace veldatron
