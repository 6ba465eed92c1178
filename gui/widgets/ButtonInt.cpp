/*
 * Defines the virtual destructor of the button interface, outside its header.
 */
#include "gui/widgets/ButtonInt.h"

ButtonInt::~ButtonInt() = default;
