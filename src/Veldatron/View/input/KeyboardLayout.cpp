/*
 * Wraps one xkb context and keymap, which the destructor releases. x11Keyboard compiles the X
 * server's core keyboard once per process and keeps a function to read it again. fromName compiles
 * a named layout from the evdev rules with no such function. unshiftedCharacter takes the layout
 * group from the event's modifier state and asks lookup whether the key can type the event's
 * symbol. If it cannot, and a reload function exists, the keymap is read again and the lookup
 * repeated once.
 */
#include "KeyboardLayout.h"

#include <QGuiApplication>

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace veldatron {

namespace {

// The layout (XKB group) of a key event sits in bits 13 and 14 of the X11 modifier state.
constexpr int groupShift = 13;
// Two bits of group, so layouts 0 to 3: a modifier state of 0x2000 gives (0x2000 >> 13) & 3 = 1,
// the second layout.
constexpr quint32 groupMask = 0x3;

xkb_keymap* serverKeymap(xkb_context* context, xcb_connection_t* connection) {
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    // A negative id means there is no core keyboard; the null keymap then makes x11Keyboard answer
    // none.
    if (device < 0) {
        return nullptr;
    }
    return xkb_x11_keymap_new_from_device(context, connection, device,
                                          XKB_KEYMAP_COMPILE_NO_FLAGS);
}

} // namespace

KeyboardLayout::KeyboardLayout(xkb_context* context, xkb_keymap* keymap, Load reload)
    : m_context(context), m_keymap(keymap), m_reload(std::move(reload)) {}

KeyboardLayout::~KeyboardLayout() {
    xkb_keymap_unref(m_keymap);
    xkb_context_unref(m_context);
}

std::shared_ptr<KeyboardLayout> KeyboardLayout::x11Keyboard() {
    // The lambda runs only on the first call, so a failure is kept as well: a null answer stays
    // null for the rest of the process.
    static std::shared_ptr<KeyboardLayout> keyboard = []() -> std::shared_ptr<KeyboardLayout> {
        const auto* x11 = qGuiApp != nullptr
                              ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                              : nullptr;
        xcb_connection_t* const connection = x11 != nullptr ? x11->connection() : nullptr;
        // The XKB extension must be set up on the connection before any xkb_x11 keymap call.
        if (connection == nullptr ||
            !xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                         XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                         nullptr, nullptr)) {
            return nullptr;
        }
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (context == nullptr) {
            return nullptr;
        }
        // Captures the connection so that unshiftedCharacter can read the server's keymap again
        // later.
        const Load load = [connection](xkb_context* c) { return serverKeymap(c, connection); };
        xkb_keymap* keymap = load(context);
        if (keymap == nullptr) {
            // No KeyboardLayout exists yet to own the context, so it is released here.
            xkb_context_unref(context);
            return nullptr;
        }
        return std::shared_ptr<KeyboardLayout>(new KeyboardLayout(context, keymap, load));
    }();
    return keyboard;
}

std::shared_ptr<KeyboardLayout> KeyboardLayout::fromName(const char* layout) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) {
        return nullptr;
    }
    // A layout the data lacks is an answer (none), not an error to print.
    xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
    const xkb_rule_names names{.rules = "evdev",
                               .model = "pc105",
                               .layout = layout,
                               .variant = nullptr,
                               .options = nullptr};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::shared_ptr<KeyboardLayout>(new KeyboardLayout(context, keymap, nullptr));
}

std::optional<char32_t> KeyboardLayout::unshiftedCharacter(quint32 keyCode,
                                                           quint32 nativeModifiers,
                                                           quint32 keysym) {
    const quint32 layout = (nativeModifiers >> groupShift) & groupMask;
    Lookup found = lookup(keyCode, layout, keysym);
    // Layouts made by fromName have an empty m_reload and never read their keymap again.
    if (!found.typesSymbol && m_reload) {
        if (xkb_keymap* reloaded = m_reload(m_context)) {
            // The old keymap is released only once a new one is read; if reloading fails, the old
            // keymap stays in use.
            xkb_keymap_unref(m_keymap);
            m_keymap = reloaded;
            found = lookup(keyCode, layout, keysym);
        }
    }
    return found.typesSymbol ? found.unshifted : std::nullopt;
}

KeyboardLayout::Lookup KeyboardLayout::lookup(quint32 keyCode, quint32 layout,
                                              quint32 keysym) const {
    // A key code of 0 (unknown) is not a legal X11 key code, so it gives an empty Lookup and the
    // answer none.
    if (m_keymap == nullptr || !xkb_keycode_is_legal_x11(keyCode)) {
        return {};
    }
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(m_keymap, keyCode);
    if (layouts == 0) {
        return {};
    }
    // A group past the key's layouts wraps around, as xkb's default group handling does.
    const xkb_layout_index_t keyLayout = layout % layouts;
    Lookup result;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(m_keymap, keyCode, keyLayout);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int count =
            xkb_keymap_key_get_syms_by_level(m_keymap, keyCode, keyLayout, level, &syms);
        // Levels with no symbol, or with several, are skipped.
        if (count != 1) {
            continue;
        }
        if (level == 0) {
            if (const uint32_t character = xkb_keysym_to_utf32(syms[0]); character != 0) {
                result.unshifted = char32_t(character);
            }
        }
        // A keysym of 0 matches any single-symbol level. Shift+1 typing '!' matches at level 1,
        // while level 0 still supplies '1' as the answer.
        if (keysym == 0 || syms[0] == keysym) {
            result.typesSymbol = true;
        }
    }
    return result;
}

} // namespace veldatron
