/*
 * Defines the virtual destructor of the action interface, outside its header.
 */
#include "gui/widgets/ActionInt.h"

ActionInt::~ActionInt() = default;
