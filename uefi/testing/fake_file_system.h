// A Simple File System protocol over an in-memory volume, for host tests of the UEFI side
// ("Protocols - Media Access", Simple File System and File protocols, of the UEFI standard).
//
// The volume holds files by name (the name as Open is given it, relative to the root
// directory; no directories are modelled). OpenVolume hands out the root directory; Open on
// it, read-only, hands out a file; GetInfo answers EFI_FILE_INFO; Read delivers the file's
// bytes from its position on, 0 bytes at its end; Close ends a handle. Every member enters
// through FakeFirmware::call(), so failure injection, hooks and the call log cover them.
//
// Accounting: a handle left open when the volume goes away fails the test, and so does any
// use of a handle after its Close. A Read into the fake's RAM outside a live allocation of
// the caller's (a write past the caller's buffer) fails the test and writes nothing.
//
// Declare the volume after its FakeFirmware, so that it goes first.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "uefi/testing/fake_firmware.h"

namespace fake_efi {

// What GetInfo reports and what Read delivers may differ, as on a volume that changes under
// the reader or a driver with faults.
struct FakeFile {
  std::vector<UINT8> contents = {};      // what Read delivers, from position 0
  std::optional<UINT64> info_size = {};  // FileSize as GetInfo reports it; unset: contents.size()
  UINTN read_limit = ~UINTN{0};          // at most this many bytes per Read (short reads)
  unsigned empty_reads = 0;              // the first n Reads deliver nothing though bytes are left
  UINTN over_report = 0;                 // added to the count that every Read reports
};

class FakeVolume {
 public:
  explicit FakeVolume(FakeFirmware& fw);
  ~FakeVolume();
  FakeVolume(const FakeVolume&) = delete;
  FakeVolume& operator=(const FakeVolume&) = delete;

  // Installs the volume's EFI_SIMPLE_FILE_SYSTEM_PROTOCOL on a handle.
  void install_on(EFI_HANDLE handle);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* protocol() { return &file_system_.protocol; }

  void add_file(const std::u16string& name, FakeFile file);

  // Every Open, in order: the name it was given and the status it returned.
  struct OpenRecord {
    std::u16string name;
    EFI_STATUS status;
  };
  const std::vector<OpenRecord>& opens() const { return opens_; }
  std::vector<std::u16string> opened_names() const;
  size_t open_handles() const;  // root directories and files not yet closed

 private:
  struct FileSystem {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;  // first, so that This leads back here
    FakeVolume* volume;
  };
  struct Handle {
    EFI_FILE_PROTOCOL protocol;  // first, so that This leads back here
    FakeVolume* volume;
    const std::u16string* name;  // null for the root directory
    FakeFile* file;              // null for the root directory
    UINT64 position;
    unsigned reads;
    bool open;
  };
  struct Slots;

  Handle* new_handle(const std::u16string* name, FakeFile* file);
  static Handle* live_handle(EFI_FILE_PROTOCOL* self, const char* member);
  EFI_STATUS open_volume(EFI_FILE_PROTOCOL** root);
  EFI_STATUS open(Handle& dir, EFI_FILE_PROTOCOL** out, const CHAR16* name, UINT64 mode);
  EFI_STATUS get_info(Handle& h, const EFI_GUID* type, UINTN* size, VOID* buffer);
  EFI_STATUS read(Handle& h, UINTN* size, VOID* buffer);

  FakeFirmware& fw_;
  FileSystem file_system_;
  std::map<std::u16string, FakeFile> files_;  // node-based: handles keep pointers into it
  std::vector<std::unique_ptr<Handle>> handles_;
  std::vector<OpenRecord> opens_;
};

}  // namespace fake_efi
