#include "gui/widgets/CompTheme.h"

CompTheme::~CompTheme() = default;
