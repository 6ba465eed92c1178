/*
 * Defines the defaulted destructor out of line, in this translation unit.
 */
#include "copyengine/image/BlockShift.h"

BlockShift::~BlockShift() = default;
