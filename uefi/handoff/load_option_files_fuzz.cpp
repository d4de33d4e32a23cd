// Fuzzes load_files_from_load_options with arbitrary UTF-16 load options and arbitrary
// answers of the file system and the page allocator.
//
// Input: byte 0 holds flags (bit 0: a soft limit below the hard one); bytes 1 and 2 the length
// of the options (little-endian, cut to what follows); then the options' bytes, an odd last
// byte included in LoadOptionsSize; the rest is read, one byte per call and as the calls come,
// as the firmware's answers (past the end every call succeeds). The options sit in a heap
// block of exactly their size, so that ASan sees a read past them.
//
// The firmware here is a small model of its own: pages below 4 GiB, each allocation with an
// inaccessible page on either side; a volume whose files have the sizes that the answers give
// and bytes that tell files and offsets apart. It traps on a Read or copy into memory outside
// a live allocation, a release of pages that were not allocated as such, a handle used after
// Close or left open. The result is checked against a plain model of the option scan: the
// names opened, and on success the buffer's bytes, its size and its pages.
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "uefi/handoff/load_option_files.h"
#include "uefi/testing/fuzz_firmware.h"

namespace {

constexpr uint32_t PAGE = 4096;
constexpr uint32_t MEMORY_CAP = 1u << 20;  // bytes of pages the model hands out at once

// The answers, consumed one byte per call.
struct Answers {
  const uint8_t* next;
  const uint8_t* end;
  uint8_t take() { return next < end ? *next++ : 0; }
  uint32_t take_word(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t{take()} << (8 * i);
    return v;
  }
};

struct Allocation {
  uint8_t* mapping;  // with a guard page on either side
  size_t mapped;
  uint32_t pages;
};

struct OpenFile {
  EFI_FILE_PROTOCOL protocol;  // first, so that This leads back here
  bool root;
  bool open;
  uint32_t index;     // the file's place among the files opened
  uint64_t size = 0;  // as GetInfo reported it
  uint64_t position = 0;
};

struct Model {
  Answers answers;
  std::map<uint32_t, Allocation> allocations;  // by address
  uint32_t allocated_bytes = 0;
  std::vector<OpenFile*> handles;
  std::set<OpenFile*> known;
  std::vector<std::u16string> opened;  // names given to Open
  std::vector<uint64_t> sizes;         // GetInfo's size per file opened
  uint32_t files = 0;
};

Model* model;

uint8_t file_byte(uint32_t index, uint64_t offset) {
  return static_cast<uint8_t>(index * 31 + offset * 7 + (offset >> 8));
}

bool inside_allocation(const void* p, uint64_t n) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  auto it = model->allocations.upper_bound(static_cast<uint32_t>(a));
  if (a >> 32 || it == model->allocations.begin()) return false;
  --it;
  return a + n <= uint64_t{it->first} + uint64_t{it->second.pages} * PAGE;
}

OpenFile* handle(EFI_FILE_PROTOCOL* self) {
  auto* h = reinterpret_cast<OpenFile*>(self);
  if (model->known.count(h) == 0 || !h->open) __builtin_trap();
  return h;
}

EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS* memory) {
  if (type != AllocateMaxAddress || memory_type != EfiLoaderData || pages == 0) __builtin_trap();
  const uint8_t answer = model->answers.take() % 16;
  if (answer == 1) return EFI_OUT_OF_RESOURCES;
  if (answer == 2) return EFI_NOT_FOUND;
  if (pages > (MEMORY_CAP - model->allocated_bytes) / PAGE) return EFI_OUT_OF_RESOURCES;
  const size_t mapped = (pages + 2) * PAGE;
  void* p = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) return EFI_OUT_OF_RESOURCES;
  auto* bytes = static_cast<uint8_t*>(p);
  mprotect(bytes + PAGE, pages * PAGE, PROT_READ | PROT_WRITE);
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes + PAGE));
  if (address + uint64_t{pages} * PAGE - 1 > *memory) {  // above the limit: nothing there
    munmap(p, mapped);
    return EFI_OUT_OF_RESOURCES;
  }
  memset(bytes + PAGE, 0xA5, pages * PAGE);
  model->allocations[address] = {bytes, mapped, static_cast<uint32_t>(pages)};
  model->allocated_bytes += static_cast<uint32_t>(pages) * PAGE;
  *memory = address;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  auto it = model->allocations.find(static_cast<uint32_t>(memory));
  if (memory >> 32 || it == model->allocations.end() || it->second.pages != pages) __builtin_trap();
  munmap(it->second.mapping, it->second.mapped);
  model->allocated_bytes -= it->second.pages * PAGE;
  model->allocations.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL*, EFI_FILE_PROTOCOL**, const CHAR16*, UINT64, UINT64);
EFI_STATUS EFIAPI file_close(EFI_FILE_PROTOCOL* self) {
  handle(self)->open = false;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_read(EFI_FILE_PROTOCOL* self, UINTN* size, VOID* buffer) {
  OpenFile* h = handle(self);
  if (h->root || size == nullptr || *size == 0 || !inside_allocation(buffer, *size))
    __builtin_trap();
  const uint8_t answer = model->answers.take() % 16;
  if (answer == 1) return EFI_DEVICE_ERROR;
  uint64_t n = h->size - h->position < *size ? h->size - h->position : *size;
  if (answer == 2) n = 0;       // nothing yet
  if (answer == 3) n -= n / 2;  // a short read
  auto* out = static_cast<uint8_t*>(buffer);
  for (uint64_t i = 0; i < n; ++i) out[i] = file_byte(h->index, h->position + i);
  h->position += n;
  *size = n + (answer == 4 ? 1 : 0);  // 4: a driver that reports too much
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size,
                                VOID* buffer) {
  OpenFile* h = handle(self);
  if (h->root || type == nullptr || !(*type == EFI_FILE_INFO_ID) || size == nullptr ||
      buffer == nullptr) {
    __builtin_trap();
  }
  if (*size < EFI_FILE_INFO_NAME_OFFSET + 2) return EFI_BUFFER_TOO_SMALL;
  const uint8_t answer = model->answers.take() % 16;
  if (answer == 1) return EFI_DEVICE_ERROR;
  uint64_t file_size = model->answers.take_word(2);  // most files small
  if (answer == 2) file_size |= uint64_t{model->answers.take()} << 32;
  if (answer == 3) file_size = model->answers.take_word(4);
  EFI_FILE_INFO info{};
  info.Size = EFI_FILE_INFO_NAME_OFFSET + 2;
  info.FileSize = file_size;
  memcpy(buffer, &info, EFI_FILE_INFO_NAME_OFFSET);
  memset(static_cast<uint8_t*>(buffer) + EFI_FILE_INFO_NAME_OFFSET, 0, 2);
  *size = info.Size;
  h->size = file_size;
  model->sizes.push_back(file_size);
  return EFI_SUCCESS;
}

OpenFile* new_handle(bool root) {
  auto* h = new OpenFile{};
  h->protocol.Open = file_open;
  h->protocol.Close = file_close;
  h->protocol.Read = file_read;
  h->protocol.GetInfo = file_get_info;
  h->root = root;
  h->open = true;
  model->handles.push_back(h);
  model->known.insert(h);
  return h;
}

EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** out, const CHAR16* name,
                            UINT64 mode, UINT64 attributes) {
  if (!handle(self)->root || out == nullptr || name == nullptr || mode != EFI_FILE_MODE_READ ||
      attributes != 0) {
    __builtin_trap();
  }
  std::u16string text;
  for (size_t i = 0; name[i] != 0; ++i) {
    if (i == FILE_NAME_LIMIT) __builtin_trap();  // no terminator inside the name's room
    text += name[i];
  }
  model->opened.push_back(text);
  if (model->answers.take() % 16 == 1) return EFI_NOT_FOUND;
  OpenFile* h = new_handle(false);
  h->index = model->files++;
  *out = &h->protocol;
  return EFI_SUCCESS;
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL file_system;

EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root) {
  if (self != &file_system || root == nullptr) __builtin_trap();
  if (model->answers.take() % 16 == 1) return EFI_DEVICE_ERROR;
  *root = &new_handle(true)->protocol;
  return EFI_SUCCESS;
}

int device;  // the loaded image's DeviceHandle

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE h, const EFI_GUID* protocol, VOID** interface) {
  if (h != &device || protocol == nullptr || !(*protocol == EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID) ||
      interface == nullptr) {
    __builtin_trap();
  }
  if (model->answers.take() % 16 == 1) return EFI_UNSUPPORTED;
  *interface = &file_system;
  return EFI_SUCCESS;
}

// The names the options hold, by the scan rules, written out plainly.
std::vector<std::u16string> scan(const std::vector<uint16_t>& units, const std::u16string& prefix) {
  std::vector<std::u16string> names;
  size_t at = 0;
  for (;;) {
    size_t i = at + prefix.size();
    while (i < units.size() &&
           !std::equal(prefix.begin(), prefix.end(), units.begin() + (i - prefix.size())))
      ++i;
    if (i >= units.size()) return names;
    while (i < units.size() && (units[i] == '\\' || units[i] == '/')) ++i;
    std::u16string name;
    for (size_t looked = 0; looked < FILE_NAME_LIMIT && i < units.size(); ++looked) {
      const uint16_t u = units[i++];
      if (u == 0 || u == '\n' || u == ' ') break;
      name += u == '/' ? u'\\' : static_cast<char16_t>(u);
    }
    names.push_back(name);
    at = i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz_firmware::install();
  EFI_BOOT_SERVICES* bs = system_table->BootServices;
  bs->AllocatePages = allocate_pages;
  bs->FreePages = free_pages;
  bs->HandleProtocol = handle_protocol;
  file_system.OpenVolume = open_volume;

  const uint8_t flags = data[0];
  const size_t options_size = std::min<size_t>(data[1] | data[2] << 8, size - 3);
  const uint8_t* options = data + 3;
  Model m{{options + options_size, data + size}};
  model = &m;

  auto* copy = static_cast<uint8_t*>(malloc(options_size == 0 ? 1 : options_size));
  if (options_size != 0) memcpy(copy, options, options_size);
  EFI_LOADED_IMAGE_PROTOCOL image{};
  image.DeviceHandle = &device;
  image.LoadOptions = copy;
  image.LoadOptionsSize = static_cast<uint32_t>(options_size);

  const uint32_t soft = (flags & 1) != 0 ? 0x7FFFFFFF : 0xFFFFFFFF;
  uint32_t address = 0xDEADBEEF, total = 0xDEADBEEF;
  const EFI_STATUS status =
      load_files_from_load_options(&image, u"dtb=", 8, soft, 0xFFFFFFFF, &address, &total);
  free(copy);

  for (OpenFile* h : m.handles) {
    if (h->open) __builtin_trap();  // a file or the root directory left open
  }
  std::vector<uint16_t> units(options_size / 2);
  for (size_t i = 0; i < units.size(); ++i) units[i] = options[2 * i] | options[2 * i + 1] << 8;
  const std::vector<std::u16string> names = scan(units, u"dtb=");
  // The names opened are the model's, up to a failure.
  if (m.opened.size() > names.size() ||
      !std::equal(m.opened.begin(), m.opened.end(), names.begin())) {
    __builtin_trap();
  }

  if (status != EFI_SUCCESS) {
    if (address != 0xDEADBEEF || total != 0xDEADBEEF || !m.allocations.empty()) __builtin_trap();
  } else {
    if (m.opened.size() != names.size() || m.sizes.size() != names.size()) __builtin_trap();
    uint64_t expected = 0;
    for (uint64_t s : m.sizes) expected += s;
    if (expected != total) __builtin_trap();
    if (total == 0) {
      if (address != 0 || !m.allocations.empty()) __builtin_trap();
    } else {
      if (m.allocations.size() != 1 || m.allocations.begin()->first != address ||
          m.allocations.begin()->second.pages != (total + PAGE - 1) / PAGE) {
        __builtin_trap();
      }
      const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
      uint64_t at = 0;
      for (uint32_t f = 0; f < m.sizes.size(); ++f) {
        for (uint64_t i = 0; i < m.sizes[f]; ++i) {
          if (bytes[at++] != file_byte(f, i)) __builtin_trap();
        }
      }
      free_pages(address, m.allocations.begin()->second.pages);
    }
  }
  if (fuzz_firmware::pool.live != 0) __builtin_trap();
  for (OpenFile* h : m.handles) delete h;
  return 0;
}
