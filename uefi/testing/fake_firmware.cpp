// The tables of the fake firmware, the slots that bounce into the live object, failure
// injection and the checks at the end of a test.
#include "uefi/testing/fake_firmware.h"

#include <gtest/gtest.h>

namespace fake_efi {

namespace {

// Boot and runtime services get no object pointer from their caller, so the slots find the fake
// through this global. The constructor sets it and the destructor clears it.
FakeFirmware* live_firmware = nullptr;

// Returns a reference, so with no live object there is nothing to hand back. The failure is
// recorded first so that the abort has a stated cause.
FakeFirmware& firmware() {
  if (live_firmware == nullptr) {
    ADD_FAILURE() << "firmware service called with no FakeFirmware alive";
    std::abort();
  }
  return *live_firmware;
}

const char16_t FIRMWARE_VENDOR[] = u"Orvik fake firmware";

// A slot of a service that is not modelled: the call fails the test.
template <size_t N>
struct Name {
  // Public, as C++20 asks of a class type used as a template argument. The copied text includes
  // the terminating null, so it can be streamed as a C string.
  char text[N];
  // Not explicit, so that a string literal converts to a Name in a template argument list and N is
  // deduced from it.
  constexpr Name(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

// Declared without a body: a table member that matches neither specialisation below stops the
// build.
template <typename F, Name name>
struct Unmodelled;

template <typename R, typename... A, Name name>
struct Unmodelled<R (*)(A...), name> {
  static R call(A...) {
    ADD_FAILURE() << "fake firmware: " << name.text << " is not modelled";
    // Some slots return nothing, RestoreTPL for one, and others a value that is no EFI_STATUS,
    // such as the EFI_TPL of RaiseTPL; the cast serves the latter.
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return static_cast<R>(EFI_UNSUPPORTED);
    }
  }
};

// A C variadic signature is a type of its own that the specialisation above does not match.
// InstallMultipleProtocolInterfaces needs this one.
template <typename R, typename... A, Name name>
struct Unmodelled<R (*)(A..., ...), name> {
  static R call(A..., ...) {
    ADD_FAILURE() << "fake firmware: " << name.text << " is not modelled";
    return static_cast<R>(EFI_UNSUPPORTED);
  }
};

// The member's name is used twice: decltype takes the signature from it, and # turns it into the
// text of the failure message.
#define UNMODELLED(table, member) table.member = Unmodelled<decltype(table.member), #member>::call

// A device-path node with its 4-byte header, appended to path.
void append_node(std::vector<UINT8>& path, UINT8 type, UINT8 subtype, const void* data,
                 size_t size) {
  // The length field counts the header as well and is stored low byte first. A 16-byte GUID gives
  // 20, stored as 0x14 0x00; a length of 300 would be 0x2C 0x01. The sum has to fit in 16 bits.
  const size_t length = 4 + size;
  path.insert(path.end(),
              {type, subtype, static_cast<UINT8>(length), static_cast<UINT8>(length >> 8)});
  const auto* bytes = static_cast<const UINT8*>(data);
  path.insert(path.end(), bytes, bytes + size);
}

// Code that walks a device path stops at this node, so it must be appended last. It has no data:
// null plus 0 is an empty range, and the node is its 4-byte header.
void append_end(std::vector<UINT8>& path) {
  append_node(path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, nullptr, 0);
}

// The volume the image is loaded from, as a vendor-defined hardware node, and the image's
// file on it, as a file-path media node ("Device Path Protocol" of the UEFI standard).
constexpr UINT8 HW_VENDOR_DP = 0x04;
constexpr EFI_GUID FAKE_VOLUME_GUID = {
    0x6f2c1a3e, 0x0b7d, 0x4e51, {0x9a, 0x40, 0x3c, 0x12, 0x5e, 0x77, 0xd0, 0x21}};
const char16_t IMAGE_FILE_NAME[] = u"\\EFI\\BOOT\\BOOTARM.EFI";

}  // namespace

// The functions that the tables point at, one per modelled service.
struct Slots {
  // The slots share one pattern. f.call() counts and logs the call, runs the hooks and may answer
  // with a status; if it does, the slot returns that status and the model behind it is not run.
  // The test is whether the optional holds a value, so an injected EFI_SUCCESS ends the call too.
  // Slots stands outside the unnamed namespace because FakeFirmware names it as a friend, which
  // opens the private members called here.
  static EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE t, EFI_MEMORY_TYPE m, UINTN n,
                                   EFI_PHYSICAL_ADDRESS* a) {
    auto& f = firmware();
    if (auto s = f.call(Service::AllocatePages, nullptr, t, m, n, a)) return *s;
    return f.allocate_pages(t, m, n, a);
  }
  // An injected failure leaves the pages allocated, so they still count as live until a later call
  // frees them.
  static EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS a, UINTN n) {
    auto& f = firmware();
    if (auto s = f.call(Service::FreePages, nullptr, a, n)) return *s;
    return f.free_pages(a, n);
  }
  static EFI_STATUS get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* ds,
                                   UINT32* dv) {
    auto& f = firmware();
    if (auto s = f.call(Service::GetMemoryMap, nullptr, size, map, key, ds, dv)) return *s;
    return f.get_memory_map(size, map, key, ds, dv);
  }
  static EFI_STATUS allocate_pool(EFI_MEMORY_TYPE t, UINTN size, VOID** b) {
    auto& f = firmware();
    if (auto s = f.call(Service::AllocatePool, nullptr, t, size, b)) return *s;
    return f.allocate_pool(t, size, b);
  }
  static EFI_STATUS free_pool(VOID* b) {
    auto& f = firmware();
    if (auto s = f.call(Service::FreePool, nullptr, b)) return *s;
    return f.free_pool(b);
  }
  static EFI_STATUS create_event(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, VOID* ctx,
                                 EFI_EVENT* e) {
    auto& f = firmware();
    if (auto s = f.call(Service::CreateEvent, nullptr, type, tpl, fn, ctx, e)) return *s;
    return f.create_event(type, tpl, fn, ctx, e);
  }
  static EFI_STATUS set_timer(EFI_EVENT e, EFI_TIMER_DELAY type, UINT64 t) {
    auto& f = firmware();
    if (auto s = f.call(Service::SetTimer, nullptr, e, type, t)) return *s;
    return f.set_timer(e, type, t);
  }
  static EFI_STATUS wait_for_event(UINTN n, EFI_EVENT* e, UINTN* i) {
    auto& f = firmware();
    if (auto s = f.call(Service::WaitForEvent, nullptr, n, e, i)) return *s;
    return f.wait_for_event(n, e, i);
  }
  static EFI_STATUS close_event(EFI_EVENT e) {
    auto& f = firmware();
    if (auto s = f.call(Service::CloseEvent, nullptr, e)) return *s;
    return f.close_event(e);
  }
  // The GUID is passed twice: first to be copied into the record, so that it can be read after the
  // caller's storage is gone, then as a plain address among the arguments. The other slots that
  // take a GUID do the same.
  static EFI_STATUS handle_protocol(EFI_HANDLE h, const EFI_GUID* g, VOID** i) {
    auto& f = firmware();
    if (auto s = f.call(Service::HandleProtocol, g, h, g, i)) return *s;
    return f.handle_protocol(h, g, i);
  }
  static EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE t, const EFI_GUID* g, VOID* k, UINTN* n,
                                  EFI_HANDLE* b) {
    auto& f = firmware();
    if (auto s = f.call(Service::LocateHandle, g, t, g, k, n, b)) return *s;
    return f.locate_handle(t, g, k, n, b);
  }
  static EFI_STATUS locate_device_path(const EFI_GUID* g, const EFI_DEVICE_PATH_PROTOCOL** p,
                                       EFI_HANDLE* d) {
    auto& f = firmware();
    if (auto s = f.call(Service::LocateDevicePath, g, g, p, d)) return *s;
    return f.locate_device_path(g, p, d);
  }
  static EFI_STATUS install_configuration_table(const EFI_GUID* g, VOID* t) {
    auto& f = firmware();
    if (auto s = f.call(Service::InstallConfigurationTable, g, g, t)) return *s;
    return f.install_configuration_table(g, t);
  }
  // The call that succeeds has passed through begin() like the rest, so the state is already
  // LEAVING when the model checks the key.
  static EFI_STATUS exit_boot_services(EFI_HANDLE h, UINTN key) {
    auto& f = firmware();
    if (auto s = f.call(Service::ExitBootServices, nullptr, h, key)) return *s;
    return f.exit_boot_services(h, key);
  }
  static EFI_STATUS stall(UINTN us) {
    auto& f = firmware();
    if (auto s = f.call(Service::Stall, nullptr, us)) return *s;
    return f.stall(us);
  }
  static EFI_STATUS disconnect_controller(EFI_HANDLE c, EFI_HANDLE d, EFI_HANDLE ch) {
    auto& f = firmware();
    if (auto s = f.call(Service::DisconnectController, nullptr, c, d, ch)) return *s;
    return f.disconnect_controller(c, d, ch);
  }
  static EFI_STATUS locate_protocol(const EFI_GUID* g, VOID* r, VOID** i) {
    auto& f = firmware();
    if (auto s = f.call(Service::LocateProtocol, g, g, r, i)) return *s;
    return f.locate_protocol(g, r, i);
  }
  static EFI_STATUS get_variable(const CHAR16* n, const EFI_GUID* g, UINT32* a, UINTN* size,
                                 VOID* d) {
    auto& f = firmware();
    if (auto s = f.call(Service::GetVariable, g, n, g, a, size, d)) return *s;
    return f.get_variable(n, g, a, size, d);
  }
  static EFI_STATUS set_virtual_address_map(UINTN size, UINTN ds, UINT32 dv,
                                            EFI_MEMORY_DESCRIPTOR* m) {
    auto& f = firmware();
    if (auto s = f.call(Service::SetVirtualAddressMap, nullptr, size, ds, dv, m)) return *s;
    return f.set_virtual_address_map(size, ds, dv, m);
  }
  // Console members do receive a self pointer, but it is just logged and passed on; the object
  // still comes from firmware().
  static EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
    auto& f = firmware();
    if (auto s = f.call(Service::OutputString, nullptr, self, text)) return *s;
    return f.output_string(self, text);
  }
  static EFI_STATUS read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key) {
    auto& f = firmware();
    if (auto s = f.call(Service::ReadKeyStroke, nullptr, self, key)) return *s;
    return f.read_key_stroke(self, key);
  }
};

// Indexed by the enumerator's value, so the names must stand in the order of Service. The
// assertion catches a missing or extra name but not two that are swapped. Service::Count is no
// valid argument.
const char* service_name(Service service) {
  // clang-format off
  static const char* const SERVICE_NAMES[] = {
      "AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool", "FreePool",
      "CreateEvent", "SetTimer", "WaitForEvent", "CloseEvent", "HandleProtocol",
      "LocateHandle", "LocateDevicePath", "InstallConfigurationTable", "ExitBootServices",
      "Stall", "DisconnectController", "LocateProtocol", "GetVariable",
      "SetVirtualAddressMap", "OutputString", "ReadKeyStroke", "OpenVolume", "FileOpen",
      "FileClose", "FileRead", "FileGetInfo", "LoadFile", "GopQueryMode", "GopSetMode",
      "GetRNG", "GetEventLog", "PciGetLocation", "PciConfigRead", "PciConfigWrite"};
  // clang-format on
  static_assert(std::size(SERVICE_NAMES) == static_cast<size_t>(Service::Count));
  return SERVICE_NAMES[static_cast<int>(service)];
}

// Registers the object before anything else, then maps the RAM, because default_layout() needs
// ram_base_. The tables are filled next, and the handles are created in the order console input,
// console output, image, device, which is also the order in which they are reported.
FakeFirmware::FakeFirmware(Flavour flavour) {
  if (live_firmware != nullptr) {
    ADD_FAILURE() << "only one FakeFirmware may be alive at a time";
    std::abort();
  }
  live_firmware = this;
  map_ram();
  set_memory_layout(default_layout(flavour, ram_base_));

  EFI_BOOT_SERVICES& bs = boot_services_;
  // The revision holds the major number in the upper 16 bits and ten times the minor one below: (2
  // << 16) | 70 = 0x00020046, which reads as UEFI 2.7.
  bs.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, (2u << 16) | 70, sizeof(EFI_BOOT_SERVICES), 0, 0};
  // The tables start zeroed, so a slot left out here would be a null pointer and crash the test.
  // Filled this way, the call fails with the service's name. A newly modelled service needs its
  // UNMODELLED line replaced by a function of Slots.
  UNMODELLED(bs, RaiseTPL);
  UNMODELLED(bs, RestoreTPL);
  bs.AllocatePages = Slots::allocate_pages;
  bs.FreePages = Slots::free_pages;
  bs.GetMemoryMap = Slots::get_memory_map;
  bs.AllocatePool = Slots::allocate_pool;
  bs.FreePool = Slots::free_pool;
  bs.CreateEvent = Slots::create_event;
  bs.SetTimer = Slots::set_timer;
  bs.WaitForEvent = Slots::wait_for_event;
  UNMODELLED(bs, SignalEvent);
  bs.CloseEvent = Slots::close_event;
  UNMODELLED(bs, CheckEvent);
  UNMODELLED(bs, InstallProtocolInterface);
  UNMODELLED(bs, ReinstallProtocolInterface);
  UNMODELLED(bs, UninstallProtocolInterface);
  bs.HandleProtocol = Slots::handle_protocol;
  UNMODELLED(bs, RegisterProtocolNotify);
  bs.LocateHandle = Slots::locate_handle;
  bs.LocateDevicePath = Slots::locate_device_path;
  bs.InstallConfigurationTable = Slots::install_configuration_table;
  UNMODELLED(bs, LoadImage);
  UNMODELLED(bs, StartImage);
  UNMODELLED(bs, Exit);
  UNMODELLED(bs, UnloadImage);
  bs.ExitBootServices = Slots::exit_boot_services;
  UNMODELLED(bs, GetNextMonotonicCount);
  bs.Stall = Slots::stall;
  UNMODELLED(bs, SetWatchdogTimer);
  UNMODELLED(bs, ConnectController);
  bs.DisconnectController = Slots::disconnect_controller;
  UNMODELLED(bs, OpenProtocol);
  UNMODELLED(bs, CloseProtocol);
  UNMODELLED(bs, OpenProtocolInformation);
  UNMODELLED(bs, ProtocolsPerHandle);
  UNMODELLED(bs, LocateHandleBuffer);
  bs.LocateProtocol = Slots::locate_protocol;
  UNMODELLED(bs, InstallMultipleProtocolInterfaces);
  UNMODELLED(bs, UninstallMultipleProtocolInterfaces);
  UNMODELLED(bs, CalculateCrc32);
  UNMODELLED(bs, CopyMem);
  UNMODELLED(bs, SetMem);
  UNMODELLED(bs, CreateEventEx);

  EFI_RUNTIME_SERVICES& rt = runtime_services_;
  rt.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, (2u << 16) | 70, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  UNMODELLED(rt, GetTime);
  UNMODELLED(rt, SetTime);
  UNMODELLED(rt, GetWakeupTime);
  UNMODELLED(rt, SetWakeupTime);
  rt.SetVirtualAddressMap = Slots::set_virtual_address_map;
  UNMODELLED(rt, ConvertPointer);
  rt.GetVariable = Slots::get_variable;
  UNMODELLED(rt, GetNextVariableName);
  UNMODELLED(rt, SetVariable);
  UNMODELLED(rt, GetNextHighMonotonicCount);
  UNMODELLED(rt, ResetSystem);
  UNMODELLED(rt, UpdateCapsule);
  UNMODELLED(rt, QueryCapsuleCapabilities);
  UNMODELLED(rt, QueryVariableInfo);

  UNMODELLED(con_in_, Reset);
  con_in_.ReadKeyStroke = Slots::read_key_stroke;
  UNMODELLED(con_out_, Reset);
  con_out_.OutputString = Slots::output_string;
  UNMODELLED(con_out_, TestString);
  UNMODELLED(con_out_, QueryMode);
  UNMODELLED(con_out_, SetMode);
  UNMODELLED(con_out_, SetAttribute);
  UNMODELLED(con_out_, ClearScreen);
  UNMODELLED(con_out_, SetCursorPosition);
  UNMODELLED(con_out_, EnableCursor);
  // One text mode, number 0, is offered and current, with a visible cursor at column 0, row 0.
  con_out_mode_ = {1, 0, 0x07, 0, 0, TRUE};
  con_out_.Mode = &con_out_mode_;

  EFI_SYSTEM_TABLE& st = system_table_;
  st.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, (2u << 16) | 70, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  st.FirmwareVendor = const_cast<CHAR16*>(FIRMWARE_VENDOR);
  st.FirmwareRevision = 0x10000;
  st.ConsoleInHandle = create_handle();
  st.ConIn = &con_in_;
  st.ConsoleOutHandle = create_handle();
  st.ConOut = &con_out_;
  // Standard error shares the handle and the protocol of ConOut, so text written to either one
  // arrives in the same recording.
  st.StandardErrorHandle = st.ConsoleOutHandle;
  st.StdErr = &con_out_;
  st.RuntimeServices = &runtime_services_;
  st.BootServices = &boot_services_;
  publish_tables();

  create_key_event();
  image_handle_ = create_handle();
  loaded_image_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loaded_image_.SystemTable = &system_table_;
  // Where the fixture's map puts the loaded image: EfiLoaderCode on EDK2, U-Boot's
  // EfiLoaderData range.
  const UINT64 image_offset = flavour == Flavour::UBOOT ? 0x7000000 : 0x6000000;
  // Both offsets keep the image inside the 128 MiB of RAM: the higher one ends at 0x7000000 +
  // 0x870800 = 0x7870800, below 0x8000000.
  loaded_image_.ImageBase = reinterpret_cast<VOID*>(ram_base_ + image_offset);
  loaded_image_.ImageSize = 0x870800;
  loaded_image_.ImageCodeType = EfiLoaderCode;
  loaded_image_.ImageDataType = EfiLoaderData;
  // Registered by address, so the fields set further down, and changes a test makes through
  // loaded_image(), show in the protocol as well.
  install_protocol(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image_);

  device_handle_ = create_handle();
  append_node(device_path_, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, &FAKE_VOLUME_GUID,
              sizeof FAKE_VOLUME_GUID);
  append_end(device_path_);
  // The pointer is taken after both nodes are in place, since appending may move the vector's
  // bytes. device_path_ must not grow from here on.
  install_protocol(device_handle_, EFI_DEVICE_PATH_PROTOCOL_GUID, device_path_.data());
  // sizeof counts the terminating null, which a file-path node carries: 22 characters make 44
  // bytes, and the node's length is 48.
  append_node(file_path_, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, IMAGE_FILE_NAME,
              sizeof IMAGE_FILE_NAME);
  append_end(file_path_);
  loaded_image_.DeviceHandle = device_handle_;
  // As with the device path, data() is read after the last append.
  loaded_image_.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(file_path_.data());
}

// The memory check needs the RAM still mapped, so it comes before unmap_ram(). The global is
// cleared last, which lets the next test build its own fake. The key event is held apart from
// events_ and is not reported as left open.
FakeFirmware::~FakeFirmware() {
  for (const auto& [handle, event] : events_) {
    ADD_FAILURE() << "event " << handle << " was never closed";
  }
  check_memory_at_exit();
  events_.clear();
  unmap_ram();
  live_firmware = nullptr;
}

// Protocol models in other source files cannot reach firmware() in the unnamed namespace; this
// gives them the same object and the same abort when there is none.
FakeFirmware& FakeFirmware::live() { return firmware(); }

// Decides a call in a fixed order: count and log, refuse it if it is out of turn, advance the exit
// state, run the hooks, then look for an injected status. Refused calls are therefore in the log
// too, but run no hook.
std::optional<EFI_STATUS> FakeFirmware::begin(Call record) {
  // Copied out because record is moved into the log below.
  const Service service = record.service;
  // The number of this call, counted from 1. Being a local copy, it does not shift when a hook
  // calls the same service again.
  const unsigned n = ++calls_[static_cast<int>(service)];
  call_log_.push_back(service);
  call_records_.push_back(std::move(record));
  const size_t record_index = call_records_.size() - 1;  // hooks may make calls of their own
  // The UEFI specification lets a loader call nothing but GetMemoryMap (and ExitBootServices
  // again) once ExitBootServices has been called, since the firmware may have shut boot
  // services down in part; after a successful exit only runtime services remain.
  const bool runtime_service =
      service == Service::GetVariable || service == Service::SetVirtualAddressMap;
  if (exit_state_ == ExitState::EXITED && !runtime_service) {
    ADD_FAILURE() << service_name(service) << " called after ExitBootServices";
    return EFI_UNSUPPORTED;
  }
  // GetMemoryMap stays allowed so that the caller can fetch a fresh key and try the exit again.
  if (exit_state_ == ExitState::LEAVING && service != Service::GetMemoryMap &&
      service != Service::ExitBootServices) {
    ADD_FAILURE() << service_name(service) << " called after a failed ExitBootServices";
    return EFI_UNSUPPORTED;
  }
  // Comes before the injections, so an ExitBootServices that fails by injection still moves the
  // state to LEAVING and limits what may follow, as a real refusal would.
  if (service == Service::ExitBootServices && exit_state_ == ExitState::BOOT_SERVICES) {
    exit_state_ = ExitState::LEAVING;
  }
  // Hooks run before the injections are searched, so a fail_when() armed inside a hook can hit
  // this very call. A fail_call() armed there cannot, since this call is already counted.
  for (auto& hook : hooks_[service]) hook();
  // Counted injections go before matched ones, and within a list the one armed first wins. Both
  // ends of the range are included.
  for (const auto& injection : injections_) {
    if (injection.service == service && n >= injection.first && n <= injection.last) {
      return injection.status;
    }
  }
  // The record is looked up by index because calls made by a hook may have grown call_records_ and
  // moved its elements; a reference taken earlier could dangle.
  for (const auto& injection : matched_injections_) {
    if (injection.service == service && injection.match(call_records_[record_index]))
      return injection.status;
  }
  return std::nullopt;
}

void FakeFirmware::fail_call(Service service, EFI_STATUS status, unsigned nth, unsigned times) {
  // Turns the relative position into an absolute call number. After 3 calls, nth = 2 and times = 2
  // give first = 5 and last = 6, so the next call passes and the two after it fail.
  const unsigned first = call_count(service) + nth;
  // ~0u stands for no end and is kept as it is, since adding first to it would wrap to a small
  // number. With times = 0, last falls just below first and no call matches.
  const unsigned last = times == ~0u ? ~0u : first + times - 1;
  injections_.push_back({service, status, first, last});
}

}  // namespace fake_efi
