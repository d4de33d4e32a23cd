// What the firmware's properties tables say about its runtime services, read before the exit
// from boot services, which acts on it.
#pragma once

// keep_runtime_layout = 1 when EFI_PROPERTIES_TABLE is published with bit 0 of the low word of
// its MemoryProtectionAttribute set (the runtime regions' code and data are separate and must
// keep their relative layout), else 0. no_virtual_map = 1 when EFI_RT_PROPERTIES_TABLE is
// published without SetVirtualAddressMap among its RuntimeServicesSupported; otherwise it keeps
// the value that the boot options gave it (no table counts as every service supported).
void read_firmware_properties();
