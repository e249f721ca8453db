// SPDX-License-Identifier: GPL-3.0-or-later
// The reader of the daemon's --configdump output (import): the run-control
// file it comes from may be anyone's, and so may the text the daemon echoes.
#include "ConfigDumpLiteral.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray dump = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<QVariantMap> parsed = configdump::parseDump(dump, &error);
    if (!parsed && error.isEmpty())
        abort(); // a refusal always says why
    return 0;
}
