/*
 * Runs a table of key symbols through virtual_key_code, which needs only the symbol, so no window
 * or key event is made.
 */
#include "platform/webkit/key_codes.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

namespace elvast::webkit {
namespace {

TEST(KeyCodes, EveryKeyThatTypesHasACodeOfTheTypingRange) {
  struct Case {
    guint keyval;
    std::uint32_t code;
  };
  // Both ends of the keypad digits are here: KP_9 gives 96 + 9 = 105. A plain sign and its shifted
  // one share a code, as semicolon and colon do with 186. The letter ä, ß and § fit no range or
  // table entry and fall through to 223.
  const Case cases[] = {
      {GDK_KEY_BackSpace, 8},   {GDK_KEY_Return, 13},     {GDK_KEY_KP_Enter, 13},   {GDK_KEY_space, 32},
      {GDK_KEY_Delete, 46},     {GDK_KEY_KP_Delete, 46},  {GDK_KEY_a, 'A'},         {GDK_KEY_Z, 'Z'},
      {GDK_KEY_7, '7'},         {GDK_KEY_KP_0, 96},       {GDK_KEY_KP_9, 105},      {GDK_KEY_KP_Multiply, 106},
      {GDK_KEY_KP_Add, 107},    {GDK_KEY_KP_Subtract, 109}, {GDK_KEY_KP_Decimal, 110}, {GDK_KEY_KP_Divide, 111},
      {GDK_KEY_semicolon, 186}, {GDK_KEY_colon, 186},     {GDK_KEY_plus, 187},      {GDK_KEY_comma, 188},
      {GDK_KEY_minus, 189},     {GDK_KEY_period, 190},    {GDK_KEY_question, 191},  {GDK_KEY_grave, 192},
      {GDK_KEY_braceleft, 219}, {GDK_KEY_backslash, 220}, {GDK_KEY_bracketright, 221}, {GDK_KEY_quotedbl, 222},
      {GDK_KEY_adiaeresis, 223}, {GDK_KEY_ssharp, 223},   {GDK_KEY_section, 223},
      // Keys the handlers also take, and keys that type nothing.
      {GDK_KEY_F5, 116},        {GDK_KEY_ISO_Left_Tab, 9}, {GDK_KEY_Escape, 27},    {GDK_KEY_Left, 0},
      {GDK_KEY_Shift_L, 0},     {GDK_KEY_Control_R, 0},   {GDK_KEY_Home, 0},        {GDK_KEY_dead_acute, 0},
  };
  // EXPECT lets the loop go on after a mismatch, so the key's name tells which rows failed.
  for (const auto& c : cases) EXPECT_EQ(virtual_key_code(c.keyval), c.code) << gdk_keyval_name(c.keyval);
}

}  // namespace
}  // namespace elvast::webkit
