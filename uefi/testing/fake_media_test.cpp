// The fake volume, the Load File 2 provider and what the loaded image says about its device:
// the yardstick of the tests of the device-tree files and the initial RAM disk.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "uefi/testing/fake_file_system.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/fake_load_file2.h"

namespace {

using fake_efi::FakeFile;
using fake_efi::FakeFirmware;
using fake_efi::FakeLoadFile2;
using fake_efi::FakeVolume;
using fake_efi::Service;

std::vector<UINT8> bytes(size_t n, UINT8 first = 1) {
  std::vector<UINT8> v(n);
  // The values wrap at 256: with first = 1, byte 255 is 0 and byte 256 is 1 again. Neighbouring
  // bytes differ, so a copy that is shifted by one shows up in a comparison.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<UINT8>(first + i);
  return v;
}

// Pages of the fake's RAM, given back at the end.
struct Pages {
  // A Pages object must be destroyed before its firmware, because the destructor calls that
  // firmware's FreePages. Declaring it after the firmware, or in an inner scope, ensures this.
  Pages(FakeFirmware& fw, UINTN n) : fw(fw), n(n) {
    EXPECT_EQ(fw.system_table()->BootServices->AllocatePages(AllocateAnyPages, EfiLoaderData, n,
                                                             &address),
              EFI_SUCCESS);
  }
  ~Pages() { fw.system_table()->BootServices->FreePages(address, n); }
  UINT8* data() const { return reinterpret_cast<UINT8*>(address); }
  FakeFirmware& fw;
  UINTN n;
  EFI_PHYSICAL_ADDRESS address = 0;
};

TEST(FakeMedia, LoadedImageNamesItsDeviceAndFile) {
  FakeFirmware fw;
  const EFI_LOADED_IMAGE_PROTOCOL& image = fw.loaded_image();
  ASSERT_NE(image.DeviceHandle, nullptr);
  EXPECT_EQ(image.DeviceHandle, fw.device_handle());
  EXPECT_NE(image.DeviceHandle, fw.image_handle());
  VOID* path = nullptr;
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  ASSERT_EQ(bs->HandleProtocol(image.DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path),
            EFI_SUCCESS);
  EXPECT_EQ(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path)->Type, HARDWARE_DEVICE_PATH);
  VOID* file_system = nullptr;
  EXPECT_EQ(
      bs->HandleProtocol(image.DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &file_system),
      EFI_UNSUPPORTED)
      << "no file system until a test installs one";

  ASSERT_NE(image.FilePath, nullptr);
  const EFI_DEVICE_PATH_PROTOCOL& node = *image.FilePath;
  EXPECT_EQ(node.Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(node.SubType, MEDIA_FILEPATH_DP);
  const std::u16string name = u"\\EFI\\BOOT\\BOOTARM.EFI";
  // The node is a 4-byte header and the name with its NUL in 2-byte units. The name has 21
  // characters, so the length is 4 + 22 * 2 = 48.
  ASSERT_EQ(device_path_node_length(node), 4 + (name.size() + 1) * 2);
  std::u16string stored(name.size(), u'\0');
  // Copies the 42 bytes of the name without its NUL, so that it compares equal to a string of the
  // same length.
  std::memcpy(stored.data(), reinterpret_cast<const UINT8*>(&node) + 4, name.size() * 2);
  EXPECT_EQ(stored, name);
  // The next node starts where this one's length ends, so a wrong length would also make this
  // check read the wrong bytes.
  const auto* end = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
      reinterpret_cast<const UINT8*>(&node) + device_path_node_length(node));
  EXPECT_TRUE(is_device_path_end(*end));
}

class FakeVolumeTest : public ::testing::Test {
 protected:
  // Puts the volume on the handle that the loaded image names as its device, so the tests reach it
  // through HandleProtocol.
  void SetUp() override { volume->install_on(fw.device_handle()); }
  // Each call opens a root handle of its own. The test has to close it, since the volume reports
  // handles left open when it is destroyed.
  EFI_FILE_PROTOCOL* open_root() {
    VOID* found = nullptr;
    EXPECT_EQ(fw.system_table()->BootServices->HandleProtocol(
                  fw.device_handle(), &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &found),
              EFI_SUCCESS);
    auto* sfs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(found);
    EFI_FILE_PROTOCOL* root = nullptr;
    EXPECT_EQ(sfs->OpenVolume(sfs, &root), EFI_SUCCESS);
    return root;
  }
  EFI_FILE_PROTOCOL* open(EFI_FILE_PROTOCOL* root, const CHAR16* name) {
    EFI_FILE_PROTOCOL* file = nullptr;
    EXPECT_EQ(root->Open(root, &file, name, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    return file;
  }
  FakeFirmware fw;
  // Held by pointer so that a test can destroy the volume early and catch the failures its
  // destructor reports. It is declared after fw and so is destroyed first.
  std::unique_ptr<FakeVolume> volume = std::make_unique<FakeVolume>(fw);
};

TEST_F(FakeVolumeTest, OpenGetInfoAndClose) {
  volume->add_file(u"dir\\a.dtb", {.contents = bytes(300)});
  EFI_FILE_PROTOCOL* root = open_root();
  ASSERT_NE(root, nullptr);
  EFI_FILE_PROTOCOL* file = nullptr;
  // This open and the next two are refused, each for a different reason: a name that does not
  // exist, write access, and a mode without read. None of them may leave a handle open, which the
  // count of 2 below (root and file) confirms.
  EXPECT_EQ(root->Open(root, &file, u"b.dtb", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  EXPECT_EQ(root->Open(root, &file, u"dir\\a.dtb", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(root->Open(root, &file, u"dir\\a.dtb", EFI_FILE_MODE_WRITE, 0), EFI_INVALID_PARAMETER);
  file = open(root, u"dir\\a.dtb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(volume->open_handles(), 2u);

  alignas(8) UINT8 record[0x250];
  // Room for the fixed part of the record but none for the name, so the call has to fail and
  // report the full size.
  UINTN size = EFI_FILE_INFO_NAME_OFFSET;
  EXPECT_EQ(file->GetInfo(file, &EFI_FILE_INFO_ID, &size, record), EFI_BUFFER_TOO_SMALL);
  const UINTN needed = EFI_FILE_INFO_NAME_OFFSET + 6 * 2;  // "a.dtb" and its NUL
  EXPECT_EQ(size, needed);
  size = sizeof record;
  EXPECT_EQ(file->GetInfo(file, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &size, record),
            EFI_UNSUPPORTED);
  // size is not set again after the refused call above, so this also relies on that refusal
  // leaving it large enough.
  ASSERT_EQ(file->GetInfo(file, &EFI_FILE_INFO_ID, &size, record), EFI_SUCCESS);
  EXPECT_EQ(size, needed);
  const auto* info = reinterpret_cast<const EFI_FILE_INFO*>(record);
  EXPECT_EQ(info->Size, needed);
  EXPECT_EQ(info->FileSize, 300u);
  // The record carries only the last part of the path, not the "dir\\" before it.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record + EFI_FILE_INFO_NAME_OFFSET)),
            u"a.dtb");

  EXPECT_EQ(file->Close(file), EFI_SUCCESS);
  EXPECT_EQ(root->Close(root), EFI_SUCCESS);
  EXPECT_EQ(volume->open_handles(), 0u);
  // Refused opens are logged along with the successful one, in order; opening the root adds no
  // entry. That puts the successful open at index 3.
  const std::vector<std::u16string> names = {u"b.dtb", u"dir\\a.dtb", u"dir\\a.dtb", u"dir\\a.dtb"};
  EXPECT_EQ(volume->opened_names(), names);
  EXPECT_EQ(volume->opens()[0].status, EFI_NOT_FOUND);
  EXPECT_EQ(volume->opens()[3].status, EFI_SUCCESS);
}

TEST_F(FakeVolumeTest, ReadsShortEmptyShrunkAndOverReported) {
  struct Case {
    const char* what;
    FakeFile file;
    std::vector<UINTN> counts;  // what successive Reads of 300 bytes report
  };
  // Each list runs through to the end of the file. Over-reporting adds 1 to what was really read:
  // 200, 100 and 0 bytes come back as 201, 101 and 1, so even the read at the end reports a byte.
  const Case cases[] = {
      {"whole, then the end", {.contents = bytes(300)}, {300, 0}},
      {"short reads", {.contents = bytes(300), .read_limit = 128}, {128, 128, 44, 0}},
      {"empty reads before the data", {.contents = bytes(300), .empty_reads = 2}, {0, 0, 300, 0}},
      {"shrunk after GetInfo", {.contents = bytes(100), .info_size = 300}, {100, 0}},
      {"over-reported",
       {.contents = bytes(300), .read_limit = 200, .over_report = 1},
       {201, 101, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    volume->add_file(u"f", c.file);
    // One page is enough: at grows to 300 at most and each Read offers 300 bytes, so no request
    // reaches past byte 600.
    Pages pages(fw, 1);
    EFI_FILE_PROTOCOL* root = open_root();
    EFI_FILE_PROTOCOL* file = open(root, u"f");
    size_t at = 0;
    for (const UINTN expected : c.counts) {
      UINTN size = 300;
      ASSERT_EQ(file->Read(file, &size, pages.data() + at), EFI_SUCCESS);
      EXPECT_EQ(size, expected);
      // Advances by the bytes really delivered, not by the count reported. For the over-reported
      // file that is 200, then 100, then 0; adding 201 would leave a gap in the buffer and break
      // the comparison below.
      at += std::min<UINTN>(expected - c.file.over_report, 300);
    }
    // Compares against the real contents, so the shrunk file is checked over 100 bytes and not
    // over the 300 its information claims.
    EXPECT_EQ(std::vector<UINT8>(pages.data(), pages.data() + c.file.contents.size()),
              c.file.contents);
    file->Close(file);
    root->Close(root);
  }
}

TEST_F(FakeVolumeTest, MisuseFailsTheTest) {
  // Longer than the 4097 bytes asked for below, so the end of the file cannot shorten that read to
  // fit the page.
  volume->add_file(u"f", {.contents = bytes(8000)});
  EFI_FILE_PROTOCOL* root = open_root();
  EFI_FILE_PROTOCOL* file = open(root, u"f");
  {
    Pages pages(fw, 1);
    UINTN size = 4097;  // one byte past the caller's page
    // The macro expects exactly one failure with this text. The inner EXPECT_EQ therefore has to
    // pass, as a wrong status would add a second failure.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(file->Read(file, &size, pages.data()), EFI_INVALID_PARAMETER),
                            "outside the caller's allocations");
    // The file starts with 1, so a copy of even one byte would have changed this value.
    EXPECT_EQ(pages.data()[0], 0xA5) << "nothing written";
  }
  // An injected failure has no side effect, and the position stays.
  alignas(8) UINT8 stack_buffer[16];
  fw.fail_call(Service::FileRead, EFI_DEVICE_ERROR);
  UINTN size = 16;
  EXPECT_EQ(file->Read(file, &size, stack_buffer), EFI_DEVICE_ERROR);
  // The injected failure covers one call only, so the same read now goes through.
  EXPECT_EQ(file->Read(file, &size, stack_buffer), EFI_SUCCESS);
  // The first byte of the file: neither the refused read nor the injected failure moved the
  // position.
  EXPECT_EQ(stack_buffer[0], 1);
  // The refused read, the injected failure and the successful read; calls that fail are counted as
  // well.
  EXPECT_EQ(fw.call_count(Service::FileRead), 3u);

  EXPECT_EQ(file->Close(file), EFI_SUCCESS);
  EXPECT_NONFATAL_FAILURE(file->Read(file, &size, stack_buffer), "after its Close");
  EXPECT_NONFATAL_FAILURE(file->Close(file), "after its Close");
  // root was never closed, on purpose. Destroying the volume inside the macro catches its
  // complaint, which would otherwise fail the test during teardown.
  EXPECT_NONFATAL_FAILURE(volume.reset(), "the root directory was left open");
}

TEST_F(FakeVolumeTest, FileLeftOpenFailsTheTest) {
  volume->add_file(u"dir\\x.dtb", {.contents = bytes(4)});
  EFI_FILE_PROTOCOL* root = open_root();
  open(root, u"dir\\x.dtb");
  // Closing the root leaves just the file open, so the destructor reports the single failure that
  // the macro expects.
  root->Close(root);
  EXPECT_NONFATAL_FAILURE(volume.reset(), "file \"dir\\x.dtb\" was left open");
}

TEST(FakeLoadFile2Test, AnswersAsAProviderOrAsSet) {
  FakeFirmware fw;
  FakeLoadFile2 provider(fw, bytes(5000));
  EFI_LOAD_FILE2_PROTOCOL* lf = provider.protocol();
  const std::vector<UINT8> full = fake_efi::vendor_media_path(ORVIK_EFI_INITRD_MEDIA_GUID);
  ASSERT_EQ(full.size(), 24u);
  const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(full.data());
  // The end node is the last 4 of the 24 bytes, after the 20-byte vendor node.
  const auto* end = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(full.data() + 20);

  // LocateDevicePath finds it and leaves the end node.
  const EFI_DEVICE_PATH_PROTOCOL* remaining = path;
  EFI_HANDLE device = nullptr;
  // remaining is both input and output: it goes in as the whole path and comes back at the part
  // that was not matched. path itself stays unchanged for the calls below.
  ASSERT_EQ(fw.system_table()->BootServices->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID,
                                                              &remaining, &device),
            EFI_SUCCESS);
  EXPECT_EQ(device, provider.handle());
  EXPECT_EQ(std::memcmp(remaining, end, 4), 0);

  UINTN size = 0;
  EXPECT_EQ(lf->LoadFile(lf, path, FALSE, &size, nullptr), EFI_NOT_FOUND) << "the whole path";
  EXPECT_EQ(lf->LoadFile(lf, end, TRUE, &size, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(lf->LoadFile(lf, end, FALSE, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5000u);
  // Two pages, 8192 bytes, hold the 5000 bytes of contents with room to spare; the last load below
  // starts at the second of them.
  Pages pages(fw, 2);
  // One byte short of the contents: the provider must copy nothing rather than a part.
  size = 4999;
  EXPECT_EQ(lf->LoadFile(lf, end, FALSE, &size, pages.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(pages.data()[0], 0xA5);
  size = 8192;
  EXPECT_EQ(lf->LoadFile(lf, end, FALSE, &size, pages.data()), EFI_SUCCESS);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(std::vector<UINT8>(pages.data(), pages.data() + 5000), bytes(5000));

  // Both answers contradict the contents on purpose: a query that succeeds with size 7, and a load
  // that claims 9000 bytes whatever the buffer holds.
  provider.query_answer = {EFI_SUCCESS, 7};
  provider.load_answer = {EFI_SUCCESS, 9000};
  size = 0;
  EXPECT_EQ(lf->LoadFile(lf, end, FALSE, &size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(size, 7u);
  // The earlier full load left 101 in byte 100. Clearing the pages lets the check for 0 below show
  // that the load stopped at 100 bytes.
  std::memset(pages.data(), 0, 8192);
  size = 100;
  EXPECT_EQ(lf->LoadFile(lf, end, FALSE, &size, pages.data()), EFI_SUCCESS);
  EXPECT_EQ(size, 9000u);
  EXPECT_EQ(pages.data()[99], 100);
  EXPECT_EQ(pages.data()[100], 0) << "no more than the buffer offered";
  // With no size set, the 8192 offered must come back unchanged along with the error.
  provider.load_answer = {EFI_DEVICE_ERROR, std::nullopt};
  size = 8192;
  EXPECT_EQ(lf->LoadFile(lf, end, FALSE, &size, pages.data()), EFI_DEVICE_ERROR);
  EXPECT_EQ(size, 8192u);

  // Brings back the default load answer. query_answer stays set but plays no part, since the last
  // call passes a buffer.
  provider.load_answer.reset();
  size = 8192;  // from the second page on: the copy would run past the caller's pages
  // Only 4096 bytes remain from the second page on, while the default load would copy 5000, 904
  // too many.
  EXPECT_NONFATAL_FAILURE(
      EXPECT_EQ(lf->LoadFile(lf, end, FALSE, &size, pages.data() + 4096), EFI_INVALID_PARAMETER),
      "outside the caller's allocations");

  // Each LoadFile call above left one request, including those refused for their arguments and the
  // one that failed the test. Index 3 is the call that offered 4999 bytes. The firmware's count
  // agrees because no failure was injected here.
  ASSERT_EQ(provider.requests().size(), 9u);
  EXPECT_EQ(provider.requests()[0].file_path, path);
  EXPECT_EQ(provider.requests()[1].boot_policy, TRUE);
  EXPECT_EQ(provider.requests()[3].offered, 4999u);
  EXPECT_EQ(provider.requests()[3].buffer, pages.data());
  EXPECT_EQ(fw.call_count(Service::LoadFile), 9u);
}

TEST(FakeVariables, AttributesAlsoWithATooSmallBuffer) {
  FakeFirmware fw;
  EFI_RUNTIME_SERVICES* rt = fw.system_table()->RuntimeServices;
  fw.set_variable(u"Long", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1, 2});
  fw.set_variable(u"Empty", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_NON_VOLATILE, {});
  UINT8 value[2] = {9, 9};
  UINT32 attributes = 0;
  // One byte less than the value of "Long", so the call has to report the size needed and still
  // fill in the attributes.
  UINTN size = 1;
  EXPECT_EQ(rt->GetVariable(u"Long", &EFI_GLOBAL_VARIABLE, &attributes, &size, value),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(value[0], 9) << "nothing written";
  // An empty value fits any buffer: the call succeeds, sets size to 0 and leaves value alone.
  // attributes still holds the other variable's bits at this point, so the check below proves that
  // it was written again.
  size = 1;
  EXPECT_EQ(rt->GetVariable(u"Empty", &EFI_GLOBAL_VARIABLE, &attributes, &size, value),
            EFI_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(attributes, EFI_VARIABLE_NON_VOLATILE);
  EXPECT_EQ(value[0], 9);
}

}  // namespace
