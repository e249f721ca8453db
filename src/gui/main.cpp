// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"
#include "CorvaneController.h"
#include "CorvaneVersion.h"

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // --version answers before any window system is needed, so that it works
    // over ssh and on a machine without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(corvane::kVersionText, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    return runApplication(argc, argv, loadMainInterface);
}
