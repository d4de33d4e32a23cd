// A fake UEFI firmware for host tests of the UEFI side.
//
// FakeFirmware builds a real EFI_SYSTEM_TABLE with boot services, runtime services, ConIn and
// ConOut whose slots bounce into the one live FakeFirmware object. Its defaults behave like a
// small, strict firmware:
//   - memory: pages and pool come out of 128 MiB of real host memory below 4 GiB (at
//     0x40000000 when that is free, as on QEMU's virt board), described by a memory map shaped
//     like EDK2's (48-byte descriptors) or U-Boot's (40-byte descriptors). Every allocation and
//     release changes the map key. Fresh memory is filled with 0xA5, never zero, and a freed
//     pool block with 0xDD. A leak, a double free or a write past the end of a pool block fails
//     the test;
//   - configuration tables with InstallConfigurationTable's add, replace and remove;
//   - handles carrying protocols (HandleProtocol, LocateHandle, LocateProtocol,
//     LocateDevicePath), the image handle with its EFI_LOADED_IMAGE_PROTOCOL among them; the
//     loaded image names a device handle (the volume it came from, with a device path and no
//     file system until a test installs one) and its file path on that volume;
//   - events and timers on simulated time (100 ns units): WaitForEvent advances the clock to
//     the next timer or key, and fails the test when nothing could ever wake it;
//   - ConOut records the UTF-16 units of every OutputString call; ConIn serves queued keys;
//   - variables for GetVariable;
//   - ExitBootServices with its map-key check, optionally refusing its first call after the
//     map has changed under the caller (as firmware whose exit notifications allocate memory
//     does); once it has been called, only GetMemoryMap and ExitBootServices may follow until
//     it succeeds, and after that no boot service at all. SetVirtualAddressMap checks the map
//     it is given against the firmware's own (descriptor size and version, whole descriptors,
//     every one a runtime range of the map, every runtime range given once, page-aligned and
//     non-overlapping virtual ranges) and records it.
// On top: failure injection (the n-th call of a service fails with a given status, without
// side effects), a log of the calls in order, and hooks that run before a service.
// A service that is not modelled fails the test when called and returns EFI_UNSUPPORTED; so
// does any boot service, protocol member or OutputString called out of turn around the exit.
//
// One FakeFirmware may be alive at a time. The code under test finds it through the system
// table (set the UEFI side's system_table to fw.system_table()).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "efi/efi.h"

namespace fake_efi {

enum class Service {
  AllocatePages,
  FreePages,
  GetMemoryMap,
  AllocatePool,
  FreePool,
  CreateEvent,
  SetTimer,
  WaitForEvent,
  CloseEvent,
  HandleProtocol,
  LocateHandle,
  LocateDevicePath,
  InstallConfigurationTable,
  ExitBootServices,
  Stall,
  DisconnectController,
  LocateProtocol,
  GetVariable,
  SetVirtualAddressMap,
  OutputString,
  ReadKeyStroke,
  // Protocol members. Each protocol model (fake_<subject>.cpp) enters through call(), like
  // the boot services, so failure injection, hooks and the call log cover them too.
  OpenVolume,  // EFI_SIMPLE_FILE_SYSTEM_PROTOCOL
  FileOpen,    // EFI_FILE_PROTOCOL
  FileClose,
  FileRead,
  FileGetInfo,
  LoadFile,      // EFI_LOAD_FILE2_PROTOCOL
  GopQueryMode,  // EFI_GRAPHICS_OUTPUT_PROTOCOL
  GopSetMode,
  GetRNG,          // EFI_RNG_PROTOCOL
  GetEventLog,     // EFI_TCG2_PROTOCOL
  PciGetLocation,  // EFI_PCI_IO_PROTOCOL
  PciConfigRead,
  PciConfigWrite,
  Count
};
const char* service_name(Service service);

// One firmware call as the code under test made it: the arguments in order (pointers and
// handles as their addresses, values widened to 64 bits) and, for a call that names a GUID,
// the GUID itself.
struct Call {
  Service service;
  std::vector<UINT64> args;
  std::optional<EFI_GUID> guid;
};

struct MemoryRegion {
  UINT32 type;
  EFI_PHYSICAL_ADDRESS start;
  UINT64 pages;
  UINT64 attribute;
  EFI_PHYSICAL_ADDRESS end() const { return start + pages * EFI_PAGE_SIZE; }
};

// A memory-map fixture. Conventional regions must lie inside the fake's RAM; other regions
// (MMIO, runtime ranges above 4 GiB, for instance) may lie anywhere outside it and are never
// touched. The map is reported sorted by address unless keep_order is set: then in the
// fixture's order, allocations splitting a region in place.
struct MemoryLayout {
  UINTN descriptor_size;
  UINT32 descriptor_version;
  std::vector<MemoryRegion> regions;
  bool keep_order = false;
};
enum class Flavour { EDK2, UBOOT };
MemoryLayout default_layout(Flavour flavour, EFI_PHYSICAL_ADDRESS ram_base);

struct PoolBlock {
  void* address;
  UINTN size;
  EFI_MEMORY_TYPE type;
};

struct PageRange {
  EFI_PHYSICAL_ADDRESS address;
  UINTN pages;
  EFI_MEMORY_TYPE type;
};

struct TimerSetting {
  EFI_EVENT event;
  EFI_TIMER_DELAY type;
  UINT64 trigger_time;
};

class FakeFirmware {
 public:
  static constexpr UINT64 RAM_SIZE = 128ull << 20;

  explicit FakeFirmware(Flavour flavour = Flavour::EDK2);
  ~FakeFirmware();  // checks for leaks, overruns and events left open
  FakeFirmware(const FakeFirmware&) = delete;
  FakeFirmware& operator=(const FakeFirmware&) = delete;

  EFI_SYSTEM_TABLE* system_table() { return &system_table_; }
  EFI_HANDLE image_handle() const { return image_handle_; }
  EFI_LOADED_IMAGE_PROTOCOL& loaded_image() { return loaded_image_; }
  EFI_HANDLE device_handle() const { return device_handle_; }  // the loaded image's DeviceHandle

  // Memory.
  EFI_PHYSICAL_ADDRESS ram_base() const { return ram_base_; }
  void set_memory_layout(const MemoryLayout& layout);  // before anything is allocated
  void set_descriptor_size(UINTN size) { descriptor_size_ = size; }
  void set_descriptor_version(UINT32 version) { descriptor_version_ = version; }
  UINTN map_key() const { return map_key_; }
  void change_memory_map() { ++map_key_; }  // as if the firmware itself had allocated
  // Changes the regions as the firmware itself might (the key changes too). Regions that hold
  // allocations must stay as they are.
  void edit_memory_map(const std::function<void(std::vector<MemoryRegion>&)>& edit);
  const std::vector<MemoryRegion>& memory_map() const { return regions_; }
  std::vector<PoolBlock> live_pool() const;
  std::vector<PageRange> live_pages() const;
  const PoolBlock* find_pool(const void* address) const;
  // Whether [address, address + size) lies wholly inside one live page range or pool block:
  // where a protocol model may write what the caller asked for.
  bool owns_range(EFI_PHYSICAL_ADDRESS address, UINT64 size) const;
  // Whether the address lies in the fake's RAM (the stack and host memory do not).
  bool in_ram(EFI_PHYSICAL_ADDRESS address) const { return address - ram_base_ < RAM_SIZE; }
  // An allocation (by its start) that may outlive the test: a table handed to the kernel.
  void keep(const void* address) {
    kept_.push_back(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(address));
  }
  void keep(EFI_PHYSICAL_ADDRESS address) { kept_.push_back(address); }
  void allow_leaks() { allow_leaks_ = true; }
  // Pool memory that the firmware hands out by itself (a protocol's answer, a table or log of
  // its own): a block like AllocatePool's, but no call of the code under test, so neither
  // logged nor failed by injection. Null when memory ran out.
  VOID* firmware_pool(EFI_MEMORY_TYPE type, UINTN size);

  // Configuration tables, changed without counting as a firmware call.
  void install_table(const EFI_GUID& guid, void* table);
  void* find_table(const EFI_GUID& guid) const;

  // Handles and protocols. Handles are reported in the order of their creation.
  EFI_HANDLE create_handle();
  void install_protocol(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface);
  void remove_protocol(EFI_HANDLE handle, const EFI_GUID& protocol);
  const std::vector<EFI_HANDLE>& disconnected_controllers() const { return disconnected_; }

  // Simulated time, timers and keys.
  UINT64 now() const { return now_; }
  void push_key(EFI_INPUT_KEY key, UINT64 delay = 0);  // readable from now() + delay on
  size_t open_event_count() const { return events_.size(); }
  const std::vector<TimerSetting>& timer_settings() const { return timer_settings_; }
  const std::vector<UINTN>& stalls() const { return stalls_; }  // microseconds per Stall call
  void remove_con_in();
  void remove_con_out();

  // Console output.
  const std::vector<std::u16string>& output_calls() const { return output_calls_; }
  std::string output_text() const;  // every call, joined, as UTF-8
  void clear_output() { output_calls_.clear(); }

  // Variables. GetVariable returns the attributes with EFI_SUCCESS and with
  // EFI_BUFFER_TOO_SMALL, as the UEFI standard asks; a value may be empty, which no real
  // firmware stores, to show what a caller makes of a read that wrote nothing.
  void set_variable(const std::u16string& name, const EFI_GUID& vendor, UINT32 attributes,
                    std::vector<UINT8> data);

  // The exit and the runtime map. Leaving: ExitBootServices has been called but has not
  // succeeded yet, so boot services may be partly shut down.
  enum class ExitState { BOOT_SERVICES, LEAVING, EXITED };
  ExitState exit_state() const { return exit_state_; }
  bool boot_services_exited() const { return exit_state_ == ExitState::EXITED; }
  // The first ExitBootServices call first runs change (by default: the firmware takes a page
  // of boot-services data), so that a caller's key is stale and the call is refused.
  void refuse_first_exit(std::function<void()> change = nullptr);
  const std::optional<std::vector<EFI_MEMORY_DESCRIPTOR>>& virtual_map() const {
    return virtual_map_;
  }

  // Failure injection and observation. Calls are counted from the moment of arming: nth = 1 is
  // the next call of that service.
  void fail_call(Service service, EFI_STATUS status, unsigned nth = 1, unsigned times = 1);
  void fail_always(Service service, EFI_STATUS status) { fail_call(service, status, 1, ~0u); }
  // Every call of the service for which match holds fails, from now on.
  void fail_when(Service service, std::function<bool(const Call&)> match, EFI_STATUS status) {
    matched_injections_.push_back({service, std::move(match), status});
  }
  void on_call(Service service, std::function<void()> hook) {
    hooks_[service].push_back(std::move(hook));
  }
  unsigned call_count(Service service) const { return calls_[static_cast<int>(service)]; }
  const std::vector<Service>& call_log() const { return call_log_; }
  const std::vector<Call>& calls() const { return call_records_; }  // with their arguments

  // The live firmware, for the slots of protocol models outside this class.
  static FakeFirmware& live();
  // The start of every modelled call: counts and logs it with its arguments, fails the test
  // for a boot service called after the exit, runs the hooks and answers an injected failure
  // (the caller returns that status without side effects) or nullopt (the caller goes on).
  template <typename... A>
  std::optional<EFI_STATUS> call(Service service, const EFI_GUID* guid, A... args) {
    Call record{service, {as_word(args)...}, std::nullopt};
    if (guid != nullptr) record.guid = *guid;
    return begin(std::move(record));
  }

 private:
  friend struct Slots;
  struct Event {
    UINT32 type;
    bool armed = false;
    bool signalled = false;
    UINT64 deadline = 0;
    UINT64 period = 0;
  };
  struct Handle {
    std::vector<std::pair<EFI_GUID, void*>> protocols;
  };
  struct QueuedKey {
    EFI_INPUT_KEY key;
    UINT64 arrival;
  };
  struct Injection {
    Service service;
    EFI_STATUS status;
    unsigned first, last;
  };
  struct MatchedInjection {
    Service service;
    std::function<bool(const Call&)> match;
    EFI_STATUS status;
  };
  struct Variable {
    UINT32 attributes;
    std::vector<UINT8> data;
  };

  template <typename T>
  static UINT64 as_word(T value) {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<UINT64>(value);
    } else {
      return static_cast<UINT64>(value);
    }
  }
  std::optional<EFI_STATUS> begin(Call record);
  void publish_tables();
  void create_key_event();

  // Memory (fake_memory.cpp).
  void map_ram();
  void unmap_ram();
  std::optional<EFI_PHYSICAL_ADDRESS> find_free(EFI_ALLOCATE_TYPE type, UINTN pages,
                                                EFI_PHYSICAL_ADDRESS limit_or_address) const;
  void retype(EFI_PHYSICAL_ADDRESS start, UINT64 pages, UINT32 type);
  void check_memory_at_exit();
  EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                            EFI_PHYSICAL_ADDRESS* memory);
  EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                            UINTN* descriptor_size, UINT32* descriptor_version);
  EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);
  EFI_STATUS free_pool(VOID* buffer);

  // Everything else (fake_services.cpp).
  Handle* find_handle(EFI_HANDLE handle) const;
  void* protocol_of(EFI_HANDLE handle, const EFI_GUID& protocol) const;
  bool has_protocol(EFI_HANDLE handle,
                    const EFI_GUID& protocol) const;  // also with a null interface
  Event* find_event(EFI_EVENT event) const;
  bool is_signalled(Event& event) const;
  EFI_STATUS install_configuration_table(const EFI_GUID* guid, VOID* table);
  EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface);
  EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key,
                           UINTN* size, EFI_HANDLE* buffer);
  EFI_STATUS locate_protocol(const EFI_GUID* protocol, VOID* registration, VOID** interface);
  EFI_STATUS locate_device_path(const EFI_GUID* protocol, const EFI_DEVICE_PATH_PROTOCOL** path,
                                EFI_HANDLE* device);
  EFI_STATUS create_event(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                          EFI_EVENT* event);
  EFI_STATUS set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time);
  EFI_STATUS wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index);
  EFI_STATUS close_event(EFI_EVENT event);
  EFI_STATUS stall(UINTN microseconds);
  EFI_STATUS disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);
  EFI_STATUS exit_boot_services(EFI_HANDLE image, UINTN key);
  EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text);
  EFI_STATUS read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key);
  EFI_STATUS get_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes,
                          UINTN* size, VOID* data);
  EFI_STATUS set_virtual_address_map(UINTN size, UINTN descriptor_size, UINT32 version,
                                     EFI_MEMORY_DESCRIPTOR* map);

  EFI_SYSTEM_TABLE system_table_{};
  EFI_BOOT_SERVICES boot_services_{};
  EFI_RUNTIME_SERVICES runtime_services_{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out_{};
  SIMPLE_TEXT_OUTPUT_MODE con_out_mode_{};
  EFI_LOADED_IMAGE_PROTOCOL loaded_image_{};
  EFI_HANDLE image_handle_ = nullptr;
  EFI_HANDLE device_handle_ = nullptr;
  std::vector<UINT8> device_path_;  // of the device handle
  std::vector<UINT8> file_path_;    // the loaded image's FilePath

  // Memory.
  void* ram_ = nullptr;
  EFI_PHYSICAL_ADDRESS ram_base_ = 0;
  std::vector<MemoryRegion> regions_;
  UINTN descriptor_size_ = 48;
  UINT32 descriptor_version_ = EFI_MEMORY_DESCRIPTOR_VERSION;
  UINTN map_key_ = 1;
  std::map<EFI_PHYSICAL_ADDRESS, PageRange> page_ranges_;
  std::map<EFI_PHYSICAL_ADDRESS, PoolBlock> pool_blocks_;
  std::vector<EFI_PHYSICAL_ADDRESS> kept_;
  bool allow_leaks_ = false;

  std::vector<EFI_CONFIGURATION_TABLE> tables_;
  std::vector<std::unique_ptr<Handle>> handles_;
  std::vector<EFI_HANDLE> disconnected_;

  UINT64 now_ = 0;
  std::map<EFI_EVENT, std::unique_ptr<Event>> events_;
  std::unique_ptr<Event> key_event_;
  std::vector<QueuedKey> keys_;
  std::vector<TimerSetting> timer_settings_;
  std::vector<UINTN> stalls_;

  std::vector<std::u16string> output_calls_;
  std::map<std::pair<std::u16string, std::string>, Variable> variables_;
  ExitState exit_state_ = ExitState::BOOT_SERVICES;
  bool refuse_first_exit_ = false;
  std::function<void()> exit_change_;
  std::optional<std::vector<EFI_MEMORY_DESCRIPTOR>> virtual_map_;

  unsigned calls_[static_cast<int>(Service::Count)] = {};
  std::vector<Service> call_log_;
  std::vector<Call> call_records_;
  std::vector<Injection> injections_;
  std::vector<MatchedInjection> matched_injections_;
  std::map<Service, std::vector<std::function<void()>>> hooks_;
};

}  // namespace fake_efi
