// The UEFI side runs before the start-up code has cleared the zero-initialised data, so every
// variable of the UEFI side lives in the data stored in the file, with its initial value, even
// when that value is zero. UEFI_DATA puts a variable there in the image build.
#pragma once

#if defined(__arm__)
#define UEFI_DATA __attribute__((section(".data")))
#else
#define UEFI_DATA
#endif
