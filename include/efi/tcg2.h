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
