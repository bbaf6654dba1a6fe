#include "core/error.h"
#include "files/safe.h"
#include "formats/path_rules.h"
