// SPDX-License-Identifier: GPL-3.0-or-later
// Prints a run-control text of at least the given number of bytes, made by
// the application's generator: accounts of every protocol with ports, TLS,
// lists and quoted values, as an administrator's store would hold them.
#include "GeneratedRunControl.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    const long long size = argc > 1 ? std::atoll(argv[1]) : 1 << 20;
    const QByteArray bytes = generatedRunControlText(size);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return 0;
}
