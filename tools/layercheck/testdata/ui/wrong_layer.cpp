// A UI file reaching up into the application layer.
#include "app/app.h"
#include "graphics/graphics.h"
