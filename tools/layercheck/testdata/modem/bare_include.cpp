// A modem file whose include does not name its folder.
#include "modem.h"
