#include "platform/oslayout/Layout.h"

Layout::~Layout() = default;
