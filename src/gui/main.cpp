// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"
#include "CorvaneController.h"

int main(int argc, char *argv[])
{
    return runApplication(argc, argv, loadMainInterface);
}
