// The disk tests' support moved to tests/support; this name stays for the tests that include it.
#pragma once

#include "support/Fixtures.h"
