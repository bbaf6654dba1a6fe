#include "files/safe.h"
#include "core/error.h"
#include "formats/path_rules.h"
