// Byte streams taken a few bits at a time, the most significant bit of each byte first. The byte stream
// must outlive its adapter. A number of bits outside 0 to 8 is taken as the nearer of the two.
#pragma once

#include <cstdint>
#include <iosfwd>

#include <zp/Export.h>

class ZP_EXPORT lBitStream {
public:
    static constexpr int m_CharSize = 8;
    // The masks of the low 0 to 8 bits.
    static constexpr uint8_t m_BitMask[] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
};

class ZP_EXPORT lIBitStream : public lBitStream {
public:
    explicit lIBitStream(std::istream& in) : m_in(in) {}

    virtual bool EndOfStream() const;

    // Puts the next `count` bits into the low end of `bits`. Returns how many there were, which is
    // fewer only at the end of the input.
    virtual int GetBits(int count, char& bits);

    virtual ~lIBitStream() = default;

    // Moves up to `count` bits of the buffered byte in below those that are ready to be delivered.
    void LeftShift(int count);

private:
    bool fillBuffer();

    // Both hold their bits at the low end.
    uint8_t m_ready = 0;
    uint8_t m_buffered = 0;
    int m_readyCount = 0;
    int m_bufferedCount = 0;
    std::istream& m_in;
};

class ZP_EXPORT lOBitStream : public lBitStream {
public:
    explicit lOBitStream(std::ostream& out) : m_out(out) {}

    // Fills an unfinished byte up with zeros and writes it. Destruction does not.
    virtual void Flush();

    // Appends the low `count` bits of `value`. A finished byte is written at once.
    virtual void PutBits(char value, int count);

    virtual ~lOBitStream() = default;

private:
    uint8_t m_pending = 0;
    int m_pendingCount = 0;
    std::ostream& m_out;
};
