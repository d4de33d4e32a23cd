// Includes every firmware header so that their layout checks, the 32-bit ones included, are
// compiled in every tree; the library holds no code from here.
#include "efi/efi.h"
