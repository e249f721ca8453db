// SPDX-License-Identifier: GPL-3.0-or-later
// Resource limits set as root, shared by the privilege bracket and the
// clean child.
#pragma once

#include <sys/resource.h>

// Sets a resource limit.  Where root lacks CAP_SYS_RESOURCE (as in some
// containers) a hard limit cannot be raised; the limit then comes as close
// as it may: the wanted values, capped by the present hard limit.
bool setlimit(int resource, rlim_t soft, rlim_t hard);
