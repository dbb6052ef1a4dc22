#pragma once
// The custom font dialog's work, apart from its window: the three font slots,
// the choice of a font for each, and the writes of "确定修改" and "恢复默认".
// Used on the user-interface thread only.

#include "app/text_variable.h"

#include <functional>
#include <string>

namespace tarnwick {

// The slots' values: the full path of the chosen TrueType file, or empty to
// leave that slot's game files alone. Emptied each time the dialog opens.
extern TextVariable mainFont;
extern TextVariable fightFont;
extern TextVariable dctdexFont;

// Whether the dialog may open now: not while a font update or an addon run
// writes the game's fonts (the player is told so), and only once the game
// folder's layout is there. Empties the three slots.
bool beginCustomFonts();

// "选择字体" of each slot: a file ending in ".ttf" (any letter case) fills
// the slot, any other name with a "." empties it with an error box, and a
// cancelled pick or a name without "." changes nothing.
void selectMainFont();
void selectFightFont();
void selectDCTDEXFont();

// The closing operations. Each does its writes, then calls `close`, which
// takes the dialog away and shows the main window, then shows its notice.

// "确定修改": writes the fonts of every slot that holds a choice.
void confimFont(const std::function<void()>& close);
// "恢复默认": the master font from the font pack cache, the DCT/DEX font from
// the addon pack cache, and no DCT/DEX backup.
void defaultFont(const std::function<void()>& close);
// "取消修改", and the dialog's close button: nothing is written.
void cancelFont(const std::function<void()>& close);

} // namespace tarnwick
