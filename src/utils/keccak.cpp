/*
 * Hashes bytes with a sponge of 25 64-bit lanes and uses the digest to pick the letter case of a
 * hex address. keccak256 XORs the input into a local state block by block, permuting after each,
 * then pads what is left into a last block and reads the digest from the first four lanes.
 * checksumAddress hashes the lowercase text itself, not the bytes it encodes.
 */
#include "utils/keccak.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace keccak {
namespace {

constexpr std::array<uint64_t, 24> kRoundConstants{
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

constexpr std::array<int, 25> kRotation{0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                        25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

// A shift by 64 is undefined, and permute does pass n = 0 for lane 0.
inline uint64_t rotl(uint64_t v, int n) { return n == 0 ? v : (v << n) | (v >> (64 - n)); }

// Keccak-f[1600]; lane (x, y) is state[x + 5 * y].
void permute(std::array<uint64_t, 25>& a)
{
    for (uint64_t rc : kRoundConstants) {
        uint64_t c[5];
        for (int x = 0; x < 5; ++x)
            c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        for (int x = 0; x < 5; ++x) {
            const uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
            for (int y = 0; y < 25; y += 5)
                a[x + y] ^= d;
        }
        std::array<uint64_t, 25> b{};
        // Lanes move while others are still to be read, hence the separate b. Lane (1, 0) goes to
        // b[10], rotated by 1.
        for (int x = 0; x < 5; ++x)
            for (int y = 0; y < 5; ++y)
                b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl(a[x + 5 * y], kRotation[x + 5 * y]);
        for (int x = 0; x < 5; ++x)
            for (int y = 0; y < 5; ++y)
                a[x + 5 * y] = b[x + 5 * y] ^ (~b[(x + 1) % 5 + 5 * y] & b[(x + 2) % 5 + 5 * y]);
        a[0] ^= rc;
    }
}

void absorbBlock(std::array<uint64_t, 25>& state, const unsigned char* block, int rate)
{
    // At rate 136 input reaches lanes 0 to 16; the other eight change through permute alone.
    for (int i = 0; i < rate / 8; ++i) {
        uint64_t lane = 0;
        for (int b = 0; b < 8; ++b)
            lane |= uint64_t(block[i * 8 + b]) << (8 * b);
        state[i] ^= lane;
    }
    permute(state);
}

} // namespace

QByteArray keccak256(const QByteArray& data)
{
    constexpr int rate = 136; // 1088 bits for a 256-bit digest
    std::array<uint64_t, 25> state{};
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    qsizetype left = data.size();
    while (left >= rate) {
        absorbBlock(state, p, rate);
        p += rate;
        left -= rate;
    }
    unsigned char last[rate] = {};
    if (left > 0)
        std::memcpy(last, p, size_t(left));
    // left is 0 to 135 here, so a multiple of 136 bytes gets a whole padding block. At 135 both
    // XORs meet in one byte, giving 0x81.
    last[left] ^= 0x01;
    last[rate - 1] ^= 0x80;
    absorbBlock(state, last, rate);
    QByteArray out(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        out[i] = char((state[i / 8] >> (8 * (i % 8))) & 0xff);
    return out;
}

QString checksumAddress(const QString& hex40)
{
    const QString lower = hex40.toLower();
    const QByteArray hash = keccak256(lower.toLatin1()).toHex();
    QString out = QStringLiteral("0x");
    out.reserve(42);
    for (int i = 0; i < lower.size(); ++i) {
        const QChar c = lower[i];
        // Hash digit i decides letter i: 8 to f makes it uppercase.
        const bool upper = c.isLetter() && i < hash.size() && QByteArray(1, hash[i]).toInt(nullptr, 16) >= 8;
        out += upper ? c.toUpper() : c;
    }
    return out;
}

} // namespace keccak
