// Every firmware definition of the image, in one include.
#pragma once

#include "efi/boot_services.h"
#include "efi/config_tables.h"
#include "efi/console.h"
#include "efi/device_path.h"
#include "efi/efi_status.h"
#include "efi/efi_types.h"
#include "efi/file.h"
#include "efi/graphics_output.h"
#include "efi/guids.h"
#include "efi/load_file2.h"
#include "efi/loaded_image.h"
#include "efi/pci_io.h"
#include "efi/rng.h"
#include "efi/runtime_services.h"
#include "efi/system_table.h"
#include "efi/tcg2.h"
