// An upward include: core may not use files.
#include "core/error.h"
#include "files/durable_files.h"
