#pragma once
// Keccak-256 as Ethereum uses it (the original Keccak padding 0x01, not SHA3-256's 0x06), and the
// EIP-55 mixed-case checksum of an address built on it.
#include <QByteArray>
#include <QString>

namespace keccak {

// The 32-byte Keccak-256 digest of data.
QByteArray keccak256(const QByteArray& data);

// "0x" followed by the 40 hex digits of hex40 (either case) in their EIP-55 checksum case.
QString checksumAddress(const QString& hex40);

} // namespace keccak
