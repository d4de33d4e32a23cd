#include "uefi/handoff/tpm_event_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi/guids.h"
#include "efi/tcg2.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"
#include "uefi/handoff/test/tcg_log_builder.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/fake_tcg2.h"
#include "uefi/testing/guarded_buffer_test_util.h"
#include "uefi/testing/live_firmware.h"

namespace {

using fake_efi::FakeTcg2;
using fake_efi::Service;
using namespace tcg_log;

constexpr EFI_TCG2_EVENT_LOG_FORMAT TCG_1_2 = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
constexpr EFI_TCG2_EVENT_LOG_FORMAT TCG_2 = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
const Algorithm SHA1 = {TPM_ALG_SHA1, 20};
const Algorithm SHA256 = {TPM_ALG_SHA256, 32};

uint32_t measure(const Bytes& event, const Bytes& header) {
  return tcg2_event_length(event.data(), static_cast<uint32_t>(event.size()), header.data(),
                           static_cast<uint32_t>(header.size()));
}

// A usual event of a SHA-1 and SHA-256 log: two digests, SHA-1 (20 bytes) and SHA-256
// (32 bytes), and 10 bytes of data: 12 + 22 + 34 + 4 + 10.
Bytes example_event() { return event2(7, EV_EFI_ACTION, {SHA1, SHA256}, 10); }

TEST(Tcg2EventLength, Measures) {
  const Bytes header = spec_id_header(SHA1_SHA256);
  EXPECT_EQ(measure(example_event(), header), 82u);
  EXPECT_EQ(measure(event2(0, EV_SEPARATOR, {SHA256, SHA1}, 4), header), 12u + 34 + 22 + 4 + 4)
      << "digests in any order";
  EXPECT_EQ(measure(event2(0, 0, {SHA1, SHA256}, 3), header), 75u) << "EventType 0 with data";
  EXPECT_EQ(measure(event2(0, EV_SEPARATOR, {SHA1, SHA256}, 0), header), 72u) << "no data";
  EXPECT_EQ(measure(event2(0, 0, {SHA1, SHA256}, 0), header), 0u)
      << "EventType and EventSize both 0";
  EXPECT_EQ(measure(event2(0, EV_SEPARATOR, {SHA1}, 4), header), 0u)
      << "fewer digests than algorithms";
  EXPECT_EQ(measure(event2(0, EV_SEPARATOR, {SHA1, SHA256, SHA1}, 4), header), 0u)
      << "more digests";
  EXPECT_EQ(measure(event2(0, EV_SEPARATOR, {SHA1, {TPM_ALG_SHA384, 48}}, 4), header), 0u)
      << "an algorithm missing from the header's table";

  // The first entry of an algorithm wins.
  const Bytes twice = spec_id_header({{TPM_ALG_SHA1, 20}, {TPM_ALG_SHA1, 32}});
  EXPECT_EQ(measure(event2(0, EV_SEPARATOR, {SHA1, SHA1}, 1), twice), 12u + 22 + 22 + 4 + 1);
  // A digest of size 0 is still an algorithm ID to step over.
  const Bytes empty_digest = spec_id_header({{0x0010, 0}});
  EXPECT_EQ(measure(event2(0, EV_SEPARATOR, {{0x0010, 0}}, 1), empty_digest), 12u + 2 + 4 + 1);
}

// Everything but the header's identity measures 0; vendor bytes after the table do not matter.
TEST(Tcg2EventLength, HeaderMustBeASpecIdEvent) {
  struct Case {
    const char* what;
    size_t offset;  // in the header
    uint32_t value;
    uint32_t length;
  };
  const Case cases[] = {
      {"PCR 1", 0, 1, 0},
      {"EventType EV_POST_CODE", 4, EV_POST_CODE, 0},
      {"a non-zero digest byte", 8 + 19, 0x01, 0},
      {"another signature", 32 + 14, '4', 0},  // "Spec ID Event04"
      {"a signature without its NUL", 32 + 15, 'x', 0},
      {"no algorithms", 56, 0, 0},
      {"a table running past its event data", 28, 28 + 2 * 4 - 1, 0},
      {"event data shorter than the Spec ID fields", 28, 27, 0},
      {"event data exactly up to the table", 28, 28 + 2 * 4, 82},
      {"fewer algorithms than listed: the event must match the count", 56, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes header = spec_id_header(SHA1_SHA256, 5);
    if (c.offset == 8 + 19 || c.offset == 32 + 14 || c.offset == 32 + 15) {
      header[c.offset] = static_cast<uint8_t>(c.value);
    } else {
      put_u32_at(header, c.offset, c.value);
    }
    EXPECT_EQ(measure(example_event(), header), c.length);
  }
  EXPECT_EQ(measure(example_event(), spec_id_header(SHA1_SHA256, 200)), 82u) << "vendor bytes";
}

// A table of n algorithms needs 28 + 4n bytes of event data; one algorithm more than the data
// can list makes the header invalid, however large the count.
TEST(Tcg2EventLength, AlgorithmCountBoundedByTheHeadersData) {
  Bytes header = spec_id_header({{0x0001, 1}, {0x0002, 1}, {0x0003, 1}}, 0);
  const Bytes event = event2(0, EV_SEPARATOR, {{0x0001, 1}, {0x0002, 1}, {0x0003, 1}}, 0);
  EXPECT_EQ(measure(event, header), 12u + 9 + 4);
  // The vendor-size byte gives room for no fourth entry.
  put_u32_at(header, 56, 4);
  EXPECT_EQ(measure(event2(0, EV_SEPARATOR, {{1, 1}, {2, 1}, {3, 1}, {0, 1}}, 0), header), 0u);
  put_u32_at(header, 56, 0x40000000);
  EXPECT_EQ(measure(event, header), 0u);
}

// Reads stop before a bound: an event or header cut anywhere short of its end measures 0, and
// nothing past the cut is read (the bytes sit right before an inaccessible page).
TEST(Tcg2EventLength, CutShortAnywhere) {
  const Bytes header = spec_id_header(SHA1_SHA256, 3);
  const Bytes event = example_event();
  GuardedBuffer header_room(header.size()), event_room(event.size());
  const auto* whole_header =
      static_cast<const uint8_t*>(header_room.place(header.data(), header.size()));

  for (size_t n = 0; n <= event.size(); ++n) {
    SCOPED_TRACE(testing::Message() << "event cut to " << n << " bytes");
    const auto* cut = static_cast<const uint8_t*>(event_room.place(event.data(), n));
    EXPECT_EQ(tcg2_event_length(cut, static_cast<uint32_t>(n), whole_header,
                                static_cast<uint32_t>(header.size())),
              n == event.size() ? 82u : 0u);
  }
  const auto* whole_event =
      static_cast<const uint8_t*>(event_room.place(event.data(), event.size()));
  for (size_t n = 0; n <= header.size(); ++n) {
    SCOPED_TRACE(testing::Message() << "header cut to " << n << " bytes");
    const auto* cut = static_cast<const uint8_t*>(header_room.place(header.data(), n));
    EXPECT_EQ(tcg2_event_length(whole_event, static_cast<uint32_t>(event.size()), cut,
                                static_cast<uint32_t>(n)),
              n == header.size() ? 82u : 0u);
  }
}

// Sizes that would wrap a 32-bit position measure 0 instead of a small, wrong length.
TEST(Tcg2EventLength, SizesThatWouldWrap) {
  const Bytes header = spec_id_header(SHA1_SHA256);
  GuardedBuffer room(256);
  // 0xFFFFFFEA would wrap the position after the data to 50.
  for (uint32_t event_size : {0xFFFFFFFFu, 0xFFFFFFEAu, 0x80000000u, 11u}) {
    SCOPED_TRACE(testing::Message() << "EventSize " << event_size);
    Bytes event = example_event();
    put_u32_at(event, 12 + 22 + 34, event_size);  // one byte more than there is, at least
    const auto* placed = static_cast<const uint8_t*>(room.place(event.data(), event.size()));
    EXPECT_EQ(tcg2_event_length(placed, static_cast<uint32_t>(event.size()), header.data(),
                                static_cast<uint32_t>(header.size())),
              0u);
  }
  // A header whose EventSize would wrap past its room.
  Bytes wrapping = header;
  put_u32_at(wrapping, 28, 0xFFFFFFF0u);
  EXPECT_EQ(measure(example_event(), wrapping), 0u);
}

TEST(FinalEventsLength, LeadingMeasurableEvents) {
  const Bytes header = spec_id_header(SHA1_SHA256);
  const Bytes a = event2(0, EV_SEPARATOR, {SHA1, SHA256}, 5);   // 77 bytes
  const Bytes b = event2(1, EV_EFI_ACTION, {SHA1, SHA256}, 9);  // 81 bytes
  const Bytes blank = event2(0, 0, {SHA1, SHA256}, 0);          // cannot be measured
  struct Case {
    const char* what;
    Bytes table;
    uint32_t length;
  };
  const Case cases[] = {
      {"three events", final_events(3, {a, b, a}), 77 + 81 + 77},
      {"the second of three is blank", final_events(3, {a, blank, b}), 77},
      {"the first is blank", final_events(3, {blank, a, b}), 0},
      {"a count below the events present", final_events(2, {a, b, a}), 77 + 81},
      {"a count above the events present: the walk ends at the table's end",
       final_events(5, {a, b}), 77 + 81},
      {"no events", final_events(0, {a, b}), 0},
      {"a count whose low word has the top bit set", final_events(0x80000001u, {a, b}), 0},
      {"a count whose low word is 0", final_events(0x100000000ull, {a, b}), 0},
      {"a count taken from the low word only", final_events(0x100000001ull, {a, b}), 77},
      {"an event running past the table", final_events(2, {a, Bytes(b.begin(), b.end() - 1)}), 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GuardedBuffer room(c.table.size());
    const auto* table = static_cast<const uint8_t*>(room.place(c.table.data(), c.table.size()));
    EXPECT_EQ(final_events_length(table, static_cast<uint32_t>(c.table.size()), header.data(),
                                  static_cast<uint32_t>(header.size())),
              c.length);
  }
  // Another header makes every event unmeasurable.
  Bytes other = header;
  other[32] = 's';
  const Bytes table = final_events(2, {a, b});
  EXPECT_EQ(final_events_length(table.data(), static_cast<uint32_t>(table.size()), other.data(),
                                static_cast<uint32_t>(other.size())),
            0u);
}

TEST(FinalEventsLength, TableCutShortAnywhere) {
  const Bytes header = spec_id_header(SHA1_SHA256);
  const Bytes a = event2(0, EV_SEPARATOR, {SHA1, SHA256}, 5);
  const Bytes b = event2(1, EV_EFI_ACTION, {SHA1, SHA256}, 9);
  const Bytes table = final_events(2, {a, b});
  GuardedBuffer room(table.size());
  for (size_t n = 0; n <= table.size(); ++n) {
    SCOPED_TRACE(testing::Message() << "table cut to " << n << " bytes");
    const auto* cut = static_cast<const uint8_t*>(room.place(table.data(), n));
    const uint32_t expected = n >= 16 + a.size() + b.size() ? 77 + 81 : n >= 16 + a.size() ? 77 : 0;
    EXPECT_EQ(final_events_length(cut, static_cast<uint32_t>(n), header.data(),
                                  static_cast<uint32_t>(header.size())),
              expected);
  }
}

// One firmware with a TPM (unless taken away).
class Scene : public LiveFirmware {
 public:
  ~Scene() { tcg2.reset(); }
  const TpmLogTable* published() const {
    return static_cast<const TpmLogTable*>(fw.find_table(ORVIK_EFI_TPM_LOG_TABLE_GUID));
  }
  // The table's bytes after its head: the copied log and the three reserved bytes.
  Bytes body() const {
    const auto* p = reinterpret_cast<const uint8_t*>(published()) + sizeof(TpmLogTable);
    return Bytes(p, p + published()->log_len + TPM_LOG_TABLE_TAIL);
  }
  std::vector<UINT64> formats_asked() const {
    std::vector<UINT64> out;
    for (const auto& call : fw.calls()) {
      if (call.service == Service::GetEventLog) out.push_back(call.args[1]);
    }
    return out;
  }

  std::unique_ptr<FakeTcg2> tcg2 = std::make_unique<FakeTcg2>(fw);
};

Bytes with_tail(Bytes log_part) {
  log_part.insert(log_part.end(), TPM_LOG_TABLE_TAIL, 0);
  return log_part;
}

Log crypto_agile_log() {
  return log_of({spec_id_header(SHA1_SHA256, 2), event2(0, EV_POST_CODE, {SHA1, SHA256}, 7),
                 example_event()});
}

TEST(PublishTpmEventLog, NoTcg2Protocol) {
  Scene s;
  s.tcg2.reset();
  publish_tpm_event_log();
  EXPECT_EQ(s.fw.call_log(), std::vector<Service>{Service::LocateProtocol});
  EXPECT_EQ(s.published(), nullptr);
  EXPECT_EQ(s.fw.output_text(), "");
}

TEST(PublishTpmEventLog, CryptoAgileLog) {
  Scene s;
  const Log log = crypto_agile_log();
  Bytes area = log.bytes;
  area.insert(area.end(), 64, 0xEE);  // the unused rest of the firmware's log area
  s.tcg2->set_log(TCG_2, area, log.last());
  publish_tpm_event_log();

  const TpmLogTable* table = s.published();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->log_len, log.last() + 82);
  EXPECT_EQ(table->log_len, log.bytes.size());
  EXPECT_EQ(table->final_events_len, 0u) << "no final-events table";
  EXPECT_EQ(table->log_format, TCG_2);
  EXPECT_EQ(s.body(), with_tail(log.bytes));
  const fake_efi::PoolBlock* block = s.fw.find_pool(table);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->size, 12 + log.bytes.size());
  EXPECT_EQ(block->type, EfiACPIReclaimMemory);
  EXPECT_EQ(s.formats_asked(), std::vector<UINT64>{TCG_2});
  EXPECT_EQ(s.fw.output_text(), "");
  s.fw.keep(table);
}

TEST(PublishTpmEventLog, Tcg12Log) {
  // The last event begins 100 bytes in and has 8 bytes of data: 140 bytes. The first event is
  // a Spec ID header (31 vendor bytes make it 100 bytes long), against which the final events
  // would measure: the TCG 1.2 format must not look at them.
  const Log log = log_of({spec_id_header(SHA1_SHA256, 31), event1(4, EV_SEPARATOR, 8)});
  ASSERT_EQ(log.last(), 100u);
  struct Case {
    const char* what;
    void (*no_crypto_agile_log)(Scene&);
  };
  const Case cases[] = {
      {"no crypto-agile log", [](Scene&) {}},
      {"a crypto-agile log at address 0",
       [](Scene& s) { s.tcg2->set_log_addresses(TCG_2, 0, 0x12345678); }},
      {"GetEventLog fails for it",
       [](Scene& s) {
         const Log agile = crypto_agile_log();
         s.tcg2->set_log(TCG_2, agile.bytes, agile.last());
         s.fw.fail_call(Service::GetEventLog, EFI_DEVICE_ERROR);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.tcg2->set_log(TCG_1_2, log.bytes, log.last());
    // Events in the final-events table, which a TCG 1.2 log does not look at.
    s.tcg2->publish_final_events(final_events(1, {example_event()}));
    c.no_crypto_agile_log(s);
    publish_tpm_event_log();

    const TpmLogTable* table = s.published();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->log_len, 140u);
    EXPECT_EQ(table->final_events_len, 0u);
    EXPECT_EQ(table->log_format, TCG_1_2);
    EXPECT_EQ(s.body(), with_tail(log.bytes));
    EXPECT_EQ(s.formats_asked(), (std::vector<UINT64>{TCG_2, TCG_1_2}));
    s.fw.keep(table);
  }
}

TEST(PublishTpmEventLog, NoLogAtAll) {
  struct Case {
    const char* what;
    void (*arrange)(Scene&);
  };
  const Case cases[] = {
      {"neither format", [](Scene&) {}},
      {"both at address 0",
       [](Scene& s) {
         s.tcg2->set_log_addresses(TCG_2, 0, 0);
         s.tcg2->set_log_addresses(TCG_1_2, 0, 0);
       }},
      {"both calls fail",
       [](Scene& s) { s.fw.fail_always(Service::GetEventLog, EFI_DEVICE_ERROR); }},
      {"address 0 for the crypto-agile log, none in TCG 1.2",
       [](Scene& s) { s.tcg2->set_log_addresses(TCG_2, 0, 0x1000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    c.arrange(s);
    publish_tpm_event_log();
    EXPECT_EQ(s.formats_asked(), (std::vector<UINT64>{TCG_2, TCG_1_2}));
    EXPECT_EQ(s.published(), nullptr);
    EXPECT_EQ(s.fw.call_count(Service::AllocatePool), 0u);
    EXPECT_EQ(s.fw.output_text(), "");
  }
}

TEST(PublishTpmEventLog, FinalEvents) {
  const Bytes a = event2(0, EV_SEPARATOR, {SHA1, SHA256}, 5);   // 77 bytes
  const Bytes b = event2(1, EV_EFI_ACTION, {SHA1, SHA256}, 9);  // 81 bytes
  const Bytes blank = event2(0, 0, {SHA1, SHA256}, 0);
  struct Case {
    const char* what;
    std::optional<Bytes> table;
    uint32_t length;
  };
  const Case cases[] = {
      {"no table", std::nullopt, 0},
      {"two events", final_events(2, {a, b}), 77 + 81},
      {"three, the second of zero length", final_events(3, {a, blank, b}), 77},
      {"none counted", final_events(0, {a}), 0},
      {"a negative count", final_events(0xFFFFFFFFu, {a}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    const Log log = crypto_agile_log();
    s.tcg2->set_log(TCG_2, log.bytes, log.last());
    if (c.table) s.tcg2->publish_final_events(*c.table);
    publish_tpm_event_log();
    const TpmLogTable* table = s.published();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->final_events_len, c.length);
    EXPECT_EQ(table->log_len, log.bytes.size());
    s.fw.keep(table);
  }
}

// A last entry of 0 copies nothing; the head still carries the final events.
TEST(PublishTpmEventLog, LastEntryZero) {
  Scene s;
  const Log log = crypto_agile_log();
  s.tcg2->set_log(TCG_2, log.bytes, std::nullopt);
  s.tcg2->publish_final_events(final_events(1, {example_event()}));
  publish_tpm_event_log();
  const TpmLogTable* table = s.published();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(s.fw.find_pool(table)->size, 12u);
  EXPECT_EQ(table->log_len, 0u);
  EXPECT_EQ(table->final_events_len, 82u);
  EXPECT_EQ(s.body(), Bytes(3, 0));
  s.fw.keep(table);
}

// A first event that is no Spec ID header makes every crypto-agile event unmeasurable: the
// copy ends where the last event begins, and no final event counts.
TEST(PublishTpmEventLog, HeaderThatIsNoSpecIdEvent) {
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  const Case cases[] = {
      {"another signature", 32, 's'},
      {"a non-zero digest", 8, 1},
      {"no algorithms", 56, 0},
      {"PCR 1", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    Log log = crypto_agile_log();
    log.bytes[c.offset] = c.value;
    s.tcg2->set_log(TCG_2, log.bytes, log.last());
    s.tcg2->publish_final_events(final_events(1, {example_event()}));
    publish_tpm_event_log();
    const TpmLogTable* table = s.published();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->log_len, log.last());
    EXPECT_EQ(table->final_events_len, 0u);
    EXPECT_EQ(table->log_format, TCG_2);
    EXPECT_EQ(s.body(), with_tail(Bytes(log.bytes.begin(), log.bytes.begin() + log.last())));
    s.fw.keep(table);
  }
}

TEST(PublishTpmEventLog, UnmeasurableLastEvent) {
  struct Case {
    const char* what;
    EFI_TCG2_EVENT_LOG_FORMAT format;
    Log log;
  };
  Bytes huge2 = example_event();
  put_u32_at(huge2, 12 + 22 + 34, 0xFFFFFFF0u);
  Bytes huge1 = event1(0, EV_SEPARATOR, 4);
  put_u32_at(huge1, 28, 0xFFFFFFF0u);
  const Case cases[] = {
      {"digest count differs", TCG_2,
       log_of({spec_id_header(SHA1_SHA256), event2(0, EV_SEPARATOR, {SHA1}, 4)})},
      {"an algorithm missing from the header", TCG_2,
       log_of({spec_id_header(SHA1_SHA256),
               event2(0, EV_SEPARATOR, {SHA1, {TPM_ALG_SHA384, 48}}, 4)})},
      {"crypto-agile EventSize running past 4 GiB", TCG_2,
       log_of({spec_id_header(SHA1_SHA256), huge2})},
      {"TCG 1.2 EventSize running past 4 GiB", TCG_1_2,
       log_of({event1(0, EV_POST_CODE, 10), huge1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.tcg2->set_log(c.format, c.log.bytes, c.log.last());
    publish_tpm_event_log();
    const TpmLogTable* table = s.published();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->log_len, c.log.last());
    EXPECT_EQ(table->log_format, c.format);
    s.fw.keep(table);
  }
}

TEST(PublishTpmEventLog, AddressesTheImageCannotWalk) {
  struct Case {
    const char* what;
    EFI_PHYSICAL_ADDRESS location_offset, last_offset;  // from the log's first byte
    bool published;
  };
  const Case cases[] = {
      {"a last entry below the log", 0, static_cast<EFI_PHYSICAL_ADDRESS>(-16), true},
      {"a log at 4 GiB", 0x100000000ull, 0x100000000ull, false},
      {"a last entry at or above 4 GiB", 0, 0x100000000ull, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    const Log log = crypto_agile_log();
    const EFI_PHYSICAL_ADDRESS at = s.tcg2->set_log(TCG_2, log.bytes, log.last());
    s.tcg2->set_log_addresses(TCG_2, at + c.location_offset, at + c.last_offset);
    publish_tpm_event_log();
    const TpmLogTable* table = s.published();
    if (!c.published) {
      EXPECT_EQ(table, nullptr);
      EXPECT_EQ(s.fw.call_count(Service::AllocatePool), 0u);
      continue;
    }
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->log_len, 0u) << "not walked";
    s.fw.keep(table);
  }
}

TEST(PublishTpmEventLog, AllocationFails) {
  Scene s;
  const Log log = crypto_agile_log();
  s.tcg2->set_log(TCG_2, log.bytes, log.last());
  s.fw.fail_call(Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  publish_tpm_event_log();
  EXPECT_EQ(s.published(), nullptr);
  EXPECT_EQ(s.fw.call_count(Service::InstallConfigurationTable), 0u);
  EXPECT_EQ(s.fw.output_text(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");
}

TEST(PublishTpmEventLog, InstallFails) {
  Scene s;
  const Log log = crypto_agile_log();
  s.tcg2->set_log(TCG_2, log.bytes, log.last());
  s.fw.fail_call(Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES);
  publish_tpm_event_log();
  EXPECT_EQ(s.published(), nullptr);
  EXPECT_EQ(s.fw.call_count(Service::FreePool), 1u);
  EXPECT_EQ(s.fw.output_text(), "");
  // The fake fails the test on the block if it were left behind.
}

}  // namespace
