#include "platforms/update/release_package.hpp"

#include "base/crypto/sha256_digest.hpp"
#include "base/errors/app_exception.hpp"
#include "base/errors/file_system_exception.hpp"
#include "base/errors/update_exceptions.hpp"
#include "base/library/lazy_library.hpp"
#include "platforms/files/qt_held_folder.hpp"

#include <tarvo/update/handover_contract.hpp>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QtEndian>

#include <QCoro/QCoroTimer>

#include <zip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kChunkBytes = 64 * 1024;
// Work done between two turns of the event loop: short enough that the window stays responsive.
constexpr auto kWorkSlice = 8ms;
// Segments of an entry path at most: removing a staging folder holds one open folder per level, so
// a deeper tree (a name may be 65535 bytes) would run out of descriptors or stack there. A Windows
// path of 260 characters has room for about as many.
constexpr qsizetype kMaxPathSegments = 128;

const QString kUnsafePath = QStringLiteral("Windows 更新包包含不安全的文件路径。");
const QString kDuplicate = QStringLiteral("Windows 更新包包含重复文件。");
const QString kTooManyEntries = QStringLiteral("Windows 更新包包含过多文件。");

// Lets the event loop run once its slice of work is used up.
class EventLoopTurns {
public:
    QCoro::Task<void> maybeYield() {
        if (std::chrono::steady_clock::now() - _sliceStart >= kWorkSlice) {
            co_await QCoro::sleepFor(0ms);
            _sliceStart = std::chrono::steady_clock::now();
        }
    }

private:
    std::chrono::steady_clock::time_point _sliceStart = std::chrono::steady_clock::now();
};

QString lowerCase(const QString &text) { return text.toLower(); }

// Windows opens a device for these names in any folder, with or without an extension. It reads the
// superscript digits ¹, ² and ³ as digits there too.
bool namesDevice(const QString &segment) {
    QString base = segment.section(u'.', 0, 0);
    while (base.endsWith(u' ')) {
        base.chop(1);
    }
    base = base.toUpper();
    if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL") {
        return true;
    }
    if (base.size() != 4 || !(base.startsWith(u"COM") || base.startsWith(u"LPT"))) {
        return false;
    }
    const QChar digit = base[3];
    return (digit >= u'1' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' || digit == u'\u00b3';
}

// The functions of libzip the unpacker calls. The library (and the compression and crypto
// libraries it pulls in) is loaded by the first package unpacked, not at every start.
#define TARVO_ZIP_FUNCTIONS(F)                                                                           \
    F(zip_discard) F(zip_fclose) F(zip_error_init) F(zip_error_fini) F(zip_error_strerror)              \
    F(zip_file_get_external_attributes) F(zip_file_strerror) F(zip_fopen_index) F(zip_fread)            \
    F(zip_get_name) F(zip_get_num_entries) F(zip_open_from_source) F(zip_source_buffer_create)          \
    F(zip_source_free) F(zip_strerror)
TARVO_LIBRARY_TABLE(ZipFunctions, "libzip.so.4", TARVO_ZIP_FUNCTIONS);

// Without libzip no package can be read: the unpacking fails as on an unreadable archive.
const ZipFunctions &libzip() {
    const auto &library = library::LazyLibrary<ZipFunctions>::instance();
    if (const ZipFunctions *functions = library.functions()) {
        return *functions;
    }
    throw FormatException(QStringLiteral("cannot read the archive: ") + QString::fromStdString(library.failure()));
}

struct ArchiveCloser {
    void operator()(zip_t *archive) const { libzip().zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t *entry) const { libzip().zip_fclose(entry); }
};

[[noreturn]] void failFormat(const QString &what, const char *reason) {
    throw FormatException(what + QStringLiteral(": ") + QString::fromUtf8(reason));
}

// What the stored attributes say of an entry. Only a Unix mode tells a link; a folder is also
// marked by the DOS folder attribute.
struct EntryKind {
    bool link = false;
    bool folder = false;
    bool executable = false;
};

EntryKind kindOf(zip_t *archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    EntryKind kind;
    if (libzip().zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return kind;
    }
    constexpr zip_uint32_t kDosFolder = 0x10;
    kind.folder = (attributes & kDosFolder) != 0;
    if (system == ZIP_OPSYS_UNIX) {
        const zip_uint32_t mode = attributes >> 16;
        constexpr zip_uint32_t kTypeMask = 0170000, kLink = 0120000, kFolder = 0040000;
        kind.link = (mode & kTypeMask) == kLink;
        kind.folder = kind.folder || (mode & kTypeMask) == kFolder;
        kind.executable = (mode & 0111) != 0;
    }
    return kind;
}

// The records at a ZIP file's end: the end of the central directory (at most a full comment from
// the end), the zip64 locator right before it and the zip64 end record the locator points at.
constexpr char kEndSignature[] = "PK\x05\x06";
constexpr char kZip64LocatorSignature[] = "PK\x06\x07";
constexpr char kZip64EndSignature[] = "PK\x06\x06";
constexpr qsizetype kEndBytes = 22;
constexpr qsizetype kZip64LocatorBytes = 20;
constexpr qsizetype kZip64EndBytes = 56;
constexpr qsizetype kMaxCommentBytes = 0xFFFF;

template <typename T> std::uint64_t fieldAt(const QByteArray &bytes, qsizetype offset) {
    return qFromLittleEndian<T>(bytes.constData() + offset);
}

bool signatureAt(const QByteArray &bytes, qsizetype offset, const char *signature) {
    return QByteArrayView(bytes).sliced(offset, 4) == QByteArrayView(signature, 4);
}

constexpr char kDirectoryRecordSignature[] = "PK\x01\x02";
// A central directory record without name, extra field or comment.
constexpr qsizetype kDirectoryRecordBytes = 46;

// What an end record says of the central directory.
struct DirectoryClaim {
    std::uint64_t entries = 0; // the larger of the counts on this disk and in all
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The claim of the end record at `at`, or none for a record libzip refuses before it reads the
// directory: one of a multi-disk archive, or one whose zip64 end record is missing. The zip64 end
// record's fields stand when a locator precedes the record, whatever disk numbers it holds: libzip
// passes over those.
std::optional<DirectoryClaim> directoryClaimAt(const QByteArray &bytes, qsizetype at) {
    const qsizetype locator = at - kZip64LocatorBytes;
    if (locator < 0 || !signatureAt(bytes, locator, kZip64LocatorSignature)) {
        if (fieldAt<quint32>(bytes, at + 4) != 0) {
            return std::nullopt;
        }
        return DirectoryClaim{std::max(fieldAt<quint16>(bytes, at + 8), fieldAt<quint16>(bytes, at + 10)),
                              fieldAt<quint32>(bytes, at + 16), fieldAt<quint32>(bytes, at + 12)};
    }
    const std::uint64_t record = fieldAt<quint64>(bytes, locator + 8);
    if (record > static_cast<std::uint64_t>(locator) || static_cast<std::uint64_t>(locator) - record < kZip64EndBytes) {
        return std::nullopt;
    }
    const auto zip64 = static_cast<qsizetype>(record);
    if (!signatureAt(bytes, zip64, kZip64EndSignature)) {
        return std::nullopt;
    }
    return DirectoryClaim{std::max(fieldAt<quint64>(bytes, zip64 + 24), fieldAt<quint64>(bytes, zip64 + 32)),
                          fieldAt<quint64>(bytes, zip64 + 48), fieldAt<quint64>(bytes, zip64 + 40)};
}

// The records that libzip reads for the claimed directory, counted up to `limit` + 1. It reads
// while the directory's size has bytes left, past the claimed count as long as another record
// fits in them (writers without zip64 store the count modulo 65,536). Each record's length is
// taken off what is left, which wraps round when a record runs past the claimed end: reading a
// directory that starts before the tail from the file, libzip then reads on through every record
// that follows (one inside the tail ends where claimed, and counting on there only counts more).
// It stops at a record that is not one, and so does this count.
std::uint64_t recordsIn(const QByteArray &bytes, const DirectoryClaim &claim, std::uint64_t limit) {
    const auto total = static_cast<std::uint64_t>(bytes.size());
    std::uint64_t records = 0;
    std::uint64_t left = claim.size;
    std::uint64_t at = claim.offset;
    while (records <= limit && left > 0 && (records < claim.entries || left >= kDirectoryRecordBytes) &&
           at <= total && total - at >= kDirectoryRecordBytes &&
           signatureAt(bytes, static_cast<qsizetype>(at), kDirectoryRecordSignature)) {
        const auto record = static_cast<qsizetype>(at);
        const std::uint64_t length = kDirectoryRecordBytes + fieldAt<quint16>(bytes, record + 28) +
                                     fieldAt<quint16>(bytes, record + 30) + fieldAt<quint16>(bytes, record + 32);
        at += length;
        left -= length;
        ++records;
    }
    return records;
}

// Where libzip starts looking for end records. It reads the file's last 65,578 bytes (room for the
// record, a comment one byte longer than any can be and a zip64 locator before the record) and, in
// a file at least that long, leaves the locator's room at their start out of the search.
qsizetype endRecordSearchStart(qsizetype size) {
    constexpr qsizetype kSearchedBytes = kMaxCommentBytes + 1 + kEndBytes + kZip64LocatorBytes;
    return size < kSearchedBytes ? 0 : size - kSearchedBytes + kZip64LocatorBytes;
}

// Whether libzip would read more than `limit` entries for the end records in the archive's tail.
// It reads the central directory of every end record it finds there, each entry into memory (and
// checks each directory against the local headers once it has found two), before it can be asked
// for the count: a tail of many records over one long directory reads that directory once per
// record, so their entries add up. Each directory is walked only as far as entries are still
// allowed, which those it holds use up: the whole check takes time linear in the tail and the limit.
bool claimsTooManyEntries(const QByteArray &bytes, std::uint64_t limit) {
    std::uint64_t allowed = limit;
    for (qsizetype at = bytes.indexOf(kEndSignature, endRecordSearchStart(bytes.size()));
         at >= 0 && at <= bytes.size() - kEndBytes; at = bytes.indexOf(kEndSignature, at + 1)) {
        const std::optional<DirectoryClaim> claim = directoryClaimAt(bytes, at);
        if (!claim) {
            continue;
        }
        std::uint64_t entries = claim->entries;
        if (entries <= allowed) {
            entries = std::max(entries, recordsIn(bytes, *claim, allowed));
        }
        if (entries > allowed) {
            return true;
        }
        allowed -= entries;
    }
    return false;
}

QString missingEntriesMessage(const QStringList &missing) {
    return QStringLiteral("Windows 更新包不完整，缺少：") + missing.join(QStringLiteral("、")) + QStringLiteral("。");
}

} // namespace

struct ReleasePackageUnpacker::State {
    std::unique_ptr<zip_t, ArchiveCloser> archive;
    files::HeldFolder staging;
    ReleasePackageLimits limits;
    zip_int64_t entryCount = 0;
    zip_int64_t nextIndex = 0;
    std::int64_t unpackedBytes = 0;
    QSet<QString> seenFiles; // lower case

    // The entry being written.
    std::unique_ptr<zip_file_t, EntryCloser> entry;
    std::optional<files::FileHandle> output;
    QString entryPath;

    // The folder the last file went to, kept for the next file in the same folder.
    QString parentPath;
    std::optional<files::HeldFolder> parent;

    std::array<char, kChunkBytes> buffer{};

    State(files::HeldFolder folder, ReleasePackageLimits packageLimits)
        : staging(std::move(folder)), limits(packageLimits) {}

    // Starts the entry at `index`; false when it is a folder entry, which is skipped.
    bool startEntry(zip_int64_t index);
    // Decompresses and writes one chunk of the current entry; false once it is complete.
    bool writeChunk();
    const files::HeldFolder &folderFor(const QString &folderPath);
    void requireStructure() const;
};

ReleasePackageUnpacker::ReleasePackageUnpacker(const QByteArray &bytes, files::HeldFolder staging,
                                               ReleasePackageLimits limits)
    : _state(std::make_unique<State>(std::move(staging), limits)) {
    if (claimsTooManyEntries(bytes, static_cast<std::uint64_t>(limits.maxEntries))) {
        throw UpdateInstallException(kTooManyEntries);
    }
    zip_error_t error;
    libzip().zip_error_init(&error);
    zip_source_t *source = libzip().zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    if (source == nullptr) {
        const QString message = QString::fromUtf8(libzip().zip_error_strerror(&error));
        libzip().zip_error_fini(&error);
        throw FormatException(QStringLiteral("cannot read the archive: ") + message);
    }
    // Without ZIP_CHECKCONS: that check refuses valid zip64 archives; the checks below stand in its place.
    zip_t *archive = libzip().zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        const QString message = QString::fromUtf8(libzip().zip_error_strerror(&error));
        libzip().zip_source_free(source);
        libzip().zip_error_fini(&error);
        throw FormatException(QStringLiteral("not a ZIP archive: ") + message);
    }
    libzip().zip_error_fini(&error);
    _state->archive.reset(archive);
    _state->entryCount = libzip().zip_get_num_entries(archive, 0);
    if (_state->entryCount > limits.maxEntries) {
        throw UpdateInstallException(kTooManyEntries);
    }
}

ReleasePackageUnpacker::~ReleasePackageUnpacker() = default;

bool ReleasePackageUnpacker::isSafeArchivePath(const QString &path) {
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u':')) {
        return false;
    }
    const QStringList segments = path.split(u'/');
    return segments.size() <= kMaxPathSegments && std::none_of(segments.begin(), segments.end(), [](const QString &segment) {
        return segment.isEmpty() || segment == u"." || segment == u".." || namesDevice(segment);
    });
}

bool ReleasePackageUnpacker::State::startEntry(zip_int64_t index) {
    zip_t *zip = archive.get();
    const char *rawName = libzip().zip_get_name(zip, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    if (rawName == nullptr) {
        failFormat(QStringLiteral("cannot read an entry name"), libzip().zip_strerror(zip));
    }
    QString path = QString::fromUtf8(rawName).replace(u'\\', u'/');
    const EntryKind kind = kindOf(zip, static_cast<zip_uint64_t>(index));
    const bool folder = kind.folder || path.endsWith(u'/');
    while (folder && path.endsWith(u'/')) {
        path.chop(1);
    }
    if (!isSafeArchivePath(path)) {
        throw UpdateInstallException(kUnsafePath);
    }
    if (folder) {
        return false; // folders are made as the parents of files
    }
    if (kind.link) {
        throw UpdateInstallException(QStringLiteral("Windows 更新包不允许包含符号链接。"));
    }
    const QString lowerPath = lowerCase(path);
    if (seenFiles.contains(lowerPath)) {
        throw UpdateInstallException(kDuplicate);
    }
    seenFiles.insert(lowerPath);

    zip_file_t *opened = libzip().zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
    if (opened == nullptr) {
        failFormat(QStringLiteral("cannot open the entry ") + path, libzip().zip_strerror(zip));
    }
    entry.reset(opened);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folderPath = slash < 0 ? QString() : path.left(slash);
    const QString name = path.mid(slash + 1);
    const files::HeldFolder &into = folderFor(folderPath);
    // Every file is new in a fresh folder: one already there is an earlier entry under a name the
    // system reads as the same file. Private to the user whatever the archive says: only whether
    // it is a program is kept.
    const unsigned permissions = kind.executable ? 0700 : 0600;
    std::optional<files::FileHandle> created =
        files::reportingFileErrors([&] { return into.createExclusive(files::toPath(name), permissions); });
    if (!created) {
        throw UpdateInstallException(kDuplicate);
    }
    output = std::move(created);
    entryPath = path;
    return true;
}

const files::HeldFolder &ReleasePackageUnpacker::State::folderFor(const QString &folderPath) {
    if (!parent || parentPath != folderPath) {
        parent.reset();
        files::HeldFolder folder = staging;
        if (!folderPath.isEmpty()) {
            for (const QString &segment : folderPath.split(u'/')) {
                folder = files::reportingFileErrors(
                    [&] { return folder.child(files::toPath(segment), files::HeldFolder::Missing::create); });
            }
        }
        parent = std::move(folder);
        parentPath = folderPath;
    }
    return *parent;
}

bool ReleasePackageUnpacker::State::writeChunk() {
    const zip_int64_t got = libzip().zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0) {
        // A damaged entry among them: libzip checks each entry's CRC at its end.
        failFormat(QStringLiteral("cannot decompress ") + entryPath, libzip().zip_file_strerror(entry.get()));
    }
    if (got == 0) {
        entry.reset();
        output.reset();
        return false;
    }
    // Counted as written, never taken from the archive's headers.
    unpackedBytes += got;
    if (unpackedBytes > limits.maxUnpackedBytes) {
        throw UpdateInstallException(QStringLiteral("Windows 更新包解压后超过允许的大小。"));
    }
    files::reportingFileErrors([&] { output->writeAll(buffer.data(), static_cast<std::size_t>(got)); });
    return true;
}

void ReleasePackageUnpacker::State::requireStructure() const {
    QStringList missing;
    for (const std::string_view required : update::kRequiredStagingFiles) {
        const QString name = QString::fromUtf8(required.data(), static_cast<qsizetype>(required.size()));
        if (!seenFiles.contains(lowerCase(name))) {
            missing.append(name);
        }
    }
    if (!missing.isEmpty()) {
        throw UpdateInstallException(missingEntriesMessage(missing));
    }
    const QString assets = lowerCase(QString::fromUtf8(update::kAssetFolderPath.data(),
                                                       static_cast<qsizetype>(update::kAssetFolderPath.size()))) +
                           u'/';
    if (std::none_of(seenFiles.begin(), seenFiles.end(), [&](const QString &path) { return path.startsWith(assets); })) {
        throw UpdateInstallException(missingEntriesMessage({assets + QStringLiteral(" 下的界面运行资源")}));
    }
}

bool ReleasePackageUnpacker::step() {
    State &state = *_state;
    if (!state.entry) {
        while (state.nextIndex < state.entryCount) {
            if (state.startEntry(state.nextIndex++)) {
                break;
            }
        }
        if (!state.entry) {
            state.requireStructure();
            return true;
        }
    }
    constexpr int kChunksPerStep = 16;
    for (int chunk = 0; chunk < kChunksPerStep; ++chunk) {
        if (!state.writeChunk()) {
            break;
        }
    }
    return false;
}

QCoro::Task<QByteArray> readReleasePackage(QString path, ReleasePackageLimits limits) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(QStringLiteral("reading"), path, file.errorString());
    }
    if (file.size() > limits.maxPackageBytes) {
        throw UpdateInstallException(QStringLiteral("Windows 更新 ZIP 超过允许的大小。"));
    }
    QByteArray bytes;
    bytes.reserve(file.size());
    EventLoopTurns turns;
    constexpr qint64 kReadChunk = 4 * 1024 * 1024;
    for (;;) {
        // One byte beyond the limit is enough to tell a file that grew meanwhile.
        const qint64 wanted = std::min<qint64>(kReadChunk, limits.maxPackageBytes + 1 - bytes.size());
        const QByteArray chunk = file.read(wanted);
        if (file.error() != QFileDevice::NoError) {
            throw FileSystemException(QStringLiteral("reading"), path, file.errorString());
        }
        if (chunk.isEmpty()) {
            break;
        }
        bytes.append(chunk);
        if (bytes.size() > limits.maxPackageBytes) {
            throw UpdateInstallException(QStringLiteral("Windows 更新 ZIP 超过允许的大小。"));
        }
        co_await turns.maybeYield();
    }
    co_return bytes;
}

QCoro::Task<QString> releasePackageSha256(const QByteArray &bytes) {
    crypto::Sha256Digest digest;
    EventLoopTurns turns;
    constexpr qsizetype kHashChunk = 1024 * 1024;
    for (qsizetype offset = 0; offset < bytes.size(); offset += kHashChunk) {
        digest.update(bytes.constData() + offset, static_cast<std::size_t>(std::min(kHashChunk, bytes.size() - offset)));
        co_await turns.maybeYield();
    }
    const std::optional<std::string> hex = digest.finish();
    co_return hex ? QString::fromLatin1(*hex) : QString();
}

QCoro::Task<void> unpackReleasePackage(const QByteArray &bytes, files::HeldFolder staging,
                                       ReleasePackageLimits limits) {
    ReleasePackageUnpacker unpacker(bytes, std::move(staging), limits);
    EventLoopTurns turns;
    while (!unpacker.step()) {
        co_await turns.maybeYield();
    }
}

} // namespace tarvo::platforms
