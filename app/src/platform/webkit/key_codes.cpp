#include "platform/webkit/key_codes.h"

#include <gdk/gdk.h>

namespace elvast::webkit {
namespace {

// The punctuation keys as they stand on a US keyboard, plain or with Shift.
struct PunctuationKey {
  guint plain;
  guint shifted;
  std::uint32_t code;
};
constexpr PunctuationKey kPunctuation[] = {
    {GDK_KEY_semicolon, GDK_KEY_colon, 186},      {GDK_KEY_equal, GDK_KEY_plus, 187},
    {GDK_KEY_comma, GDK_KEY_less, 188},           {GDK_KEY_minus, GDK_KEY_underscore, 189},
    {GDK_KEY_period, GDK_KEY_greater, 190},       {GDK_KEY_slash, GDK_KEY_question, 191},
    {GDK_KEY_grave, GDK_KEY_asciitilde, 192},     {GDK_KEY_bracketleft, GDK_KEY_braceleft, 219},
    {GDK_KEY_backslash, GDK_KEY_bar, 220},        {GDK_KEY_bracketright, GDK_KEY_braceright, 221},
    {GDK_KEY_apostrophe, GDK_KEY_quotedbl, 222},
};
// The other key of this code, which the person's layout puts where its own
// letters or signs are (ä, é, ß, §): a key that types still counts as typing.
constexpr std::uint32_t kOtherTypingKey = 223;

}  // namespace

std::uint32_t virtual_key_code(unsigned keyval) {
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return 112 + (keyval - GDK_KEY_F1);
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return 96 + (keyval - GDK_KEY_KP_0);
  switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return 9;
    case GDK_KEY_BackSpace: return 8;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return 13;
    case GDK_KEY_Escape: return 27;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space: return 32;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return 46;
    case GDK_KEY_KP_Multiply: return 106;
    case GDK_KEY_KP_Add: return 107;
    case GDK_KEY_KP_Separator: return 108;
    case GDK_KEY_KP_Subtract: return 109;
    case GDK_KEY_KP_Decimal: return 110;
    case GDK_KEY_KP_Divide: return 111;
    default: break;
  }
  for (const auto& key : kPunctuation) {
    if (keyval == key.plain || keyval == key.shifted) return key.code;
  }
  // Any other key that types a visible character.
  const gunichar typed = gdk_keyval_to_unicode(keyval);
  if (typed != 0 && g_unichar_isgraph(typed)) return kOtherTypingKey;
  return 0;
}

}  // namespace elvast::webkit
