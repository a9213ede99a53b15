// The terminal's context menu: what opens it, its items with their keys and enabled states, and
// what each item does.

#include "DiagnosticsCapture.h"
#include "PointerEvents.h"
#include "SelectionService.h"
#include "TerminalFindBarView.h"
#include "ViewFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>

#include <gtest/gtest.h>

#include <functional>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// The modifier set passed to `click` in the case where Shift keeps the right-click for the user
// even though the program asked for mouse reports.
constexpr auto shift = Qt::ShiftModifier;

// A view with three rows of text, nothing selected and no last term to find.
struct MenuFixture {
    // The constructor clears `host` after feeding, so a later check of `host.sent` sees only bytes
    // the test itself caused. `findPasteboard()` is reached through the class, so every view
    // shares it, and clearing it stops a term left by an earlier test from driving Find Next or
    // Find Previous.
    MenuFixture() {
        f.feed("alpha beta gamma\r\nneedle one\r\nneedle two");
        f.host.clearSent();
        TerminalView::findPasteboard().clear();
    }

    TerminalView& view() { return f.view(); }
    void rightClick(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        click(view(), cell(view(), 3, 2), Qt::RightButton, modifiers);
    }
    // The open menu's items as it shows them ("text<TAB>keys"), "(off)" after a disabled one,
    // "-" for a separator.
    std::vector<std::string> items() {
        std::vector<std::string> result;
        // Each item is recorded as its full text plus " (off)" when disabled. For example, Copy
        // with nothing selected gives "Copy\tCtrl+Shift+C (off)".
        for (const QAction* action : view().contextMenu()->actions()) {
            result.push_back(action->isSeparator() ? "-"
                                                   : action->text().toStdString() +
                                                         (action->isEnabled() ? "" : " (off)"));
        }
        return result;
    }
    // The item whose text, without its keys, is `text`.
    QAction* item(const char* text) {
        for (QAction* action : view().contextMenu()->actions()) {
            // Only the text before the first tab is compared: "Paste\tCtrl+Shift+V" becomes
            // "Paste", and an item with no keys, such as "Use Selection for Find", is compared
            // whole.
            if (action->text().section(QLatin1Char('\t'), 0, 0) == QString::fromUtf8(text)) {
                return action;
            }
        }
        // A missing item fails the test but still returns null, so the caller's ASSERT_NE ends
        // that case.
        ADD_FAILURE() << "no item " << text;
        return nullptr;
    }

    ViewFixture f;
};

TEST(ContextMenu, ARightClickOpensItUnlessTheProgramTakesTheClick) {
    struct Case {
        const char* name;
        std::string modes;
        bool allowMouseReporting;
        Qt::KeyboardModifiers modifiers;
        bool opens;
        std::string sent;
    };
    // These are the xterm modes for mouse reporting (1000) and the SGR encoding (1006).
    const std::string reporting = "\x1b[?1000h\x1b[?1006h";
    // In SGR form the right button is 2 and its release ends in 'm'. The cell passed as (3, 2) is
    // reported 1-based, column first, as "4;3".
    const Case cases[] = {
        {"no program takes the mouse", "", true, {}, true, ""},
        {"the program takes the mouse: the click is its", reporting, true, {}, false,
         "\x1b[<2;4;3M\x1b[<0;4;3m"},
        {"Shift keeps the click for the user", reporting, true, shift, true, ""},
        {"the host keeps the mouse to itself", reporting, false, {}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fixture, so the modes fed in one case never reach the next.
        ViewFixture g;
        g.feed(c.modes);
        g.view().setAllowMouseReporting(c.allowMouseReporting);
        // Clearing after the modes are fed means `sent` holds only what the click produced.
        g.host.clearSent();
        click(g.view(), cell(g.view(), 3, 2), Qt::RightButton, c.modifiers);
        // A view that never built a menu returns null here, and that counts as not opened.
        EXPECT_EQ(g.view().contextMenu() != nullptr && g.view().contextMenu()->isVisible(),
                  c.opens);
        EXPECT_EQ(g.host.sent, c.sent);
        if (g.view().contextMenu() != nullptr) {
            g.view().contextMenu()->close();
        }
    }
}

TEST(ContextMenu, ItsItemsShowTheirKeysAndNeedASelectionWhereTheyUseOne) {
    MenuFixture t;
    TerminalView& view = t.view();
    t.rightClick();
    ASSERT_NE(view.contextMenu(), nullptr);
    // Find Next and Find Previous are enabled even with an empty find term, while Copy and Use
    // Selection for Find need a selection.
    EXPECT_EQ(t.items(), (std::vector<std::string>{
                           "Copy\tCtrl+Shift+C (off)", "Paste\tCtrl+Shift+V",
                           "Select All\tCtrl+Shift+A", "-", "Find…\tCtrl+Shift+F",
                           "Find Next\tCtrl+Shift+G", "Find Previous\tCtrl+Shift+H",
                           "Use Selection for Find (off)"}));
    view.contextMenu()->close();

    // Selects from column 6 up to column 10 of row 0, which the Copy case shows copying as "beta".
    view.selection().setSelection({6, 0}, {10, 0});
    t.rightClick();
    ASSERT_NE(view.contextMenu(), nullptr);
    EXPECT_EQ(t.items(), (std::vector<std::string>{
                           "Copy\tCtrl+Shift+C", "Paste\tCtrl+Shift+V", "Select All\tCtrl+Shift+A",
                           "-", "Find…\tCtrl+Shift+F", "Find Next\tCtrl+Shift+G",
                           "Find Previous\tCtrl+Shift+H", "Use Selection for Find"}));

    // An action the view does not know is never enabled, and says so.
    DiagnosticsCapture capture;
    QAction unknown;
    unknown.setObjectName(QStringLiteral("frobnicateAction"));
    // The item is identified only by its object name, and the diagnostic line repeats that name.
    EXPECT_FALSE(view.validateUserInterfaceItem(unknown));
    EXPECT_EQ(capture.captured(),
              (std::vector<std::string>{"Validating User Interface Item: frobnicateAction"}));
}

TEST(ContextMenu, EachItemDoesItsCommand) {
    struct Case {
        const char* name;
        const char* item;
        // `before` runs before the menu opens; a null `before` is skipped in the loop.
        std::function<void(MenuFixture&)> before;
        std::function<void(MenuFixture&)> check;
    };
    const auto selectBeta = [](MenuFixture& t) {
        t.view().selection().setSelection({6, 0}, {10, 0});
    };
    const Case cases[] = {
        {"Copy puts the selection on the clipboard", "Copy", selectBeta,
         [](MenuFixture&) {
             EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("beta"));
         }},
        {"Paste types the clipboard as a paste",
         "Paste",
         [](MenuFixture& t) {
             QApplication::clipboard()->setText(QStringLiteral("echo hi"));
             // Turning on bracketed paste mode 2004 makes the pasted text arrive between ESC[200~
             // and ESC[201~.
             t.f.feed("\x1b[?2004h");
         },
         [](MenuFixture& t) { EXPECT_EQ(t.f.host.sent, "\x1b[200~echo hi\x1b[201~"); }},
        {"Select All", "Select All", nullptr,
         [](MenuFixture& t) {
             EXPECT_EQ(t.view().getSelection(),
                       QStringLiteral("alpha beta gamma\nneedle one\nneedle two"));
         }},
        {"Find… opens the bar with the selection", "Find…", selectBeta,
         [](MenuFixture& t) {
             ASSERT_NE(t.view().findBar(), nullptr);
             EXPECT_FALSE(t.view().findBar()->isHidden());
             EXPECT_EQ(t.view().findBar()->searchField()->text(), QStringLiteral("beta"));
         }},
        {"Find Next searches the last term", "Find Next",
         [](MenuFixture&) { TerminalView::findPasteboard() = QStringLiteral("needle"); },
         [](MenuFixture& t) { EXPECT_EQ(t.view().selection().start().row, 1); }},
        {"Find Previous searches the last term backwards", "Find Previous",
         [](MenuFixture&) { TerminalView::findPasteboard() = QStringLiteral("needle"); },
         [](MenuFixture& t) { EXPECT_EQ(t.view().selection().start().row, 2); }},
        {"Use Selection for Find", "Use Selection for Find",
         [](MenuFixture& t) { t.view().selection().setSelection({11, 0}, {16, 0}); },
         [](MenuFixture& t) {
             EXPECT_EQ(TerminalView::findPasteboard(), QStringLiteral("gamma"));
             ASSERT_NE(t.view().findBar(), nullptr);
             EXPECT_EQ(t.view().findBar()->searchField()->text(), QStringLiteral("gamma"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuFixture t;
        // The clipboard is shared by all cases, so it is cleared to make sure Copy's result comes
        // only from this trigger.
        QApplication::clipboard()->clear();
        if (c.before) {
            c.before(t);
        }
        // Clearing here drops anything sent during `before`, so the Paste check sees only the
        // triggered command's bytes.
        t.f.host.clearSent();
        t.rightClick();
        ASSERT_NE(t.view().contextMenu(), nullptr);
        QAction* action = t.item(c.item);
        ASSERT_NE(action, nullptr);
        // The case depends on the enabled state that its `before` step set up, so it stops here if
        // the item is still off.
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        c.check(t);
    }
}

} // namespace
