/*
 * Defines the radio button interface's destructor out of line.
 */
#include "gui/widgets/RadioButtonInt.h"

RadioButtonInt::~RadioButtonInt() = default;
