#include "gui/widgets/CheckButtonInt.h"

CheckButtonInt::~CheckButtonInt() = default;
