#pragma once

// xcb/xkb.h names a struct member "explicit", a keyword in C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
