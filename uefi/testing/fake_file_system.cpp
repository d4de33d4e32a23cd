// The in-memory volume behind the fake Simple File System and File protocols.
#include "uefi/testing/fake_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace fake_efi {

namespace {

constexpr UINT64 SIMPLE_FILE_SYSTEM_REVISION = 0x00010000;
constexpr UINT64 FILE_PROTOCOL_REVISION = 0x00010000;

// Every handle of every live volume, so that a member called with a stray This is caught.
std::map<const EFI_FILE_PROTOCOL*, bool>& known_handles() {
  // Shared by all volumes of the process and built on first use. The flag is true while the handle
  // is open. A closed handle keeps its entry, as false, until its volume goes, which tells a use
  // after Close from an unknown pointer.
  static std::map<const EFI_FILE_PROTOCOL*, bool> handles;
  return handles;
}

// Members that the UEFI side does not use.
template <typename F>
struct NotModelled;
// Matches function pointers that return EFI_STATUS. The primary template has no body, so a member
// of another shape stops the build.
template <typename... A>
struct NotModelled<EFI_STATUS (*)(A...)> {
  static EFI_STATUS call(A...) {
    ADD_FAILURE() << "fake volume: this EFI_FILE_PROTOCOL member is not modelled";
    return EFI_UNSUPPORTED;
  }
};
// Takes the stub's signature from the member itself and expects a protocol named p in scope.
#define NOT_MODELLED(member) p.member = NotModelled<decltype(p.member)>::call

// A null pointer must not reach the u16string constructor, so an Open with a null name is recorded
// under an empty name.
std::u16string text_of(const CHAR16* name) {
  return name == nullptr ? std::u16string() : std::u16string(name);
}

}  // namespace

// The functions behind the protocol pointers. They go through FakeFirmware::call() before they
// look at the handle, so an injected status returns without touching the volume, apart from the
// record that Open keeps.
struct FakeVolume::Slots {
  static EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root) {
    auto& f = FakeFirmware::live();
    if (auto s = f.call(Service::OpenVolume, nullptr, self, root)) return *s;
    if (self == nullptr || root == nullptr) return EFI_INVALID_PARAMETER;
    return reinterpret_cast<FileSystem*>(self)->volume->open_volume(root);
  }
  static EFI_STATUS open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** out, const CHAR16* name,
                         UINT64 mode, UINT64 attributes) {
    auto& f = FakeFirmware::live();
    if (auto s = f.call(Service::FileOpen, nullptr, self, out, name, mode, attributes)) {
      // An Open that failed by injection goes into opens_ too, with the injected status, so the
      // record also shows attempts that did not reach the volume.
      if (Handle* h = live_handle(self, "Open")) h->volume->opens_.push_back({text_of(name), *s});
      return *s;
    }
    Handle* h = live_handle(self, "Open");
    if (h == nullptr) return EFI_INVALID_PARAMETER;
    // The attributes reach the call log but not the volume, which creates no files. Opening adds
    // to handles_, yet h stays valid because the vector holds pointers to separately allocated
    // handles.
    const EFI_STATUS status = h->volume->open(*h, out, name, mode);
    h->volume->opens_.push_back({text_of(name), status});
    return status;
  }
  static EFI_STATUS close(EFI_FILE_PROTOCOL* self) {
    auto& f = FakeFirmware::live();
    // An injected Close failure leaves the handle open, so the destructor reports it unless a
    // later Close gets through.
    if (auto s = f.call(Service::FileClose, nullptr, self)) return *s;
    Handle* h = live_handle(self, "Close");
    if (h == nullptr) return EFI_INVALID_PARAMETER;
    // Both flags must change together: h->open feeds open_handles() and the leak check, the map
    // entry feeds live_handle(). The Handle itself stays in handles_, so its address cannot return
    // as a new handle while the closed one is remembered.
    h->open = false;
    known_handles()[self] = false;
    return EFI_SUCCESS;  // Close always succeeds
  }
  static EFI_STATUS read(EFI_FILE_PROTOCOL* self, UINTN* size, VOID* buffer) {
    auto& f = FakeFirmware::live();
    if (auto s = f.call(Service::FileRead, nullptr, self, size, buffer)) return *s;
    Handle* h = live_handle(self, "Read");
    if (h == nullptr) return EFI_INVALID_PARAMETER;
    return h->volume->read(*h, size, buffer);
  }
  static EFI_STATUS get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size,
                             VOID* buffer) {
    auto& f = FakeFirmware::live();
    if (auto s = f.call(Service::FileGetInfo, type, self, type, size, buffer)) return *s;
    Handle* h = live_handle(self, "GetInfo");
    if (h == nullptr) return EFI_INVALID_PARAMETER;
    return h->volume->get_info(*h, type, size, buffer);
  }
};

FakeVolume::FakeVolume(FakeFirmware& fw) : fw_(fw) {
  file_system_.protocol.Revision = SIMPLE_FILE_SYSTEM_REVISION;
  file_system_.protocol.OpenVolume = Slots::open_volume;
  file_system_.volume = this;
}

// The names are still readable here, since files_ is destroyed after this body. Erasing the
// entries means that a pointer kept beyond this point is reported as unknown instead of being cast
// to a freed Handle.
FakeVolume::~FakeVolume() {
  for (const auto& h : handles_) {
    if (h->open) {
      ADD_FAILURE() << (h->file == nullptr
                            ? std::string("the root directory")
                            : "file \"" + std::string(h->name->begin(), h->name->end()) + "\"")
                    << " was left open";
    }
    known_handles().erase(&h->protocol);
  }
}

void FakeVolume::install_on(EFI_HANDLE handle) {
  fw_.install_protocol(handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &file_system_.protocol);
}

void FakeVolume::add_file(const std::u16string& name, FakeFile file) {
  files_[name] = std::move(file);
}

std::vector<std::u16string> FakeVolume::opened_names() const {
  std::vector<std::u16string> names;
  for (const auto& o : opens_) names.push_back(o.name);
  return names;
}

size_t FakeVolume::open_handles() const {
  return std::count_if(handles_.begin(), handles_.end(), [](const auto& h) { return h->open; });
}

// Null name and file make a root directory handle; otherwise both point into a node of files_.
FakeVolume::Handle* FakeVolume::new_handle(const std::u16string* name, FakeFile* file) {
  auto h = std::make_unique<Handle>();
  EFI_FILE_PROTOCOL& p = h->protocol;
  p.Revision = FILE_PROTOCOL_REVISION;
  p.Open = Slots::open;
  p.Close = Slots::close;
  NOT_MODELLED(Delete);
  p.Read = Slots::read;
  NOT_MODELLED(Write);
  NOT_MODELLED(GetPosition);
  NOT_MODELLED(SetPosition);
  p.GetInfo = Slots::get_info;
  NOT_MODELLED(SetInfo);
  NOT_MODELLED(Flush);
  NOT_MODELLED(OpenEx);
  NOT_MODELLED(ReadEx);
  NOT_MODELLED(WriteEx);
  NOT_MODELLED(FlushEx);
  h->volume = this;
  h->name = name;
  h->file = file;
  h->position = 0;
  h->reads = 0;
  h->open = true;
  known_handles()[&h->protocol] = true;
  handles_.push_back(std::move(h));
  // h is empty after the move, so the pointer has to come from the vector.
  return handles_.back().get();
}

// Looks self up by address before any cast, so an unknown pointer is reported without being
// dereferenced.
FakeVolume::Handle* FakeVolume::live_handle(EFI_FILE_PROTOCOL* self, const char* member) {
  auto it = known_handles().find(self);
  if (it == known_handles().end()) {
    ADD_FAILURE() << "fake volume: " << member << " on an unknown file handle " << self;
    return nullptr;
  }
  if (!it->second) {
    ADD_FAILURE() << "fake volume: " << member << " on a file handle after its Close";
    return nullptr;
  }
  return reinterpret_cast<Handle*>(self);
}

// Two calls give two separate root handles, and both need a Close.
EFI_STATUS FakeVolume::open_volume(EFI_FILE_PROTOCOL** root) {
  *root = &new_handle(nullptr, nullptr)->protocol;
  return EFI_SUCCESS;
}

EFI_STATUS FakeVolume::open(Handle& dir, EFI_FILE_PROTOCOL** out, const CHAR16* name, UINT64 mode) {
  if (out == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
  if (dir.file != nullptr) {
    ADD_FAILURE() << "fake volume: Open relative to a file is not modelled";
    return EFI_UNSUPPORTED;
  }
  // The mode is judged before the name, so a write to a missing file answers EFI_WRITE_PROTECTED,
  // not EFI_NOT_FOUND. EFI_FILE_MODE_WRITE without READ is no valid combination and gives
  // EFI_INVALID_PARAMETER.
  if (mode != EFI_FILE_MODE_READ) {
    const bool valid = mode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) ||
                       mode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
    return valid ? EFI_WRITE_PROTECTED : EFI_INVALID_PARAMETER;
  }
  // The match is exact: letter case and a leading backslash count.
  auto it = files_.find(name);
  if (it == files_.end()) return EFI_NOT_FOUND;
  *out = &new_handle(&it->first, &it->second)->protocol;
  return EFI_SUCCESS;
}

EFI_STATUS FakeVolume::get_info(Handle& h, const EFI_GUID* type, UINTN* size, VOID* buffer) {
  if (type == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  if (!(*type == EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
  // The record names the file itself, without the directories on its way.
  std::u16string leaf;
  if (h.name != nullptr) {
    // "EFI\BOOT\A.EFI" gives "A.EFI"; a name without a backslash is taken whole. The root
    // directory keeps an empty leaf.
    const size_t slash = h.name->rfind(u'\\');
    leaf = slash == std::u16string::npos ? *h.name : h.name->substr(slash + 1);
  }
  // Counts the terminating null: "A.EFI" adds (5 + 1) * 2 = 12 bytes to the offset, the root
  // directory 2.
  const UINTN needed = EFI_FILE_INFO_NAME_OFFSET + (leaf.size() + 1) * sizeof(CHAR16);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked after the size, so the usual first query with size 0 and a null buffer gets the needed
  // size and EFI_BUFFER_TOO_SMALL.
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_INFO info{};
  info.Size = needed;
  if (h.file != nullptr) {
    info.FileSize = h.file->info_size.value_or(h.file->contents.size());
    // Rounds up to whole 512-byte blocks: 1000 gives 1511 / 512 * 512 = 1024, and 0 stays 0.
    info.PhysicalSize = (info.FileSize + 511) / 512 * 512;
    info.Attribute = EFI_FILE_ARCHIVE;
  } else {
    info.Attribute = EFI_FILE_DIRECTORY;
  }
  auto* out = static_cast<UINT8*>(buffer);
  // Copies just the fixed part of the record; the name follows at its offset, where its length may
  // vary.
  std::memcpy(out, &info, EFI_FILE_INFO_NAME_OFFSET);
  std::memcpy(out + EFI_FILE_INFO_NAME_OFFSET, leaf.c_str(), (leaf.size() + 1) * sizeof(CHAR16));
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS FakeVolume::read(Handle& h, UINTN* size, VOID* buffer) {
  if (size == nullptr || (buffer == nullptr && *size != 0)) return EFI_INVALID_PARAMETER;
  if (h.file == nullptr) {
    ADD_FAILURE() << "fake volume: reading a directory is not modelled";
    return EFI_UNSUPPORTED;
  }
  const auto address = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(buffer);
  // Buffers outside the fake's RAM, such as the stack, cannot be checked and pass.
  if (*size != 0 && fw_.in_ram(address) && !fw_.owns_range(address, *size)) {
    ADD_FAILURE() << "fake volume: Read of " << *size << " bytes into 0x" << std::hex << address
                  << ", outside the caller's allocations";
    return EFI_INVALID_PARAMETER;
  }
  const FakeFile& file = *h.file;
  // With 10 bytes of contents, position 8 and a request for 4, n is 2; at the end it is 0.
  UINTN n = std::min<UINT64>({*size, file.contents.size() - h.position, file.read_limit});
  // The count rises on this path even when nothing is delivered: with empty_reads = 2, calls 0 and
  // 1 give 0 bytes and the third starts at the unchanged position.
  if (h.reads++ < file.empty_reads) n = 0;
  if (n != 0) std::memcpy(buffer, file.contents.data() + h.position, n);
  // Moves by the bytes really delivered. With n = 4 and over_report = 3 the caller is told 7, but
  // the next Read goes on at byte 4.
  h.position += n;
  *size = n + file.over_report;
  return EFI_SUCCESS;
}

}  // namespace fake_efi
