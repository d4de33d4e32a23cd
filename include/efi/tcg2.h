// TCG2 protocol of the TCG EFI protocol standard, as far as the event log goes, and the
// final-events configuration table. The events themselves are read at byte positions.
#pragma once

#include "efi/efi_types.h"

typedef UINT32 EFI_TCG2_EVENT_LOG_FORMAT;
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x00000001;
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;

struct EFI_TCG2_PROTOCOL;
struct EFI_TCG2_BOOT_SERVICE_CAPABILITY;
struct EFI_TCG2_EVENT;

typedef EFI_STATUS(EFIAPI* EFI_TCG2_GET_CAPABILITY)(EFI_TCG2_PROTOCOL* This,
                                                    EFI_TCG2_BOOT_SERVICE_CAPABILITY* Capability);
typedef EFI_STATUS(EFIAPI* EFI_TCG2_GET_EVENT_LOG)(EFI_TCG2_PROTOCOL* This,
                                                   EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                                                   EFI_PHYSICAL_ADDRESS* EventLogLocation,
                                                   EFI_PHYSICAL_ADDRESS* EventLogLastEntry,
                                                   BOOLEAN* EventLogTruncated);
typedef EFI_STATUS(EFIAPI* EFI_TCG2_HASH_LOG_EXTEND_EVENT)(EFI_TCG2_PROTOCOL* This, UINT64 Flags,
                                                           EFI_PHYSICAL_ADDRESS DataToHash,
                                                           UINT64 DataToHashLen,
                                                           EFI_TCG2_EVENT* EfiTcgEvent);
typedef EFI_STATUS(EFIAPI* EFI_TCG2_SUBMIT_COMMAND)(EFI_TCG2_PROTOCOL* This,
                                                    UINT32 InputParameterBlockSize,
                                                    UINT8* InputParameterBlock,
                                                    UINT32 OutputParameterBlockSize,
                                                    UINT8* OutputParameterBlock);
typedef EFI_STATUS(EFIAPI* EFI_TCG2_GET_ACTIVE_PCR_BANKS)(EFI_TCG2_PROTOCOL* This,
                                                          UINT32* ActivePcrBanks);
typedef EFI_STATUS(EFIAPI* EFI_TCG2_SET_ACTIVE_PCR_BANKS)(EFI_TCG2_PROTOCOL* This,
                                                          UINT32 ActivePcrBanks);
typedef EFI_STATUS(EFIAPI* EFI_TCG2_GET_RESULT_OF_SET_ACTIVE_PCR_BANKS)(EFI_TCG2_PROTOCOL* This,
                                                                        UINT32* OperationPresent,
                                                                        UINT32* Response);

struct EFI_TCG2_PROTOCOL {
  EFI_TCG2_GET_CAPABILITY GetCapability;
  EFI_TCG2_GET_EVENT_LOG GetEventLog;
  EFI_TCG2_HASH_LOG_EXTEND_EVENT HashLogExtendEvent;
  EFI_TCG2_SUBMIT_COMMAND SubmitCommand;
  EFI_TCG2_GET_ACTIVE_PCR_BANKS GetActivePcrBanks;
  EFI_TCG2_SET_ACTIVE_PCR_BANKS SetActivePcrBanks;
  EFI_TCG2_GET_RESULT_OF_SET_ACTIVE_PCR_BANKS GetResultOfSetActivePcrBanks;
};

// The crypto-agile events that the firmware logged after the log was first handed out follow
// this header back to back.
struct EFI_TCG2_FINAL_EVENTS_TABLE {
  UINT64 Version;
  UINT64 NumberOfEvents;
};
static_assert(sizeof(EFI_TCG2_FINAL_EVENTS_TABLE) == 16);

#if defined(__arm__)
static_assert(sizeof(EFI_TCG2_PROTOCOL) == 28);
static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 4);
#endif

// The event records of the TCG PC Client Platform Firmware Profile, as they lie in the event
// log and in the final-events table: little-endian, packed, at any byte position. Only the
// fixed parts are records; the digests and the event data that follow vary in length.

inline constexpr UINT32 EV_NO_ACTION = 0x00000003;

// TCG_PCR_EVENT, the SHA-1 event of the TCG 1.2 log format, also the first event of a
// crypto-agile log. EventSize bytes of event data follow.
struct __attribute__((packed)) TCG_PCR_EVENT {
  UINT32 PCRIndex;
  UINT32 EventType;
  UINT8 Digest[20];
  UINT32 EventSize;
};
static_assert(sizeof(TCG_PCR_EVENT) == 32);
static_assert(offsetof(TCG_PCR_EVENT, EventType) == 4);
static_assert(offsetof(TCG_PCR_EVENT, Digest) == 8);
static_assert(offsetof(TCG_PCR_EVENT, EventSize) == 28);

// The event data of the first event of a crypto-agile log, up to its digest-size table:
// numberOfAlgorithms TCG_EfiSpecIdEventAlgorithmSize entries follow, then the vendor data.
struct __attribute__((packed)) TCG_EfiSpecIDEventStruct {
  UINT8 signature[16];  // "Spec ID Event03" and its NUL
  UINT32 platformClass;
  UINT8 specVersionMinor;
  UINT8 specVersionMajor;
  UINT8 specErrata;
  UINT8 uintnSize;
  UINT32 numberOfAlgorithms;
};
static_assert(sizeof(TCG_EfiSpecIDEventStruct) == 28);
static_assert(offsetof(TCG_EfiSpecIDEventStruct, platformClass) == 16);
static_assert(offsetof(TCG_EfiSpecIDEventStruct, specVersionMinor) == 20);
static_assert(offsetof(TCG_EfiSpecIDEventStruct, uintnSize) == 23);
static_assert(offsetof(TCG_EfiSpecIDEventStruct, numberOfAlgorithms) == 24);

struct __attribute__((packed)) TCG_EfiSpecIdEventAlgorithmSize {
  UINT16 algorithmId;  // a TPM_ALG_ID
  UINT16 digestSize;   // bytes
};
static_assert(sizeof(TCG_EfiSpecIdEventAlgorithmSize) == 4);
static_assert(offsetof(TCG_EfiSpecIdEventAlgorithmSize, digestSize) == 2);

// The fixed head of TCG_PCR_EVENT2, a crypto-agile event. Then come `count` digests, each a
// UINT16 algorithm ID followed by that algorithm's digest, then a UINT32 EventSize and
// EventSize bytes of event data.
struct __attribute__((packed)) TCG_PCR_EVENT2_HEAD {
  UINT32 PCRIndex;
  UINT32 EventType;
  UINT32 count;  // of TPML_DIGEST_VALUES
};
static_assert(sizeof(TCG_PCR_EVENT2_HEAD) == 12);
static_assert(offsetof(TCG_PCR_EVENT2_HEAD, EventType) == 4);
static_assert(offsetof(TCG_PCR_EVENT2_HEAD, count) == 8);
