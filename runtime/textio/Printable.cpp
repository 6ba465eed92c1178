/*
 * Defines the destructor of the abstract Printable outside the class body.
 */
#include "runtime/textio/Printable.h"

Printable::~Printable() = default;
