// Stopping DMA by PCI devices before the exit from boot services (boot option
// efi=disable_early_pci_dma).
//
// Firmware drivers leave devices running that may still write to memory by DMA after the
// kernel has started and taken the memory over. Two passes over the EFI_PCI_IO_PROTOCOL
// handles stop them: the firmware's drivers are disconnected from every device that is
// neither on bus 0 nor a VGA-compatible display controller (the console keeps its driver),
// then the Bus Master Enable bit of every PCI-to-PCI bridge's command register is cleared, so
// that nothing behind a bridge can reach memory any more. Failures on one device skip it;
// only a failed write of a command register is reported. Nothing is returned: the exit goes
// on in any case.
#pragma once

void stop_bridge_bus_mastering();
