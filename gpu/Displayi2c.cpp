/*
 * Each public call becomes one Transfer, which fills an ADLI2C request around the caller's buffer
 * and passes it to ADL2_Display_WriteAndReadI2C. It holds the card's recursive lock and, inside
 * the TAdlEntry call, the context lock. The block forms add or strip a count byte. I2CWriteRead
 * and LockI2C keep several transfers under one hold of the card's lock.
 */
#include <cstring>
#include <map>
#include <vector>

#include "gpu/Adl.h"
#include "gpu/Adlfunctions.h"
#include "gpu/Ivideoadapter.h"

namespace {

constexpr int32_t kLine4 = 4;
constexpr int32_t kSpeedKHz = 100;
// A block's count byte carries its length: one byte, so 255 data bytes at most.
constexpr uint32_t kMaxBlockLength = 0xFF;

}  // namespace

std::recursive_mutex* IVideoAdapter::CardI2CLock(const _PCI_INFO& pci) {
    static std::mutex registryLock;
    // Never freed: adapters live until the process ends and keep plain pointers.
    static auto* locks = new std::map<uint32_t, std::unique_ptr<std::recursive_mutex>>();
    // Bus, device and function are packed into one key: bus 3, device 0, function 1 gives
    // 0x030001. Adapters with the same three numbers share a lock.
    uint32_t key = static_cast<uint32_t>(pci.Bus) << 16 | static_cast<uint32_t>(pci.Device) << 8 | pci.Function;
    std::lock_guard<std::mutex> guard(registryLock);
    // operator[] inserts an empty slot for a new key, and the next line fills it; the registry
    // lock makes lookup and insert one step.
    auto& lock = (*locks)[key];
    if (!lock) lock = std::make_unique<std::recursive_mutex>();
    return lock.get();
}

std::unique_lock<std::recursive_mutex> IVideoAdapter::LockI2C() const {
    return std::unique_lock<std::recursive_mutex>(*m_pI2CLock);
}

bool IVideoAdapter::IsI2CLineSupported(int32_t line) {
    return line >= platform::ADL_DL_I2C_LINE_FIRST && line <= platform::ADL_DL_I2C_LINE_LAST;
}

bool IVideoAdapter::Transfer(uint8_t address, uint8_t offset, uint8_t* data, int32_t length, int32_t line,
                             int32_t action) {
    // Checked in this order, so no request is built for an invalid adapter, a missing entry or a
    // line outside the library's range.
    if (!m_bValid) return false;
    auto writeAndRead = AdlEntry<AdlFn::ADL2_Display_WriteAndReadI2C>();
    if (writeAndRead == nullptr) return false;
    if (!IsI2CLineSupported(line)) return false;

    platform::ADLI2C request;
    std::memset(&request, 0, sizeof request);
    request.iSize = platform::kAdlI2cRecordSize;
    request.iLine = line;
    request.iAddress = address;
    request.iOffset = offset;
    request.iAction = action;
    request.iSpeed = kSpeedKHz;
    request.iDataSize = length;
    // The library works on the caller's buffer directly, and that buffer must hold at least length
    // bytes.
    request.pcData = reinterpret_cast<char*>(data);

    // The card's lock is taken before the call and the context lock inside it, the order the
    // header requires.
    std::lock_guard<std::recursive_mutex> guard(*m_pI2CLock);
    return writeAndRead(AdlContext, m_iAdapterIndex, &request) == platform::ADL_OK;
}

bool IVideoAdapter::I2CRead(uint8_t address, uint8_t offset, uint8_t* data, int32_t length, int32_t line) {
    return Transfer(address, offset, data, length, line, platform::ADL_DL_I2C_ACTIONREAD);
}

bool IVideoAdapter::I2CReadLine4(uint8_t address, uint8_t offset, uint8_t* data, int32_t length) {
    return Transfer(address, offset, data, length, kLine4, platform::ADL_DL_I2C_ACTIONREAD);
}

bool IVideoAdapter::I2CWrite(uint8_t address, uint8_t offset, const uint8_t* data, int32_t length, int32_t line) {
    // The library only reads the buffer of a write.
    return Transfer(address, offset, const_cast<uint8_t*>(data), length, line, platform::ADL_DL_I2C_ACTIONWRITE);
}

bool IVideoAdapter::I2CWriteLine4(uint8_t address, uint8_t offset, const uint8_t* data, int32_t length) {
    return Transfer(address, offset, const_cast<uint8_t*>(data), length, kLine4, platform::ADL_DL_I2C_ACTIONWRITE);
}

bool IVideoAdapter::I2CReadBlock(uint8_t address, uint8_t offset, uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0 || length > kMaxBlockLength) return false;
    // One extra byte at the front holds the count the device sends first. With length 4, five
    // bytes are read and bytes 1 to 4 are copied out; data is untouched if the read fails.
    std::vector<uint8_t> buffer(length + 1, 0);
    bool ok = I2CReadLine4(address, offset, buffer.data(), static_cast<int32_t>(length + 1));
    if (ok) std::memcpy(data, buffer.data() + 1, length);
    return ok;
}

bool IVideoAdapter::I2CWriteBlock(uint8_t address, uint8_t offset, const uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0 || length > kMaxBlockLength) return false;
    std::vector<uint8_t> buffer(length + 1, 0);
    // Since length is at most 255, the count fits its byte exactly: three data bytes go out as 3
    // followed by the three bytes.
    buffer[0] = static_cast<uint8_t>(length);
    std::memcpy(buffer.data() + 1, data, length);
    return I2CWriteLine4(address, offset, buffer.data(), static_cast<int32_t>(length + 1));
}

bool IVideoAdapter::I2CWriteRead(uint8_t address, uint8_t writeOffset, const uint8_t* writeData, int32_t writeLength,
                                 uint8_t readOffset, uint8_t* readData, int32_t readLength, int32_t line) {
    // Recursive, so the two transfers take it again inside; the read runs only when the write
    // succeeded.
    std::lock_guard<std::recursive_mutex> guard(*m_pI2CLock);
    return I2CWrite(address, writeOffset, writeData, writeLength, line) &&
           I2CRead(address, readOffset, readData, readLength, line);
}
