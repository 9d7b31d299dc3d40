#pragma once

// A ZIP archive built in memory: `count` empty stored entries "f/<index>", its end record holding
// the count modulo 65,536 as writers without zip64 store it; the same archive with copies of its
// end record after it, each over the same directory, or with an end record that claims fewer
// records than follow. Shared by the tests and the benchmark of the entry bound.

#include <QByteArray>
#include <QtEndian>

#include <cstdint>

namespace tarvo::platforms::test {

inline QByteArray wrappedCountArchive(int count) {
    const auto u16 = [](QByteArray &bytes, std::uint16_t value) {
        char field[2];
        qToLittleEndian(value, field);
        bytes.append(field, 2);
    };
    const auto u32 = [](QByteArray &bytes, std::uint32_t value) {
        char field[4];
        qToLittleEndian(value, field);
        bytes.append(field, 4);
    };
    constexpr std::uint16_t kVersion = 20, kMadeOnUnix = 0x0300 | kVersion, kDate = 0x21; // 1980-01-01
    QByteArray entries;
    QByteArray directory;
    for (int index = 0; index < count; ++index) {
        const QByteArray name = "f/" + QByteArray::number(index);
        const auto offset = static_cast<std::uint32_t>(entries.size());
        entries.append("PK\x03\x04", 4);
        u16(entries, kVersion);
        u16(entries, 0); // flags
        u16(entries, 0); // stored
        u16(entries, 0); // time
        u16(entries, kDate);
        u32(entries, 0); // CRC of nothing
        u32(entries, 0);
        u32(entries, 0);
        u16(entries, static_cast<std::uint16_t>(name.size()));
        u16(entries, 0); // extra
        entries.append(name);

        directory.append("PK\x01\x02", 4);
        u16(directory, kMadeOnUnix);
        u16(directory, kVersion);
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, kDate);
        u32(directory, 0);
        u32(directory, 0);
        u32(directory, 0);
        u16(directory, static_cast<std::uint16_t>(name.size()));
        u16(directory, 0); // extra
        u16(directory, 0); // comment
        u16(directory, 0); // disk
        u16(directory, 0); // internal attributes
        u32(directory, 0100600u << 16);
        u32(directory, offset);
        directory.append(name);
    }
    QByteArray archive = entries + directory;
    archive.append("PK\x05\x06", 4);
    u16(archive, 0);
    u16(archive, 0);
    u16(archive, static_cast<std::uint16_t>(count % 65536));
    u16(archive, static_cast<std::uint16_t>(count % 65536));
    u32(archive, static_cast<std::uint32_t>(directory.size()));
    u32(archive, static_cast<std::uint32_t>(entries.size()));
    u16(archive, 0); // comment
    return archive;
}

constexpr qsizetype kEndRecordBytes = 22;

// `archive` (as made above) with its end record claiming its first `entries` records and a
// directory `shortBy` bytes shorter than they are: the last of them runs past the claimed end.
inline QByteArray withLastClaimedRecordPastTheEnd(QByteArray archive, std::uint16_t entries,
                                                  std::uint32_t shortBy = 1) {
    char *end = archive.data() + archive.size() - kEndRecordBytes;
    const char *record = archive.constData() + qFromLittleEndian<std::uint32_t>(end + 16);
    std::uint32_t recordsBytes = 0;
    for (int index = 0; index < entries; ++index) {
        recordsBytes += 46 + qFromLittleEndian<std::uint16_t>(record + recordsBytes + 28);
    }
    qToLittleEndian(entries, end + 8);
    qToLittleEndian(entries, end + 10);
    qToLittleEndian(recordsBytes - shortBy, end + 12);
    return archive;
}

inline QByteArray withEndRecordCopies(QByteArray archive, int copies) {
    const QByteArray end = archive.right(kEndRecordBytes);
    archive.reserve(archive.size() + copies * kEndRecordBytes);
    for (int copy = 0; copy < copies; ++copy) {
        archive.append(end);
    }
    return archive;
}

} // namespace tarvo::platforms::test
