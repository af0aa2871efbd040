// The private key installers live in instance/private_key_installer.h; this path stays for callers.
#pragma once
#include "instance/private_key_installer.h"
