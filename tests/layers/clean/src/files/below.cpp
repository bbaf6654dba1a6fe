#include "core/error.h"
#include "files/file_system.h"
#include "support/test_support.h"
