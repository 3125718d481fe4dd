#include "vpn/Common/Conversion/BitStream.h"

#include <algorithm>
#include <istream>
#include <ostream>

bool lIBitStream::EndOfStream() const {
    return m_readyCount == 0 && m_bufferedCount == 0 && m_in.peek() == std::istream::traits_type::eof();
}

int lIBitStream::GetBits(int count, char& bits) {
    count = std::clamp(count, 0, m_CharSize);
    while (m_readyCount < count && fillBuffer())
        LeftShift(count - m_readyCount);

    count = std::min(count, m_readyCount);
    m_readyCount -= count;
    bits = static_cast<char>(m_ready >> m_readyCount);
    m_ready &= m_BitMask[m_readyCount];
    return count;
}

void lIBitStream::LeftShift(int count) {
    count = std::clamp(count, 0, std::min(m_bufferedCount, m_CharSize - m_readyCount));
    m_bufferedCount -= count;
    m_readyCount += count;
    m_ready = m_ready << count | m_buffered >> m_bufferedCount;
    m_buffered &= m_BitMask[m_bufferedCount];
}

bool lIBitStream::fillBuffer() {
    char byte = 0;
    if (m_bufferedCount == 0 && m_in.get(byte)) {
        m_buffered = static_cast<uint8_t>(byte);
        m_bufferedCount = m_CharSize;
    }
    return m_bufferedCount > 0;
}

void lOBitStream::Flush() {
    if (m_pendingCount > 0)
        PutBits(0, m_CharSize - m_pendingCount);
}

void lOBitStream::PutBits(char value, int count) {
    count = std::clamp(count, 0, m_CharSize);
    const unsigned bits = m_pending << count | (value & m_BitMask[count]);
    m_pendingCount += count;
    if (m_pendingCount >= m_CharSize) {
        m_pendingCount -= m_CharSize;
        m_out.put(static_cast<char>(bits >> m_pendingCount));
    }
    m_pending = bits & m_BitMask[m_pendingCount];
}
