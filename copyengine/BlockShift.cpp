#include "copyengine/BlockShift.h"

BlockShift::~BlockShift() = default;
