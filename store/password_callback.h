// RetrieveInstancePasswordCb lives in instance/password_callback.h; this path stays for callers.
#pragma once
#include "instance/password_callback.h"
