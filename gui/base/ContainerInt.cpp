#include "gui/base/ContainerInt.h"

ContainerInt::~ContainerInt() = default;
