#include "platform/osgraphics/BitmapFactoryInt.h"

BitmapFactoryInt::~BitmapFactoryInt() = default;
