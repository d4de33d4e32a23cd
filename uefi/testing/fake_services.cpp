// The fake firmware's configuration tables, handles and protocols, events and timers, console,
// variables and exit from boot services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/utf8_test_util.h"

namespace fake_efi {

namespace {

// Takes the GUID's 16 raw bytes, zero bytes included, because the length is passed explicitly. The
// result is half of the key in variables_.
std::string guid_key(const EFI_GUID& guid) {
  return std::string(reinterpret_cast<const char*>(&guid), 16);
}

// Sums the node lengths up to the end node, which is not counted, so the result is also the offset
// of the end node. The path must have an end node, since nothing else stops the walk.
size_t device_path_size(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const auto* p = reinterpret_cast<const UINT8*>(path);
  size_t size = 0;
  while (!is_device_path_end(*reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p + size))) {
    size += device_path_node_length(*reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p + size));
  }
  return size;
}

// Whether `path` begins with every node of `prefix` (its end node excluded).
bool path_starts_with(const EFI_DEVICE_PATH_PROTOCOL* path,
                      const EFI_DEVICE_PATH_PROTOCOL* prefix) {
  const auto* p = reinterpret_cast<const UINT8*>(path);
  const auto* q = reinterpret_cast<const UINT8*>(prefix);
  for (;;) {
    const auto& qn = *reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(q);
    if (is_device_path_end(qn)) return true;
    const auto& pn = *reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p);
    const UINT16 length = device_path_node_length(qn);
    // The lengths are compared first, so that memcmp reads no more than the node of `path` holds.
    if (is_device_path_end(pn) || device_path_node_length(pn) != length ||
        std::memcmp(p, q, length) != 0) {
      return false;
    }
    p += length;
    q += length;
  }
}

}  // namespace

// Configuration tables.

void FakeFirmware::publish_tables() {
  // The system table points straight into the vector's storage, which moves when the vector grows.
  // Each change to tables_ must therefore be followed by this call, or the pointer and the count
  // go stale.
  system_table_.NumberOfTableEntries = tables_.size();
  system_table_.ConfigurationTable = tables_.empty() ? nullptr : tables_.data();
}

// Keeps at most one entry per GUID: a known GUID gets the new pointer, a null table removes the
// entry, and a null table for an unknown GUID changes nothing. The map key is left alone, unlike
// in install_configuration_table.
void FakeFirmware::install_table(const EFI_GUID& guid, void* table) {
  auto it =
      std::find_if(tables_.begin(), tables_.end(), [&](auto& t) { return t.VendorGuid == guid; });
  if (it != tables_.end()) {
    if (table == nullptr)
      tables_.erase(it);
    else
      it->VendorTable = table;
  } else if (table != nullptr) {
    tables_.push_back({guid, table});
  }
  publish_tables();
}

void* FakeFirmware::find_table(const EFI_GUID& guid) const {
  for (const auto& t : tables_) {
    if (t.VendorGuid == guid) return t.VendorTable;
  }
  return nullptr;
}

EFI_STATUS FakeFirmware::install_configuration_table(const EFI_GUID* guid, VOID* table) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  // A null table asks for removal, which needs an existing entry. install_table would ignore the
  // missing one silently, so it is caught here.
  if (table == nullptr && find_table(*guid) == nullptr) return EFI_NOT_FOUND;
  install_table(*guid, table);
  // A key obtained before this point no longer passes the check in exit_boot_services.
  ++map_key_;  // the firmware reallocates its table array
  return EFI_SUCCESS;
}

// Handles and protocols.

EFI_HANDLE FakeFirmware::create_handle() {
  // The handle given out is the address of the heap object, so it stays valid when handles_ grows.
  handles_.push_back(std::make_unique<Handle>());
  return handles_.back().get();
}

// Compares addresses without following `handle`, so a made-up value gives null instead of being
// dereferenced.
FakeFirmware::Handle* FakeFirmware::find_handle(EFI_HANDLE handle) const {
  for (const auto& h : handles_) {
    if (h.get() == handle) return h.get();
  }
  return nullptr;
}

// Null can mean an unknown handle, a missing protocol, or a protocol installed with a null
// interface. has_protocol tells the last case from the others.
void* FakeFirmware::protocol_of(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  const Handle* h = find_handle(handle);
  if (h == nullptr) return nullptr;
  for (const auto& [guid, interface] : h->protocols) {
    if (guid == protocol) return interface;
  }
  return nullptr;
}

bool FakeFirmware::has_protocol(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  const Handle* h = find_handle(handle);
  return h != nullptr && std::any_of(h->protocols.begin(), h->protocols.end(),
                                     [&](const auto& p) { return p.first == protocol; });
}

void FakeFirmware::install_protocol(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface) {
  Handle* h = find_handle(handle);
  if (h == nullptr) {
    ADD_FAILURE() << "install_protocol on an unknown handle";
    return;
  }
  // Removing first keeps one interface per GUID on a handle, so installing again replaces the old
  // one.
  remove_protocol(handle, protocol);
  h->protocols.push_back({protocol, interface});
}

void FakeFirmware::remove_protocol(EFI_HANDLE handle, const EFI_GUID& protocol) {
  Handle* h = find_handle(handle);
  if (h == nullptr) return;
  std::erase_if(h->protocols, [&](auto& p) { return p.first == protocol; });
}

EFI_STATUS FakeFirmware::handle_protocol(EFI_HANDLE handle, const EFI_GUID* protocol,
                                         VOID** interface) {
  if (interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (handle == nullptr || protocol == nullptr || find_handle(handle) == nullptr)
    return EFI_INVALID_PARAMETER;
  for (const auto& [guid, found] : find_handle(handle)->protocols) {
    if (guid == *protocol) {
      *interface = found;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS FakeFirmware::locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID*,
                                       UINTN* size, EFI_HANDLE* buffer) {
  if (size == nullptr || (type == ByProtocol && protocol == nullptr)) return EFI_INVALID_PARAMETER;
  if (type != AllHandles && type != ByProtocol) {
    ADD_FAILURE() << "LocateHandle search type " << type << " is not modelled";
    return EFI_UNSUPPORTED;
  }
  std::vector<EFI_HANDLE> found;
  for (const auto& h : handles_) {
    // The short circuit matters: with AllHandles, `protocol` may be null and must not be
    // dereferenced.
    if (type == AllHandles || has_protocol(h.get(), *protocol)) found.push_back(h.get());
  }
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  if (found.empty()) {
    *size = 0;
    return EFI_NOT_FOUND;
  }
  // The size is checked before the buffer, so a caller can ask with a size of 0 and a null buffer
  // and learn the size needed. With three handles of 8 bytes each, it gets EFI_BUFFER_TOO_SMALL
  // and 24.
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::copy(found.begin(), found.end(), buffer);
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::locate_protocol(const EFI_GUID* protocol, VOID*, VOID** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto& h : handles_) {
    // The first handle in creation order wins. An entry with a null interface is passed over.
    if (void* found = protocol_of(h.get(), *protocol)) {
      *interface = found;
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

// The handle with the protocol whose device path is the longest prefix of *path; *path is
// moved past that prefix.
EFI_STATUS FakeFirmware::locate_device_path(const EFI_GUID* protocol,
                                            const EFI_DEVICE_PATH_PROTOCOL** path,
                                            EFI_HANDLE* device) {
  if (protocol == nullptr || path == nullptr || *path == nullptr || device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE best = nullptr;
  size_t best_size = 0;
  for (const auto& h : handles_) {
    // A candidate needs both the protocol asked for and a device path of its own.
    if (protocol_of(h.get(), *protocol) == nullptr) continue;
    const auto* own = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
        protocol_of(h.get(), EFI_DEVICE_PATH_PROTOCOL_GUID));
    if (own == nullptr || !path_starts_with(*path, own)) continue;
    const size_t size = device_path_size(own);
    // Testing best as well as the size lets a path of only an end node (size 0) match when nothing
    // longer does. On equal sizes the earlier handle stays. For example, prefixes of 12 and 30
    // bytes select the second, and *path then moves on by 30.
    if (best == nullptr || size > best_size) {
      best = h.get();
      best_size = size;
    }
  }
  if (best == nullptr) return EFI_NOT_FOUND;
  *device = best;
  *path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(*path) +
                                                            best_size);
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::disconnect_controller(EFI_HANDLE controller, EFI_HANDLE, EFI_HANDLE) {
  if (find_handle(controller) == nullptr) return EFI_INVALID_PARAMETER;
  // Only records the request for the tests; the protocols on the handle stay, and the driver and
  // child arguments are ignored.
  disconnected_.push_back(controller);
  return EFI_SUCCESS;
}

// Events, timers and keys.

void FakeFirmware::create_key_event() {
  key_event_ = std::make_unique<Event>();
  // The type lacks EVT_TIMER, so set_timer rejects this event. It is also kept outside events_, so
  // close_event does not find it and the timer loops in wait_for_event do not visit it.
  key_event_->type = EVT_NOTIFY_WAIT;
  con_in_.WaitForKey = key_event_.get();
}

FakeFirmware::Event* FakeFirmware::find_event(EFI_EVENT event) const {
  if (event == key_event_.get()) return key_event_.get();
  auto it = events_.find(event);
  return it == events_.end() ? nullptr : it->second.get();
}

bool FakeFirmware::is_signalled(Event& event) const {
  // The key event has no stored state: it counts as signalled for as long as the key at the front
  // has arrived and has not been read.
  if (&event == key_event_.get()) return !keys_.empty() && keys_.front().arrival <= now_;
  return event.signalled;
}

void FakeFirmware::push_key(EFI_INPUT_KEY key, UINT64 delay) {
  // The delay counts from the current fake time, in the clock's units of 100 ns. Keys keep the
  // order of the pushes and only the front one is looked at, so a later key with a shorter delay
  // still waits behind it.
  keys_.push_back({key, now_ + delay});
}

void FakeFirmware::remove_con_in() {
  system_table_.ConIn = nullptr;
  system_table_.ConsoleInHandle = nullptr;
}

void FakeFirmware::remove_con_out() {
  system_table_.ConOut = nullptr;
  system_table_.ConsoleOutHandle = nullptr;
  system_table_.StdErr = nullptr;
  system_table_.StandardErrorHandle = nullptr;
}

EFI_STATUS FakeFirmware::create_event(UINT32 type, EFI_TPL, EFI_EVENT_NOTIFY, VOID*,
                                      EFI_EVENT* event) {
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  if (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    ADD_FAILURE() << "events with notify functions are not modelled";
    return EFI_UNSUPPORTED;
  }
  auto record = std::make_unique<Event>();
  record->type = type;
  *event = record.get();
  // std::move is only a cast here, so record.get() still yields the key; the map entry takes
  // ownership in the assignment after that. The event's address serves as its EFI_EVENT value.
  events_[record.get()] = std::move(record);
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time) {
  Event* e = find_event(event);
  if (e == nullptr || !(e->type & EVT_TIMER) || type > TimerRelative) return EFI_INVALID_PARAMETER;
  // Accepted settings are logged, cancellations included; rejected ones are not.
  timer_settings_.push_back({event, type, trigger_time});
  // Setting a timer replaces its earlier deadline and period but leaves a pending signal in place.
  // A periodic timer with a trigger time of 0 gets period 0 and so fires once.
  e->armed = type != TimerCancel;
  e->deadline = now_ + trigger_time;
  e->period = type == TimerPeriodic ? trigger_time : 0;
  return EFI_SUCCESS;
}

// Waits on the fake clock, not in real time: each pass looks for a signalled event and, if there
// is none, jumps the clock to the next deadline or key arrival and fires the timers due by then.
// When several events are signalled, the lowest index is reported.
EFI_STATUS FakeFirmware::wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index) {
  if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  for (;;) {
    bool key_awaited = false;
    for (UINTN i = 0; i < count; ++i) {
      Event* e = find_event(events[i]);
      if (e == nullptr) {
        ADD_FAILURE() << "WaitForEvent on an unknown event";
        return EFI_INVALID_PARAMETER;
      }
      if (is_signalled(*e)) {
        // Consumes the signal of an ordinary event. It has no effect on the key event, which stays
        // signalled until read_key_stroke takes the key.
        e->signalled = false;
        *index = i;
        return EFI_SUCCESS;
      }
      // A key arrival may move the clock only if the caller waits for keys.
      key_awaited |= e == key_event_.get();
    }
    // Move the clock on to the next moment at which something happens.
    std::optional<UINT64> next;
    for (auto& [handle, e] : events_) {
      // Armed timers that the caller does not wait for count too. They are signalled when their
      // time comes, and the loop goes on.
      if (e->armed && (!next || e->deadline < *next)) next = e->deadline;
    }
    if (key_awaited && !keys_.empty() && (!next || keys_.front().arrival < *next))
      next = keys_.front().arrival;
    // With no timer armed and no awaited key queued, no later pass could differ, so the test fails
    // here instead of hanging.
    if (!next) {
      ADD_FAILURE() << "WaitForEvent would wait forever";
      return EFI_UNSUPPORTED;
    }
    // A deadline may already lie in the past after a stall, and the clock must not run backwards:
    // with now_ at 50 and a deadline of 30, it stays at 50.
    now_ = std::max(now_, *next);
    for (auto& [handle, e] : events_) {
      if (e->armed && e->deadline <= now_) {
        e->signalled = true;
        // A one-shot timer is disarmed. A periodic one moves on by one period from its old
        // deadline, not from now_: with period 100, deadline 100 and now_ 250, the next deadline
        // is 200, so missed ticks are delivered one per wait.
        e->armed = e->period != 0;
        e->deadline += e->period;
      }
    }
  }
}

EFI_STATUS FakeFirmware::close_event(EFI_EVENT event) {
  if (events_.erase(event) == 0) {
    ADD_FAILURE() << "CloseEvent of an unknown event";
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::stall(UINTN microseconds) {
  stalls_.push_back(microseconds);
  // The clock counts in units of 100 ns, as SetTimer does, so a stall of 5 microseconds adds 50.
  // Timers that fall due meanwhile are signalled by the next wait_for_event that has to move the
  // clock.
  now_ += static_cast<UINT64>(microseconds) * 10;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key) {
  if (self != &con_in_ || key == nullptr) return EFI_INVALID_PARAMETER;
  // Does not advance the clock: a key pushed with a delay becomes readable only after a stall or a
  // wait has passed its arrival.
  if (keys_.empty() || keys_.front().arrival > now_) return EFI_NOT_READY;
  *key = keys_.front().key;
  keys_.erase(keys_.begin());
  return EFI_SUCCESS;
}

// Console output.

EFI_STATUS FakeFirmware::output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
  if (self != &con_out_ || text == nullptr) return EFI_INVALID_PARAMETER;
  // Each call is kept as its own string, so tests can see how the text was split.
  output_calls_.emplace_back(text);
  return EFI_SUCCESS;
}

std::string FakeFirmware::output_text() const {
  std::u16string all;
  // The calls are joined before decoding, so a surrogate pair split between two calls still gives
  // one character.
  for (const auto& call : output_calls_) all += call;
  std::string out;
  for (size_t i = 0; i < all.size(); ++i) {
    uint32_t code = all[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < all.size() && all[i + 1] >= 0xDC00 &&
        all[i + 1] <= 0xDFFF) {
      // Combines a surrogate pair and skips its second unit: 0xD83D 0xDE00 gives 0x10000 + 0xF400
      // + 0x200 = 0x1F600. An unpaired surrogate goes to append_utf8 as it is.
      code = 0x10000 + ((code - 0xD800) << 10) + (all[++i] - 0xDC00);
    }
    append_utf8(out, code);
  }
  return out;
}

// Variables.

void FakeFirmware::set_variable(const std::u16string& name, const EFI_GUID& vendor,
                                UINT32 attributes, std::vector<UINT8> data) {
  // The name and vendor together identify a variable; setting the same pair again replaces both
  // attributes and data.
  variables_[{name, guid_key(vendor)}] = {attributes, std::move(data)};
}

EFI_STATUS FakeFirmware::get_variable(const CHAR16* name, const EFI_GUID* vendor,
                                      UINT32* attributes, UINTN* size, VOID* data) {
  if (name == nullptr || vendor == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  auto it = variables_.find({std::u16string(name), guid_key(*vendor)});
  if (it == variables_.end()) return EFI_NOT_FOUND;
  const auto& value = it->second.data;
  // As in locate_handle, the size comes first, so a null buffer with size 0 learns the size
  // needed. The attributes are reported in this case too.
  if (*size < value.size()) {
    *size = value.size();
    if (attributes != nullptr) *attributes = it->second.attributes;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr && !value.empty()) return EFI_INVALID_PARAMETER;
  std::copy(value.begin(), value.end(), static_cast<UINT8*>(data));
  *size = value.size();
  if (attributes != nullptr) *attributes = it->second.attributes;
  return EFI_SUCCESS;
}

// The exit and the runtime map.

void FakeFirmware::refuse_first_exit(std::function<void()> change) {
  refuse_first_exit_ = true;
  exit_change_ = std::move(change);
}

EFI_STATUS FakeFirmware::exit_boot_services(EFI_HANDLE image, UINTN key) {
  if (refuse_first_exit_) {
    // Cleared before the change runs, so only one exit is refused.
    refuse_first_exit_ = false;
    if (exit_change_) {
      exit_change_();
    } else if (const auto page = find_free(AllocateAnyPages, 1, 0)) {
      retype(*page, 1, EfiBootServicesData);  // the firmware's own, never freed by the caller
    }
    // Makes the caller's current key stale, so the check below fails and the caller has to fetch
    // the memory map again before its next attempt.
    ++map_key_;
  }
  if (image != image_handle_ || key != map_key_) return EFI_INVALID_PARAMETER;
  exit_state_ = ExitState::EXITED;
  return EFI_SUCCESS;
}

// The map is checked the way the UEFI specification describes SetVirtualAddressMap's
// arguments: descriptors of the size and version that GetMemoryMap reported, each one a
// runtime range of the memory map (EFI_INVALID_PARAMETER otherwise), and every runtime range
// of the map given a virtual address (EFI_NO_MAPPING otherwise). Virtual ranges must be whole
// pages that do not overlap.
EFI_STATUS FakeFirmware::set_virtual_address_map(UINTN size, UINTN descriptor_size, UINT32 version,
                                                 EFI_MEMORY_DESCRIPTOR* map) {
  // The map is accepted once, and only after the exit. A rejected attempt leaves virtual_map_
  // unset, so another may follow.
  if (exit_state_ != ExitState::EXITED || virtual_map_) return EFI_UNSUPPORTED;
  if (descriptor_size != descriptor_size_ || version != descriptor_version_ || map == nullptr ||
      size % descriptor_size != 0) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> copy;
  for (UINTN offset = 0; offset < size; offset += descriptor_size) {
    EFI_MEMORY_DESCRIPTOR d;
    // Steps by descriptor_size but copies only the struct, since the reported size may be larger
    // than the struct.
    std::memcpy(&d, reinterpret_cast<const UINT8*>(map) + offset, sizeof d);
    const bool in_map = std::any_of(regions_.begin(), regions_.end(), [&](const MemoryRegion& r) {
      return (r.attribute & EFI_MEMORY_RUNTIME) && r.type == d.Type && r.start == d.PhysicalStart &&
             r.pages == d.NumberOfPages && r.attribute == d.Attribute;
    });
    if (!in_map || d.VirtualStart % EFI_PAGE_SIZE != 0) return EFI_INVALID_PARAMETER;
    for (const auto& other : copy) {
      if (other.PhysicalStart == d.PhysicalStart) return EFI_INVALID_PARAMETER;  // given twice
      // Half-open ranges, so neighbours may touch: one page at 0x1000 ends at 0x2000, where the
      // next may begin.
      if (d.VirtualStart < other.VirtualStart + other.NumberOfPages * EFI_PAGE_SIZE &&
          other.VirtualStart < d.VirtualStart + d.NumberOfPages * EFI_PAGE_SIZE) {
        return EFI_INVALID_PARAMETER;
      }
    }
    copy.push_back(d);
  }
  // The loop above showed that each descriptor belongs to a runtime region; this one shows the
  // reverse, that no runtime region was left out. An empty map therefore passes only if there are
  // no runtime regions.
  for (const auto& r : regions_) {
    if (!(r.attribute & EFI_MEMORY_RUNTIME)) continue;
    if (std::none_of(copy.begin(), copy.end(),
                     [&](auto& d) { return d.PhysicalStart == r.start; })) {
      return EFI_NO_MAPPING;
    }
  }
  virtual_map_ = std::move(copy);
  return EFI_SUCCESS;
}

}  // namespace fake_efi
