#include "vpn/Common/Conversion/Base64.h"

#include <istream>
#include <ostream>

#include "vpn/Common/Conversion/BitStream.h"

namespace {

constexpr int kBitsPerCharacter = 6;
constexpr int kCharactersPerGroup = 4;
constexpr char kPadding = '=';

bool PaddingFollows(std::istream& in) {
    while (in.peek() == '\n')
        in.ignore();
    return in.peek() == kPadding;
}

}  // namespace

// The compiler runs this constructor, so the table is there before any static initialiser can ask.
struct lBase64::Init {
    constexpr Init() {
        for (uint8_t value = 0; BCTable[value] != '\0'; ++value)
            values[static_cast<uint8_t>(BCTable[value])] = value;
    }

    uint8_t values[256] = {};
};

constexpr lBase64::Init lBase64::init;
const uint8_t (&lBase64::CBTable)[256] = init.values;

void lBase64::Encode(std::istream& in, std::ostream& out, int lineLength) {
    lIBitStream source(in);
    uint64_t written = 0;
    char bits = 0;
    int count = 0;
    while ((count = source.GetBits(kBitsPerCharacter, bits)) == kBitsPerCharacter) {
        out.put(BCTable[static_cast<uint8_t>(bits)]);
        ++written;
        if (lineLength > 0 && written % lineLength == 0)
            out.put('\n').flush();
    }
    if (count > 0) {
        out.put(BCTable[bits << (kBitsPerCharacter - count)]);
        ++written;
    }
    out << Pad[written % kCharactersPerGroup];
}

void lBase64::Decode(std::istream& in, std::ostream& out) {
    lOBitStream sink(out);
    int pendingBits = 0;
    for (char character = 0; in.get(character);) {
        if (character == '\n' || character == kPadding)
            continue;

        const uint8_t value = CBTable[static_cast<uint8_t>(character)];
        if (PaddingFollows(in)) {
            // Only as much of it as completes the byte is data.
            const int leftAligned = value << (lBitStream::m_CharSize - kBitsPerCharacter);
            sink.PutBits(static_cast<char>(leftAligned >> pendingBits), lBitStream::m_CharSize - pendingBits);
        } else {
            sink.PutBits(static_cast<char>(value), kBitsPerCharacter);
            pendingBits = (pendingBits + kBitsPerCharacter) % lBitStream::m_CharSize;
        }
    }
    sink.Flush();
}
