#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

struct xkb_context;
struct xkb_keymap;

namespace veldatron {

/// What each key of a keyboard types on its layouts, read from an xkb keymap. A key event says
/// what its key typed with the modifiers held (Qt names Shift+1 by "!"), not what the key types
/// without Shift, which is how the kitty keyboard protocol names a key.
///
/// One keymap for the X server's core keyboard is read once per process (x11Keyboard), and
/// read again when a key event names a symbol it lacks (the user chose another keymap). A
/// layout of the system's keyboard data made by its name (fromName) serves where the keys are
/// not the server's. GUI thread only.
class KeyboardLayout {
public:
    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

    /// The X server's keyboard while Qt runs on X11; none on other platforms.
    static std::shared_ptr<KeyboardLayout> x11Keyboard();
    /// A layout of the system's keyboard data by its name ("us", "de", "fr"), with evdev key
    /// codes as X11 has them; none when there is no such layout.
    static std::shared_ptr<KeyboardLayout> fromName(const char* layout);

    /// The character the key types without Shift (nor any other modifier) on the layout the
    /// event's X11 modifier state selects (its group bits); none for a key without one.
    /// `keysym` is the symbol the event typed (0: not known): a key that cannot type it means
    /// the keymap is not the one the event was typed on, and the answer is none.
    std::optional<char32_t> unshiftedCharacter(quint32 keyCode, quint32 nativeModifiers,
                                               quint32 keysym);

private:
    using Load = std::function<xkb_keymap*(xkb_context*)>;
    KeyboardLayout(xkb_context* context, xkb_keymap* keymap, Load reload);
    // Whether the key can type the symbol on the layout, and what it types at its first level.
    struct Lookup {
        bool typesSymbol = false;
        std::optional<char32_t> unshifted;
    };
    Lookup lookup(quint32 keyCode, quint32 layout, quint32 keysym) const;

    xkb_context* m_context = nullptr;
    xkb_keymap* m_keymap = nullptr;
    // Reads the keymap again; empty for a layout that does not change.
    Load m_reload;
};

} // namespace veldatron
