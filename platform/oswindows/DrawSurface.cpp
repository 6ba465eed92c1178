#include "platform/oswindows/DrawSurface.h"

DrawSurface::~DrawSurface() = default;
