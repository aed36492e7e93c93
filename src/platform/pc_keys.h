// PC key codes from plain facts about a key event: which physical key, the modifiers, Num Lock,
// and the text the keyboard layout typed. Knows nothing of the window system, so the rules are
// tested without a display; the SDL host turns its events into these facts.
#pragma once
#include <cstdint>

namespace pelgo {

// Physical keys by their USB HID keyboard usage ids (the numbers SDL's scancodes use); only the
// keys the rules below name.
constexpr uint16_t kHidA = 4;
constexpr uint16_t kHidZ = 29;
constexpr uint16_t kHid1 = 30;
constexpr uint16_t kHid0 = 39;
constexpr uint16_t kHidReturn = 40;
constexpr uint16_t kHidEscape = 41;
constexpr uint16_t kHidBackspace = 42;
constexpr uint16_t kHidTab = 43;
constexpr uint16_t kHidMinus = 45;
constexpr uint16_t kHidEquals = 46;
constexpr uint16_t kHidLeftBracket = 47;
constexpr uint16_t kHidF1 = 58;
constexpr uint16_t kHidF10 = 67;
constexpr uint16_t kHidF11 = 68;
constexpr uint16_t kHidF12 = 69;
constexpr uint16_t kHidPause = 72;
constexpr uint16_t kHidInsert = 73;
constexpr uint16_t kHidHome = 74;
constexpr uint16_t kHidPageUp = 75;
constexpr uint16_t kHidDelete = 76;
constexpr uint16_t kHidEnd = 77;
constexpr uint16_t kHidPageDown = 78;
constexpr uint16_t kHidRight = 79;
constexpr uint16_t kHidLeft = 80;
constexpr uint16_t kHidDown = 81;
constexpr uint16_t kHidUp = 82;
constexpr uint16_t kHidKpEnter = 88;
constexpr uint16_t kHidKp1 = 89;
constexpr uint16_t kHidKp2 = 90;
constexpr uint16_t kHidKp3 = 91;
constexpr uint16_t kHidKp4 = 92;
constexpr uint16_t kHidKp5 = 93;
constexpr uint16_t kHidKp6 = 94;
constexpr uint16_t kHidKp7 = 95;
constexpr uint16_t kHidKp8 = 96;
constexpr uint16_t kHidKp9 = 97;
constexpr uint16_t kHidKp0 = 98;
constexpr uint16_t kHidKpPeriod = 99;

// One key press (or its auto-repeat) as the window system reports it.
struct KeyFacts {
  uint16_t Key = 0;  // the physical key: its HID usage id
  // The key's character on the current layout without modifiers, 0 if none: letters in lower
  // case, '\r' Return, '\b' Backspace, '\t' Tab, 27 Escape.
  char32_t Symbol = 0;
  bool Shift = false;     // either Shift
  bool Ctrl = false;      // either Ctrl
  bool LeftAlt = false;   // the PC's Alt
  bool RightAlt = false;  // AltGr on many layouts
  // The layout's group switch: the key types another layout's characters, and Symbol is
  // already that layout's.
  bool ModeSwitch = false;
  bool NumLock = false;
  bool Repeat = false;  // an auto-repeat of a key held down
};

enum PcAction : uint8_t { kNoAction, kBreak, kToggleFullScreen };

// A PC key code: a character code, or code 0 and a scan code for a key without a character.
struct PcCode {
  uint8_t Code;
  uint8_t Scan;
};

// Enough for the longest text a window system sends in one event.
constexpr int kMaxPcCodes = 32;

// What one event gives: an action (Ctrl-Break, the full-screen toggle), and the codes to queue.
struct PcKeys {
  PcAction Action;
  int Count;
  PcCode Codes[kMaxPcCodes];
};

// The codes of a key press. Keys whose meaning is their character give nothing here: their
// character arrives as text.
PcKeys MapKeyDown(const KeyFacts& key);
// The codes of text the layout typed, which the window system sends after the key press that
// typed it (`key_down`, the last press seen). A character the layout typed is the key, whatever
// modifiers typed it (AltGr, Shift), except after a press that gave a code already and with
// Ctrl or the left Alt, which make PC combinations. Characters outside printable ASCII are
// dropped.
PcKeys MapTextInput(const KeyFacts& key_down, const char* text);

}  // namespace pelgo
