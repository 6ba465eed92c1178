/*
 * Defines the font interface's destructor out of line, as the default.
 */
#include "platform/osfontfile/Font.h"

Font::~Font() = default;
