/*
 * Turns the command line into settings held in globals. parse_boot_options works on a pool copy,
 * since split_next_argument cuts words apart by writing NULs into them. Each word's name is
 * matched against the known options, and the comma-separated value of efi= goes on to
 * apply_efi_list. Words are handled from left to right, so a later one overrides an earlier one
 * for the same setting.
 */
#include "uefi/core/boot_options.h"

#include "efi/boot_services.h"
#include "efi/efi_status.h"
#include "lib/char_class.h"
#include "lib/string_routines.h"
#include "uefi/core/command_line.h"
#include "uefi/core/stored_data.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"
#include "uefi/handoff/framebuffer_options.h"

UEFI_DATA uint8_t skip_initrd = 0;
UEFI_DATA uint8_t no_virtual_map = 0;
UEFI_DATA uint8_t stop_pci_dma = 0;

namespace {

// The cast keeps bytes from 0x80 up from becoming negative table indices where char is signed.
bool is_white_space(char c) { return (CharClassTable[static_cast<uint8_t>(c)] & CLASS_SPACE) != 0; }

bool equal(const char* a, const char* b) { return orvik::strcmp(a, b) == 0; }

void apply_efi_list(const char* list) {
  // Assigned, not just set: a later efi= without novamap clears the setting again.
  no_virtual_map = option_list_contains(list, "novamap");
  if (option_list_contains(list, "disable_early_pci_dma")) stop_pci_dma = 1;
  if (option_list_contains(list, "no_disable_early_pci_dma")) stop_pci_dma = 0;
  if (option_list_contains(list, "debug")) log_level = 10;
}

}  // namespace

char* skip_white_space(const char* s) {
  while (is_white_space(*s)) ++s;
  return const_cast<char*>(s);
}

char* split_next_argument(char* s, char** name, char** value) {
  const bool quoted_word = *s == '"';
  char* word = quoted_word ? s + 1 : s;
  bool in_quotes = quoted_word;
  uint32_t split = 0;  // index of the "=" that ends the name; 0 for none
  uint32_t i = 0;
  for (; word[i] != '\0'; ++i) {
    const char c = word[i];
    if (!in_quotes && is_white_space(c)) break;
    // A leading "=" belongs to the name, which leaves 0 free to mean "no split". The word =a=b
    // gives the name =a and the value b.
    if (split == 0 && c == '=' && i != 0) split = i;
    if (c == '"') in_quotes = !in_quotes;
  }
  char* stop = word + i;

  *name = word;
  *value = nullptr;
  if (split != 0) {
    word[split] = '\0';
    char* v = word + split + 1;
    if (*v == '"') {
      // A quote at v lies before stop, so the word's last byte is at v or after it.
      ++v;
      if (stop[-1] == '"') stop[-1] = '\0';
    }
    *value = v;
  }
  if (quoted_word && i > 0 && stop[-1] == '"') stop[-1] = '\0';

  char* next = stop;
  // At the end of the line next stays on the NUL, so the caller's loop ends instead of reading
  // past it.
  if (*stop != '\0') {
    *stop = '\0';
    ++next;
  }
  return skip_white_space(next);
}

bool option_list_contains(const char* list, const char* item) {
  const size_t length = orvik::strlen(item);
  const char* element = list;
  for (;;) {
    // An equal prefix is not enough: "debug" must not match the element "debugger", so the byte
    // after it has to end the element.
    if (orvik::strncmp(element, item, length) == 0 &&
        (element[length] == ',' || element[length] == '\0')) {
      return true;
    }
    while (*element != ',' && *element != '\0') ++element;
    if (*element == '\0') return false;
    ++element;
  }
}

EFI_STATUS parse_boot_options(const char* command_line) {
  if (command_line == nullptr) return EFI_SUCCESS;

  const size_t n = orvik::strnlen(command_line, COMMAND_LINE_LIMIT - 1);
  char* copy = nullptr;
  EFI_BOOT_SERVICES* bs = system_table->BootServices;
  const EFI_STATUS status = bs->AllocatePool(EfiLoaderData, n + 1, reinterpret_cast<VOID**>(&copy));
  if (EFI_ERROR(status)) return status;
  orvik::memcpy(copy, command_line, n);
  copy[n] = '\0';

  char* p = skip_white_space(copy);
  while (*p != '\0') {
    char* name;
    char* value;
    p = split_next_argument(p, &name, &value);
    // A word such as --=x has a value and does not end the options. The break still reaches
    // FreePool.
    if (value == nullptr && equal(name, "--")) break;
    if (equal(name, "quiet")) {
      log_level = 4;
    } else if (equal(name, "noinitrd")) {
      skip_initrd = 1;
    } else if (value != nullptr && equal(name, "efi")) {
      apply_efi_list(value);
    } else if (value != nullptr && equal(name, "video") && has_prefix(value, "efifb:")) {
      parse_framebuffer_options(value + 6);
    }
  }

  bs->FreePool(copy);
  return EFI_SUCCESS;
}
