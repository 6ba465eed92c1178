#include "gui/widgets/CharFilter.h"

CharFilter::~CharFilter() = default;
