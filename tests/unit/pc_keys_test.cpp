// The PC key rules without a window: extended keys, Shift, Ctrl and Alt combinations, the keypad
// by Num Lock, control codes, Ctrl-Break, the full-screen toggle and typed text.
#include "platform/pc_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace pelgo {
namespace {

constexpr uint16_t kHidQ = kHidA + 16;

// "0+72" for code 0 and scan code 72, "13" for a character code, 'd' for a printable one;
// "break" and "toggle" for the actions; "" for nothing.
std::string Describe(const PcKeys& keys) {
  std::string out = keys.Action == kBreak              ? "break"
                    : keys.Action == kToggleFullScreen ? "toggle"
                                                       : "";
  for (int i = 0; i < keys.Count; ++i) {
    const PcCode& c = keys.Codes[i];
    if (!out.empty()) out += ' ';
    if (c.Code > 32 && c.Code < 127 && c.Scan == 0) {
      out += std::string("'") + static_cast<char>(c.Code) + "'";
    } else {
      out += std::to_string(c.Code);
      if (c.Code == 0 || c.Scan != 0) out += "+" + std::to_string(c.Scan);
    }
  }
  return out;
}

struct KeyCase {
  const char* Name;
  KeyFacts Key;
  const char* Gives;
};

const KeyCase kKeyDownCases[] = {
    // Function keys by modifier.
    {"F1", {.Key = kHidF1}, "0+59"},
    {"Shift+F1", {.Key = kHidF1, .Shift = true}, "0+84"},
    {"Ctrl+F1", {.Key = kHidF1, .Ctrl = true}, "0+94"},
    {"Alt+F1", {.Key = kHidF1, .LeftAlt = true}, "0+104"},
    {"Ctrl+F7", {.Key = kHidF1 + 6, .Ctrl = true}, "0+100"},
    {"F10", {.Key = kHidF10}, "0+68"},
    {"Alt+F10", {.Key = kHidF10, .LeftAlt = true}, "0+113"},
    {"F11", {.Key = kHidF11}, "0+133"},
    {"Shift+F11", {.Key = kHidF11, .Shift = true}, "0+135"},
    {"Ctrl+F12", {.Key = kHidF12, .Ctrl = true}, "0+138"},
    {"Alt+F12", {.Key = kHidF12, .LeftAlt = true}, "0+140"},
    {"Alt beats Ctrl and Shift",
     {.Key = kHidF12, .Shift = true, .Ctrl = true, .LeftAlt = true},
     "0+140"},
    // Navigation keys; Ctrl gives another scan code on some, nothing on others.
    {"Up", {.Key = kHidUp}, "0+72"},
    {"Shift+Up", {.Key = kHidUp, .Shift = true}, "0+72"},
    {"Ctrl+Up", {.Key = kHidUp, .Ctrl = true}, ""},
    {"Alt+Up", {.Key = kHidUp, .LeftAlt = true}, ""},
    {"Down", {.Key = kHidDown}, "0+80"},
    {"Left", {.Key = kHidLeft}, "0+75"},
    {"Ctrl+Left", {.Key = kHidLeft, .Ctrl = true}, "0+115"},
    {"Ctrl+Right", {.Key = kHidRight, .Ctrl = true}, "0+116"},
    {"Ctrl beats Shift", {.Key = kHidLeft, .Shift = true, .Ctrl = true}, "0+115"},
    {"Home", {.Key = kHidHome}, "0+71"},
    {"Ctrl+Home", {.Key = kHidHome, .Ctrl = true}, "0+119"},
    {"Ctrl+End", {.Key = kHidEnd, .Ctrl = true}, "0+117"},
    {"Page Up", {.Key = kHidPageUp}, "0+73"},
    {"Ctrl+Page Up", {.Key = kHidPageUp, .Ctrl = true}, "0+132"},
    {"Ctrl+Page Down", {.Key = kHidPageDown, .Ctrl = true}, "0+118"},
    {"Insert", {.Key = kHidInsert}, "0+82"},
    {"Delete", {.Key = kHidDelete}, "0+83"},
    {"Right Alt is not the PC's Alt", {.Key = kHidF1, .RightAlt = true}, "0+59"},
    // The keypad: navigation keys with Num Lock off, digits (typed as text) with it on.
    {"Keypad 8", {.Key = kHidKp8}, "0+72"},
    {"Keypad 2", {.Key = kHidKp2}, "0+80"},
    {"Keypad 4", {.Key = kHidKp4}, "0+75"},
    {"Keypad 6", {.Key = kHidKp6}, "0+77"},
    {"Keypad 7", {.Key = kHidKp7}, "0+71"},
    {"Keypad 1", {.Key = kHidKp1}, "0+79"},
    {"Keypad 9", {.Key = kHidKp9}, "0+73"},
    {"Keypad 3", {.Key = kHidKp3}, "0+81"},
    {"Keypad 0", {.Key = kHidKp0}, "0+82"},
    {"Keypad .", {.Key = kHidKpPeriod}, "0+83"},
    {"Keypad 5", {.Key = kHidKp5}, ""},
    {"Ctrl+Keypad 4", {.Key = kHidKp4, .Ctrl = true}, "0+115"},
    {"Keypad 8 with Num Lock", {.Key = kHidKp8, .NumLock = true}, ""},
    {"Keypad . with Num Lock", {.Key = kHidKpPeriod, .NumLock = true}, ""},
    {"Up with Num Lock", {.Key = kHidUp, .NumLock = true}, "0+72"},
    // Alt with letters, digits, "-" and "=": the scan code of the key's place.
    {"Alt+A", {.Key = kHidA, .Symbol = 'a', .LeftAlt = true}, "0+30"},
    {"Alt+F", {.Key = kHidA + 5, .Symbol = 'f', .LeftAlt = true}, "0+33"},
    {"Alt+Q", {.Key = kHidA + 16, .Symbol = 'q', .LeftAlt = true}, "0+16"},
    {"Alt+Z", {.Key = kHidZ, .Symbol = 'z', .LeftAlt = true}, "0+44"},
    {"Alt+Z by place, on a German layout", {.Key = kHidZ, .Symbol = 'y', .LeftAlt = true}, "0+44"},
    {"Alt+1", {.Key = kHid1, .Symbol = '1', .LeftAlt = true}, "0+120"},
    {"Alt+Shift+1", {.Key = kHid1, .Symbol = '1', .Shift = true, .LeftAlt = true}, "0+120"},
    {"Alt+0", {.Key = kHid0, .Symbol = '0', .LeftAlt = true}, "0+129"},
    {"Alt+-", {.Key = kHidMinus, .Symbol = '-', .LeftAlt = true}, "0+130"},
    {"Alt+=", {.Key = kHidEquals, .Symbol = '=', .LeftAlt = true}, "0+131"},
    {"Alt+[", {.Key = kHidLeftBracket, .Symbol = '[', .LeftAlt = true}, ""},
    {"Ctrl+Alt+A", {.Key = kHidA, .Symbol = 'a', .Ctrl = true, .LeftAlt = true}, ""},
    // Ctrl with the layout's letters: codes 1 to 26.
    {"Ctrl+A", {.Key = kHidA, .Symbol = 'a', .Ctrl = true}, "1"},
    {"Ctrl+D", {.Key = kHidA + 3, .Symbol = 'd', .Ctrl = true}, "4"},
    {"Ctrl+Z", {.Key = kHidZ, .Symbol = 'z', .Ctrl = true}, "26"},
    {"Ctrl+Z on a German layout", {.Key = kHidA + 24, .Symbol = 'z', .Ctrl = true}, "26"},
    {"Ctrl+Shift+A", {.Key = kHidA, .Symbol = 'a', .Shift = true, .Ctrl = true}, "1"},
    // Ctrl with other keys: the control codes, or nothing.
    {"Ctrl+[", {.Key = kHidLeftBracket, .Symbol = '[', .Ctrl = true}, "27"},
    {"Ctrl+\\", {.Key = kHidLeftBracket + 2, .Symbol = '\\', .Ctrl = true}, "28"},
    {"Ctrl+]", {.Key = kHidLeftBracket + 1, .Symbol = ']', .Ctrl = true}, "29"},
    {"Ctrl+6", {.Key = kHid1 + 5, .Symbol = '6', .Ctrl = true}, "30"},
    {"Ctrl+-", {.Key = kHidMinus, .Symbol = '-', .Ctrl = true}, "31"},
    {"Ctrl+Enter", {.Key = kHidReturn, .Symbol = '\r', .Ctrl = true}, "10"},
    {"Ctrl+keypad Enter", {.Key = kHidKpEnter, .Ctrl = true}, "10"},
    {"Ctrl+Backspace", {.Key = kHidBackspace, .Symbol = '\b', .Ctrl = true}, "127"},
    {"Ctrl+2 is NUL", {.Key = kHid1 + 1, .Symbol = '2', .Ctrl = true}, "0+3"},
    {"Ctrl+1", {.Key = kHid1, .Symbol = '1', .Ctrl = true}, ""},
    {"Ctrl+Shift+1", {.Key = kHid1, .Symbol = '1', .Shift = true, .Ctrl = true}, ""},
    // Keys with a code of their own.
    {"Escape", {.Key = kHidEscape, .Symbol = 27}, "27"},
    {"Enter", {.Key = kHidReturn, .Symbol = '\r'}, "13"},
    {"Keypad Enter", {.Key = kHidKpEnter}, "13"},
    {"Backspace", {.Key = kHidBackspace, .Symbol = '\b'}, "8"},
    {"Tab", {.Key = kHidTab, .Symbol = '\t'}, "9"},
    {"Shift+Tab", {.Key = kHidTab, .Symbol = '\t', .Shift = true}, "0+15"},
    // Keys whose meaning is their character wait for the text.
    {"a", {.Key = kHidA, .Symbol = 'a'}, ""},
    {"Shift+1", {.Key = kHid1, .Symbol = '1', .Shift = true}, ""},
    // Ctrl-Break and the full-screen toggle.
    {"Ctrl+C", {.Key = kHidA + 2, .Symbol = 'c', .Ctrl = true}, "break"},
    {"Ctrl+Pause", {.Key = kHidPause, .Ctrl = true}, "break"},
    {"Pause", {.Key = kHidPause}, ""},
    {"Alt+C", {.Key = kHidA + 2, .Symbol = 'c', .LeftAlt = true}, "0+46"},
    {"Alt+Enter", {.Key = kHidReturn, .Symbol = '\r', .LeftAlt = true}, "toggle"},
    {"Right Alt+Enter", {.Key = kHidReturn, .Symbol = '\r', .RightAlt = true}, "toggle"},
    {"Alt+keypad Enter", {.Key = kHidKpEnter, .LeftAlt = true}, "toggle"},
    {"Alt+Enter held down toggles once",
     {.Key = kHidReturn, .Symbol = '\r', .LeftAlt = true, .Repeat = true},
     ""},
};

TEST(PcKeys, KeyDownGivesThePcCodes) {
  for (const KeyCase& c : kKeyDownCases) {
    EXPECT_EQ(Describe(MapKeyDown(c.Key)), c.Gives) << c.Name;
  }
}

TEST(PcKeys, RepeatedKeysGiveTheirCodeAgain) {
  EXPECT_EQ(Describe(MapKeyDown({.Key = kHidKp2, .Repeat = true})), "0+80");
  EXPECT_EQ(Describe(MapKeyDown({.Key = kHidA + 3, .Symbol = 'd', .Ctrl = true, .Repeat = true})),
            "4");
}

struct TextCase {
  const char* Name;
  KeyFacts KeyDown;  // the press the text follows
  const char* Text;  // UTF-8
  const char* Gives;
};

const TextCase kTextCases[] = {
    {"a letter", {.Key = kHidA + 3, .Symbol = 'd'}, "d", "'d'"},
    {"a shifted digit", {.Key = kHid1, .Symbol = '1', .Shift = true}, "!", "'!'"},
    {"a space", {.Key = kHidA + 40, .Symbol = ' '}, " ", "32"},
    {"several characters at once", {}, "d!@#$~", "'d' '!' '@' '#' '$' '~'"},
    {"the keypad's digit with Num Lock", {.Key = kHidKp8, .NumLock = true}, "8", "'8'"},
    {"before any key press", {}, "@", "'@'"},
    {"not ASCII", {.Key = kHidA + 7, .Symbol = 'h'}, "\xC3\xA9\xE2\x82\xAC", ""},
    {"not printable", {}, "\x01\x1B\x7F", ""},
    {"ASCII among others",
     {},
     "\xC3\xA9"
     "d",
     "'d'"},
    // Ctrl and the left Alt make PC combinations; the text X sends with them is the key's
    // plain character.
    {"Ctrl+1", {.Key = kHid1, .Symbol = '1', .Ctrl = true}, "1", ""},
    {"Ctrl+Shift+1", {.Key = kHid1, .Symbol = '1', .Shift = true, .Ctrl = true}, "!", ""},
    {"left Alt+Q, which gave its scan code",
     {.Key = kHidQ, .Symbol = 'q', .LeftAlt = true},
     "q",
     ""},
    {"left Alt+[, which gave nothing",
     {.Key = kHidLeftBracket, .Symbol = '[', .LeftAlt = true},
     "[",
     ""},
    // AltGr: the layout's characters, on German, French and Swedish keyboards.
    {"German AltGr+Q", {.Key = kHidQ, .Symbol = 'q', .RightAlt = true}, "@", "'@'"},
    {"French AltGr+a-grave (the 0 key)",
     {.Key = kHid0, .Symbol = '0', .RightAlt = true},
     "@",
     "'@'"},
    {"French AltGr+3", {.Key = kHid1 + 2, .Symbol = '3', .RightAlt = true}, "#", "'#'"},
    {"Swedish AltGr+2", {.Key = kHid1 + 1, .Symbol = '2', .RightAlt = true}, "@", "'@'"},
    {"Swedish AltGr+4", {.Key = kHid1 + 3, .Symbol = '4', .RightAlt = true}, "$", "'$'"},
    {"French AltGr+Shift+4",
     {.Key = kHid1 + 3, .Symbol = '4', .Shift = true, .RightAlt = true},
     "$",
     "'$'"},
    // A right Alt that is a plain Alt (US) types only the key's own character: nothing.
    {"US right Alt+2", {.Key = kHid1 + 1, .Symbol = '2', .RightAlt = true}, "2", ""},
    {"US right Alt+D", {.Key = kHidA + 3, .Symbol = 'd', .RightAlt = true}, "d", ""},
    {"US right Alt+D with Caps Lock", {.Key = kHidA + 3, .Symbol = 'd', .RightAlt = true}, "D", ""},
    {"US right Alt+Shift+1",
     {.Key = kHid1, .Symbol = '1', .Shift = true, .RightAlt = true},
     "!",
     "'!'"},
    // The group switch types the other layout, whose character the symbol already is.
    {"group switch to French, \"!\"",
     {.Key = kHidA + 52, .Symbol = '!', .ModeSwitch = true},
     "!",
     "'!'"},
    // A press that gave a code has counted: its text is not typed again.
    {"keypad 8 without Num Lock", {.Key = kHidKp8}, "8", ""},
    {"Alt+Enter", {.Key = kHidReturn, .Symbol = '\r', .RightAlt = true}, "x", ""},
};

TEST(PcKeys, TextTypesItsPrintableCharacters) {
  for (const TextCase& c : kTextCases) {
    EXPECT_EQ(Describe(MapTextInput(c.KeyDown, c.Text)), c.Gives) << c.Name;
  }
}

// No press counts twice: one that gives a code or an action types none of its characters.
TEST(PcKeys, APressWithACodeTypesNoText) {
  for (const KeyCase& c : kKeyDownCases) {
    PcKeys pressed = MapKeyDown(c.Key);
    if (pressed.Action == kNoAction && pressed.Count == 0) continue;
    for (const char* text : {"d", "D", "@", "1", "!"}) {
      EXPECT_EQ(Describe(MapTextInput(c.Key, text)), "") << c.Name << " then " << text;
    }
  }
}

TEST(PcKeys, LongTextStopsAtTheRoomForCodes) {
  std::string text(kMaxPcCodes + 8, 'd');
  PcKeys keys = MapTextInput({}, text.c_str());
  EXPECT_EQ(keys.Count, kMaxPcCodes);
  EXPECT_EQ(keys.Codes[kMaxPcCodes - 1].Code, 'd');
}

}  // namespace
}  // namespace pelgo
