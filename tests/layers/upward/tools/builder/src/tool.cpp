// The tool shares the portable layers only.
#include "formats/manifest.h"
#include "install/installer.h"
