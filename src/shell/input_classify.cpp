/*
 * Boils one GDK event down to what the order of input needs: its kind and X time and, for a key,
 * its code, release flag and typed text. The input filter calls it, adds the id and passes the
 * result to InputOrder. It only reads the event and keeps nothing between calls.
 */
#include "shell/input_classify.hpp"

#include <array>

namespace marlune::shell {
namespace {

// Shift (and Caps Lock) only change which character a key types.
constexpr GdkModifierType kNotTyping = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD4_MASK |
                                                                    GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK);

}  // namespace

InputEvent classify(const GdkEvent* ev) {
  InputEvent e;
  switch (ev->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
      const GdkEventKey& k = ev->key;
      e.release = ev->type == GDK_KEY_RELEASE;
      e.time = k.time;
      e.keycode = k.hardware_keycode;
      gunichar c = gdk_keyval_to_unicode(k.keyval);
      if (k.is_modifier) {
        e.kind = InputKind::Modifier;
      } else if (k.keyval == GDK_KEY_Return || k.keyval == GDK_KEY_KP_Enter || k.keyval == GDK_KEY_ISO_Enter) {
        e.kind = InputKind::Enter;
      } else if (c != 0 && g_unichar_isprint(c) && (k.state & kNotTyping) == 0) {
        e.kind = InputKind::Character;
        std::array<char, 8> utf8{};
        // The converter returns the byte count and writes no terminator, so the text takes its
        // length from that: "é" gives 2.
        e.text.assign(utf8.data(), static_cast<std::size_t>(g_unichar_to_utf8(c, utf8.data())));
      } else {
        // Ctrl+A and F1 land here without text, so neither can join a scanner's run.
        e.kind = InputKind::OtherKey;
      }
      break;
    }
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      e.kind = InputKind::Press;
      e.time = ev->button.time;
      break;
    case GDK_TOUCH_BEGIN:
      e.kind = InputKind::Press;
      e.time = ev->touch.time;
      break;
    case GDK_BUTTON_RELEASE:
      e.kind = InputKind::PointerRest;
      e.time = ev->button.time;
      break;
    default:  // a touch's update, end or cancel
      e.kind = InputKind::PointerRest;
      // Holds only because the filter connects no signals beyond keys, buttons and touches.
      e.time = ev->touch.time;
      break;
  }
  return e;
}

}  // namespace marlune::shell
