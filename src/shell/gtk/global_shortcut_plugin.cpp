/*
 * Makes configured key combinations work system-wide on X11. initialize turns each shortcut's key
 * name into an X keycode and grabs it on the root window for every NumLock/CapsLock combination.
 * It then installs a GDK filter over all windows. The filter matches each KeyPress or KeyRelease
 * against the recorded grabs by keycode and modifiers, notes the event for test probes, calls the
 * handler while the app is still alive, and consumes the event. The first shortcut that cannot be
 * mapped or grabbed ends initialization with an error.
 */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <fmt/format.h>

#include "shell/gtk/e2e_control.hpp"
#include "shell/gtk/plugins.hpp"

namespace corvala::shell::gtk {
namespace {

// NumLock and CapsLock must not change what a shortcut is: each shortcut is
// grabbed once per combination of the two.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// filter compares only these bits, so lock bits in an event's state never stop a match; this pairs
// with grabbing every lock variant.
constexpr unsigned kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Single characters are lowercased because X names letter keysyms in lowercase ("O" becomes "o");
// table names map across ("Pageup" becomes "Prior"); anything else passes through unchanged.
std::string keysym_name(const std::string& key) {
  if (key.size() == 1) return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  static const std::pair<const char*, const char*> names[] = {
      {"Space", "space"}, {"Enter", "Return"},   {"Tab", "Tab"},     {"Escape", "Escape"},
      {"Backspace", "BackSpace"}, {"Delete", "Delete"}, {"Home", "Home"}, {"End", "End"},
      {"Pageup", "Prior"}, {"Pagedown", "Next"}, {"Up", "Up"},       {"Down", "Down"},
      {"Left", "Left"},   {"Right", "Right"},    {"Insert", "Insert"}};
  for (const auto& [ours, x11] : names) {
    if (key == ours) return x11;
  }
  return key;  // F1..F24 share their names
}

// For example, kControl | kShift gives ControlMask | ShiftMask; Alt maps to Mod1 and Super to
// Mod4.
unsigned x_modifiers(std::uint8_t modifiers) {
  unsigned out = 0;
  if (modifiers & kShift) out |= ShiftMask;
  if (modifiers & kControl) out |= ControlMask;
  if (modifiers & kAlt) out |= Mod1Mask;
  if (modifiers & kSuper) out |= Mod4Mask;
  return out;
}

// Holds exactly what filter compares against an incoming key event.
struct Grab {
  Shortcut shortcut;
  KeyCode keycode = 0;
  unsigned modifiers = 0;
};

class GlobalShortcutPlugin final : public Plugin {
 public:
  GlobalShortcutPlugin(std::vector<Shortcut> shortcuts, ShortcutHandler handler)
      : shortcuts_(std::move(shortcuts)), handler_(std::move(handler)) {}

  std::string_view name() const override { return "global-shortcut"; }

  std::expected<void, std::string> initialize(GtkApp& app) override {
    // Kept weak, so the plugin never keeps the app alive; the handler is skipped once the app is
    // gone.
    app_ = app.weak_from_this();
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
      return std::unexpected(std::string("global shortcuts need an X11 display"));
    }
    Display* x = gdk_x11_display_get_xdisplay(display);
    const Window root = DefaultRootWindow(x);
    for (const auto& shortcut : shortcuts_) {
      const KeySym keysym = XStringToKeysym(keysym_name(shortcut.key).c_str());
      // NoSymbol, or a keysym with no key on this keyboard, both leave keycode 0.
      const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(x, keysym);
      if (keycode == 0) {
        return std::unexpected(fmt::format("the key of shortcut {} is not on this keyboard", to_string(shortcut)));
      }
      Grab grab{shortcut, keycode, x_modifiers(shortcut.modifiers)};
      // An X error (BadAccess: another client holds the combination) arrives
      // asynchronously; the trap syncs with the server and reports it.
      gdk_x11_display_error_trap_push(display);
      for (unsigned lock : kLockVariants) {
        XGrabKey(x, keycode, grab.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
      }
      // A nonzero result means one of the four grabs failed. All four variants are released under
      // a trap that ignores errors from variants never held.
      if (gdk_x11_display_error_trap_pop(display) != 0) {
        gdk_x11_display_error_trap_push(display);
        for (unsigned lock : kLockVariants) XUngrabKey(x, keycode, grab.modifiers | lock, root);
        gdk_x11_display_error_trap_pop_ignored(display);
        return std::unexpected(
            fmt::format("shortcut {} is already registered by another application", to_string(shortcut)));
      }
      grabs_.push_back(std::move(grab));
    }
    // Key presses on the root window reach us before GDK translates them.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(x, True, &supported);  // a held key repeats presses, not release/press pairs
    // A null window filters events for every window. this is the callback data, so this object
    // must stay alive for as long as events are dispatched.
    gdk_window_add_filter(nullptr, &GlobalShortcutPlugin::filter, this);
    return {};
  }

 private:
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<GlobalShortcutPlugin*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    // For example, Ctrl+Shift+O pressed with NumLock on has state ControlMask|ShiftMask|Mod2Mask;
    // masking leaves ControlMask|ShiftMask, which equals the grab's modifiers.
    const unsigned modifiers = event->xkey.state & kRelevantModifiers;
    for (const auto& grab : self->grabs_) {
      if (grab.keycode != event->xkey.keycode || grab.modifiers != modifiers) continue;
      const bool pressed = event->type == KeyPress;
      // Noted even when the app is gone or there is no handler.
      note_shortcut_event(to_string(grab.shortcut) + (pressed ? " pressed" : " released"));
      if (auto app = self->app_.lock(); app && self->handler_) {
        self->handler_(app, grab.shortcut, pressed ? ShortcutState::Pressed : ShortcutState::Released);
      }
      // Matched events are consumed so GDK never processes them; all others continue.
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  std::vector<Shortcut> shortcuts_;
  ShortcutHandler handler_;
  std::weak_ptr<AppHandle> app_;
  std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<Plugin> make_global_shortcut_plugin(std::vector<Shortcut> shortcuts, ShortcutHandler handler) {
  return std::make_unique<GlobalShortcutPlugin>(std::move(shortcuts), std::move(handler));
}

}  // namespace corvala::shell::gtk
