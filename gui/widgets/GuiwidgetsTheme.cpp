/*
 * Gives the abstract theme root its out-of-line, defaulted destructor.
 */
#include "gui/widgets/GuiwidgetsTheme.h"

GuiwidgetsTheme::~GuiwidgetsTheme() = default;
