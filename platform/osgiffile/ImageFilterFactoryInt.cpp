#include "platform/osgiffile/ImageFilterFactoryInt.h"

ImageFilterFactoryInt::~ImageFilterFactoryInt() = default;
