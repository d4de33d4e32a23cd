// Includes every firmware header and the processor-register accessors so that their checks,
// the 32-bit layout ones of the image build included, are compiled in every tree. The
// library gets no code from here.
#include "arch/cpu_regs.h"
#include "efi/efi.h"
