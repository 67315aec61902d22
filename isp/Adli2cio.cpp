/*
 * Sends the programmer's I2C transfers to the builder's active physical adapter, whose
 * display-library index is recorded at construction and on SetAdapter. Read and Write check their
 * counts, then pass byte 0 as the register offset.
 */
#include "isp/Adli2cio.h"

#include <algorithm>
#include <cstring>

TAdlI2CIO::TAdlI2CIO() : m_ppBuilder(TVideoAdapterBuilder::GetInstance()) {
    m_Available = m_ppBuilder != nullptr && *m_ppBuilder != nullptr;
    if (m_Available) {
        IVideoAdapter* active = (*m_ppBuilder)->GetActiveAdapter();
        m_AdapterIndex = active ? active->GetAdapterIndex() : -1;
    }
}

TAdlI2CIO::~TAdlI2CIO() = default;

int TAdlI2CIO::SetAdapter(int adlIndex) {
    if (!m_Available) return 0;
    VideoAdapters* adapters = (*m_ppBuilder)->GetPhysicalAdapters();
    // An index matching no physical adapter leaves the active one unchanged; the list size is
    // returned either way.
    for (size_t i = 0; i < adapters->size(); ++i) {
        if ((*adapters)[i]->GetAdapterIndex() == adlIndex) {
            (*m_ppBuilder)->SetActiveAdapter(static_cast<int32_t>(i));
            m_AdapterIndex = adlIndex;
            break;
        }
    }
    return static_cast<int>(adapters->size());
}

IVideoAdapter* TAdlI2CIO::Target() const {
    // No transfer happens until a slave address other than 0xFF is set.
    if (!m_Available || m_AdapterIndex < 0 || m_SlaveAddress == 0xFF) return nullptr;
    return (*m_ppBuilder)->GetActiveAdapter();
}

bool TAdlI2CIO::Read(uint8_t* buffer, int length, int* count, int) {
    IVideoAdapter* adapter = Target();
    if (adapter == nullptr || buffer == nullptr || count == nullptr || length < 1) return false;
    if (*count < 0 || *count > kMaxRead || *count > length) return false;
    uint8_t work[kMaxRead + 1] = {};
    // Example: length 4, *count 3, buffer[0] 0x10: three bytes are read from offset 0x10 and
    // copied over buffer[0..2], replacing the offset byte.
    std::memcpy(work, buffer, static_cast<size_t>(std::min(length, kMaxRead)));
    if (!adapter->I2CRead(m_SlaveAddress, work[0], work, *count, m_Line)) return false;
    std::memcpy(buffer, work, static_cast<size_t>(*count));
    return true;
}

bool TAdlI2CIO::Write(const uint8_t* buffer, int length, int* count, int) {
    IVideoAdapter* adapter = Target();
    if (adapter == nullptr || buffer == nullptr || count == nullptr) return false;
    if (*count < 1 || *count > length) return false;
    *count -= 1;
    return adapter->I2CWrite(m_SlaveAddress, buffer[0], buffer + 1, *count, m_Line);
}
