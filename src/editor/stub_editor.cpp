// Placeholder until the editor lands.
#include "editor/editor.h"
#include "screen/keyboard.h"
namespace pelgo {
void RunEditor() { while (ReadKey() != 27) {} }
void ApplyKey(uint8_t) {}
}  // namespace pelgo
