// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlistIO.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace plistio {
namespace {

// Deleter that lets a unique_ptr free a whole libplist tree (the root and every child under it) on
// each return path.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 kPlistEpochOffset = 978307200;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Must run before any other call that could change errno, which is why the failure paths below
// capture the text before calling close or unlink.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Whether a binary property list holds a string with a NUL character.
// libplist hands dictionary keys out only as C strings and aborts the
// process on a key whose length disagrees with its strlen(), so such a
// file is refused before its tree is walked. The scan reads every object
// the offset table names; a string that runs past the end counts up to the
// end, so it refuses rather than misses.
bool binaryHasNulInString(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const quint64 size = quint64(bytes.size());
    // Reads a big-endian unsigned integer of `width` bytes, skipping any bytes past the end, so a
    // truncated field gives a smaller value instead of an out-of-bounds read; bytes 01 02 with
    // width 2 give 258.
    const auto number = [&](quint64 at, unsigned width) {
        quint64 value = 0;
        for (unsigned i = 0; i < width && at + i < size; ++i)
            value = (value << 8) | data[at + i];
        return value;
    };
    // The binary trailer is the last 32 bytes. Byte 6 gives the offset-table entry width, bytes
    // 8–15 the object count and bytes 24–31 where the table starts. Anything too short or lacking
    // the magic answers false and is left for libplist to judge.
    constexpr quint64 kTrailer = 32;
    if (size < 8 + kTrailer || std::memcmp(data, "bplist", 6) != 0)
        return false;
    const quint64 trailer = size - kTrailer;
    const unsigned offsetWidth = data[trailer + 6];
    const quint64 objects = number(trailer + 8, 8);
    const quint64 table = number(trailer + 24, 8);
    if (offsetWidth == 0 || offsetWidth > 8 || table >= size)
        return false;
    // The count is limited to the entries that fit between the table and the end, so a huge object
    // count cannot drive reads past the buffer; with size 100, table 90 and width 2 there are at
    // most 5 entries.
    const quint64 entries = std::min(objects, (size - table) / offsetWidth);
    for (quint64 i = 0; i < entries; ++i) {
        quint64 at = number(table + i * offsetWidth, offsetWidth);
        if (at >= size)
            continue;
        // The high nibble is the object's kind. Kinds 0x5 and 0x7 are scanned in one-byte units,
        // kind 0x6 in two-byte units, and every other object is skipped.
        const unsigned marker = data[at] >> 4;
        const bool ascii = marker == 0x5 || marker == 0x7;
        if (!ascii && marker != 0x6)
            continue;
        quint64 count = data[at] & 0xf;
        ++at;
        // A low nibble of 0xf means the count follows as an integer object whose low nibble is
        // log2 of its width, capped at 3; for example, a marker byte of 0x11 gives a 2-byte count.
        if (count == 0xf && at < size) {
            const unsigned width = 1u << std::min(data[at] & 0xfu, 3u);
            count = number(at + 1, width);
            at += 1 + width;
        }
        // The count is clamped to the size before doubling so the product cannot overflow, then
        // cut to the bytes left. A two-byte string of count 4 at offset 10 in a 100-byte buffer
        // covers 8 bytes.
        const quint64 length = std::min(std::min(count, size) * (ascii ? 1 : 2), size > at ? size - at : 0);
        if (ascii && std::memchr(data + at, 0, size_t(length)))
            return true;
        // A NUL in a two-byte string is a zero pair at an even distance from the string's start.
        for (quint64 c = 0; !ascii && c + 1 < length; c += 2) {
            if (data[at + c] == 0 && data[at + c + 1] == 0)
                return true;
        }
    }
    return false;
}

// Recursive conversion to the Qt types the header lists; any other node type yields an invalid
// QVariant.
QVariant toVariant(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return QVariant(qint64(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        // Uses the stored length rather than a terminator to find the end of the text.
        const char *text = plist_get_string_ptr(node, &length);
        return QVariant(QString::fromUtf8(text, qsizetype(length)));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *data = plist_get_data_ptr(node, &length);
        return QVariant(QByteArray(data, qsizetype(length)));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Moves from the 2001 epoch to the Unix epoch and truncates microseconds to milliseconds;
        // sec 0 gives 978307200000 ms, which is 2001-01-01 00:00 UTC.
        const qint64 ms = (qint64(sec) + kPlistEpochOffset) * 1000 + usec / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return QVariant(qint64(value));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        list.reserve(qsizetype(size));
        for (uint32_t i = 0; i < size; ++i)
            list.append(toVariant(plist_array_get_item(node, i)));
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            // Each key comes out as a heap C string that is freed after the insert; a null key
            // ends the walk, and the iterator itself is released with free().
            plist_dict_next_item(node, it, &key, &value);
            if (!key)
                break;
            map.insert(QString::fromUtf8(key), toVariant(value));
            std::free(key);
        }
        std::free(it);
        return QVariant(map);
    }
    default:
        return QVariant();
    }
}

// Builds the node for one value; answers nullptr (with *error) for a value
// that a property list cannot hold.
plist_t fromVariant(const QVariant &value, const QString &where, QString *error)
{
    // `where` accumulates a slash-separated path such as "/accounts/0/port", so an error names the
    // offending value.
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // On a child failure the partly built container is freed and nullptr travels up, with
            // *error already set by the innermost failing value.
            plist_t child = fromVariant(it.value(), where + QLatin1Char('/') + it.key(), error);
            if (!child) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
        }
        return dict;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        const QVariantList list = value.toList();
        for (qsizetype i = 0; i < list.size(); ++i) {
            plist_t child = fromVariant(list.at(i), where + QLatin1Char('/') + QString::number(i), error);
            if (!child) {
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, child);
        }
        return array;
    }
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    // Flags and numbers are all written as integer elements.
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        // Signed values are cast to uint64, and booleans become integers 0 or 1, so a flag reads
        // back as qint64 rather than bool.
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    case QMetaType::QDateTime: {
        // Reverses the read-side shift using floor division. For ms = -1500, sec is -1 and the
        // remainder -500, which is adjusted to sec -2 and 500, giving 500000 µs.
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - kPlistEpochOffset * 1000;
        qint64 sec = ms / 1000;
        qint64 msRest = ms % 1000;
        if (msRest < 0) {
            msRest += 1000;
            --sec;
        }
        return plist_new_date(int32_t(sec), int32_t(msRest * 1000));
    }
    default:
        setError(error,
            QStringLiteral("%1: a value of type %2 cannot be written to a property list")
                .arg(where, QString::fromLatin1(value.typeName() ? value.typeName() : "(none)")));
        return nullptr;
    }
}

// Loops over short writes and retries on EINTR; any other error returns false with errno left for
// the caller's message.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

std::optional<QVariantMap> readDictionary(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    return parseDictionary(bytes, path, error);
}

std::optional<QVariantMap> parseDictionary(const QByteArray &bytes, const QString &path, QString *error)
{
    // The checks run in order: empty input, a length above what plist_from_memory's 32-bit size
    // parameter can take, and then the NUL scan before libplist ever parses the bytes.
    if (bytes.isEmpty()) {
        setError(error, QStringLiteral("%1: it is empty").arg(path));
        return std::nullopt;
    }
    if (quint64(bytes.size()) > std::numeric_limits<uint32_t>::max()) {
        setError(error, QStringLiteral("%1: it is not a property list").arg(path));
        return std::nullopt;
    }
    if (binaryHasNulInString(bytes)) {
        setError(error, QStringLiteral("%1: it is not a property list").arg(path));
        return std::nullopt;
    }
    plist_t root = nullptr;
    // Handles both XML and binary input. The root is wrapped before it is checked, so it is freed
    // on every later return.
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    PlistPtr holder(root);
    if (!root) {
        setError(error, QStringLiteral("%1: it is not a property list").arg(path));
        return std::nullopt;
    }
    if (plist_get_node_type(root) != PLIST_DICT) {
        setError(error, QStringLiteral("%1: its property list is not a dictionary").arg(path));
        return std::nullopt;
    }
    return toVariant(root).toMap();
}

bool writeDictionaryAtomically(
    const QString &path, const QVariantMap &dict, int fileMode, QString *error, uid_t newFileOwner, QByteArray *written)
{
    // Starts with an empty `where`, so top-level errors begin with "/key".
    PlistPtr root(fromVariant(QVariant(dict), QString(), error));
    if (!root)
        return false;
    char *xml = nullptr;
    uint32_t length = 0;
    // Always writes XML, whatever format the file had when read.
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) {
        setError(error, QStringLiteral("%1: the property list could not be formed").arg(path));
        return false;
    }
    const QByteArray text(xml, qsizetype(length));
    plist_to_xml_free(xml);

    const QByteArray target = QFile::encodeName(path);
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());

    // Only the permission bits plus the set-id and sticky bits of the requested mode are kept.
    mode_t mode = mode_t(fileMode) & 07777;
    struct stat folderStat { };
    // The folder's stat supplies the group the new file should carry.
    if (::stat(folder.constData(), &folderStat) != 0) {
        setError(error, QStringLiteral("%1: %2").arg(path, errnoText()));
        return false;
    }
    // Only a regular file at the path has an owner to keep; whatever else
    // stands there (a link, say) is replaced like a missing file.
    struct stat old { };
    const bool existed = ::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
    // The owner comes from the existing regular file, or else from newFileOwner unless it is -1,
    // or else from the effective user.
    const uid_t owner = existed ? old.st_uid : newFileOwner != uid_t(-1) ? newFileOwner : ::geteuid();

    // The hidden temporary name sits in the same folder, so the final rename stays on one
    // filesystem.
    QByteArray tempName = folder + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC); // created with mode 0600
    if (fd < 0) {
        setError(error, QStringLiteral("%1: cannot create a temporary file: %2").arg(path, errnoText()));
        return false;
    }
    // Captures errno text before close and unlink can change it, then removes the temporary file.
    auto fail = [&](const QString &what) {
        const QString reason = errnoText();
        ::close(fd);
        ::unlink(tempName.constData());
        setError(error, QStringLiteral("%1: %2: %3").arg(path, what, reason));
        return false;
    };
    // The folder's group (a set-group-id folder gives it already), and the
    // old owner where we may (root may; anyone else becomes the owner).
    struct stat made { };
    if (::fstat(fd, &made) != 0)
        return fail(QStringLiteral("cannot examine the temporary file"));
    // fchown is called only when the owner or group differ. When the owner change is refused with
    // EPERM (a non-root process), only the group is attempted. If that is refused too, the group
    // bits are cleared, so 0640 becomes 0600.
    if (made.st_uid != owner || made.st_gid != folderStat.st_gid) {
        if (::fchown(fd, owner, folderStat.st_gid) != 0) {
            if (errno != EPERM)
                return fail(QStringLiteral("cannot set the owner"));
            if (made.st_gid != folderStat.st_gid && ::fchown(fd, uid_t(-1), folderStat.st_gid) != 0) {
                if (errno != EPERM)
                    return fail(QStringLiteral("cannot set the group"));
                mode &= ~mode_t(070); // not the folder's group: nobody else's either
            }
        }
    }
    // The mode is set after ownership, since a change of owner or group may clear set-id bits.
    if (::fchmod(fd, mode) != 0)
        return fail(QStringLiteral("cannot set the mode"));
    if (!writeAll(fd, text.constData(), size_t(text.size())))
        return fail(QStringLiteral("cannot write"));
    // Syncing before the rename ensures the name never points at unwritten data after a crash.
    if (::fsync(fd) != 0)
        return fail(QStringLiteral("cannot sync"));
    if (::close(fd) != 0) {
        const QString reason = errnoText();
        ::unlink(tempName.constData());
        setError(error, QStringLiteral("%1: cannot close: %2").arg(path, reason));
        return false;
    }
    // rename replaces whatever stands at the target, a symbolic link included, without following
    // it.
    if (::rename(tempName.constData(), target.constData()) != 0) {
        const QString reason = errnoText();
        ::unlink(tempName.constData());
        setError(error, QStringLiteral("%1: cannot replace the file: %2").arg(path, reason));
        return false;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open or sync the folder is ignored, because the new file is already in place.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    // The caller receives exactly the bytes now on disk; PreferencesFile::save keeps them as its
    // stamp.
    if (written)
        *written = text;
    return true;
}

} // namespace plistio
