/*
 * Drives the file calls through their Windows-style contract: a failed open returns
 * kInvalidHandleValue and leaves its reason in GetLastError, a handle works only for the access it
 * was opened with and only until it is closed, and kCreateAlways empties an existing file. It also
 * checks that a folder cannot be opened as a file and that a DeviceObject answers DeviceIoControl
 * through its handle.
 */
#include "platform/Fileio.h"

#include <gtest/gtest.h>

#include "platform/Lasterror.h"
#include "platform/Registry.h"
#include "support/Testsupport.h"

namespace {

using namespace platform;

TEST(FileioTest, FilesAnswerWithWindowsResults) {
    testsupport::TempDir dir;
    const std::string path = dir / "file.bin";
    // The file does not exist yet, so an open that requires it fails with not-found.
    EXPECT_EQ(CreateFile(path, kGenericRead, 0, kOpenExisting, kFileAttributeNormal), kInvalidHandleValue);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(kErrorFileNotFound));

    Handle out = CreateFile(path, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite, kCreateAlways,
                            kFileAttributeNormal);
    ASSERT_NE(out, kInvalidHandleValue);
    uint32_t written = 0;
    ASSERT_TRUE(WriteFile(out, "abcdef", 6, &written));
    EXPECT_EQ(written, 6u);
    ASSERT_TRUE(CloseHandle(out));
    // A second close of the same handle fails and sets the invalid-handle error.
    EXPECT_FALSE(CloseHandle(out));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);

    Handle in = CreateFile(path, kGenericRead, 0, kOpenExisting, kFileAttributeNormal);
    ASSERT_NE(in, kInvalidHandleValue);
    char buffer[16] = {};
    uint32_t read = 0;
    ASSERT_TRUE(ReadFile(in, buffer, sizeof(buffer), &read));
    EXPECT_EQ(std::string(buffer, read), "abcdef");
    EXPECT_FALSE(WriteFile(in, "x", 1, &written));  // opened for reading only
    CloseHandle(in);

    // Creating always truncates.
    out = CreateFile(path, kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
    CloseHandle(out);
    // The six bytes written earlier are gone after the kCreateAlways open and close.
    EXPECT_EQ(testsupport::ReadFile(path), "");
}

TEST(FileioTest, AFolderIsNotAFile) {
    testsupport::TempDir dir;
    EXPECT_EQ(CreateFile(dir.Path(), kGenericRead, 0, kOpenExisting, kFileAttributeNormal), kInvalidHandleValue);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(kErrorAccessDenied));
}

TEST(FileioTest, DeviceObjectsGetHandles) {
    struct Echo : DeviceObject {
        bool Control(uint32_t code, const void*, uint32_t, void* output, uint32_t outputSize,
                     uint32_t* returned) override {
            // Too small an output buffer makes the control call fail; otherwise the control code
            // itself is echoed back as four bytes.
            if (outputSize < 4) return false;
            *static_cast<uint32_t*>(output) = code;
            *returned = 4;
            return true;
        }
    };
    const Handle h = OpenDeviceObject(std::make_shared<Echo>());
    ASSERT_NE(h, kInvalidHandleValue);
    uint32_t value = 0, returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, 0x1234, nullptr, 0, &value, 4, &returned, nullptr));
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(returned, 4u);
    CloseHandle(h);
    // Once closed, the handle no longer reaches the device object.
    EXPECT_FALSE(DeviceIoControl(h, 0x1234, nullptr, 0, &value, 4, &returned, nullptr));
    // A null device object gets no handle.
    EXPECT_EQ(OpenDeviceObject(nullptr), kInvalidHandleValue);
}

}  // namespace
