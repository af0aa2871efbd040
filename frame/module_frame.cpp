#include "frame/module_frame.h"
