#include "uefi/core/memory_map.h"

#include "uefi/core/system_table.h"

EFI_STATUS fetch_memory_map(const MemoryMapQuery* query) {
  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  *query->desc_size = sizeof(EFI_MEMORY_DESCRIPTOR);
  *query->mmap_size = MMAP_FIRST_GUESS_DESCRIPTORS * *query->desc_size;
  *query->buffer_size = *query->mmap_size;

  for (;;) {
    VOID* buffer;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, *query->mmap_size, &buffer);
    if (status != EFI_SUCCESS) return status;

    // The descriptor size is cleared first: a firmware that answers EFI_BUFFER_TOO_SMALL
    // without reporting one makes the next buffer exactly the size it asked for.
    *query->desc_size = 0;
    UINTN key = 0;
    UINT32 version = 0;
    status = bs->GetMemoryMap(query->mmap_size, static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer), &key,
                              query->desc_size, &version);
    if (status == EFI_SUCCESS) {
      const uint32_t spare = static_cast<uint32_t>(*query->buffer_size - *query->mmap_size) /
                             static_cast<uint32_t>(*query->desc_size);
      if (spare >= MMAP_SLACK_DESCRIPTORS) {
        if (query->map_key != nullptr) *query->map_key = key;
        if (query->desc_ver != nullptr) *query->desc_ver = version;
        *query->mmap = static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer);
        return EFI_SUCCESS;
      }
    } else if (status != EFI_BUFFER_TOO_SMALL) {
      bs->FreePool(buffer);
      return status;
    }

    // Too small, or too little room behind the map: again with the size the firmware reported
    // (the size it asked for, or the map's size) and the slack on top.
    bs->FreePool(buffer);
    *query->mmap_size += MMAP_SLACK_DESCRIPTORS * *query->desc_size;
    *query->buffer_size = *query->mmap_size;
  }
}
