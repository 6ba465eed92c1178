#include "platform/osgraphics/Image.h"

Image::~Image() = default;
