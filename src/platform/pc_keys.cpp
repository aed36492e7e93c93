// The PC's key rules: extended keys as code 0 and a scan code, Ctrl and Alt combinations, the
// keypad by Num Lock, Ctrl-Break, and which typed text counts.
#include "platform/pc_keys.h"

namespace pelgo {

namespace {

// Scan codes of a key without a character, by the modifier held; 0: that combination gives
// nothing.
struct ScanCodes {
  uint8_t Plain, Shift, Ctrl, Alt;
};

// The keypad's keys with Num Lock off are the navigation keys.
uint16_t WithoutNumLock(uint16_t key) {
  switch (key) {
    case kHidKp8:
      return kHidUp;
    case kHidKp2:
      return kHidDown;
    case kHidKp4:
      return kHidLeft;
    case kHidKp6:
      return kHidRight;
    case kHidKp7:
      return kHidHome;
    case kHidKp1:
      return kHidEnd;
    case kHidKp9:
      return kHidPageUp;
    case kHidKp3:
      return kHidPageDown;
    case kHidKp0:
      return kHidInsert;
    case kHidKpPeriod:
      return kHidDelete;
    default:
      return key;
  }
}

// The navigation and function keys.
ScanCodes NavigationScan(uint16_t key) {
  switch (key) {
    case kHidUp:
      return {72, 72, 0, 0};
    case kHidDown:
      return {80, 80, 0, 0};
    case kHidLeft:
      return {75, 75, 115, 0};
    case kHidRight:
      return {77, 77, 116, 0};
    case kHidHome:
      return {71, 71, 119, 0};
    case kHidEnd:
      return {79, 79, 117, 0};
    case kHidPageUp:
      return {73, 73, 132, 0};
    case kHidPageDown:
      return {81, 81, 118, 0};
    case kHidInsert:
      return {82, 82, 0, 0};
    case kHidDelete:
      return {83, 83, 0, 0};
    case kHidF11:
      return {133, 135, 137, 139};
    case kHidF12:
      return {134, 136, 138, 140};
    default:
      if (key >= kHidF1 && key <= kHidF10) {
        uint8_t n = static_cast<uint8_t>(key - kHidF1);
        return {static_cast<uint8_t>(59 + n), static_cast<uint8_t>(84 + n),
                static_cast<uint8_t>(94 + n), static_cast<uint8_t>(104 + n)};
      }
      return {};
  }
}

// Alt with a letter, a digit, "-" or "=": the key's scan code (by its place on the keyboard).
uint8_t AltScan(uint16_t key) {
  static constexpr uint8_t kLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                           49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (key >= kHidA && key <= kHidZ) return kLetters[key - kHidA];
  if (key >= kHid1 && key <= kHid0) return static_cast<uint8_t>(120 + (key - kHid1));
  if (key == kHidMinus) return 130;
  if (key == kHidEquals) return 131;
  return 0;
}

// Ctrl with a key other than a letter: its control code, or 0 when it has none.
uint8_t CtrlCode(const KeyFacts& key) {
  if (key.Key == kHidKpEnter) return 10;
  switch (key.Symbol) {
    case '[':
      return 27;
    case '\\':
      return 28;
    case ']':
      return 29;
    case '6':
      return 30;
    case '-':
      return 31;
    case '\r':
      return 10;
    case '\b':
      return 127;
    default:
      return 0;
  }
}

PcKeys Give(uint8_t code, uint8_t scan) {
  PcKeys keys{};
  keys.Count = 1;
  keys.Codes[0] = PcCode{code, scan};
  return keys;
}

PcKeys Act(PcAction action) {
  PcKeys keys{};
  keys.Action = action;
  return keys;
}

// True when `ch` is only the key's own character, in either case: a right Alt that the layout
// uses as a plain Alt (as a US layout does) typed nothing of its own.
bool IsKeysOwnCharacter(const KeyFacts& key, unsigned char ch) {
  char32_t lower = ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch;
  return key.Symbol == lower;
}

}  // namespace

PcKeys MapKeyDown(const KeyFacts& key) {
  // Only the left Alt is the PC's Alt: the right one is AltGr on many layouts.
  bool alt = key.LeftAlt;
  bool any_alt = key.LeftAlt || key.RightAlt;
  if (any_alt && (key.Symbol == '\r' || key.Key == kHidKpEnter)) {
    return key.Repeat ? PcKeys{} : Act(kToggleFullScreen);
  }
  if (key.Ctrl && (key.Key == kHidPause || key.Symbol == 'c')) return Act(kBreak);
  ScanCodes nav = NavigationScan(key.NumLock ? key.Key : WithoutNumLock(key.Key));
  uint8_t scan = alt ? nav.Alt : key.Ctrl ? nav.Ctrl : key.Shift ? nav.Shift : nav.Plain;
  if (scan != 0) return Give(0, scan);
  if (alt) {
    uint8_t alt_scan = key.Ctrl ? 0 : AltScan(key.Key);
    return alt_scan != 0 ? Give(0, alt_scan) : PcKeys{};
  }
  if (key.Ctrl) {
    // The letter the layout puts on the key, as on a PC with a national keyboard driver.
    if (key.Symbol >= 'a' && key.Symbol <= 'z') {
      return Give(static_cast<uint8_t>(key.Symbol - 'a' + 1), 0);
    }
    if (key.Symbol == '2') return Give(0, 3);  // the NUL character, which reads as 0 and then 3
    uint8_t code = CtrlCode(key);
    return code != 0 ? Give(code, 0) : PcKeys{};
  }
  if (key.Key == kHidKpEnter) return Give(13, 0);
  switch (key.Symbol) {
    case 27:
      return Give(27, 0);
    case '\r':
      return Give(13, 0);
    case '\b':
      return Give(8, 0);
    case '\t':
      return key.Shift ? Give(0, 15) : Give(9, 0);
    default:
      return PcKeys{};  // everything else with a character arrives as text
  }
}

PcKeys MapTextInput(const KeyFacts& key_down, const char* text) {
  PcKeys keys{};
  // A press that gave a code or an action has counted. Ctrl and the left Alt make PC
  // combinations, not characters: text that comes with them is the key's plain character
  // (X sends "q" for the left Alt and Q, "1" for Ctrl+1).
  PcKeys pressed = MapKeyDown(key_down);
  if (pressed.Action != kNoAction || pressed.Count != 0) return keys;
  if (key_down.Ctrl || key_down.LeftAlt) return keys;
  // AltGr is reported as the right Alt, with the key's unmodified character as its symbol; after
  // the group switch the symbol is already the other layout's, so all its characters count.
  bool alt_gr = key_down.RightAlt && !key_down.ModeSwitch;
  // An input method may commit several characters at once.
  for (const char* c = text; *c != '\0' && keys.Count < kMaxPcCodes; ++c) {
    unsigned char ch = static_cast<unsigned char>(*c);
    if (ch < 32 || ch > 126) continue;
    if (alt_gr && IsKeysOwnCharacter(key_down, ch)) continue;
    keys.Codes[keys.Count++] = PcCode{ch, 0};
  }
  return keys;
}

}  // namespace pelgo
